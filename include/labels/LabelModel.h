#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CrowdModel.h"
#include "LabelTable.h"
#include "ibcc.h"
#include "include/LogMemo.h"

// The confusion prior as the model's K*K matrix text, row by row: two numbers
// are the diagonal and the rest, K*K numbers are the matrix. The numbers keep
// their own text, so that every reader narrows them alike. Throws UsageError.
std::string priorMatrix(const std::vector<std::string>& numbers, std::size_t noClasses);

// About how many bytes the model over these answers takes at its peak in
// `arithmetic`, the answers already read included: it grows with the square
// of the classes.
double modelBytes(const LabelTable& table, const std::vector<std::string>& confusionPrior, Arithmetic arithmetic);

// Why the model over these answers cannot be built in the memory this
// process may use ("the model for ... needs about N MB, more than the M MB
// ..."), or empty when it can.
std::string memoryShortfall(const LabelTable& table, const std::vector<std::string>& confusionPrior,
                            Arithmetic arithmetic);

// `text` when it is a pseudo-count that the model can hold: a positive number
// whose float and expected logarithm are finite (pseudoCountFault). Throws
// UsageError naming `option` otherwise.
std::string pseudoCount(const std::string& text, const char* option);

// The classifier-combination model over a table of answers, which it reads
// in place: the table must outlive it. The items are the model's epochs, gold
// items first, each group in table order, so that the model fixes exactly the
// gold items. Its results are those of CIBCC over the same answers as records,
// bit for bit, but it walks the answers item by item.
class LabelModel : public IBCC, public CrowdModel {
 public:
  LabelModel(const LabelTable& table, const std::string& classPrior, const std::string& confusionPrior,
             const std::string& origin);

  void start() override;
  // Measuring takes a copy of every posterior.
  double step(bool measure) override;
  double defaultTolerance() const override { return kIbccTolerance; }
  const char* changeMeaning() const override { return "The largest change of any item's class probability"; }
  void startFrom(const std::vector<double>& probabilities) override;
  void addConfusionPriors(const std::vector<double>& matrices, double strength) override;
  double posterior(std::size_t item, std::size_t cls) const override;
  double confusion(std::size_t source, std::size_t trueClass, std::size_t label) const override;
  std::vector<double> classProportions() const override;
  double confusionCount(std::size_t source, std::size_t trueClass, std::size_t label) const override;
  std::vector<double> posteriorsFromAnswers(const std::vector<std::size_t>& items) const override;
  void temper(double beta) override;
  bool classesAlike() const override { return classesIndistinguishable(); }
  bool itemsAlike() const override { return testEpochsAlike(); }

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
