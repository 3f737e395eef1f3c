#include "ExactDriver.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The sum of squares of a - b over classes and cells, in their order.
double squaredDistance(const ExactTotals& a, const ExactTotals& b) {
  double sum = 0;
  for (std::size_t j = 0; j < a.classes.size(); ++j) sum += (a.classes[j] - b.classes[j]) * (a.classes[j] - b.classes[j]);
  for (std::size_t c = 0; c < a.confusion.size(); ++c) {
    sum += (a.confusion[c] - b.confusion[c]) * (a.confusion[c] - b.confusion[c]);
  }
  return sum;
}

// The longest extrapolation, in plain steps' lengths.
constexpr double kLongestStep = 64;

}  // namespace

void ExactDriver::start() {
  items_.pass(nullptr, false, totals_);
  // The parameters of the start, kept for a reader before the first step.
  mStep_(totals_, parameters_);
  cyclePlainSteps_ = 0;
  plainInput_ = true;
}

void ExactDriver::recount() {
  items_.pass(nullptr, false, totals_);
  cyclePlainSteps_ = 0;
}

bool ExactDriver::extrapolate(ExactTotals& point) {
  // SQUAREM's step from t0, t1 = F(t0) and t2 = F(t1): with r = t1 - t0 and
  // v = t2 - 2 t1 + t0, the point t0 - 2 a r + a^2 v for a = -|r| / |v|,
  // which a = -1 makes t2 itself. `point` holds t1 and takes the point.
  const ExactTotals& t0 = cycleStart_;
  const ExactTotals& t2 = totals_;
  double rr = 0;
  double vv = 0;
  auto add = [&](double x0, double x1, double x2) {
    rr += (x1 - x0) * (x1 - x0);
    vv += (x2 - 2 * x1 + x0) * (x2 - 2 * x1 + x0);
  };
  for (std::size_t j = 0; j < t0.classes.size(); ++j) add(t0.classes[j], point.classes[j], t2.classes[j]);
  for (std::size_t c = 0; c < t0.confusion.size(); ++c) add(t0.confusion[c], point.confusion[c], t2.confusion[c]);
  startResidual_ = rr;
  if (!(vv > 0) || !std::isfinite(rr) || !std::isfinite(vv)) return false;
  double a = std::max(-std::sqrt(rr / vv), -kLongestStep);
  auto at = [&](double x0, double x1, double x2) { return x0 - 2 * a * (x1 - x0) + a * a * (x2 - 2 * x1 + x0); };
  auto valid = [&](std::size_t size, const auto& x0, const auto& x1, const auto& x2) {
    for (std::size_t i = 0; i < size; ++i) {
      if (!(at(x0[i], x1[i], x2[i]) >= 0)) return false;
    }
    return true;
  };
  // Counts must stay counts: shorten the step towards the plain one until they do.
  while (a < -1 && !(valid(t0.classes.size(), t0.classes, point.classes, t2.classes) &&
                     valid(t0.confusion.size(), t0.confusion, point.confusion, t2.confusion))) {
    a = (a - 1) / 2;
    if (a > -1.01) a = -1;
  }
  if (!(a < -1)) return false;
  for (std::size_t j = 0; j < t0.classes.size(); ++j) point.classes[j] = at(t0.classes[j], point.classes[j], t2.classes[j]);
  for (std::size_t c = 0; c < t0.confusion.size(); ++c) {
    point.confusion[c] = at(t0.confusion[c], point.confusion[c], t2.confusion[c]);
  }
  return true;
}

double ExactDriver::step(bool measure) {
  if (!accelerate_) {
    mStep_(totals_, parameters_);
    lastStepPlain_ = true;
    return items_.pass(&parameters_, measure, totals_);
  }
  if (cyclePlainSteps_ < 2) {
    // A plain step, whose input the cycle keeps: t0, then t1.
    mStep_(totals_, parameters_);
    std::swap(totals_, cyclePlainSteps_ == 0 ? cycleStart_ : cycleMiddle_);
    ++cyclePlainSteps_;
    lastStepPlain_ = plainInput_;
    plainInput_ = true;
    return items_.pass(&parameters_, measure, totals_);
  }
  cyclePlainSteps_ = 0;
  if (!extrapolate(cycleMiddle_)) {
    // No step beyond the plain one: this step is the next cycle's first.
    return step(measure);
  }
  mStep_(cycleMiddle_, parameters_);
  std::swap(totals_, cycleStart_);  // t2, should the point do worse
  const double change = items_.pass(&parameters_, measure, totals_);
  lastStepPlain_ = false;
  // A point is kept where its own step moves the counts less than the
  // cycle's first did; else the run goes on from t2, whose step then comes
  // from other posteriors than those in place.
  if (!(squaredDistance(totals_, cycleMiddle_) <= startResidual_)) {
    std::swap(totals_, cycleStart_);
    plainInput_ = false;
  }
  return change;
}

double ExactDriver::confusionCount(std::size_t source, std::size_t trueClass, std::size_t label) const {
  const std::size_t noClasses = parameters_.classCounts.size();
  return parameters_.confusionCounts[(source * noClasses + label) * noClasses + trueClass];
}

double ExactDriver::confusion(std::size_t source, std::size_t trueClass, std::size_t label) const {
  const std::size_t noClasses = parameters_.classCounts.size();
  return confusionCount(source, trueClass, label) / parameters_.rowTotals[source * noClasses + trueClass];
}

std::vector<double> ExactDriver::classProportions() const {
  double total = 0;
  for (const double count : parameters_.classCounts) total += count;
  std::vector<double> proportions;
  for (const double count : parameters_.classCounts) proportions.push_back(count / total);
  return proportions;
}
