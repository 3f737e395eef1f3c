#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "CrowdModel.h"
#include "ExactSteps.h"
#include "LabelTable.h"

// The crowd model with exact counts: posteriors in double, each iteration
// one pass over the answers that scores every item and adds its quantised
// posterior to its answers' counts at once. The items are split into ranges
// of about equal answers, a thread each with counts of its own; as the
// counts are exact, the results are the same for any number of threads.
// Accelerated, it takes two plain steps, then one from a point extrapolated
// from those (SQUAREM, on the totals of the counts), and so on.
class ExactModel : public CrowdModel {
 public:
  // Throws UsageError where the answers could take a count past its bound.
  ExactModel(const LabelTable& table, const std::string& classPrior, const std::string& confusionPrior,
             const ExactChoices& choices);

  void start() override;
  double step(bool measure) override;
  void startFrom(const std::vector<double>& probabilities) override;
  void addConfusionPriors(const std::vector<double>& matrices, double strength) override;

  double posterior(std::size_t item, std::size_t cls) const override {
    return posteriors_[item * noClasses_ + cls];
  }
  double confusion(std::size_t source, std::size_t trueClass, std::size_t label) const override;
  std::vector<double> classProportions() const override;
  double confusionCount(std::size_t source, std::size_t trueClass, std::size_t label) const override;
  std::vector<double> posteriorsFromAnswers(const std::vector<std::size_t>& items) const override;
  std::vector<double> heldOutPosteriors(const std::vector<std::size_t>& items) const override;
  void temper(double beta) override;
  bool classesAlike() const override;
  bool itemsAlike() const override;

 protected:
  // The parameters of the E-step from the counts of the posteriors: by
  // default the Dirichlet posteriors under the priors.
  virtual void mStep(const ExactTotals& totals, ExactParameters& out) const;

 private:
  // One pass over all items: with `parameters`, the E-step, else only the
  // counts of the posteriors as they stand, into totals_. Returns the
  // largest change.
  double pass(const ExactParameters* parameters, bool measure);
  // Where the acceleration's two plain steps are done: the point
  // extrapolated from them into `point`, or false where it cannot go
  // beyond the plain step (a count would turn negative at every length).
  bool extrapolate(ExactTotals& point);

  const LabelTable& table_;
  std::size_t noClasses_;
  ExactPriors priors_;
  ExactParameters parameters_;
  ExactChoices choices_;
  ExactTotals totals_;                    // the counts of the posteriors as they stand
  // The acceleration's cycle: the totals before its first and second plain
  // steps, and how many of those are done (0 to 2).
  ExactTotals cycleStart_;
  ExactTotals cycleMiddle_;
  int cyclePlainSteps_ = 0;
  bool plainInput_ = true;                // the next step starts from the totals of the posteriors in place
  double startResidual_ = 0;              // the first plain step's change of the totals, squared
  mapped::Vector<double> posteriors_;     // [item][class], in table order
  std::vector<std::size_t> rangeStarts_;  // the first item of each thread's range, then the number of items
  std::vector<ExactCounts> parts_;        // the counts of each range
  bool countsStale_ = true;               // posteriors changed since they were counted
};

// Why exact counts cannot hold these answers, or empty: a count that could
// pass its bound (FixedPoint.h), found before the first iteration.
std::string exactBoundFault(const LabelTable& table);
