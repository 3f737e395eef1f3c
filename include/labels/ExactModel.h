#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "CrowdModel.h"
#include "ExactDriver.h"
#include "ExactSteps.h"
#include "InputError.h"
#include "LabelTable.h"

// The crowd model with exact counts: posteriors in double, each iteration
// one pass over the answers that scores every item and adds its quantised
// posterior to its answers' counts at once. The items are split into ranges
// of about equal answers, a thread each with counts of its own; as the
// counts are exact, the results are the same for any number of threads.
// Accelerated, it takes two plain steps, then one from a point extrapolated
// from those (SQUAREM, on the totals of the counts), and so on.
class ExactModel : public CrowdModel, private ExactItems {
 public:
  // Throws CountBoundError where the answers could take a count past its bound.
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
  // One pass over all items in this process's threads.
  double pass(const ExactParameters* parameters, bool measure, ExactTotals& totals) override;

  const LabelTable& table_;
  std::size_t noClasses_;
  ExactPriors priors_;
  ExactChoices choices_;
  ExactDriver driver_;
  mapped::Vector<double> posteriors_;     // [item][class], in table order
  std::vector<std::size_t> rangeStarts_;  // the first item of each thread's range, then the number of items
  std::vector<ExactCounts> parts_;        // the counts of each range
  bool countsStale_ = true;               // posteriors changed since they were counted
};

// The priors that ExactModel's constructor reads: the class prior's number
// (or one per class) and the confusion prior's K*K matrix text by [true
// class][label] (empty: none), beside the pooled prior's strength.
ExactPriors exactPriors(std::size_t noClasses, const std::string& classPrior, const std::string& confusionPrior,
                        double pooledStrength);

// The posteriors an exact fit starts from, K per item in table order: a
// known class, else the item's share of the votes where `voteStart`, else 1/K.
void exactStartRows(const LabelTable& table, bool voteStart, double* posteriors);

// Whether nothing tells the classes apart (CrowdModel::classesAlike) in an
// exact fit of these priors over answers with `noGold` known items.
bool exactClassesAlike(const ExactPriors& priors, bool voteStart, std::size_t noGold, std::size_t noAnswers);

// ExactModel::posteriorsFromAnswers and heldOutPosteriors under `parameters`.
std::vector<double> exactPosteriorsFromAnswers(const LabelTable& table, const ExactParameters& parameters,
                                               const std::vector<std::size_t>& items);
std::vector<double> exactHeldOutPosteriors(const LabelTable& table, const ExactParameters& parameters,
                                           const std::vector<std::size_t>& items);

// Why exact counts cannot hold these answers, or empty: a count that could
// pass its bound (FixedPoint.h), found before the first iteration. The
// table's source s is named sourceName(s) (by default by its id, as
// namedSource gives it, where the table keeps ids).
std::string exactBoundFault(const LabelTable& table);
std::string exactBoundFault(const LabelTable& table, const std::function<std::string(std::size_t)>& sourceName);

// The refusal of answers whose counts could pass their bound.
class CountBoundError : public UsageError {
 public:
  using UsageError::UsageError;
};
