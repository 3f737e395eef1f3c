/*
 * Drives an iterative estimate of item classes from the answers of many sources. It holds one row
 * of class probabilities for each item and, for each range of items, a fixed-point table of counts
 * that only one task fills at a time. A step first merges those tables with the priors into
 * parameters, then passes over the items to replace their rows and refill the tables. start()
 * sizes the rows and tables, so it has to run before step() and startFrom(). Afterwards the
 * parameters describe the rows as they were before the last step, not the new ones.
 */
#include "ExactModel.h"

#include <algorithm>
#include <cmath>

#include "Classes.h"
#include "Columns.h"
#include "FixedPoint.h"
#include "InputError.h"
#include "include/Parallel.h"
#include "include/Utils.h"

namespace {

std::vector<double> numbersOf(const std::string& text) {
  std::vector<std::string> fields;
  Utils::splitToStr(text, fields, " ");
  std::vector<double> numbers;
  for (const std::string& field : fields) {
    double value = 0;
    readNumber(field, value);
    numbers.push_back(value);
  }
  return numbers;
}

// Items [starts[r], starts[r + 1]) for each of `noRanges` ranges of about
// equal work, an item counting its answers and one more.
std::vector<std::size_t> rangeStarts(const LabelTable& table, std::size_t noRanges) {
  const std::size_t noItems = table.noItems();
  const double work = static_cast<double>(table.noAnswers() + noItems);
  std::vector<std::size_t> starts{0};
  double done = 0;
  for (std::size_t i = 0; i < noItems && starts.size() < noRanges; ++i) {
    done += static_cast<double>(table.answersEnd(i) - table.answersBegin(i) + 1);
    // Closes a range once the work done reaches its share, multiplied out to avoid a division.
    // With four items of one answer each and two ranges, work is 8: after item 1, 4 * 2 >= 8 * 1
    // holds, giving {0, 2, 4}. An item closes one range at most, so few items can give fewer
    // ranges than asked for.
    if (done * static_cast<double>(noRanges) >= work * static_cast<double>(starts.size())) starts.push_back(i + 1);
  }
  starts.push_back(noItems);
  return starts;
}

std::string sourceName(const LabelTable& table, std::size_t source) {
  return source < table.sources.size() ? "source " + quoted(std::string(table.sources[source]))
                                       : "source number " + std::to_string(source);
}

}  // namespace

std::string exactBoundFault(const LabelTable& table) {
  // The message is made only for the count that does not fit.
  if (!fixedpoint::fits(fixedpoint::wholeTermsReach(table.noItems()))) {
    return fixedpoint::countBoundFault("the class counts of " + std::to_string(table.noItems()) + " items",
                                       fixedpoint::wholeTermsReach(table.noItems()));
  }
  const std::size_t noClasses = table.classes.size();
  const std::size_t noSources = table.noSources();
  if (!table.soft) {
    // An answer adds at most one whole posterior to a cell, so the number of a source's answers
    // bounds each of its cells, whatever the labels are.
    const std::vector<std::size_t> noAnswers = table.answersPerSource();
    for (std::size_t s = 0; s < noSources; ++s) {
      if (fixedpoint::fits(fixedpoint::wholeTermsReach(noAnswers[s]))) continue;
      return fixedpoint::countBoundFault(
          "the counts of " + sourceName(table, s) + "'s " + std::to_string(noAnswers[s]) + " answers",
          fixedpoint::wholeTermsReach(noAnswers[s]));
    }
    return "";
  }
  // A term is at most its score, quantised: each source's label's sum of those.
  std::vector<fixedpoint::Wide> reach(noSources * noClasses, 0);
  for (std::size_t a = 0; a < table.noAnswers(); ++a) {
    const float* const scores = table.scores[a];
    for (std::size_t l = 0; l < noClasses; ++l) {
      const double scaled = static_cast<double>(scores[l]) * fixedpoint::kOne;
      // Past 2^64 a single term is too large: the sum is then marked so, with
      // room left for every other term to add without wrapping.
      fixedpoint::Wide& cell = reach[table.answerSources[a] * noClasses + l];
      // The comparison is also false for a NaN score, which is therefore marked in the same way.
      cell = scaled < 18446744073709551616.0 ? cell + fixedpoint::quantise(scores[l]) : ~fixedpoint::Wide{0} >> 1;
    }
  }
  for (std::size_t cell = 0; cell < reach.size(); ++cell) {
    if (fixedpoint::fits(reach[cell])) continue;
    // The cell index is taken apart again: with 3 classes, cell 7 is label 1 of source 2.
    return fixedpoint::countBoundFault(
        "the scores of label " + quoted(table.classes[cell % noClasses]) + " from " + sourceName(table, cell / noClasses),
        reach[cell]);
  }
  return "";
}

// Keeps a reference to the table, which must outlive the model. The bound is checked before
// anything is built from the priors.
ExactModel::ExactModel(const LabelTable& table, const std::string& classPrior, const std::string& confusionPrior)
    : table_(table), noClasses_(table.classes.size()) {
  const std::string fault = exactBoundFault(table);
  if (!fault.empty()) throw UsageError(fault);
  const std::vector<double> classNumbers = numbersOf(classPrior);
  // No numbers give every class a prior of 1, and exactly K numbers give each class its own. With
  // any other count, the first number serves for all classes.
  priors_.classes.assign(noClasses_, classNumbers.empty() ? 1.0 : classNumbers[0]);
  if (classNumbers.size() == noClasses_) priors_.classes = classNumbers;
  // The matrix text is by [true class][label]; the counts are by [label][true class].
  const std::vector<double> matrix = numbersOf(confusionPrior);
  priors_.confusion.assign(noClasses_ * noClasses_, 0);
  for (std::size_t cell = 0; cell < priors_.confusion.size() && cell < matrix.size(); ++cell) {
    // Transposes while copying: with 3 classes, cell 5 of the text is true class 1 and label 2,
    // and goes to 2 * 3 + 1 = 7.
    priors_.confusion[(cell % noClasses_) * noClasses_ + cell / noClasses_] = matrix[cell];
  }
  rangeStarts_ = rangeStarts(table, std::max<std::size_t>(1, parallel::threadCount()));
}

void ExactModel::start() {
  posteriors_.assign(table_.noItems() * noClasses_, 1.0 / static_cast<double>(noClasses_));
  for (std::size_t i = 0; i < table_.noItems(); ++i) {
    // Items of known class get a row of one 1 and zeros. The E-step and startFrom() both pass over
    // such items, so the row set here stays as it is through every step.
    if (table_.gold[i] < 0) continue;
    double* const row = &posteriors_[i * noClasses_];
    std::fill_n(row, noClasses_, 0.0);
    row[static_cast<std::size_t>(table_.gold[i])] = 1.0;
  }
  parts_.assign(rangeStarts_.size() - 1, ExactCounts(table_.noSources(), noClasses_));
  pass(nullptr, false);
  // The parameters of the start, kept for a reader before the first step;
  // the counts stay for it.
  exactMStep(priors_, parts_, /*clear*/ false, parameters_);
}

// The E-step adds to the counts, so parts_ must be all zero on entry. Each range writes only its
// own rows, counts and change, which is why the tasks need no locks. Without `measure` the result
// is 0.
double ExactModel::pass(const ExactParameters* parameters, bool measure) {
  const std::size_t noRanges = rangeStarts_.size() - 1;
  std::vector<double> changes(noRanges, 0);
  parallel::forRanges(noRanges, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      changes[r] = exactEStep(table_, rangeStarts_[r], rangeStarts_[r + 1], parameters,
                              &posteriors_[rangeStarts_[r] * noClasses_], parts_[r], measure);
    }
  });
  countsStale_ = false;
  double largest = 0;
  for (const double change : changes) {
    if (!(change <= largest)) largest = change;
  }
  return largest;
}

double ExactModel::step(bool measure) {
  // startFrom() has replaced rows since they were counted. The old counts are thrown away and
  // taken anew, or the M-step would work from the earlier rows.
  if (countsStale_) {
    for (ExactCounts& part : parts_) part = ExactCounts(table_.noSources(), noClasses_);
    pass(nullptr, false);
  }
  // Clearing while merging leaves the tables at zero for the pass that follows; otherwise it would
  // add the new posteriors on top of the old.
  exactMStep(priors_, parts_, /*clear*/ true, parameters_);
  return pass(&parameters_, measure);
}

// Replaces the rows of items without a known class, each scaled to sum to 1. Surplus rows are
// ignored, and an item whose total is 0 keeps the row it has. The parameters do not change until
// the next step().
void ExactModel::startFrom(const std::vector<double>& probabilities) {
  const std::size_t noRows = std::min(probabilities.size() / noClasses_, table_.noItems());
  for (std::size_t i = 0; i < noRows; ++i) {
    if (table_.gold[i] >= 0) continue;
    const double* const row = &probabilities[i * noClasses_];
    const double total = warmRowTotal(row, noClasses_);
    if (total == 0) continue;
    for (std::size_t c = 0; c < noClasses_; ++c) posteriors_[i * noClasses_ + c] = row[c] / total;
    countsStale_ = true;
  }
}

// Adds `strength` times each matrix to the prior counts of its source: at strength 10, a
// probability of 0.8 adds 8. Repeated calls add up. A matrix with any NaN leaves its source's
// prior alone, and the parameters take up the change at the next M-step.
void ExactModel::addConfusionPriors(const std::vector<double>& matrices, double strength) {
  const std::size_t width = noClasses_ * noClasses_;
  const std::size_t noSources = table_.noSources();
  for (std::size_t s = 0; (s + 1) * width <= matrices.size() && s < noSources; ++s) {
    const double* const matrix = &matrices[s * width];
    if (std::any_of(matrix, matrix + width, [](double p) { return std::isnan(p); })) continue;
    // While the prior is shared, adding to it would alter all sources, so each source first gets a
    // copy, including those without a matrix here.
    if (!priors_.perSource()) {
      mapped::Vector<double> shared = std::move(priors_.confusion);
      priors_.confusion.resize(noSources * width);
      for (std::size_t t = 0; t < noSources; ++t) std::copy(shared.begin(), shared.end(), &priors_.confusion[t * width]);
    }
    double* const prior = &priors_.confusion[s * width];
    for (std::size_t c = 0; c < noClasses_; ++c) {
      // The matrix is by [true class][label], the prior by [label][true class].
      for (std::size_t k = 0; k < noClasses_; ++k) prior[k * noClasses_ + c] += strength * matrix[c * noClasses_ + k];
    }
  }
}

double ExactModel::confusionCount(std::size_t source, std::size_t trueClass, std::size_t label) const {
  return parameters_.confusionCounts[(source * noClasses_ + label) * noClasses_ + trueClass];
}

// The count includes the prior, and the total runs over the labels of one true class, so those
// shares sum to 1: counts of 9 and 3 give 0.75 and 0.25.
double ExactModel::confusion(std::size_t source, std::size_t trueClass, std::size_t label) const {
  return confusionCount(source, trueClass, label) / parameters_.rowTotals[source * noClasses_ + trueClass];
}

std::vector<double> ExactModel::classProportions() const {
  double total = 0;
  for (const double count : parameters_.classCounts) total += count;
  std::vector<double> proportions;
  for (const double count : parameters_.classCounts) proportions.push_back(count / total);
  return proportions;
}

// Scores the items afresh from the current parameters, ignoring known classes, so an item of known
// class shows what its answers alone suggest. Rows follow the order of `items`, and the stored
// posteriors are not touched.
std::vector<double> ExactModel::posteriorsFromAnswers(const std::vector<std::size_t>& items) const {
  std::vector<double> posteriors(items.size() * noClasses_);
  for (std::size_t r = 0; r < items.size(); ++r) exactPosterior(table_, items[r], parameters_, &posteriors[r * noClasses_]);
  return posteriors;
}

// Whether nothing in the priors or known classes tells one class from another. From the uniform
// rows of start(), every step then gives uniform rows again, as all classes collect equal counts.
// Only the priors are examined, so rows set by startFrom() make no difference here.
bool ExactModel::classesAlike() const {
  if (table_.noGold > 0) return false;
  const std::vector<double>& classes = priors_.classes;
  if (std::adjacent_find(classes.begin(), classes.end(), std::not_equal_to<double>()) != classes.end()) return false;
  // Each label's prior counts alike for every true class, in every source.
  for (std::size_t row = 0; row < priors_.confusion.size() / noClasses_; ++row) {
    const double* const counts = &priors_.confusion[row * noClasses_];
    if (std::adjacent_find(counts, counts + noClasses_, std::not_equal_to<double>()) != counts + noClasses_) {
      return false;
    }
  }
  return true;
}

// Whether all items without a known class have exactly equal rows, each compared with the first.
// Fewer than two such items give false, as there is nothing to compare.
bool ExactModel::itemsAlike() const {
  const double* first = nullptr;
  bool several = false;
  for (std::size_t i = 0; i < table_.noItems(); ++i) {
    if (table_.gold[i] >= 0) continue;
    const double* const row = &posteriors_[i * noClasses_];
    if (first == nullptr) {
      first = row;
    } else if (!std::equal(row, row + noClasses_, first)) {
      return false;
    } else {
      several = true;
    }
  }
  return several;
}
