/*
 * Gathers the figures of the HTML report into one ReportData. reportData copies the run's totals
 * and then calls addWorkers, addItems and addGold, each of which fills fields of its own from the
 * same table and fitted model. None of the three reads what another wrote, so their order is free.
 * The small helpers before them work out a single worker or item.
 */
#include "ReportData.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "include/distributions/Beta.h"
#include "include/labels/Calibration.h"
#include "include/labels/Diagnostics.h"

namespace {

// Shared by the confidence and the entropy histogram. Over a confidence range of 0 to 1 a bin is
// 0.05 wide.
constexpr std::size_t kHistogramBins = 20;
constexpr std::size_t kReliabilityBins = 10;

// The class an answer votes for: a hard answer's label, or a soft answer's
// first highest score.
std::size_t votedClass(const LabelTable& table, std::size_t answer) {
  if (!table.soft) return table.labels[answer];
  const float* scores = table.scores[answer];
  return static_cast<std::size_t>(std::max_element(scores, scores + table.classes.size()) - scores);
}

// The majority vote of an item's answers, ties to the first class.
std::size_t majorityVote(const LabelTable& table, std::size_t item, std::vector<std::size_t>& votes) {
  // `votes` is the caller's buffer, reused from item to item, and must hold one count per class.
  // Without the reset the votes of the previous item would be counted again. An item without
  // answers leaves all counts at 0 and so yields class 0.
  std::fill(votes.begin(), votes.end(), 0);
  for (std::size_t a = table.answersBegin(item); a < table.answersEnd(item); ++a) ++votes[votedClass(table, a)];
  return static_cast<std::size_t>(std::max_element(votes.begin(), votes.end()) - votes.begin());
}

// Whether a worker's accuracy is near chance, as ReportWorker::nearChance
// says. A swapped worker's answers tell the classes apart however seldom they
// are right: it is named apart, not here.
bool nearChance(std::size_t noAnswers, const std::vector<std::size_t>& swappedTo, double kappa) {
  return noAnswers >= kMinRankedAnswers && swappedTo.empty() && kappa < kNearChance;
}

// Leaves `confusion` empty: withConfusion adds it for the extreme workers alone, as K*K numbers
// for each worker of the scatter would swell the page.
ReportWorker worker(const LabelTable& table, const CrowdModel& model, std::size_t s, std::size_t noAnswers) {
  const std::size_t noClasses = table.classes.size();
  ReportWorker worker;
  worker.name = table.sources[s];
  worker.noAnswers = noAnswers;
  worker.accuracy = model.accuracy(s);
  std::tie(worker.low, worker.high) = accuracyInterval(model, s, noClasses, kCredibleLevel);
  worker.spammer = spammerScore(model, s, noClasses) < kNearSpammer;
  worker.swappedTo = swappedAnswers(model, s, noClasses);
  worker.kappa = chanceCorrectedAccuracy(model, s, noClasses);
  worker.nearChance = nearChance(noAnswers, worker.swappedTo, worker.kappa);
  return worker;
}

// Appends to `confusion`, so the worker passed in must not have one yet. True class c and label k
// land at c * K + k: with 3 classes, true class 1 and label 2 are at index 5.
ReportWorker withConfusion(ReportWorker worker, const CrowdModel& model, std::size_t s, std::size_t noClasses) {
  for (std::size_t c = 0; c < noClasses; ++c) {
    for (std::size_t k = 0; k < noClasses; ++k) worker.confusion.push_back(model.confusion(s, c, k));
  }
  return worker;
}

// One pass sorts source indices into lists, and a ReportWorker is built only for those shown. The
// counts cover all sources, while the lists are capped.
void addWorkers(ReportData& data, const LabelTable& table, const CrowdModel& model, std::size_t noExtremeWorkers) {
  const std::size_t noSources = table.noSources();
  const std::size_t noClasses = table.classes.size();
  const std::vector<std::size_t> noAnswers = table.answersPerSource();
  std::vector<double> accuracies(noSources);
  std::vector<std::size_t> ranked;
  std::vector<std::size_t> few;
  std::vector<std::size_t> swapped;
  std::vector<std::size_t> chanceLike;
  for (std::size_t s = 0; s < noSources; ++s) {
    accuracies[s] = model.accuracy(s);
    // Counted here because data.workers may hold only a subset of the sources.
    if (spammerScore(model, s, noClasses) < kNearSpammer) ++data.noSpammers;
    const std::vector<std::size_t> swappedTo = swappedAnswers(model, s, noClasses);
    if (!swappedTo.empty()) swapped.push_back(s);
    // swapped and chanceLike never share a source, since nearChance demands an empty swappedTo.
    // Each source also goes into exactly one of ranked and few, so a near-chance worker can appear
    // among the least reliable too.
    if (nearChance(noAnswers[s], swappedTo, chanceCorrectedAccuracy(model, s, noClasses))) chanceLike.push_back(s);
    (noAnswers[s] >= kMinRankedAnswers ? ranked : few).push_back(s);
  }
  const auto byAccuracy = [&](std::size_t a, std::size_t b) { return accuracies[a] < accuracies[b]; };

  std::vector<std::size_t> order(noSources);
  std::iota(order.begin(), order.end(), 0);
  if (noSources > kMaxScatterWorkers) {
    // Evenly spaced in the order of their answers, so the whole range shows.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return noAnswers[a] < noAnswers[b]; });
    std::vector<std::size_t> shown(kMaxScatterWorkers);
    for (std::size_t j = 0; j < kMaxScatterWorkers; ++j) {
      // The first and the last source are always taken. With 4001 sources the step is 4000 / 1999,
      // so j = 1 takes position 2 and j = 1999 takes position 4000. The step is above 1 whenever
      // this branch runs, so no source is taken twice.
      shown[j] = order[j * (noSources - 1) / (kMaxScatterWorkers - 1)];
    }
    order = shown;
  }
  for (const std::size_t s : order) data.workers.push_back(worker(table, model, s, noAnswers[s]));

  std::stable_sort(ranked.begin(), ranked.end(), byAccuracy);
  const std::size_t noShown = std::min(noExtremeWorkers, kMaxExtremeWorkers);
  const std::size_t noLeast = std::min(noShown, ranked.size());
  // Only what the least reliable left over, so that no worker is on both sides: of 13 ranked
  // workers with 10 asked for, 10 are least and 3 most reliable.
  const std::size_t noMost = std::min(noShown, ranked.size() - noLeast);
  for (std::size_t j = 0; j < noLeast; ++j) {
    const std::size_t s = ranked[j];
    data.leastReliable.push_back(withConfusion(worker(table, model, s, noAnswers[s]), model, s, noClasses));
  }
  for (std::size_t j = 0; j < noMost; ++j) {
    // Counts back from the end of the ascending order, so the most accurate worker comes first.
    const std::size_t s = ranked[ranked.size() - 1 - j];
    data.mostReliable.push_back(withConfusion(worker(table, model, s, noAnswers[s]), model, s, noClasses));
  }

  data.noFewAnswers = few.size();
  std::stable_sort(few.begin(), few.end(), byAccuracy);
  const auto byAnswers = [&](std::size_t a, std::size_t b) { return noAnswers[a] > noAnswers[b]; };
  data.noSwapped = swapped.size();
  std::stable_sort(swapped.begin(), swapped.end(), byAnswers);
  data.noNearChance = chanceLike.size();
  std::stable_sort(chanceLike.begin(), chanceLike.end(), byAnswers);
  // Up to kMaxListedWorkers of `sources`, in their order.
  const auto listed = [&](const std::vector<std::size_t>& sources) {
    std::vector<ReportWorker> workers;
    for (std::size_t j = 0; j < std::min(sources.size(), kMaxListedWorkers); ++j) {
      workers.push_back(worker(table, model, sources[j], noAnswers[sources[j]]));
    }
    return workers;
  };
  data.fewAnswers = listed(few);
  data.swapped = listed(swapped);
  data.nearChance = listed(chanceLike);
}

// Covers only the items whose class the fit had to infer; a gold item would add certainty that the
// answers did not earn.
void addItems(ReportData& data, const LabelTable& table, const CrowdModel& model) {
  const std::size_t noClasses = table.classes.size();
  data.confidence.counts.assign(kHistogramBins, 0);
  // Entropy peaks at log2 K, when all classes are equally likely: 4 classes give a range of 0 to 2
  // bits and bins of 0.1.
  data.entropy = {0, std::log2(static_cast<double>(noClasses)), std::vector<std::size_t>(kHistogramBins, 0)};
  std::vector<std::size_t> votes(noClasses);
  for (std::size_t i = 0; i < table.noItems(); ++i) {
    if (table.gold[i] >= 0) continue;
    const Certainty certainty = certaintyOf(model, i, noClasses);
    ++data.noInferred;
    if (majorityVote(table, i, votes) == certainty.predicted) ++data.noAgreeing;
    data.confidence.add(certainty.confidence);
    data.entropy.add(certainty.entropy);
  }
}

// `known` needs an entry for each item. It may hold classes that the fit never saw, which is why
// noKnownSeen is counted from table.gold instead.
void addGold(ReportData& data, const LabelTable& table, const CrowdModel& model, const std::vector<int>& known) {
  std::vector<std::size_t> judged;
  for (std::size_t i = 0; i < table.noItems(); ++i) {
    if (known[i] < 0) continue;
    ++data.noKnown;
    if (table.answersEnd(i) == table.answersBegin(i)) continue;
    judged.push_back(i);
    data.noKnownSeen += table.gold[i] >= 0;
  }
  // Leaves `reliability` empty and avoids dividing by zero in the mean below.
  if (judged.empty()) return;
  const std::size_t noClasses = table.classes.size();
  // Rows follow the order of `judged`, not the item numbers, so row j belongs to item judged[j].
  const std::vector<double> posteriors = judgedPosteriors(model, judged, noClasses);
  for (std::size_t b = 0; b < kReliabilityBins; ++b) {
    ReliabilityBin bin;
    bin.low = static_cast<double>(b) / kReliabilityBins;
    bin.high = static_cast<double>(b + 1) / kReliabilityBins;
    data.reliability.push_back(bin);
  }
  data.noGoldJudged = judged.size();
  for (std::size_t j = 0; j < judged.size(); ++j) {
    const double* row = posteriors.data() + j * noClasses;
    const auto predicted = static_cast<std::size_t>(std::max_element(row, row + noClasses) - row);
    const bool right = static_cast<int>(predicted) == known[judged[j]];
    data.noGoldRight += right;
    // A confidence of 0.87 goes to bin 8. One of exactly 1 would give index 10, past the end, and
    // is kept in bin 9.
    ReliabilityBin& bin = data.reliability[std::min(
        kReliabilityBins - 1, static_cast<std::size_t>(row[predicted] * kReliabilityBins))];
    ++bin.noItems;
    bin.confidenceSum += row[predicted];
    bin.noRight += right;
    data.goldConfidence += row[predicted];
  }
  // Until here the field held the sum over the judged items.
  data.goldConfidence /= static_cast<double>(judged.size());
  // Jeffreys' interval: the Beta posterior of a share under the prior Beta(1/2, 1/2).
  const double right = static_cast<double>(data.noGoldRight) + 0.5;
  // With 18 right out of 20 the posterior is Beta(18.5, 2.5). The added halves keep both
  // parameters above 0 even when all or none are right.
  const double wrong = static_cast<double>(judged.size() - data.noGoldRight) + 0.5;
  const double tail = (1 - kCredibleLevel) / 2;
  data.goldAccuracyLow = beta::quantile(tail, right, wrong);
  data.goldAccuracyHigh = beta::quantile(1 - tail, right, wrong);
}

}  // namespace

void Histogram::add(double value) {
  const double share = (value - low) / (high - low) * static_cast<double>(counts.size());
  // Clamped before the cast, as a negative double has no valid std::size_t value. With 20 bins
  // over 0 to 1, 0.87 gives 17.4 and bin 17, while 1 gives 20 and is held in bin 19. `counts` must
  // not be empty, or its size less one wraps around.
  const auto bin = static_cast<std::size_t>(std::clamp(share, 0.0, static_cast<double>(counts.size() - 1)));
  ++counts[bin];
}

// Call it once the model is fitted and, if wanted, tempered, since it reads the model as it
// stands. weakConsensus stays empty for the caller to fill.
ReportData reportData(const LabelTable& table, const CrowdModel& model, const Convergence& convergence,
                      const std::string& input, bool fixedIterations, std::size_t noExtremeWorkers,
                      const std::vector<int>& known) {
  ReportData data;
  data.input = input;
  data.classes = table.classes;
  data.noItems = table.noItems();
  data.noGold = table.noGold;
  data.noSources = table.noSources();
  data.noAnswers = table.noAnswers();
  data.iterations = convergence.iterations;
  data.fixedIterations = fixedIterations;
  data.converged = convergence.converged;
  data.tolerance = convergence.tolerance;
  data.changeMeaning = model.changeMeaning();
  data.changes = convergence.changes;
  // Kept as asked, before addWorkers applies its cap.
  data.noExtremeAsked = noExtremeWorkers;
  data.classProportions = model.classProportions();
  addWorkers(data, table, model, noExtremeWorkers);
  addItems(data, table, model);
  addGold(data, table, model, known);
  data.inverseTemperature = model.inverseTemperature();
  return data;
}
