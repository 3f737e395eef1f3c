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
class ExactModel : public CrowdModel {
 public:
  // Throws UsageError where the answers could take a count past its bound.
  ExactModel(const LabelTable& table, const std::string& classPrior, const std::string& confusionPrior);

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
  bool classesAlike() const override;
  bool itemsAlike() const override;

 private:
  // One pass over all items: with `parameters`, the E-step, else only the
  // counts of the posteriors as they stand. Returns the largest change.
  double pass(const ExactParameters* parameters, bool measure);

  const LabelTable& table_;
  std::size_t noClasses_;
  ExactPriors priors_;
  ExactParameters parameters_;
  mapped::Vector<double> posteriors_;     // [item][class], in table order
  std::vector<std::size_t> rangeStarts_;  // the first item of each thread's range, then the number of items
  std::vector<ExactCounts> parts_;        // the counts of each range
  bool countsStale_ = true;               // posteriors changed since they were counted
};

// Why exact counts cannot hold these answers, or empty: a count that could
// pass its bound (FixedPoint.h), found before the first iteration.
std::string exactBoundFault(const LabelTable& table);
