#pragma once

#include <cstddef>
#include <vector>

#include "ExactModel.h"
#include "LabelTable.h"
#include "ShardedModel.h"

// The smoothing that Dawid-Skene adds to every expected count, so that a
// cell no answer reached keeps a probability above 0 and a class of no item
// keeps a proportion.
constexpr double kDawidSkeneSmoothing = 0.01;

// Dawid and Skene's EM with point estimates, on the exact model's passes:
// started from the vote, each M-step takes a source's confusion row and the
// class proportions as proportions of the expected counts (each count
// smoothed), and each E-step the posteriors under them. The counts are those
// of the exact arithmetic, so the results are the same for any number of
// threads. Plain steps only: the change of each one tells convergence. The
// confusion matrices and proportions read after a run are those the last
// E-step used, as for IBCC; confusionCount() gives the smoothed counts.
class DawidSkeneModel : public ExactModel {
 public:
  // Throws UsageError where exact counts could not hold these answers.
  explicit DawidSkeneModel(const LabelTable& table);

  // A fit of point estimates has no prior to add to: nothing changes.
  void addConfusionPriors(const std::vector<double>& matrices, double strength) override;
  // Its answers alone: the held-out correction is that of IBCC's counts.
  std::vector<double> heldOutPosteriors(const std::vector<std::size_t>& items) const override {
    return posteriorsFromAnswers(items);
  }

 protected:
  void mStep(const ExactTotals& totals, ExactParameters& out) const override;
};

// The same fit over items held in shards elsewhere (ShardedModel), with
// `noGold` known items and `noAnswers` answers in all of them. The shards
// start from the vote.
class ShardedDawidSkene : public ShardedModel {
 public:
  ShardedDawidSkene(ExactItems& items, std::size_t noClasses, std::size_t noGold, std::size_t noAnswers);

 protected:
  void mStep(const ExactTotals& totals, ExactParameters& out) const override;
};

// Dawid-Skene's M-step: each count of `totals` plus `smoothing`, the class
// proportions and each source's rows as proportions of those, and their
// logarithms for the E-step.
void dawidSkeneParameters(const ExactTotals& totals, double smoothing, ExactParameters& out);
