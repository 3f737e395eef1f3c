/*
 * Builds the HTML report of a run as one string, with the style sheet inside it. reportPage joins
 * the sections in reading order; each is made by a function that reads ReportData, changes nothing
 * and returns its finished markup. Most sections pair a chart with a table or a caption giving the
 * numbers in words, put together by a few small helpers for rows, tables and figures. Those
 * helpers insert text as markup, so escaping is up to the code that supplies names. Lists of
 * workers may arrive shortened, which is why their full counts are separate fields and the text
 * says when a table is cut.
 */
#include "Report.h"

#include <algorithm>

#include "ReportCharts.h"
#include "include/labels/Diagnostics.h"
#include "Svg.h"

using svg::escaped;
using svg::number;
using svg::percent;

namespace {

// Beyond this many classes a confusion heatmap no longer reads.
constexpr std::size_t kMaxHeatmapClasses = 50;

// Written into the page's head, so the page needs no style file beside it. Class names such as
// summary, matrices, note and keys are repeated in the functions below and must be renamed in both
// places. The print block drops the width limit and the warnings' background and keeps headings
// with what follows them.
constexpr const char* kStyle = R"(
:root { color: #1a1a1a; background: #fff; }
body { font: 15px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; max-width: 1200px; margin: 0 auto;
       padding: 1.5rem 2rem 3rem; }
h1 { font-size: 1.6rem; margin-bottom: .2rem; }
h2 { font-size: 1.25rem; margin-top: 2.2rem; border-bottom: 1px solid #bbb; padding-bottom: .2rem; }
h3 { font-size: 1rem; margin: .4rem 0; }
.lead { color: #444; margin-top: 0; }
.summary { display: grid; grid-template-columns: repeat(auto-fill, minmax(170px, 1fr)); gap: .6rem; margin: 0; }
.summary div { border: 1px solid #ccc; border-radius: 4px; padding: .5rem .7rem; }
.summary dt { font-size: .85rem; color: #444; }
.summary dd { margin: 0; font-size: 1.2rem; font-weight: 600; }
.row { display: flex; flex-wrap: wrap; gap: 1.5rem 2rem; align-items: flex-start; }
figure { margin: 0; break-inside: avoid; page-break-inside: avoid; }
figcaption { font-size: .9rem; color: #333; max-width: 560px; overflow-wrap: anywhere; }
.matrices figcaption { max-width: 280px; }
.note { border-left: 4px solid #8a5a00; background: #fff7e0; padding: .4rem .8rem; max-width: 70ch; }
svg { max-width: 100%; height: auto; font-size: 12px; overflow: visible; }
svg text { fill: #1a1a1a; }
svg .name { font-size: 13px; }
.axes line { stroke: #444; }
.axes .gridline { stroke: #e3e3e3; }
.frame { stroke: #444; fill: none; }
.bar { fill: #2b6cb0; }
.worker { fill: #1f5fa8; stroke: #fff; stroke-width: .8; }
.spammer { fill: #c2410c; stroke: #fff; stroke-width: .8; }
.interval { stroke-width: 1.5; }
.interval.worker { stroke: #1f5fa8; }
.interval.spammer { stroke: #c2410c; }
.cell { stroke: #fff; }
svg text.on-dark { fill: #fff; }
.trace { fill: none; stroke: #2b6cb0; stroke-width: 1.6; }
.step { fill: #2b6cb0; }
.reference { stroke: #666; stroke-dasharray: 5 4; }
details { margin: .5rem 0 1rem; }
summary { cursor: pointer; color: #1f4f8a; }
table { border-collapse: collapse; font-size: .9rem; }
th, td { padding: .2rem .7rem; border-bottom: 1px solid #ddd; text-align: right; }
th:first-child, td:first-child { text-align: left; }
td { overflow-wrap: anywhere; }
.keys th, .keys td { text-align: left; }
@media print {
  @page { margin: 15mm; }
  body { max-width: none; padding: 0; font-size: 10.5pt; }
  h2 { break-after: avoid; page-break-after: avoid; }
  .note { background: none; }
  summary { color: #1a1a1a; }
}
)";

// Cells go in as they are, so that they can hold markup such as the bold worker names. Plain text
// from the input has to be escaped by the caller.
std::string row(const std::vector<std::string>& cells, const char* tag = "td") {
  std::string out = "<tr>";
  for (const std::string& cell : cells) out += std::string("<") + tag + ">" + cell + "</" + tag + ">";
  return out + "</tr>\n";
}

// A table behind a disclosure, closed unless `open`: the text alternative of a chart.
std::string table(const std::string& label, const std::vector<std::string>& header,
                  const std::vector<std::vector<std::string>>& rows, bool open = false) {
  // The label is the part that stays visible while the table is closed, so it has to say by itself
  // what the table holds. Header cells differ from the others only by their tag.
  std::string out = std::string(open ? "<details open>" : "<details>") + "<summary>" + label +
                    "</summary>\n<table>\n<thead>" + row(header, "th") + "</thead>\n<tbody>\n";
  // Nothing compares a row's length with the header's: callers must give as many cells as there
  // are headings, in the same order.
  for (const std::vector<std::string>& cells : rows) out += row(cells);
  return out + "</tbody></table></details>\n";
}

// Both arguments are inserted as markup: the caption may hold a bold name, and the chart comes as
// ready SVG.
std::string figure(const std::string& chart, const std::string& caption) {
  return "<figure>\n" + chart + "<figcaption>" + caption + "</figcaption>\n</figure>\n";
}

// Gives one tile of the summary grid. It must stand within the description list that summary
// opens.
std::string fact(const std::string& name, const std::string& value) {
  return "<div><dt>" + name + "</dt><dd>" + value + "</dd></div>\n";
}

// Spelled out for whole counts, which to_string prints in full, while measured values go through
// svg::number.
std::string count(std::size_t value) { return std::to_string(value); }

// Whether calibration tempered the probabilities, and by what temperature.
bool tempered(const ReportData& data) { return data.inverseTemperature != 1; }
// The data hold 1/T, the power applied to the probabilities: 0.5 there is shown as T = 2.
double temperature(const ReportData& data) { return 1 / data.inverseTemperature; }

// A fixed number of iterations is tested first, because such a run has no tolerance to meet and
// yes or no would say nothing about it.
std::string ending(const ReportData& data) {
  if (data.fixedIterations) return "fixed at " + count(data.iterations);
  return data.converged ? "yes" : "no";
}

// Tiles of figures first, then the same run in sentences, then the warnings. Tiles that depend on
// a feature of the run appear only where there is something to show, while the count of spammers
// appears even at 0.
std::string summary(const ReportData& data) {
  std::string out = "<section>\n<h2>Summary</h2>\n<dl class=\"summary\">\n";
  out += fact("Items", count(data.noItems));
  if (data.noGold > 0) out += fact("Items with a known class", count(data.noGold));
  out += fact("Workers", count(data.noSources));
  out += fact("Answers", count(data.noAnswers));
  out += fact("Classes", count(data.classes.size()));
  out += fact("Iterations", count(data.iterations));
  out += fact("Converged", ending(data));
  // Guards the division: with every item's class known there is no item to compare with the vote,
  // and the tile is left out.
  if (data.noInferred > 0) {
    out += fact("Agreement with a majority vote",
                percent(static_cast<double>(data.noAgreeing) / static_cast<double>(data.noInferred)));
  }
  out += fact("Spammers", count(data.noSpammers) + " of " + count(data.noSources));
  if (data.noSwapped > 0) out += fact("Answers swapped", count(data.noSwapped) + " of " + count(data.noSources));
  if (data.noNearChance > 0) out += fact("Near chance", count(data.noNearChance) + " of " + count(data.noSources));
  // The same test decides the wording in calibrationLine, so the summary and the gold section
  // agree on whether the run was calibrated.
  if (tempered(data)) out += fact("Calibrated", "T = " + number(temperature(data)));
  out += "</dl>\n<p>";
  // Repeats the tile's share as counts and states how votes and ties are taken, without which the
  // percentage could not be reproduced.
  if (data.noInferred > 0) {
    out += "The majority vote agrees with the predicted class on " + count(data.noAgreeing) + " of the " +
           count(data.noInferred) +
           " items without a known class (each answer votes for its label, or for its highest score; ties go to "
           "the first class). ";
  }
  // The tolerance is mentioned only where it could end the run.
  if (!data.fixedIterations) {
    out += std::string(data.converged ? "The run converged" : "The run did not converge") + " after " +
           count(data.iterations) + " iterations, at tolerance " + number(data.tolerance) + ".";
  } else {
    out += "The number of iterations was fixed at " + count(data.iterations) + ".";
  }
  out += "</p>\n";
  // The lines arrive as plain text without a final full stop: they are escaped, and the stop is
  // added here.
  for (const std::string& line : data.weakConsensus) out += "<p class=\"note\">Warning: " + escaped(line) + ".</p>\n";
  return out + "</section>\n";
}

// classes and classProportions run in parallel, so entry c of both must belong to the same class.
// The table repeats the chart's values for readers who cannot use the chart.
std::string proportions(const ReportData& data) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t c = 0; c < data.classes.size(); ++c) {
    rows.push_back({escaped(data.classes[c]), number(data.classProportions[c], 4)});
  }
  return "<section>\n<h2>Class proportions</h2>\n" +
         figure(proportionsChart(data.classes, data.classProportions),
                "The posterior mean proportion of each class.") +
         table("Class proportions as a table", {"class", "proportion"}, rows) + "</section>\n";
}

// Where a list of workers is cut short: which of them its table shows.
std::string cutShort(std::size_t noListed, std::size_t noAll, const std::string& which) {
  // Empty when nothing was left out, so callers append it without a test. The text starts with a
  // space because it follows a sentence: 20 listed of 35 gives "The table lists the 20 least
  // accurate."
  return noListed == noAll ? "" : " The table lists the " + count(noListed) + " " + which + ".";
}

// The worker's name cut short, in full on hover.
std::string workerName(const ReportWorker& worker) {
  // The name is shortened before it is escaped. The other way round, the cut could fall inside an
  // entity such as that for an ampersand and leave broken markup.
  const std::string shown = shortName(worker.name, kWorkerNameLength);
  // The full name is added as a title only where the shown one differs from it.
  const std::string open = shown == worker.name ? "<b>" : "<b title=\"" + escaped(worker.name) + "\">";
  return open + escaped(shown) + "</b>";
}

// The moved classes of a swapped worker, "its answer for the true class".
std::string swaps(const ReportWorker& worker, const std::vector<std::string>& classes) {
  // swappedTo[c] is the answer the worker gives for true class c; an entry equal to its own index
  // has not moved. With classes cat, dog, owl and swappedTo 1, 0, 2 the result is "dog for cat,
  // cat for dog". An empty swappedTo gives an empty text.
  std::string out;
  for (std::size_t c = 0; c < worker.swappedTo.size(); ++c) {
    if (worker.swappedTo[c] == c) continue;
    out += (out.empty() ? "" : ", ") + escaped(classes[worker.swappedTo[c]]) + " for " + escaped(classes[c]);
  }
  return out;
}

std::string swappedWorkers(const ReportData& data) {
  // An empty string lets workers append this part unconditionally, with no heading left over a
  // missing table.
  if (data.noSwapped == 0) return "";
  std::vector<std::vector<std::string>> rows;
  // The list may hold fewer workers than noSwapped counts. The paragraph gives the full count, and
  // cutShort adds how many the table shows.
  for (const ReportWorker& worker : data.swapped) {
    rows.push_back(
        {workerName(worker), count(worker.noAnswers), number(worker.accuracy), swaps(worker, data.classes)});
  }
  return "<h3>Answers swapped</h3>\n<p>Workers who answer one class for another, consistently: " +
         count(data.noSwapped) + ". Their answers are the classes swapped, not noise, and the model reads them "
         "through the swap: they are not spammers, however low their accuracy." +
         cutShort(data.swapped.size(), data.noSwapped, "of the most answers") + "</p>\n" +
         table("The workers whose answers are swapped", {"worker", "answers", "accuracy", "answers for true class"},
               rows, /*open*/ true);
}

// The listing is ready made: this function applies no threshold itself, but prints the constants
// kMinRankedAnswers and kNearChance so that the words follow them if they change. As an example of
// the measure, an accuracy of 0.6 where chance gives 0.5 goes 0.1 of the remaining 0.5, a kappa of
// 0.2.
std::string nearChanceWorkers(const ReportData& data) {
  if (data.noNearChance == 0) return "";
  std::vector<std::vector<std::string>> rows;
  // The last column shows the separate spammer flag, since a worker can be near chance without
  // being counted as a spammer.
  for (const ReportWorker& worker : data.nearChance) {
    rows.push_back({workerName(worker), count(worker.noAnswers), number(worker.accuracy), number(worker.kappa),
                    worker.spammer ? "yes" : "no"});
  }
  return "<h3>Near chance</h3>\n<p>Workers of " + count(kMinRankedAnswers) +
         " answers or more whose answers tell little of the true class: " + count(data.noNearChance) +
         ". Their expected accuracy goes less than " + number(kNearChance) +
         " of the way from chance to 1 (Cohen's kappa below " + number(kNearChance) +
         "), chance being the accuracy of answers drawn at random from their own label frequencies. The spammer "
         "score can miss them: over many classes, sampling alone spreads a worker's rows apart. Workers whose "
         "answers are swapped are not counted here: their answers tell the classes apart." +
         cutShort(data.nearChance.size(), data.noNearChance, "of the most answers") + "</p>\n" +
         table("The workers near chance", {"worker", "answers", "accuracy", "kappa", "spammer"}, rows,
               /*open*/ true);
}

std::string workers(const ReportData& data) {
  std::string out = "<section>\n<h2>Workers</h2>\n";
  // The chart may have been given a sample of the workers. The note says so, because the counts in
  // the caption below are for the whole crowd and need not match the triangles drawn.
  if (data.workers.size() < data.noSources) {
    out += "<p class=\"note\">There are " + count(data.noSources) + " workers: the chart shows " +
           count(data.workers.size()) +
           " of them, evenly spaced in the order of their number of answers.</p>\n";
  }
  // The threshold is printed from kNearSpammer, so the caption follows the constant.
  out += figure(workersChart(data.workers),
                "Each worker's expected accuracy (its probability of answering an item's true class) against its "
                "number of answers, with the 90% credible interval as a vertical bar. Triangles mark the "
                "spammers, whose answers hardly depend on the true class (spammer score below " +
                    number(kNearSpammer) + "): " +
                    count(data.noSpammers) + " of the " + count(data.noSources) + " workers.");
  // The two lists come after the chart as subsections and vanish when their counts are 0.
  return out + swappedWorkers(data) + nearChanceWorkers(data) + "</section>\n";
}

// The three remarks at the end are independent of one another and may appear together. A worker
// counts as swapped here when its swappedTo is not empty.
std::string workerCaption(const ReportWorker& worker) {
  return workerName(worker) + ": accuracy " + number(worker.accuracy) + " (90%: " +
         number(worker.low) + " to " + number(worker.high) + "), " + count(worker.noAnswers) + " answers" +
         (worker.spammer ? ", spammer" : "") + (worker.swappedTo.empty() ? "" : ", answers swapped") +
         (worker.nearChance ? ", near chance" : "");
}

// Draws one figure per worker, in the order given. The kind and the index together form the name
// passed to the chart, least0, least1 and so on, so the two lists on the page do not share a name
// as long as their kinds differ.
std::string matrices(const std::vector<ReportWorker>& workers, const std::vector<std::string>& keys,
                     const std::string& kind) {
  std::string out;
  for (std::size_t w = 0; w < workers.size(); ++w) {
    out += figure(confusionChart(kind + std::to_string(w), workers[w], keys), workerCaption(workers[w]));
  }
  return "<div class=\"row matrices\">\n" + out + "</div>\n";
}

// The workers left out of the ranking for their few answers.
std::string fewAnswerWorkers(const ReportData& data) {
  // reliableWorkers calls this on each of its ways out, so these workers are listed even when no
  // matrix is drawn.
  if (data.noFewAnswers == 0) return "";
  std::vector<std::vector<std::string>> rows;
  for (const ReportWorker& worker : data.fewAnswers) {
    // The interval is given beside the accuracy because it tells how little a few answers settle.
    rows.push_back({workerName(worker), count(worker.noAnswers), number(worker.accuracy),
                    number(worker.low) + " to " + number(worker.high)});
  }
  return "<h3>Too few answers to rank</h3>\n<p>Workers with fewer than " + count(kMinRankedAnswers) +
         " answers: " + count(data.noFewAnswers) + "." +
         cutShort(data.fewAnswers.size(), data.noFewAnswers, "least accurate") + "</p>\n" +
         table("The workers of too few answers", {"worker", "answers", "accuracy", "90% interval"}, rows,
               /*open*/ true);
}

// Has two early ways out, for too many classes and for no ranked worker. Each closes the section
// itself after adding the workers of few answers, and a new one would have to do the same.
std::string reliableWorkers(const ReportData& data) {
  std::string out = "<section>\n<h2>The least and the most reliable workers</h2>\n";
  out += "<p>Only the workers with " + count(kMinRankedAnswers) +
         " answers or more are ranked: with fewer, an accuracy says more of the prior than of the worker.</p>\n";
  // 50 classes are still drawn, 51 are not. The test comes before the one for an empty ranking, so
  // with many classes the page speaks of the size even if nobody is ranked.
  if (data.classes.size() > kMaxHeatmapClasses) {
    return out + "<p>With " + count(data.classes.size()) +
           " classes a confusion matrix is too large to read here; --confusion writes them all.</p>\n" +
           fewAnswerWorkers(data) + "</section>\n";
  }
  // An empty list of the least reliable is taken to mean that nobody had enough answers to be
  // ranked.
  if (data.leastReliable.empty()) {
    return out + "<p>No worker has " + count(kMinRankedAnswers) + " answers.</p>\n" + fewAnswerWorkers(data) +
           "</section>\n";
  }
  // The sentence has two endings, depending on whether the cells have room for their values. Both
  // close the paragraph, which the first part leaves open.
  out += "<p>Each worker's expected confusion matrix: the probability of each answer (across) for an item of "
         "each true class (down). Darker is more probable; hover over a cell for its value" +
         std::string(data.classes.size() <= kMaxClassesWithValues
                         ? ", which the cell gives to two decimals.</p>\n"
                         : ". With more than " + count(kMaxClassesWithValues) +
                               " classes the cells are too narrow to print it.</p>\n");
  // Tells a reader who asked for more matrices than the page's limit why fewer are shown. The
  // limit itself is not applied here: both lists are drawn in full as they arrive.
  if (data.noExtremeAsked > kMaxExtremeWorkers) {
    out += "<p class=\"note\">Of the " + count(data.noExtremeAsked) + " asked for, the page shows at most " +
           count(kMaxExtremeWorkers) + " of each; --confusion writes every worker's matrix.</p>\n";
  }
  // One legend for all the matrices, which name the classes by their keys alone.
  const std::vector<std::string> keys = matrixKeys(data.classes);
  // The legend is needed only if some key differs from its class name. keys and classes are
  // matched by position, so they must have the same order and length.
  if (keys != data.classes) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t c = 0; c < keys.size(); ++c) rows.push_back({escaped(keys[c]), escaped(data.classes[c])});
    out += "<div class=\"keys\">" +
           table("The classes as the matrices name them", {"in the matrices", "class"}, rows, /*open*/ true) +
           "</div>\n";
  }
  // The heading counts the workers really listed, which can be fewer than were asked for.
  out += "<h3>The " + count(data.leastReliable.size()) + " least reliable</h3>\n" +
         matrices(data.leastReliable, keys, "least");
  // The list of the most reliable can be empty while the other is not; its heading is then left
  // out too.
  if (!data.mostReliable.empty()) {
    out += "<h3>The " + count(data.mostReliable.size()) + " most reliable</h3>\n" +
           matrices(data.mostReliable, keys, "most");
  }
  return out + fewAnswerWorkers(data) + "</section>\n";
}

// Expects bins of equal width that cover low to high in order. A histogram without bins gives a
// table with no rows.
std::string histogramTable(const Histogram& histogram, const std::string& label, const std::string& what) {
  std::vector<std::vector<std::string>> rows;
  const double width = (histogram.high - histogram.low) / static_cast<double>(histogram.counts.size());
  for (std::size_t b = 0; b < histogram.counts.size(); ++b) {
    // Each edge is computed from the bin's index instead of by adding widths up, so rounding
    // errors do not build up. With 10 bins from 0 to 1 the width is 0.1, and bin 3 runs from 0.3
    // to 0.4.
    const double low = histogram.low + width * static_cast<double>(b);
    rows.push_back({number(low) + " to " + number(low + width), count(histogram.counts[b])});
  }
  return table(label, {what, "items"}, rows);
}

std::string items(const ReportData& data) {
  std::string out = "<section>\n<h2>How sure the model is of the items</h2>\n";
  // With no item left to predict both histograms would be empty, so a sentence takes their place
  // and the section is closed here.
  if (data.noInferred == 0) return out + "<p>Every item has a known class.</p>\n</section>\n";
  out += "<p>The " + count(data.noInferred) + " items without a known class.</p>\n<div class=\"row\">\n";
  // Chart and table share one block, so that in the flexible row the table stays under its own
  // chart.
  out += "<div>" +
         figure(histogramChart("confidence", data.confidence, "Confidence of the predicted class",
                               "probability of the predicted class"),
                "The probability of each item's predicted class; 1 is certain.") +
         histogramTable(data.confidence, "Confidence as a table", "confidence") + "</div>\n";
  // The caption takes the histogram's upper end as the entropy of equal probabilities, so that end
  // must be the base 2 logarithm of the number of classes: 2 bits for 4 classes.
  out += "<div>" +
         figure(histogramChart("entropy", data.entropy, "Entropy of the class probabilities", "entropy (bits)"),
                "The entropy of each item's class probabilities: 0 when one class is certain, " +
                    number(data.entropy.high) + " bits when every class is alike.") +
         histogramTable(data.entropy, "Entropy as a table", "entropy (bits)") + "</div>\n";
  return out + "</div>\n</section>\n";
}

std::string convergence(const ReportData& data) {
  std::string out = "<section>\n<h2>Convergence</h2>\n";
  // A logarithmic scale has no place for 0. The comparison is exact: a tiny change above 0 does
  // not count as nothing.
  const bool anyZero = std::find(data.changes.begin(), data.changes.end(), 0.0) != data.changes.end();
  // changeMeaning opens the caption, so it has to read as the start of a sentence. The last
  // argument to the chart and the caption's ending depend on the same flag, which keeps the
  // tolerance out of both when the iterations were fixed.
  return out +
         figure(convergenceChart(data.changes, data.changeMeaning, data.tolerance, !data.fixedIterations),
                data.changeMeaning + " in each iteration, on a log scale" +
                    std::string(data.fixedIterations ? "." : ", with the tolerance that ends the run.") +
                    (anyZero ? " Iterations that changed nothing are left out." : "")) +
         "</section>\n";
}

// The known items' mean confidence against their accuracy, tempered where
// the run was calibrated, and a warning where the accuracy's interval leaves
// the confidence out; calibration is advised only where it was not done.
std::string calibrationLine(const ReportData& data) {
  // Divides by noGoldJudged without a test: gold returns before calling this when that count is 0.
  const double accuracy = static_cast<double>(data.noGoldRight) / static_cast<double>(data.noGoldJudged);
  const std::string interval = number(data.goldAccuracyLow) + " to " + number(data.goldAccuracyHigh);
  std::string out;
  // An example of the power: at T = 2 the probabilities 0.9 and 0.1 become their square roots,
  // 0.949 and 0.316, and after normalising 0.75 and 0.25. The order of the classes does not
  // change, only how far apart they are.
  if (tempered(data)) {
    out += "<p>Calibrated: the class probabilities were tempered by one temperature, <b>T = " +
           number(temperature(data)) + "</b> (each raised to the power 1/T = " +
           number(data.inverseTemperature) + ", and normalised), fitted on the items whose class the fit was "
           "given. The numbers below are the tempered ones.</p>\n";
  }
  out += "<p>Calibration: a mean confidence of <b>" + number(data.goldConfidence) + "</b> against an accuracy of <b>" +
         number(accuracy) + "</b> (90% interval " + interval + ") on these items.</p>\n";
  // The ends of the interval count as inside. For an interval of 0.7 to 0.8, a confidence of 0.85
  // is over, 0.65 is under, and 0.8 itself brings no warning.
  const bool over = data.goldConfidence > data.goldAccuracyHigh;
  if (!over && data.goldConfidence >= data.goldAccuracyLow) return out;
  const std::string kind = over ? "overconfident" : "underconfident";
  const std::string said = tempered(data) ? "tempered by T = " + number(temperature(data)) + ", the model is " + kind
                                          : "the model is " + kind;
  // The sentence is left without its full stop, because what follows depends on whether the run
  // was already tempered.
  out += "<p class=\"note\">Warning: " + said + ": its mean confidence, " + number(data.goldConfidence) + ", is " +
         (over ? "above" : "below") + " the 90% interval of its accuracy, " + interval + ". Its " +
         (tempered(data) ? "tempered " : "") + "probabilities are " + (over ? "higher" : "lower") +
         " than these items bear out";
  if (tempered(data)) return out + ".</p>\n";
  return out + "; a temperature fitted to them (calibration) tempers them to match.</p>\n";
}

// Reports how the model does on items whose class is known, judged from their answers. The
// accuracy comes first, then how far it can be believed, then calibration.
std::string gold(const ReportData& data) {
  std::string out = "<section>\n<h2>Items with a known class</h2>\n";
  // Known classes may all belong to items nobody answered. Returning here also keeps the divisions
  // by noGoldJudged below from meeting 0.
  if (data.noGoldJudged == 0) return out + "<p>No item with a known class has answers.</p>\n</section>\n";
  out += "<p>Judged by their answers alone, the model gives the known class of " + count(data.noGoldRight) +
         " of the " + count(data.noGoldJudged) + " items with a known class and answers: an accuracy of <b>" +
         percent(static_cast<double>(data.noGoldRight) / static_cast<double>(data.noGoldJudged)) + "</b>.</p>\n";
  // Three cases, by how many of the judged items lent their class to the fit. Of 40 judged, 40
  // seen makes the whole figure optimistic, 15 seen makes it partly so and the number is given,
  // and 0 seen makes it a fair estimate.
  if (data.noKnownSeen == data.noGoldJudged) {
    out += "<p class=\"note\">The model saw these items' classes while fitting, and learned the workers from "
           "them, so this accuracy is optimistic: expect less on items it has not seen.</p>\n";
  } else if (data.noKnownSeen > 0) {
    out += "<p class=\"note\">The model saw the classes of " + count(data.noKnownSeen) + " of these items while "
           "fitting, and learned the workers from them, so this accuracy is optimistic: expect less on items it "
           "has not seen.</p>\n";
  } else {
    out += "<p>The model did not see these items' classes while fitting: their accuracy is a fair estimate of "
           "its accuracy on items like them.</p>\n";
  }
  out += calibrationLine(data);
  std::vector<std::vector<std::string>> rows;
  for (const ReliabilityBin& bin : data.reliability) {
    // A bin without items has no mean, and dividing by its count would give NaN.
    if (bin.noItems == 0) continue;
    const double n = static_cast<double>(bin.noItems);
    // The bins hold sums, turned into means here: 4 items with a confidence sum of 2.6 and 3 of
    // them right give a mean confidence of 0.65 and an accuracy of 0.75.
    rows.push_back({number(bin.low) + " to " + number(bin.high), count(bin.noItems), number(bin.confidenceSum / n),
                    number(static_cast<double>(bin.noRight) / n)});
  }
  // The chart is given all the bins, the empty ones included, while the table has rows just for
  // those with items.
  out += figure(reliabilityChart(data.reliability),
                "Observed accuracy against the mean predicted confidence of the items with a known class, by "
                "bins of confidence 0.1 wide, each with its number of items. Points below the dashed diagonal are "
                "overconfident.");
  out += table("Reliability as a table", {"confidence", "items", "mean confidence", "accuracy"}, rows);
  return out + "</section>\n";
}

}  // namespace

// Returns the whole document as text and leaves writing it to the caller. The input's name is
// escaped in both places where it appears, as a file name may hold characters that HTML reads as
// markup.
std::string reportPage(const ReportData& data) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>IBCC report: " +
                     escaped(data.input) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n";
  page += "<h1>IBCC report</h1>\n<p class=\"lead\">Independent Bayesian Classifier Combination of the answers in " +
          escaped(data.input) + ".</p>\n";
  // Each call returns a closed section, so the order on the page can be changed here without
  // touching the functions.
  page += summary(data) + proportions(data) + workers(data) + reliableWorkers(data) + items(data) + convergence(data);
  // Without known classes the gold section is left out altogether. With some, gold itself deals
  // with the case that none of them has answers.
  if (data.noKnown > 0) page += gold(data);
  return page + "</main>\n</body>\n</html>\n";
}
