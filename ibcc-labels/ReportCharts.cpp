/*
 * Builds each chart of the report as one string of SVG markup. A chart function fixes a frame in
 * pixels, makes the scales that map data values into it, opens the SVG with a title and a spoken
 * description, appends axes and shapes, and closes it. Small helpers write the single elements,
 * and shortName and classKeys cut names to the room the layout reserves for them. Nothing is
 * shared but constants, so charts can be built in any order; only confusionChart depends on
 * another step, as its keys should come from matrixKeys, which sizes them by the same keyLength.
 */
#include "ReportCharts.h"

#include <algorithm>
#include <cmath>

#include "Svg.h"
#include "include/Utils.h"
#include "include/labels/Diagnostics.h"

using svg::at;
using svg::escaped;
using svg::number;

namespace {

constexpr double kChartWidth = 560;
constexpr double kChartHeight = 300;
constexpr std::size_t kNameLength = 16;
// An estimate in pixels, as text is never measured here: the left margins for class names are
// reckoned from it, so a wider font needs a larger value.
constexpr double kCharacterWidth = 7;
// The charts' font size, as the page's style sets it.
constexpr double kFontSize = 12;
// The widest matrix drawn, and the smallest cell whose class names may be long
// and slanted.
constexpr double kMatrixWidth = 340;
// Reached with up to 7 classes; from 8 on the width decides, as 340 / 8 = 42.5.
constexpr double kLargestCell = 44;
// 12 classes still pass, with cells of 28.3, and get keys of 10 characters; 13 classes give cells
// of 26.2, and keys of 4.
constexpr double kCellForText = 28;

// The size of a matrix's cells: as large as they may be within the width.
double cellSize(std::size_t noClasses) { return std::min(kLargestCell, kMatrixWidth / static_cast<double>(noClasses)); }
// The characters of a class name on a matrix's axes: fewer where the cells are small.
std::size_t keyLength(std::size_t noClasses) { return cellSize(noClasses) >= kCellForText ? 10 : 4; }

// The frame of a chart of the usual size, with room for the axes.
svg::Frame frameOf(double width, double height) { return {80, 16, width - 100, height - 66}; }

// The caller's attributes must also end the tag: "/>" for a plain rectangle, or ">" to leave it
// open for a hover text, in which case the caller writes the closing tag.
std::string rectangle(double x, double y, double width, double height, const std::string& attributes) {
  // A negative width or height is an error in SVG, so it becomes 0 and the shape is not drawn.
  return "<rect x=\"" + at(x) + "\" y=\"" + at(y) + "\" width=\"" + at(std::max(width, 0.0)) + "\" height=\"" +
         at(std::max(height, 0.0)) + "\" " + attributes;
}

// Unlike rectangle, this closes the element itself, so the attributes must not end the tag.
std::string line(double x1, double y1, double x2, double y2, const std::string& attributes) {
  return "<line x1=\"" + at(x1) + "\" y1=\"" + at(y1) + "\" x2=\"" + at(x2) + "\" y2=\"" + at(y2) + "\" " +
         attributes + "/>";
}

// The content goes in as markup, unchanged: a caller with a name from the data must pass it
// through escaped first.
std::string text(double x, double y, const std::string& content, const std::string& attributes = "") {
  return "<text x=\"" + at(x) + "\" y=\"" + at(y) + "\"" + (attributes.empty() ? "" : " " + attributes) + ">" +
         content + "</text>";
}

// A worker's marker: a circle, or for a spammer a triangle of the same size.
std::string marker(double x, double y, bool spammer, const std::string& hoverText) {
  if (!spammer) {
    return "<circle class=\"worker\" cx=\"" + at(x) + "\" cy=\"" + at(y) + "\" r=\"4\">" + svg::hover(hoverText) +
           "</circle>";
  }
  // The tip is 5.5 above the point and the base 3.5 below it, 10 wide: an area of 45 against about
  // 50 for the circle of radius 4.
  return "<path class=\"spammer\" d=\"M" + at(x) + " " + at(y - 5.5) + "L" + at(x + 5) + " " + at(y + 3.5) + "H" +
         at(x - 5) + "Z\">" + svg::hover(hoverText) + "</path>";
}

// The fill of a probability in a heatmap, from near white to dark blue, and
// whether text on it reads better white than black.
struct Heat {
  std::string fill;
  bool dark;
};

// Expects p from 0 to 1, as each channel is interpolated linearly between the two end colours. At
// p = 0.5 the fill is rgb(128,150,181) with a luminance near 0.30, so text stays black; it turns
// white between 0.6 and 0.7.
Heat heat(double p) {
  const double light[] = {247, 251, 255};
  const double dark[] = {8, 48, 107};
  const double weights[] = {0.2126, 0.7152, 0.0722};
  Heat heat{"rgb(", false};
  double luminance = 0;
  for (int i = 0; i < 3; ++i) {
    // The luminance below is taken from the rounded channel, so that it judges the colour that is
    // really shown.
    const long channel = std::lround(light[i] + p * (dark[i] - light[i]));
    heat.fill += std::to_string(channel) + (i < 2 ? "," : ")");
    const double c = static_cast<double>(channel) / 255;
    luminance += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  // The contrast ratios with white, (1 + 0.05) / (L + 0.05), and with black,
  // (L + 0.05) / 0.05, are equal where (L + 0.05)^2 = 0.0525.
  heat.dark = (luminance + 0.05) * (luminance + 0.05) < 0.0525;
  return heat;
}

}  // namespace

// The length counts characters, not bytes, so a cut never splits a UTF-8 sequence. A name of
// exactly that length comes back whole; a longer one is followed by the ellipsis, which comes on
// top of the length.
std::string shortName(const std::string& name, std::size_t length) {
  std::size_t noCharacters = 0;
  for (std::size_t b = 0; b < name.size(); ++b) {
    // A UTF-8 character starts at every byte but a continuation byte.
    if ((static_cast<unsigned char>(name[b]) & 0xC0) == 0x80) continue;
    // The count before the increment is the number of characters that end before byte b. With
    // length 4, "abcdef" stops at b = 4 and gives "abcd" and the ellipsis.
    if (noCharacters++ == length) return name.substr(0, b) + "\u2026";
  }
  return name;
}

// One clash turns all the keys into numbers, not just the two that are alike, so that a chart
// never mixes names and numbers. At length 4, "category one" and "category two" both shorten to
// "cate" and become "#1" and "#2"; at length 10 they differ and are kept.
std::vector<std::string> classKeys(const std::vector<std::string>& classes, std::size_t length) {
  std::vector<std::string> keys;
  for (const std::string& name : classes) keys.push_back(shortName(name, length));
  // Equal keys are neighbours only once sorted; the copy leaves the keys themselves in class
  // order.
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return keys;
  for (std::size_t c = 0; c < classes.size(); ++c) keys[c] = "#" + std::to_string(c + 1);
  return keys;
}

std::vector<std::string> matrixKeys(const std::vector<std::string>& classes) {
  return classKeys(classes, keyLength(classes.size()));
}

// Needs at least one proportion, for the maximum, and one for each class, in the same order.
std::string proportionsChart(const std::vector<std::string>& classes, const std::vector<double>& proportions) {
  constexpr double kRow = 26;
  const double labelWidth = 20 + kCharacterWidth * static_cast<double>(kNameLength);
  // The chart grows by a row for each class: three classes give 60 + 78 = 138 pixels, of which the
  // frame takes 82.
  const double height = 60 + kRow * static_cast<double>(classes.size());
  // The 70 pixels kept free on the right hold the percentage written after a bar that reaches the
  // end of the axis.
  const svg::Frame frame{labelWidth, 10, kChartWidth - labelWidth - 70, height - 56};
  const double largest = *std::max_element(proportions.begin(), proportions.end());
  // The tenth on top leaves space past the longest bar, while the cap keeps the axis from running
  // beyond 1, which no proportion can exceed.
  const double end = std::min(1.0, svg::tickAbove(0, largest * 1.1));
  const svg::Scale x = svg::Scale::linear(0, end, frame.left, frame.right());
  std::string description = "Expected proportion of each class:";
  for (std::size_t c = 0; c < classes.size(); ++c) {
    // The description carries the full names, which the axis may show cut or as numbers.
    description += (c == 0 ? " " : ", ") + classes[c] + " " + svg::percent(proportions[c]);
  }
  std::string out = svg::open("proportions", kChartWidth, height, "Class proportions", description);
  out += svg::xAxis(frame, x, "expected proportion");
  const std::vector<std::string> keys = classKeys(classes, kNameLength);
  for (std::size_t c = 0; c < classes.size(); ++c) {
    // A bar is 18 high in a row of 26, so 4 pixels stay free above it and 4 below.
    const double y = frame.top + kRow * static_cast<double>(c) + 4;
    const std::string value = svg::percent(proportions[c]);
    // The group makes the hover text answer over the bar, its label and its value alike.
    out += "<g>" + svg::hover(classes[c] + ": " + value);
    out += rectangle(frame.left, y, x(proportions[c]) - frame.left, kRow - 8, "class=\"bar\"/>");
    // Shortened first and escaped last: the other way round, a cut could fall inside an entity
    // such as &amp; and break the markup.
    out += text(frame.left - 8, y + kRow / 2, escaped(keys[c]), "text-anchor=\"end\"");
    out += text(x(proportions[c]) + 6, y + kRow / 2, value) + "</g>\n";
  }
  return out + svg::close();
}

// Needs at least one worker, since the range of answers starts from the first.
std::string workersChart(const std::vector<ReportWorker>& workers) {
  const double width = 820;
  // The legend has a row of its own below the axes: within the frame it would
  // hide workers, wherever it were put.
  const double plotHeight = 440;
  // The frame ends at 390 and the legend is centred 60 below it, at 450, so the 30 extra pixels
  // keep it inside the picture.
  const double height = plotHeight + 30;
  const svg::Frame frame = frameOf(width, plotHeight);
  std::size_t fewest = workers.front().noAnswers;
  std::size_t most = fewest;
  std::size_t noSpammers = 0;
  for (const ReportWorker& worker : workers) {
    fewest = std::min(fewest, worker.noAnswers);
    most = std::max(most, worker.noAnswers);
    noSpammers += worker.spammer;
  }
  // Zero has no logarithm, so a count of 0 is placed at 1, here and for the points below; the
  // hover text still gives the true count.
  const svg::Scale x = svg::Scale::logarithmic(std::max<double>(1, static_cast<double>(fewest)),
                                               std::max<double>(1, static_cast<double>(most)), frame.left,
                                               frame.right());
  // The pixel range runs from bottom to top because y grows downwards in SVG; the other charts do
  // the same.
  const svg::Scale y = svg::Scale::linear(0, 1, frame.bottom(), frame.top);
  std::string out = svg::open(
      "workers", width, height, "Workers: answers against expected accuracy",
      std::to_string(workers.size()) + " workers, " + std::to_string(noSpammers) +
          " of them spammers (triangles). Each point is a worker: its number of answers on a log scale "
          "across, its expected accuracy up, with a vertical bar for the 90% credible interval.");
  out += svg::axes(frame, x, y, "answers (log scale)", "expected accuracy");
  for (const ReportWorker& worker : workers) {
    const double px = x(std::max<double>(1, static_cast<double>(worker.noAnswers)));
    const std::string kind = worker.spammer ? "spammer" : "worker";
    // The interval is drawn before the marker, so that the marker lies on top of it.
    out += line(px, y(worker.low), px, y(worker.high), "class=\"interval " + kind + "\"");
    out += marker(px, y(worker.accuracy), worker.spammer,
                  shortName(worker.name, kWorkerNameLength) + ": " + std::to_string(worker.noAnswers) +
                      " answers, accuracy " + number(worker.accuracy) + " (90%: " + number(worker.low) + " to " +
                      number(worker.high) + ")" + (worker.spammer ? ", spammer" : "")) +
           "\n";
  }
  const double lx = frame.left;
  const double ly = frame.bottom() + 60;
  out += "<g class=\"legend\">" + marker(lx, ly, false, "worker") + text(lx + 12, ly + 4, "worker");
  // The "<" is written as an entity here, because text does not escape its content.
  out += marker(lx + 90, ly, true, "spammer") +
         text(lx + 102, ly + 4, "spammer (spammer score &lt; " + number(kNearSpammer) + ")");
  out += line(lx + 340, ly - 6, lx + 340, ly + 6, "class=\"interval worker\"") +
         text(lx + 352, ly + 4, "90% credible interval");
  return out + "</g>\n" + svg::close();
}

// The worker's confusion must hold K*K values for K keys, row after row. The keys are taken as
// already short enough: the margin is reserved from keyLength, not from their real lengths.
std::string confusionChart(const std::string& id, const ReportWorker& worker, const std::vector<std::string>& keys) {
  const double noClasses = static_cast<double>(keys.size());
  const double cell = cellSize(keys.size());
  // This gives 110 pixels for keys of 10 characters and 68 for keys of 4.
  const double left = 40 + kCharacterWidth * static_cast<double>(keyLength(keys.size()));
  const double top = 72;
  const double width = left + cell * noClasses + 16;
  const double height = top + cell * noClasses + 8;
  const std::string name = shortName(worker.name, kWorkerNameLength);
  std::string out = svg::open(id, width, height, "Confusion matrix of worker " + name,
                              "The probability that " + name +
                                  " answers each label (across) for an item of each true class (down).");
  out += text(left + cell * noClasses / 2, 14, "answer", "class=\"name\" text-anchor=\"middle\"");
  const double middle = top + cell * noClasses / 2;
  // The rotation turns about the text's own anchor, so the title reads upwards and stays centred
  // on the rows.
  out += text(14, middle, "true class",
              "class=\"name\" text-anchor=\"middle\" transform=\"rotate(-90 14 " + at(middle) + ")\"");
  // Labels no taller than the cells; upright over small cells, where slanted ones would overlap.
  const double fontSize = std::min(kFontSize, cell);
  // The same threshold as in keyLength, so the long keys are the slanted ones and the upright ones
  // are short.
  const bool upright = cell < kCellForText;
  out += "<g font-size=\"" + at(fontSize) + "\">\n";
  for (std::size_t c = 0; c < keys.size(); ++c) {
    const double offset = cell * static_cast<double>(c) + cell / 2;
    // Turned by -90 degrees, the letters lie to the left of their baseline; a third of the font
    // size to the right centres them on the column. Slanted keys start just left of the column's
    // centre and rise to the right.
    const double x = upright ? left + offset + fontSize / 3 : left + offset - 4;
    const double y = top - 6;
    out += text(x, y, escaped(keys[c]),
                "transform=\"rotate(" + std::string(upright ? "-90 " : "-30 ") + at(x) + " " + at(y) + ")\"");
    out += text(left - 6, top + offset + fontSize / 3, escaped(keys[c]), "text-anchor=\"end\"") + "\n";
  }
  out += "</g>\n";
  for (std::size_t c = 0; c < keys.size(); ++c) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      // Row c is the true class and column k the answer; swapping them would transpose the matrix
      // against its axis titles.
      const double p = worker.confusion[c * keys.size() + k];
      const double x = left + cell * static_cast<double>(k);
      const double y = top + cell * static_cast<double>(c);
      // Keys rather than full names, because this text is repeated in all K*K cells.
      out += "<g>" + svg::hover("true " + keys[c] + ", answer " + keys[k] + ": " + number(p));
      const Heat fill = heat(p);
      out += rectangle(x, y, cell, cell, "fill=\"" + fill.fill + "\" class=\"cell\"/>");
      if (keys.size() <= kMaxClassesWithValues) {
        // Two decimals at most, "0.07", so that the values of neighbouring cells keep apart.
        out += text(x + cell / 2, y + cell / 2 + 4, Utils::format("%.2f", p),
                    std::string("text-anchor=\"middle\"") + (fill.dark ? " class=\"on-dark\"" : ""));
      }
      out += "</g>\n";
    }
  }
  return out + svg::close();
}

// Needs at least one bin: the highest count is looked up and the range is divided by the number of
// bins.
std::string histogramChart(const std::string& id, const Histogram& histogram, const std::string& title,
                           const std::string& xName) {
  const svg::Frame frame = frameOf(kChartWidth, kChartHeight);
  const std::size_t largest = *std::max_element(histogram.counts.begin(), histogram.counts.end());
  const svg::Scale x = svg::Scale::linear(histogram.low, histogram.high, frame.left, frame.right());
  // With every bin empty the highest count is 0; taking at least 1 keeps the axis from shrinking
  // to a single value.
  const svg::Scale y = svg::Scale::linear(0, svg::tickAbove(0, static_cast<double>(std::max<std::size_t>(1, largest))),
                                          frame.bottom(), frame.top);
  const double binWidth = (histogram.high - histogram.low) / static_cast<double>(histogram.counts.size());
  std::string description = title + ", " + std::to_string(histogram.counts.size()) + " bins from " +
                            number(histogram.low) + " to " + number(histogram.high) + "; items per bin:";
  for (const std::size_t count : histogram.counts) description += " " + std::to_string(count);
  std::string out = svg::open(id, kChartWidth, kChartHeight, title, description);
  out += svg::axes(frame, x, y, xName, "items");
  for (std::size_t b = 0; b < histogram.counts.size(); ++b) {
    const double low = histogram.low + binWidth * static_cast<double>(b);
    const double count = static_cast<double>(histogram.counts[b]);
    // One pixel in from the left and two narrower leaves a gap of 2 between neighbours: 20 bins
    // over the frame's 460 pixels are 23 apart and drawn 21 wide. The tag stays open to hold the
    // hover text.
    out += rectangle(x(low) + 1, y(count), x(low + binWidth) - x(low) - 2, frame.bottom() - y(count), "class=\"bar\">");
    out += svg::hover(number(low) + " to " + number(low + binWidth) + ": " + std::to_string(histogram.counts[b]) +
                      " items") +
           "</rect>\n";
  }
  return out + svg::close();
}

std::string convergenceChart(const std::vector<double>& changes, const std::string& meaning, double tolerance,
                             bool withTolerance) {
  const svg::Frame frame = frameOf(kChartWidth, kChartHeight);
  // The range starts from the tolerance when its line will be drawn, so that the line lies within
  // the axis, and otherwise from 1. Changes of 0.5 and 0.01 thus span 0.001 to 0.5 with a
  // tolerance of 0.001, but 0.01 to 1 without one.
  double smallest = withTolerance && tolerance > 0 ? tolerance : 1;
  double largest = smallest;
  for (const double change : changes) {
    // A change of 0 must not become the lower end, which has to be positive for the logarithm.
    if (change > 0) smallest = std::min(smallest, change);
    largest = std::max(largest, change);
  }
  // One iteration, or none, would give an axis from 1 to 1 or less; an end of at least 2 keeps its
  // length above zero.
  const svg::Scale x = svg::Scale::linear(1, std::max<double>(2, static_cast<double>(changes.size())), frame.left,
                                          frame.right());
  const svg::Scale y = svg::Scale::logarithmic(smallest, largest, frame.bottom(), frame.top);
  std::string out = svg::open("convergence", kChartWidth, kChartHeight, "Convergence",
                              meaning + " in each of " +
                                  std::to_string(changes.size()) + " iterations, on a log scale, from " +
                                  (changes.empty() ? "none" : number(changes.front())) + " to " +
                                  (changes.empty() ? "none" : number(changes.back())) + ".");
  out += svg::axes(frame, x, y, "iteration", "change (log scale)");
  if (withTolerance && tolerance > 0) {
    out += line(frame.left, y(tolerance), frame.right(), y(tolerance), "class=\"reference\"");
    // At the left, where the changes are still far above it.
    out += text(frame.left + 6, y(tolerance) - 6, "tolerance " + number(tolerance)) + "\n";
  }
  // An iteration that changed nothing has no place on a log scale: it is left out.
  std::string path;
  std::string points;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Written as a negation so that a NaN is skipped as well as a zero.
    if (!(changes[i] > 0)) continue;
    // The position comes from the index, not from the points drawn so far, so a skipped iteration
    // leaves its place free and the trace runs straight across it.
    const double px = x(static_cast<double>(i + 1));
    path += (path.empty() ? "M" : "L") + at(px) + " " + at(y(changes[i]));
    points += "<circle class=\"step\" cx=\"" + at(px) + "\" cy=\"" + at(y(changes[i])) + "\" r=\"2.5\">" +
              svg::hover("iteration " + std::to_string(i + 1) + ": " + number(changes[i])) + "</circle>\n";
  }
  // The points follow the path so that they are drawn over it. With nothing to plot the path is
  // empty and draws nothing.
  out += "<path class=\"trace\" d=\"" + path + "\"/>\n" + points;
  return out + svg::close();
}

std::string reliabilityChart(const std::vector<ReliabilityBin>& bins) {
  const double size = 420;
  const svg::Frame frame = frameOf(size, size);
  const svg::Scale x = svg::Scale::linear(0, 1, frame.left, frame.right());
  const svg::Scale y = svg::Scale::linear(0, 1, frame.bottom(), frame.top);
  std::string description = "Observed accuracy against mean predicted confidence of the gold items, by bins of "
                            "confidence; a calibrated model lies on the diagonal.";
  std::string path;
  std::string points;
  for (const ReliabilityBin& bin : bins) {
    // An empty bin has no mean, and dividing by its count would give NaN coordinates; the trace
    // joins the bins on either side.
    if (bin.noItems == 0) continue;
    // The point sits at the mean confidence, not at the bin's centre. With 40 items, a confidence
    // sum of 34 and 30 right, it lies at 0.85 across and 0.75 up, below the diagonal: more
    // confident than correct.
    const double confidence = bin.confidenceSum / static_cast<double>(bin.noItems);
    const double accuracy = static_cast<double>(bin.noRight) / static_cast<double>(bin.noItems);
    const std::string summary = number(bin.low) + " to " + number(bin.high) + ": " + std::to_string(bin.noItems) +
                                " items, confidence " + number(confidence) + ", accuracy " + number(accuracy);
    description += " " + summary + ".";
    path += (path.empty() ? "M" : "L") + at(x(confidence)) + " " + at(y(accuracy));
    points += "<circle class=\"step\" cx=\"" + at(x(confidence)) + "\" cy=\"" + at(y(accuracy)) + "\" r=\"4\">" +
              svg::hover(summary) + "</circle>\n" +
              text(x(confidence), y(accuracy) - 8, std::to_string(bin.noItems),
                   "class=\"count\" text-anchor=\"middle\"") +
              "\n";
  }
  // Opened only after the loop, because the description needs the summary of each bin.
  std::string out = svg::open("reliability", size, size, "Reliability diagram", description);
  out += svg::axes(frame, x, y, "predicted confidence", "observed accuracy");
  out += line(x(0), y(0), x(1), y(1), "class=\"reference\"") + "\n";
  out += "<path class=\"trace\" d=\"" + path + "\"/>\n" + points;
  return out + svg::close();
}
