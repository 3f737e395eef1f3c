#include "Diagnostics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "include/distributions/Beta.h"

namespace {

// Above this share of items or sources, a weak signal is the rule, not the exception.
constexpr double kMostShare = 0.5;
// An item whose entropy is above this share of log2 K is close to a guess.
constexpr double kNearUniformEntropy = 0.9;

// Below this share of their entropy, a source's answers say next to nothing of
// the others' vote: answers at random give about 0.001, crowds that a model
// reads well 0.05 and more.
constexpr double kLittleShared = 0.02;
// Beyond these, the tables of each source's answers against the others' are
// not worth their room.
constexpr std::size_t kMaxSharedClasses = 256;
constexpr double kMaxSharedCells = 5e7;

// An answer's weight for each class: its label, or its scores normalised.
void weightsOf(const LabelTable& table, std::size_t a, std::vector<double>& weights) {
  std::fill(weights.begin(), weights.end(), 0.0);
  if (!table.soft) {
    weights[table.labels[a]] = 1;
    return;
  }
  double total = 0;
  for (std::size_t k = 0; k < weights.size(); ++k) total += table.scores[a][k];
  if (!(total > 0)) return;
  for (std::size_t k = 0; k < weights.size(); ++k) weights[k] = table.scores[a][k] / total;
}

// The Beta whose quantiles accuracyInterval gives, of the mean and variance
// of the accuracy; without `spread` (a variance of 0, or the mean at an end)
// the interval is the mean alone.
struct AccuracyBeta {
  double mean = 0;
  double a = 0;
  double b = 0;
  bool spread = false;
};

AccuracyBeta accuracyBeta(const CrowdModel& model, std::size_t source, std::size_t noClasses) {
  const std::vector<double> proportions = model.classProportions();
  AccuracyBeta beta;
  double variance = 0;
  for (std::size_t c = 0; c < noClasses; ++c) {
    double row = 0;
    for (std::size_t k = 0; k < noClasses; ++k) row += model.confusionCount(source, c, k);
    const double right = model.confusionCount(source, c, c) / row;
    beta.mean += proportions[c] * right;
    variance += proportions[c] * proportions[c] * right * (1 - right) / (row + 1);
  }
  beta.spread = variance > 0 && beta.mean > 0 && beta.mean < 1;
  if (!beta.spread) return beta;
  // The Beta(a, b) of this mean and variance.
  const double total = beta.mean * (1 - beta.mean) / variance - 1;
  beta.a = beta.mean * total;
  beta.b = (1 - beta.mean) * total;
  return beta;
}

}  // namespace

std::vector<double> sharedAnswerPairs(const LabelTable& table) {
  const std::size_t noClasses = table.classes.size();
  const std::size_t noSources = table.noSources();
  const std::size_t width = noClasses * noClasses;
  if (noClasses > kMaxSharedClasses || static_cast<double>(noSources) * static_cast<double>(width) > kMaxSharedCells) {
    return {};
  }
  // joint[s * K * K + k * K + l]: source s answered k where the other answers to the item voted l.
  std::vector<double> joint(noSources * width, 0.0);
  std::vector<double> counts(noClasses);
  std::vector<double> weights(noClasses);
  for (std::size_t i = 0; i < table.noAnsweredItems; ++i) {
    if (table.answersEnd(i) - table.answersBegin(i) < 2) continue;
    std::fill(counts.begin(), counts.end(), 0.0);
    if (!table.soft) {
      // A label's weights are 1 for it and 0 elsewhere: adding or taking away
      // the zeros changes no count, so only the ones are added, with the same
      // results as below in a fraction of the time.
      for (std::size_t a = table.answersBegin(i); a < table.answersEnd(i); ++a) counts[table.labels[a]] += 1;
      for (std::size_t a = table.answersBegin(i); a < table.answersEnd(i); ++a) {
        const std::size_t label = table.labels[a];
        std::size_t vote = 0;
        for (std::size_t l = 1; l < noClasses; ++l) {
          if (counts[l] - (l == label ? 1 : 0) > counts[vote] - (vote == label ? 1 : 0)) vote = l;
        }
        joint[table.answerSources[a] * width + label * noClasses + vote] += 1;
      }
      continue;
    }
    for (std::size_t a = table.answersBegin(i); a < table.answersEnd(i); ++a) {
      weightsOf(table, a, weights);
      for (std::size_t k = 0; k < noClasses; ++k) counts[k] += weights[k];
    }
    for (std::size_t a = table.answersBegin(i); a < table.answersEnd(i); ++a) {
      weightsOf(table, a, weights);
      // The others' vote: the class most of the item's other answers give
      // (the first of a tie).
      std::size_t vote = 0;
      for (std::size_t l = 1; l < noClasses; ++l) {
        if (counts[l] - weights[l] > counts[vote] - weights[vote]) vote = l;
      }
      double* const cells = &joint[table.answerSources[a] * width];
      for (std::size_t k = 0; k < noClasses; ++k) cells[k * noClasses + vote] += weights[k];
    }
  }
  return joint;
}

double sharedInformationOf(const std::vector<double>& joint, std::size_t noClasses) {
  const std::size_t width = noClasses * noClasses;
  const std::size_t noSources = joint.size() / width;
  // Each source's mutual information, less its bias from a finite sample
  // ((K - 1)^2 / 2N, Miller and Madow), as a share of its answers' entropy;
  // averaged with the sources' pairs as weights.
  double shared = 0;
  double allPairs = 0;
  std::vector<double> rows(noClasses);
  std::vector<double> columns(noClasses);
  for (std::size_t s = 0; s < noSources; ++s) {
    const double* const cells = &joint[s * width];
    double pairs = 0;
    std::fill(rows.begin(), rows.end(), 0.0);
    std::fill(columns.begin(), columns.end(), 0.0);
    for (std::size_t k = 0; k < noClasses; ++k) {
      for (std::size_t l = 0; l < noClasses; ++l) {
        rows[k] += cells[k * noClasses + l];
        columns[l] += cells[k * noClasses + l];
        pairs += cells[k * noClasses + l];
      }
    }
    if (!(pairs > 0)) continue;
    double information = 0;
    double entropy = 0;
    for (std::size_t k = 0; k < noClasses; ++k) {
      if (rows[k] > 0) entropy -= rows[k] / pairs * std::log(rows[k] / pairs);
      for (std::size_t l = 0; l < noClasses; ++l) {
        const double p = cells[k * noClasses + l] / pairs;
        if (p > 0) information += p * std::log(p * pairs * pairs / (rows[k] * columns[l]));
      }
    }
    const double bias = static_cast<double>((noClasses - 1) * (noClasses - 1)) / (2 * pairs);
    if (entropy > 0) shared += pairs * std::max(information - bias, 0.0) / entropy;
    allPairs += pairs;
  }
  return allPairs > 0 ? shared / allPairs : std::numeric_limits<double>::quiet_NaN();
}

double sharedInformation(const LabelTable& table) {
  return sharedInformationOf(sharedAnswerPairs(table), table.classes.size());
}

Certainty certaintyOfRow(const double* row, std::size_t noClasses) {
  Certainty certainty;
  for (std::size_t k = 0; k < noClasses; ++k) {
    const double p = row[k];
    if (p > row[certainty.predicted]) certainty.predicted = k;
    if (p > 0) certainty.entropy -= p * std::log2(p);
  }
  certainty.confidence = row[certainty.predicted];
  // A certain item's sum is -0.0 or a rounding below 0: it is 0.
  certainty.entropy = std::max(certainty.entropy, 0.0);
  return certainty;
}

Certainty certaintyOf(const CrowdModel& model, std::size_t item, std::size_t noClasses) {
  std::vector<double> row(noClasses);
  for (std::size_t k = 0; k < noClasses; ++k) row[k] = model.posterior(item, k);
  return certaintyOfRow(row.data(), noClasses);
}

bool nearUniform(const Certainty& certainty, std::size_t noClasses) {
  return certainty.entropy > kNearUniformEntropy * std::log2(static_cast<double>(noClasses));
}

std::pair<double, double> accuracyInterval(const CrowdModel& model, std::size_t source, std::size_t noClasses,
                                           double level) {
  const AccuracyBeta beta = accuracyBeta(model, source, noClasses);
  if (!beta.spread) return {beta.mean, beta.mean};
  const double tail = (1 - level) / 2;
  return {beta::quantile(tail, beta.a, beta.b), beta::quantile(1 - tail, beta.a, beta.b)};
}

bool chanceWithinInterval(const CrowdModel& model, std::size_t source, std::size_t noClasses, double level) {
  const AccuracyBeta beta = accuracyBeta(model, source, noClasses);
  const double chance = 1.0 / static_cast<double>(noClasses);
  if (!beta.spread) return beta.mean == chance;
  // Within the quantiles of the two tails exactly where the cdf at chance
  // lies between the tails, the cdf rising strictly on (0, 1).
  const double tail = (1 - level) / 2;
  const double below = beta::cdf(chance, beta.a, beta.b);
  return tail <= below && below <= 1 - tail;
}

double spammerScore(const CrowdModel& model, std::size_t source, std::size_t noClasses) {
  if (noClasses < 2) return 0.0;
  // The expected confusion matrix once, column by column: each row's counts
  // over their total, summed in the same order as model.confusion does, so
  // that each cell has its bits.
  std::vector<double> columns(noClasses * noClasses);
  std::vector<double> counts(noClasses);
  for (std::size_t c = 0; c < noClasses; ++c) {
    double total = 0;
    for (std::size_t k = 0; k < noClasses; ++k) {
      counts[k] = model.confusionCount(source, c, k);
      total += counts[k];
    }
    for (std::size_t k = 0; k < noClasses; ++k) columns[k * noClasses + c] = counts[k] / total;
  }
  // Over all pairs of rows, a column's absolute differences sum to each gap
  // between neighbours of the sorted column times the pairs it parts: K log K
  // a column where the pairs take K^2, and the terms all of one sign.
  double sum = 0;
  for (std::size_t k = 0; k < noClasses; ++k) {
    double* const column = &columns[k * noClasses];
    std::sort(column, column + noClasses);
    for (std::size_t m = 1; m < noClasses; ++m) {
      sum += (column[m] - column[m - 1]) * static_cast<double>(m * (noClasses - m));
    }
  }
  // Each pair's total variation distance is half its rows' absolute differences.
  const double noPairs = static_cast<double>(noClasses * (noClasses - 1) / 2);
  return sum / 2 / noPairs;
}

std::vector<std::size_t> swappedAnswers(const CrowdModel& model, std::size_t source, std::size_t noClasses) {
  if (spammerScore(model, source, noClasses) < kNearSpammer) return {};
  // A row's counts order its probabilities, which share the row's total.
  std::vector<std::size_t> answers(noClasses);
  std::vector<bool> taken(noClasses, false);
  bool moved = false;
  for (std::size_t c = 0; c < noClasses; ++c) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < noClasses; ++k) {
      if (model.confusionCount(source, c, k) > model.confusionCount(source, c, best)) best = k;
    }
    if (taken[best]) return {};
    if (best != c && !(model.confusionCount(source, c, best) > model.confusionCount(source, c, c))) return {};
    taken[best] = true;
    answers[c] = best;
    moved = moved || best != c;
  }
  if (!moved) return {};
  return answers;
}

double chanceCorrectedAccuracy(const CrowdModel& model, std::size_t source, std::size_t noClasses) {
  const std::vector<double> proportions = model.classProportions();
  // Its expected label frequencies: each row weighed by its class's proportion.
  std::vector<double> frequencies(noClasses, 0.0);
  for (std::size_t c = 0; c < noClasses; ++c) {
    for (std::size_t k = 0; k < noClasses; ++k) frequencies[k] += proportions[c] * model.confusion(source, c, k);
  }
  double chance = 0;
  for (std::size_t c = 0; c < noClasses; ++c) chance += proportions[c] * frequencies[c];
  // A source that answers one class only, of a class always true, is right by chance alone.
  if (!(chance < 1)) return 0.0;
  return (model.accuracy(source) - chance) / (1 - chance);
}

void countSources(const CrowdModel& model, std::size_t noSources, std::size_t noClasses, ConsensusCounts& counts) {
  counts.noSources = noSources;
  for (std::size_t s = 0; s < noSources; ++s) {
    if (spammerScore(model, s, noClasses) < kNearSpammer) ++counts.noSpammers;
    if (chanceWithinInterval(model, s, noClasses, kCredibleLevel)) ++counts.noNearChance;
  }
}

std::vector<std::string> weakConsensus(const LabelTable& table, const CrowdModel& model) {
  const std::size_t noClasses = table.classes.size();
  ConsensusCounts counts;
  for (std::size_t i = 0; i < table.noItems(); ++i) {
    if (table.gold[i] >= 0) continue;
    ++counts.noInferred;
    if (nearUniform(certaintyOf(model, i, noClasses), noClasses)) ++counts.noNearUniform;
  }
  countSources(model, table.noSources(), noClasses, counts);
  counts.shared = sharedInformation(table);
  return weakConsensusOf(counts, noClasses);
}

std::vector<std::string> weakConsensusOf(const ConsensusCounts& counts, std::size_t noClasses) {
  std::vector<std::string> lines;
  const double shared = counts.shared;
  if (shared < kLittleShared) {
    std::ostringstream text;
    text.precision(2);
    text << "the consensus is weak: the sources' answers tell little of what the other answers to the same "
         << "items say (they share " << shared << " of their information); the labels may be close to guesses, "
         << "however sure the model looks";
    lines.push_back(text.str());
  }
  const std::size_t noInferred = counts.noInferred;
  const std::size_t noSources = counts.noSources;
  if (noInferred > 0 && static_cast<double>(counts.noNearUniform) > kMostShare * static_cast<double>(noInferred)) {
    lines.push_back("the consensus is weak: " + std::to_string(counts.noNearUniform) + " of " +
                    std::to_string(noInferred) + " items have class probabilities near 1/" +
                    std::to_string(noClasses) + "; their predicted classes are close to guesses");
  }
  if (static_cast<double>(counts.noSpammers) > kMostShare * static_cast<double>(noSources)) {
    lines.push_back("the consensus is weak: " + std::to_string(counts.noSpammers) + " of " +
                    std::to_string(noSources) +
                    " sources answer nearly alike whatever the true class (spammer score below 0.2)");
  }
  if (static_cast<double>(counts.noNearChance) > kMostShare * static_cast<double>(noSources)) {
    lines.push_back("the consensus is weak: for " + std::to_string(counts.noNearChance) + " of " +
                    std::to_string(noSources) + " sources, an accuracy of chance (1/" +
                    std::to_string(noClasses) + ") lies within the 90% credible interval");
  }
  return lines;
}

void addSourceColumns(const CrowdModel& model, std::size_t noSources, std::size_t noClasses, SourceColumns& out) {
  out.errors.reserve(noSources * noClasses * noClasses);
  for (std::size_t s = 0; s < noSources; ++s) {
    if (!model.definesSources()) {
      out.errors.insert(out.errors.end(), noClasses * noClasses, std::numeric_limits<double>::quiet_NaN());
      for (auto* values : {&out.skills, &out.skillLow, &out.skillHigh, &out.spammer}) {
        values->push_back(std::numeric_limits<double>::quiet_NaN());
      }
      continue;
    }
    for (std::size_t l = 0; l < noClasses; ++l) {
      for (std::size_t c = 0; c < noClasses; ++c) out.errors.push_back(model.confusion(s, c, l));
    }
    out.skills.push_back(model.accuracy(s));
    const auto [low, high] = accuracyInterval(model, s, noClasses, kCredibleLevel);
    out.skillLow.push_back(low);
    out.skillHigh.push_back(high);
    out.spammer.push_back(spammerScore(model, s, noClasses));
  }
}
