#pragma once

#include <cstddef>
#include <vector>

#include "CrowdModel.h"
#include "ExactDriver.h"
#include "ExactSteps.h"

// The exact model over items held elsewhere, in shards of whole items on
// other machines: ExactModel's driver and priors over the passes that
// `items` runs on them. It holds the sources' side of the fit and the class
// proportions; the items' side (posteriors, their temper and warm start)
// stays with the shards, and asking this model for it is a logic error.
class ShardedModel : public CrowdModel {
 public:
  // `noGold` known items and `noAnswers` answers in all the shards.
  ShardedModel(ExactItems& items, ExactPriors priors, const ExactChoices& choices, std::size_t noGold,
               std::size_t noAnswers);

  void start() override { driver_.start(); }
  double step(bool measure) override;
  const ExactParameters& parameters() const { return driver_.parameters(); }

  double confusion(std::size_t source, std::size_t trueClass, std::size_t label) const override {
    return driver_.confusion(source, trueClass, label);
  }
  std::vector<double> classProportions() const override { return driver_.classProportions(); }
  double confusionCount(std::size_t source, std::size_t trueClass, std::size_t label) const override {
    return driver_.confusionCount(source, trueClass, label);
  }
  bool classesAlike() const override;

  // The items' side, which the shards hold.
  void startFrom(const std::vector<double>& probabilities) override;
  void addConfusionPriors(const std::vector<double>& matrices, double strength) override;
  double posterior(std::size_t item, std::size_t cls) const override;
  std::vector<double> posteriorsFromAnswers(const std::vector<std::size_t>& items) const override;
  void temper(double beta) override;
  bool itemsAlike() const override;

 protected:
  // The parameters from the counts of all shards: by default the Dirichlet
  // posteriors under the priors, as ExactModel's.
  virtual void mStep(const ExactTotals& totals, ExactParameters& out) const;

 private:
  ExactPriors priors_;
  ExactChoices choices_;
  std::size_t noGold_;
  std::size_t noAnswers_;
  ExactDriver driver_;
};
