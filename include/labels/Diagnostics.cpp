#include "Diagnostics.h"

#include <algorithm>
#include <cmath>

#include "include/distributions/Beta.h"

namespace {

// Above this share of items or sources, a weak signal is the rule, not the exception.
constexpr double kMostShare = 0.5;
// An item whose entropy is above this share of log2 K is close to a guess.
constexpr double kNearUniformEntropy = 0.9;

}  // namespace

Certainty certaintyOf(const LabelModel& model, std::size_t item, std::size_t noClasses) {
  Certainty certainty;
  for (std::size_t k = 0; k < noClasses; ++k) {
    const double p = model.posterior(item, k);
    if (p > model.posterior(item, certainty.predicted)) certainty.predicted = k;
    if (p > 0) certainty.entropy -= p * std::log2(p);
  }
  certainty.confidence = model.posterior(item, certainty.predicted);
  // A certain item's sum is -0.0 or a rounding below 0: it is 0.
  certainty.entropy = std::max(certainty.entropy, 0.0);
  return certainty;
}

std::pair<double, double> accuracyInterval(const LabelModel& model, std::size_t source, std::size_t noClasses,
                                           double level) {
  const std::vector<double> proportions = model.classProportions();
  double mean = 0;
  double variance = 0;
  for (std::size_t c = 0; c < noClasses; ++c) {
    double row = 0;
    for (std::size_t k = 0; k < noClasses; ++k) row += model.confusionCount(source, c, k);
    const double right = model.confusionCount(source, c, c) / row;
    mean += proportions[c] * right;
    variance += proportions[c] * proportions[c] * right * (1 - right) / (row + 1);
  }
  if (!(variance > 0) || !(mean > 0 && mean < 1)) return {mean, mean};
  // The Beta(a, b) of this mean and variance.
  const double total = mean * (1 - mean) / variance - 1;
  const double a = mean * total;
  const double b = (1 - mean) * total;
  const double tail = (1 - level) / 2;
  return {beta::quantile(tail, a, b), beta::quantile(1 - tail, a, b)};
}

double spammerScore(const LabelModel& model, std::size_t source, std::size_t noClasses) {
  double sum = 0;
  std::size_t noPairs = 0;
  for (std::size_t c = 0; c < noClasses; ++c) {
    for (std::size_t d = c + 1; d < noClasses; ++d) {
      double distance = 0;
      for (std::size_t k = 0; k < noClasses; ++k) {
        distance += std::fabs(model.confusion(source, c, k) - model.confusion(source, d, k));
      }
      sum += distance / 2;
      ++noPairs;
    }
  }
  return noPairs > 0 ? sum / static_cast<double>(noPairs) : 0.0;
}

std::vector<std::string> weakConsensus(const LabelTable& table, const LabelModel& model) {
  const std::size_t noClasses = table.classes.size();
  const double uniformEntropy = std::log2(static_cast<double>(noClasses));
  std::size_t noInferred = 0;
  std::size_t noNearUniform = 0;
  for (std::size_t i = 0; i < table.noItems(); ++i) {
    if (table.gold[i] >= 0) continue;
    ++noInferred;
    if (certaintyOf(model, i, noClasses).entropy > kNearUniformEntropy * uniformEntropy) ++noNearUniform;
  }
  std::size_t noSpammers = 0;
  for (std::size_t s = 0; s < table.noSources(); ++s) {
    if (spammerScore(model, s, noClasses) < kNearSpammer) ++noSpammers;
  }
  std::vector<std::string> lines;
  if (noInferred > 0 && static_cast<double>(noNearUniform) > kMostShare * static_cast<double>(noInferred)) {
    lines.push_back("the consensus is weak: " + std::to_string(noNearUniform) + " of " + std::to_string(noInferred) +
                    " items have class probabilities near 1/" + std::to_string(noClasses) +
                    "; their predicted classes are close to guesses");
  }
  if (static_cast<double>(noSpammers) > kMostShare * static_cast<double>(table.noSources())) {
    lines.push_back("the consensus is weak: " + std::to_string(noSpammers) + " of " +
                    std::to_string(table.noSources()) +
                    " sources answer nearly alike whatever the true class (spammer score below 0.1)");
  }
  return lines;
}
