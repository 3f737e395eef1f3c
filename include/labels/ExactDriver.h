#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "CrowdModel.h"
#include "ExactSteps.h"

// Where the items of an exact fit are: in this process (ExactModel's
// threads) or elsewhere (shards on other machines). A pass over all of them
// is all the driver asks of them.
class ExactItems {
 public:
  virtual ~ExactItems() = default;
  // One pass over all items: with `parameters`, the E-step, else only the
  // counts of the posteriors as they stand; the counts of all items added
  // into `totals`. Returns the largest change where `measure`, else 0.
  virtual double pass(const ExactParameters* parameters, bool measure, ExactTotals& totals) = 0;
};

// The exact model's iterations over its items wherever they are: the
// parameters from the totals (the variant's M-step), and the acceleration's
// cycle of two plain steps and one from a point extrapolated from them.
class ExactDriver {
 public:
  using MStep = std::function<void(const ExactTotals&, ExactParameters&)>;

  ExactDriver(ExactItems& items, MStep mStep, bool accelerate)
      : items_(items), mStep_(std::move(mStep)), accelerate_(accelerate) {}

  // Counts the posteriors as the items start, and takes their parameters;
  // the cycle starts again.
  void start();
  // Counts the posteriors in place again, where they changed outside a
  // step; the cycle starts again from them.
  void recount();
  // One iteration; the largest change where `measure`.
  double step(bool measure);
  // Whether the last step was a plain one from the posteriors in place.
  bool lastStepPlain() const { return lastStepPlain_; }

  const ExactParameters& parameters() const { return parameters_; }
  double confusionCount(std::size_t source, std::size_t trueClass, std::size_t label) const;
  double confusion(std::size_t source, std::size_t trueClass, std::size_t label) const;
  std::vector<double> classProportions() const;

 private:
  // Where the acceleration's two plain steps are done: the point
  // extrapolated from them into `point`, or false where it cannot go
  // beyond the plain step (a count would turn negative at every length).
  bool extrapolate(ExactTotals& point);

  ExactItems& items_;
  MStep mStep_;
  bool accelerate_;
  ExactParameters parameters_;
  ExactTotals totals_;  // the counts of the posteriors as they stand
  // The acceleration's cycle: the totals before its first and second plain
  // steps, and how many of those are done (0 to 2).
  ExactTotals cycleStart_;
  ExactTotals cycleMiddle_;
  int cyclePlainSteps_ = 0;
  bool plainInput_ = true;    // the next step starts from the totals of the posteriors in place
  double startResidual_ = 0;  // the first plain step's change of the totals, squared
  bool lastStepPlain_ = true;
};
