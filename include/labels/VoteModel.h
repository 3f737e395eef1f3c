#pragma once

#include <cstddef>
#include <vector>

#include "CrowdModel.h"
#include "LabelTable.h"

// The item's share of the votes of its answers into `row` (K values): each
// hard answer one vote for its label, each soft answer its scores. A row of
// no answers (or of scores all 0) is left as it is.
void voteShares(const LabelTable& table, std::size_t item, double* row);

// The majority vote as a crowd model: each item's posterior is its share of
// the votes, an item of known class is certain of it, and one without
// answers gets 1/K for every class. The predicted class is the first of the
// most voted in class order, so a tie goes to the class that comes first.
// It learns nothing about the sources: no confusion matrix (NaN), no
// iterations, and a warm start or an added prior changes nothing.
class VoteModel : public CrowdModel {
 public:
  explicit VoteModel(const LabelTable& table);

  void start() override;
  double step(bool measure) override;
  bool iterates() const override { return false; }
  bool definesSources() const override { return false; }
  void startFrom(const std::vector<double>& probabilities) override;
  void addConfusionPriors(const std::vector<double>& matrices, double strength) override;

  double posterior(std::size_t item, std::size_t cls) const override {
    return posteriors_[item * noClasses_ + cls];
  }
  double confusion(std::size_t source, std::size_t trueClass, std::size_t label) const override;
  // The mean of the items' shares.
  std::vector<double> classProportions() const override;
  double confusionCount(std::size_t source, std::size_t trueClass, std::size_t label) const override;
  std::vector<double> posteriorsFromAnswers(const std::vector<std::size_t>& items) const override;
  void temper(double beta) override;
  bool classesAlike() const override;
  bool itemsAlike() const override;

 private:
  const LabelTable& table_;
  std::size_t noClasses_;
  std::vector<double> posteriors_;  // [item][class]
};
