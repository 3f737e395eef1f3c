/*
 * Fits the sources' side by handing each step to the driver, which calls back into mStep() to turn
 * the shards' totals into parameters. Requests for the items' side end in a logic_error.
 */
#include "ShardedModel.h"

#include <stdexcept>
#include <utility>

#include "ExactModel.h"

namespace {

// Being noreturn, it lets the non-void methods below end without a return value.
[[noreturn]] void heldByShards(const char* what) {
  throw std::logic_error(std::string("ShardedModel: ") + what + " is the shards'");
}

}  // namespace

// The callback captures `this`, so it stays bound to this object's address and priors_, and it
// reaches an override of mStep() in a derived class.
ShardedModel::ShardedModel(ExactItems& items, ExactPriors priors, const ExactChoices& choices, std::size_t noGold,
                           std::size_t noAnswers)
    : priors_(std::move(priors)),
      choices_(choices),
      noGold_(noGold),
      noAnswers_(noAnswers),
      driver_(items, [this](const ExactTotals& totals, ExactParameters& out) { mStep(totals, out); },
              choices.accelerate) {}

void ShardedModel::mStep(const ExactTotals& totals, ExactParameters& out) const {
  exactParameters(priors_, totals, out);
}

double ShardedModel::step(bool measure) {
  const double change = driver_.step(measure);
  // Copied after the driver's step, so that it describes the step just made.
  lastStepPlain_ = driver_.lastStepPlain();
  return change;
}

bool ShardedModel::classesAlike() const {
  return exactClassesAlike(priors_, choices_.voteStart, noGold_, noAnswers_);
}

void ShardedModel::startFrom(const std::vector<double>&) { heldByShards("a warm start"); }
void ShardedModel::addConfusionPriors(const std::vector<double>&, double) { heldByShards("a warm start"); }
double ShardedModel::posterior(std::size_t, std::size_t) const { heldByShards("a posterior"); }
std::vector<double> ShardedModel::posteriorsFromAnswers(const std::vector<std::size_t>&) const {
  heldByShards("a posterior");
}
void ShardedModel::temper(double) { heldByShards("the temper"); }
bool ShardedModel::itemsAlike() const { heldByShards("the items' likeness"); }
