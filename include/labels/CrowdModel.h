#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LabelTable.h"

// How a run of iterations ended.
struct Convergence {
  int iterations = 0;
  bool converged = false;
  double change = 0;  // the last iteration's change (CrowdModel::step), where measured
  std::vector<double> changes;  // that of every iteration, where measured
  double tolerance = 0;  // the tolerance that the run stopped by
};

// What runs after each iteration: its number from 1 and its change; false
// ends the run.
using IterationHook = std::function<bool(int iteration, double change)>;

// How the crowd model keeps its numbers.
// - kExact: posteriors in double, counts as whole multiples of 2^-32 summed
//   in integers, so that a count is the same in any order of its terms.
// - kIbcc: as ibcc keeps them (logarithms in 32-bit floats), with ibcc's
//   results over the same answers, bit for bit.
enum class Arithmetic { kExact, kIbcc };

// How the exact arithmetic fits, beyond its priors. The ibcc arithmetic
// keeps ibcc's start and steps.
struct ExactChoices {
  // Each item starts from its share of the votes (scores added), else from
  // 1/K for every class.
  bool voteStart = true;
  // Extrapolated steps (SQUAREM) between plain ones, towards the same fixed
  // point in fewer iterations.
  bool accelerate = true;
  // Above 0: the crowd's pooled matrix of this many pseudo-answers a row
  // is added to the confusion prior at every step (pooledConfusion).
  double pooledStrength = 0;
};

// The default tolerances of a step's change in each arithmetic. The exact
// arithmetic's change is an average over the items, so the same tolerance
// serves crowds of any size: at 1e-7, fewer than 1 label in 10,000 differs
// from that of a run to a tolerance 100 times smaller (the tests of
// convergence check it).
constexpr double kExactTolerance = 1e-7;
constexpr double kIbccTolerance = 1e-6;

// The pooled prior's strength: the pseudo-answers a row of the old default
// 2,1 carries for two classes, kept for every number of classes.
constexpr double kPooledStrength = 3;
// The confusion prior's word for the pooled prior.
constexpr const char* kPooledPrior = "pooled";

// The arithmetic that `name` ("exact" or "ibcc") names; throws UsageError
// naming `option` otherwise.
Arithmetic arithmeticNamed(const std::string& name, const char* option);

// The classifier-combination model over a table of answers, as the programs
// and the Python package fit and read it: each arithmetic is a variant.
class CrowdModel {
 public:
  virtual ~CrowdModel() = default;

  // Sets the priors and starting posteriors; iterations follow.
  virtual void start() = 0;
  // One iteration; with `measure`, returns its change, else 0: in the exact
  // arithmetic the mean change of an item's posterior (meanChange in
  // ExactSteps.h), in the ibcc arithmetic the largest absolute change of any
  // posterior probability, as ibcc measures it.
  virtual double step(bool measure) = 0;
  // The tolerance of that change where the caller gives none: one at which
  // labels have settled on crowds of any size.
  virtual double defaultTolerance() const { return kExactTolerance; }
  // What that change is, in words that begin a sentence, for a page that charts it.
  virtual const char* changeMeaning() const { return "The mean change of an item's class probabilities"; }
  // Whether the model is fitted by iterations at all; run() runs none where not.
  virtual bool iterates() const { return true; }
  // Whether the model estimates each source's confusion matrix: where not,
  // confusion() and confusionCount() are NaN, and nothing built on them
  // (accuracies, intervals, spammer scores) means anything.
  virtual bool definesSources() const { return true; }
  // Whether the last step was a plain one from the posteriors before it, so
  // that its change can tell that the posteriors settled; an extrapolated
  // step's cannot.
  bool lastStepPlain() const { return lastStepPlain_; }
  // `iterations` exactly when above 0, else until the change falls below
  // `tolerance` (defaultTolerance() where it is NaN) or after
  // `maxIterations`. With `trace`, the change is measured even where
  // `iterations` fixes their number. `after`, where
  // given, runs after every iteration, plain or extrapolated, with its number
  // from 1 and its change (0 where not measured); false from it ends the run
  // there, not converged unless that iteration converged. What it throws ends
  // the run too.
  Convergence run(int iterations, double tolerance, int maxIterations, bool trace = false,
                  const IterationHook& after = nullptr);

  // A warm start, after start(): each item without a known class whose row
  // of `probabilities` (K per item, item by item) holds probabilities (not all
  // 0, none negative or NaN) starts from them, normalised; other rows are
  // left as they are.
  virtual void startFrom(const std::vector<double>& probabilities) = 0;
  // Adds an earlier run's confusion matrices to the prior, after start():
  // `matrices` holds K*K probabilities per source by [true class * K + label],
  // source by source, each row adding `strength` pseudo-counts; a source
  // whose matrix holds a NaN keeps its prior.
  virtual void addConfusionPriors(const std::vector<double>& matrices, double strength) = 0;

  virtual double posterior(std::size_t item, std::size_t cls) const = 0;
  // E[pi]: the probability that `source` answers `label` for an item of `trueClass`.
  virtual double confusion(std::size_t source, std::size_t trueClass, std::size_t label) const = 0;
  // The posterior mean proportion of each class.
  virtual std::vector<double> classProportions() const = 0;
  // The expected probability that `source` answers an item's true class.
  double accuracy(std::size_t source) const;
  // The posterior pseudo-count of `label` in the row of `trueClass` of `source`.
  virtual double confusionCount(std::size_t source, std::size_t trueClass, std::size_t label) const = 0;
  // The class probabilities of each of `items` from its answers alone under
  // the fitted model, as if its class were unknown: for items whose class
  // was fixed, what the model would have said of them. Row by row.
  virtual std::vector<double> posteriorsFromAnswers(const std::vector<std::size_t>& items) const = 0;
  // The same, but each item of known class judged as if it had been left
  // out of the fit too (its own answers taken from the counts), so that its
  // confidence is not inflated by its own evidence: what calibration fits
  // on. By default, posteriorsFromAnswers().
  virtual std::vector<double> heldOutPosteriors(const std::vector<std::size_t>& items) const {
    return posteriorsFromAnswers(items);
  }

  // Raises every posterior of an item without a known class to the power
  // `beta` and normalises it (calibration); the labels stay.
  virtual void temper(double beta) = 0;
  // The power that temper() applied last, else 1: posteriorsFromAnswers()
  // gives the posteriors before it.
  double inverseTemperature() const { return beta_; }

  // Nothing can tell the classes apart: no gold item, and priors alike for every class.
  virtual bool classesAlike() const = 0;
  // Every item without a known class has the same posterior, where there are two or more.
  virtual bool itemsAlike() const = 0;

 protected:
  bool lastStepPlain_ = true;
  double beta_ = 1;
};

// The sum of a warm start's row of K probabilities, or 0 where the row cannot
// start an item: a value negative, infinite or NaN, or all of them 0.
double warmRowTotal(const double* row, std::size_t noClasses);

// Whether every item of `table` without a known class has the same row of
// `posteriors` (K per item, item by item), where there are two or more.
bool unknownRowsAlike(const LabelTable& table, const double* posteriors, std::size_t noClasses);

// The model over `table` (which must outlive it) in `arithmetic`, with the
// class prior's number and the confusion prior as its K*K matrix text
// (priorMatrix; empty for none beside a pooled prior), fitted as `choices`
// say in the exact arithmetic. Throws UsageError where exact counts could not
// hold these answers.
std::unique_ptr<CrowdModel> crowdModel(const LabelTable& table, const std::string& classPrior,
                                       const std::string& confusionPrior, const std::string& origin,
                                       Arithmetic arithmetic, const ExactChoices& choices);
