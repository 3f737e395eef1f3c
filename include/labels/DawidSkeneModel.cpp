/*
 * Fits Dawid-Skene by replacing only the M-step of the exact models, once for a table in memory
 * and once for items in shards. Both overrides hand their expected counts to
 * dawidSkeneParameters() with the same smoothing, so the two fits cannot drift apart in their
 * formula. That function fills the counts, row totals and logarithms of the parameters from the
 * totals it is given.
 */
#include "DawidSkeneModel.h"

#include <algorithm>
#include <cmath>

namespace {

// Point estimates take no prior; the classes' pseudo-counts, all alike, only
// tell classesAlike() that no prior tells the classes apart.
constexpr const char* kClassPrior = "1";
constexpr const char* kConfusionPrior = "";

ExactChoices dawidSkeneChoices() {
  ExactChoices choices;
  choices.voteStart = true;
  // Extrapolated steps would leave iterations whose change cannot tell convergence.
  choices.accelerate = false;
  choices.pooledStrength = 0;
  return choices;
}

}  // namespace

DawidSkeneModel::DawidSkeneModel(const LabelTable& table)
    : ExactModel(table, kClassPrior, kConfusionPrior, dawidSkeneChoices()) {}

void DawidSkeneModel::addConfusionPriors(const std::vector<double>&, double) {}

void DawidSkeneModel::mStep(const ExactTotals& totals, ExactParameters& out) const {
  dawidSkeneParameters(totals, kDawidSkeneSmoothing, out);
}

ShardedDawidSkene::ShardedDawidSkene(ExactItems& items, std::size_t noClasses, std::size_t noGold,
                                     std::size_t noAnswers)
    : ShardedModel(items, exactPriors(noClasses, kClassPrior, kConfusionPrior, dawidSkeneChoices().pooledStrength),
                   dawidSkeneChoices(), noGold, noAnswers) {}

void ShardedDawidSkene::mStep(const ExactTotals& totals, ExactParameters& out) const {
  dawidSkeneParameters(totals, kDawidSkeneSmoothing, out);
}

void dawidSkeneParameters(const ExactTotals& totals, double smoothing, ExactParameters& out) {
  const std::size_t noClasses = totals.classes.size();
  const std::size_t width = noClasses * noClasses;
  const std::size_t noSources = sizeParameters(totals, out);
  double total = 0;
  for (std::size_t j = 0; j < noClasses; ++j) {
    out.classCounts[j] = totals.classes[j] + smoothing;
    total += out.classCounts[j];
  }
  // Counts of 3 and 1 smoothed by 0.01 give 3.01 / 4.02, about 0.749, for the first class. A class
  // with a count of 0 still has a finite logarithm.
  for (std::size_t j = 0; j < noClasses; ++j) out.logProportions[j] = std::log(out.classCounts[j] / total);
  // Each source writes only its own slices of the output, so ranges do not depend on one another.
  forSourceRanges(noSources, width, [&](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; ++s) {
      const double* const count = &totals.confusion[s * width];
      double* const counts = &out.confusionCounts[s * width];
      double* const logs = &out.logConfusion[s * width];
      double* const rowTotals = &out.rowTotals[s * noClasses];
      // The totals are accumulated below, so values left from an earlier step must be cleared.
      std::fill_n(rowTotals, noClasses, 0.0);
      // By [label][true class]: a row of the matrix is a column here.
      for (std::size_t cell = 0; cell < width; ++cell) {
        counts[cell] = count[cell] + smoothing;
        // With 3 classes, cell 5 is label 1 (5 / 3) and true class 2 (5 % 3), so it adds to row
        // total 2.
        rowTotals[cell % noClasses] += counts[cell];
      }
      // Needs a second pass, as a row's total is complete only after its last label. A row without
      // any counts becomes uniform: with 2 classes, 0.01 / 0.02 = 0.5.
      for (std::size_t cell = 0; cell < width; ++cell) logs[cell] = std::log(counts[cell] / rowTotals[cell % noClasses]);
    }
  });
}
