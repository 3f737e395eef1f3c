#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LabelTable.h"
#include "ibcc.h"
#include "include/LogMemo.h"

// The confusion prior as the model's K*K matrix text, row by row: two numbers
// are the diagonal and the rest, K*K numbers are the matrix. The numbers keep
// their own text, so that every reader narrows them alike. Throws UsageError.
std::string priorMatrix(const std::vector<std::string>& numbers, std::size_t noClasses);

// About how many bytes the model over these answers takes at its peak, the
// answers already read included: it grows with the square of the classes.
double modelBytes(const LabelTable& table, const std::vector<std::string>& confusionPrior);

// Why the model over these answers cannot be built in the memory this
// process may use ("the model for ... needs about N MB, more than the M MB
// ..."), or empty when it can.
std::string memoryShortfall(const LabelTable& table, const std::vector<std::string>& confusionPrior);

// `text` when it is a pseudo-count that the model can hold: a positive number
// whose float and expected logarithm are finite (pseudoCountFault). Throws
// UsageError naming `option` otherwise.
std::string pseudoCount(const std::string& text, const char* option);

// How a run of iterations ended.
struct Convergence {
  int iterations = 0;
  bool converged = false;
  double change = 0;  // the largest change of a posterior probability in the last iteration, where measured
  std::vector<double> changes;  // that of every iteration, where measured
};

// The classifier-combination model over a table of answers, which it reads
// in place: the table must outlive it. The items are the model's epochs, gold
// items first, each group in table order, so that the model fixes exactly the
// gold items. Its results are those of CIBCC over the same answers as records,
// bit for bit, but it walks the answers item by item.
class LabelModel : public IBCC {
 public:
  LabelModel(const LabelTable& table, const std::string& classPrior, const std::string& confusionPrior,
             const std::string& origin);

  // Sets the priors and starting posteriors; iterations follow.
  void start();
  // One iteration; with `measure`, returns the largest absolute change of any
  // posterior probability (which takes a copy of every posterior), else 0.
  double step(bool measure = true);
  // `iterations` exactly when above 0, else until the largest change falls
  // below `tolerance` or after `maxIterations`. With a `progress` stream, a
  // line per iteration goes to it. With `trace`, the change is measured
  // even where `iterations` fixes their number. `between` runs after every
  // iteration; what it throws ends the run there.
  Convergence run(int iterations, double tolerance, int maxIterations, std::ostream* progress, bool trace = false,
                  const std::function<void()>& between = nullptr);

  // A warm start, after start(): each item without a known class whose row
  // of `probabilities` (K per item, item by item) holds probabilities (not all
  // 0, none negative or NaN) starts from them, normalised; other rows are
  // left as they are.
  void startFrom(const std::vector<double>& probabilities);
  // Adds an earlier run's confusion matrices to the prior, after start():
  // `matrices` holds K*K probabilities per source by [true class * K + label],
  // source by source, each row adding `strength` pseudo-counts; a source
  // whose matrix holds a NaN keeps its prior.
  void addConfusionPriors(const std::vector<double>& matrices, double strength);

  double posterior(std::size_t item, std::size_t cls) const;
  // E[pi]: the probability that `source` answers `label` for an item of `trueClass`.
  double confusion(std::size_t source, std::size_t trueClass, std::size_t label) const;
  // The posterior mean proportion of each class.
  std::vector<double> classProportions() const;
  // The expected probability that `source` answers an item's true class.
  double accuracy(std::size_t source) const;
  // The posterior pseudo-count of `label` in the row of `trueClass` of `source`.
  double confusionCount(std::size_t source, std::size_t trueClass, std::size_t label) const;
  // The class probabilities of each of `items` from its answers alone under
  // the fitted model, as if its class were unknown: for items whose class
  // was fixed, what the model would have said of them. Row by row.
  std::vector<double> posteriorsFromAnswers(const std::vector<std::size_t>& items) const;

  // Nothing can tell the classes apart: no gold item, and priors alike for every class.
  bool classesAlike() const { return classesIndistinguishable(); }
  // Every item without a known class has the same posterior, where there are two or more.
  bool itemsAlike() const { return testEpochsAlike(); }

 protected:
  void baseCnts(bool firstIteration) override;
  void expctRho() override;
  double noRecords() const override { return static_cast<double>(table_.noAnswers()); }

 private:
  LabelModel(const LabelTable& table, Parameters params, std::vector<std::size_t> epochOf);

  // Runs count(firstSource, endSource, logOf) for groups of sources with about
  // the same number of answers, a thread each; logOf is the group's own table
  // of logarithms where the answers are scores, else null.
  void forSourceGroups(const std::function<void(std::size_t, std::size_t, LogMemo*)>& count);
  void countKnownClasses();
  // Writes item's log class scores into `row` under expectations `weights`
  // (weightsByOutput()); `oneHot` and `absent` are scratch rows of K.
  void scoreItem(std::size_t item, float* row, const std::vector<float>& weights, bool allFinite,
                 std::vector<float>& oneHot, const std::vector<float>& absent) const;

  const LabelTable& table_;
  std::vector<std::size_t> epochOf_;    // per item in table order
  std::vector<std::uint32_t> itemOf_;   // per epoch
  std::vector<std::size_t> groupStarts_;  // the first source of each group, then the number of sources
  std::vector<double> sums_;            // each source's posterior-weighted counts, [source][class][label]
  std::vector<LogMemo> logMemos_;       // per group of sources, kept from one iteration to the next
  int noIterations_ = 0;
};
