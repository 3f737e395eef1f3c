/*
 * Sets up the classifier-combination model over a label table and runs it one iteration at a time.
 * Callers speak of items in table order while the base class works on epochs with gold items
 * first, so the methods that touch an item's posterior go through epochOf_. The posteriors in
 * rho_, the counts in alpha_ and nu_ and the prior in alpha0_ are all held as logarithms: the
 * readers exponentiate them, and the methods that change them go to plain numbers and back. The
 * free functions check memory and build the prior's text, which the constructor passes to the base
 * class as options.
 */
#include "LabelModel.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "Calibration.h"
#include "Classes.h"
#include "Columns.h"
#include "InputError.h"
#include "include/Memory.h"
#include "option_checks.h"
#include "include/Log.h"
#include "include/Parallel.h"
#include "model_options.h"

namespace {

// Gold items first, then the rest, each in table order.
std::vector<std::size_t> epochOrder(const LabelTable& table) {
  // Two passes hand out consecutive epoch numbers. Gold values of -1, 2, -1, 0, where a negative
  // one means unknown, give epochs 2, 0, 3, 1.
  std::vector<std::size_t> epochOf(table.noItems());
  std::size_t next = 0;
  for (const bool gold : {true, false}) {
    for (std::size_t i = 0; i < epochOf.size(); ++i) {
      if ((table.gold[i] >= 0) == gold) epochOf[i] = next++;
    }
  }
  return epochOf;
}

FloatVec labelsOf(const LabelTable& table, const std::vector<std::size_t>& epochOf) {
  // Items without a gold class keep the filler 0. They occupy the last epochs, and the test-epochs
  // option gives their number.
  FloatVec labels(table.noItems(), 0.0f);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (table.gold[i] >= 0) labels[epochOf[i]] = static_cast<float>(table.gold[i]);
  }
  return labels;
}

Parameters optionsFor(const LabelTable& table, const std::string& classPrior,
                      const std::string& confusionPrior, const std::string& origin) {
  return optionsWith({{"input", origin},
                      {"test-epochs", std::to_string(table.noItems() - table.noGold)},
                      {"unsupervised", table.noGold == 0 ? Parameters::kTrueValue : Parameters::kFalseValue},
                      {"nu0", classPrior},
                      {"alp0", confusionPrior}});
}

}  // namespace

// The sizes are multiplied as doubles, so that a huge table gives a huge estimate and not a
// wrapped integer.
double modelBytes(const LabelTable& table, const std::vector<std::string>& confusionPrior, Arithmetic arithmetic) {
  const auto noClasses = static_cast<double>(table.classes.size());
  const auto noAnswers = static_cast<double>(table.noAnswers());
  const auto noItems = static_cast<double>(table.noItems());
  const auto noSources = static_cast<double>(table.noSources());
  std::size_t longest = 0;
  for (const std::string& number : confusionPrior) longest = std::max(longest, number.size());
  // The answers as read: a source and a label, or a row of scores, each.
  const double answerBytes = table.soft ? sizeof(float) * noClasses : sizeof(std::uint16_t);
  const double answers = noAnswers * (sizeof(std::uint32_t) + answerBytes);
  // The prior as the text of a K x K matrix, in the copies the options make.
  const double priorText = 4 * noClasses * noClasses * static_cast<double>(longest + 1);
  const double cells = noSources * noClasses * noClasses;
  if (arithmetic == Arithmetic::kExact) {
    // Per item: where its answers start, its known class, its posterior.
    const double items = noItems * (sizeof(std::size_t) + sizeof(int) + sizeof(double) * noClasses);
    // Per cell: the counts of each thread, their totals, the pseudo-counts,
    // their expected logarithms, the two totals an accelerated cycle keeps
    // and, after a warm start, a prior of its own.
    const double cubes = sizeof(double) * cells * (static_cast<double>(parallel::threadCount()) + 6);
    return answers + items + priorText + cubes;
  }
  // Per item: where its answers start, its epoch and back, its known class.
  const double items = noItems * (2 * sizeof(std::size_t) + sizeof(std::uint32_t) + sizeof(int));
  // The doubles are sums_, which baseCnts fills with one value per source, class and label.
  const double cubes = IBCC::confusionBytes(noSources, noClasses, noClasses) + sizeof(double) * cells;
  // The posteriors, before and after a step.
  const double posteriors = 2 * sizeof(float) * noItems * noClasses;
  return answers + items + priorText + cubes + posteriors;
}

std::string memoryShortfall(const LabelTable& table, const std::vector<std::string>& confusionPrior,
                            Arithmetic arithmetic) {
  const double neededBytes = modelBytes(table, confusionPrior, arithmetic);
  const double memoryBytes = availableMemoryBytes();
  // A memory figure of zero or less sets no limit, so the model is then not refused.
  if (memoryBytes <= 0 || neededBytes <= memoryBytes) return "";
  return "the model for " + std::to_string(table.classes.size()) + " classes, " + std::to_string(table.noSources()) +
         " sources and " + std::to_string(table.noAnswers()) + " answers needs about " +
         std::to_string(static_cast<long long>(neededBytes / 1e6)) + " MB, more than the " +
         std::to_string(static_cast<long long>(memoryBytes / 1e6)) + " MB of memory this process may use";
}

std::string pseudoCount(const std::string& text, const char* option) {
  double value;
  // The test is on the float because the model stores floats: 1e-60 is positive as a double but
  // narrows to 0 and is refused. Written as a negated comparison, it refuses NaN too.
  if (!readNumber(text, value) || !(static_cast<float>(value) > 0.0f)) {
    throw UsageError(std::string(option) + ": " + quoted(text) + " is not a positive number");
  }
  if (const char* fault = pseudoCountFault(value)) {
    throw UsageError(std::string(option) + ": " + quoted(text) + " " + fault);
  }
  return text;
}

std::string priorMatrix(const std::vector<std::string>& numbers, std::size_t noClasses) {
  const std::size_t noCells = noClasses * noClasses;
  // No whole K has K * K = 2, so two numbers can't be mistaken for a full matrix.
  if (numbers.size() != 2 && numbers.size() != noCells) {
    throw UsageError("--confusion-prior: expected 2 numbers (diagonal, off-diagonal) or " +
                     std::to_string(noCells) + " (one per pair of the " + std::to_string(noClasses) +
                     " classes), found " + std::to_string(numbers.size()));
  }
  std::string matrix;
  for (std::size_t cell = 0; cell < noCells; ++cell) {
    if (cell > 0) matrix += ' ';
    if (numbers.size() == noCells) {
      matrix += numbers[cell];
    } else {
      // The quotient is the row and the remainder the column. With 3 classes, cell 4 is row 1,
      // column 1 and takes the diagonal number; cell 5 is row 1, column 2 and takes the other.
      matrix += cell / noClasses == cell % noClasses ? numbers[0] : numbers[1];
    }
  }
  return matrix;
}

// The epoch order is worked out before delegating, because the base class needs its labels in that
// order before any member of this class exists.
LabelModel::LabelModel(const LabelTable& table, const std::string& classPrior,
                       const std::string& confusionPrior, const std::string& origin)
    : LabelModel(table, optionsFor(table, classPrior, confusionPrior, origin), epochOrder(table)) {}

// The base is initialised before the members, so labelsOf reads epochOf before it is moved from.
// itemOf_ takes its size from epochOf_ and must stay declared after it.
LabelModel::LabelModel(const LabelTable& table, Parameters params, std::vector<std::size_t> epochOf)
    : IBCC(std::move(params), table.noSources(), labelsOf(table, epochOf), table.classes.size()),
      table_(table),
      epochOf_(std::move(epochOf)),
      itemOf_(epochOf_.size()) {
  // The inverse of epochOf_: epochs 2, 0, 3, 1 give items 1, 3, 0, 2.
  for (std::size_t i = 0; i < epochOf_.size(); ++i) itemOf_[epochOf_[i]] = static_cast<std::uint32_t>(i);
  // Groups of sources with about the same number of answers, as many as
  // threads share the work of counting.
  const std::size_t noSources = table.noSources();
  const std::vector<std::size_t> noAnswers = table.answersPerSource();
  // Each source belongs to one group alone, which lets the counting threads write their sources'
  // rows without locks.
  const std::size_t noGroups =
      std::max<std::size_t>(1, std::min<std::size_t>(parallel::threadCount(), noSources / sourcesPerThread()));
  groupStarts_.push_back(0);
  std::size_t counted = 0;
  for (std::size_t s = 0; s < noSources; ++s) {
    counted += noAnswers[s];
    // Closes a group once the running count reaches its share of the answers, compared by products
    // to avoid rounding. Sources with 5, 1, 1 and 5 answers in 2 groups split after the second, as
    // 6 * 2 >= 12 * 1, giving starts 0, 2, 4. A heavy last source may leave an empty final group,
    // which counts nothing.
    if (counted * noGroups >= table.noAnswers() * groupStarts_.size() && groupStarts_.size() < noGroups) {
      groupStarts_.push_back(s + 1);
    }
  }
  groupStarts_.push_back(noSources);
}

void LabelModel::start() { initialize(); }

// Without `measure` the result is 0 whatever moved, so it must not be read as convergence.
double LabelModel::step(bool measure) {
  FloatRows before;
  if (measure) before = rho_;
  iterate(noIterations_++);
  double largest = 0;
  // The rows are compared as one flat array from row 0, which relies on FloatRows keeping them
  // contiguous.
  const std::size_t noValues = measure ? rho_.size() * rho_.width() : 0;
  for (std::size_t v = 0; v < noValues; ++v) {
    // Probabilities are compared, not logarithms: a class at probability 0 has logarithm minus
    // infinity, and the difference of two such values would be NaN.
    const double change = std::fabs(std::exp(static_cast<double>(rho_[0][v])) -
                                    std::exp(static_cast<double>(before[0][v])));
    // A NaN is the largest change: it never passes for convergence.
    if (!(change <= largest)) largest = change;
  }
  return largest;
}

void LabelModel::startFrom(const std::vector<double>& probabilities) {
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  // Rows come in table order. An incomplete last row is dropped by the division, and items beyond
  // the rows given keep their present posterior.
  const std::size_t noRows = std::min(probabilities.size() / noClasses, epochOf_.size());
  for (std::size_t i = 0; i < noRows; ++i) {
    // A gold item's class is known, so its row is left alone.
    if (table_.gold[i] >= 0) continue;
    const double* const row = &probabilities[i * noClasses];
    const double total = warmRowTotal(row, noClasses);
    // A row with total 0 can't be normalised; the item keeps the posterior it has.
    if (total == 0) continue;
    float* const logs = rho_[epochOf_[i]];
    for (std::size_t c = 0; c < noClasses; ++c) logs[c] = static_cast<float>(std::log(row[c] / total));
  }
}

void LabelModel::temper(double beta) {
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  std::vector<double> row(noClasses);
  for (std::size_t i = 0; i < epochOf_.size(); ++i) {
    if (table_.gold[i] >= 0) continue;
    float* const logs = rho_[epochOf_[i]];
    for (std::size_t c = 0; c < noClasses; ++c) row[c] = std::exp(static_cast<double>(logs[c]));
    temperRow(row.data(), noClasses, beta);
    for (std::size_t c = 0; c < noClasses; ++c) logs[c] = static_cast<float>(std::log(row[c]));
  }
  // Successive calls compound: 0.5 twice leaves beta_ at a quarter of its former value.
  beta_ *= beta;
}

void LabelModel::addConfusionPriors(const std::vector<double>& matrices, double strength) {
  const auto noClasses = static_cast<std::size_t>(noClasses_);
  const std::size_t width = noClasses * noClasses;
  // Stops at the last complete matrix or the last source, whichever comes first, so a short vector
  // leaves the remaining sources' priors as they are.
  for (std::size_t s = 0; (s + 1) * width <= matrices.size() && s < table_.noSources(); ++s) {
    const double* const matrix = &matrices[s * width];
    // A single NaN leaves the source's whole prior unchanged.
    if (std::any_of(matrix, matrix + width, [](double p) { return std::isnan(p); })) continue;
    for (std::size_t c = 0; c < noClasses; ++c) {
      float* const row = alpha0_[s][c];
      for (std::size_t k = 0; k < noClasses; ++k) {
        // Pseudo-counts add as plain numbers, not as logarithms: a stored ln 2 with strength 10
        // and matrix entry 0.3 becomes ln 5. Calling again adds on top.
        row[k] = static_cast<float>(std::log(std::exp(static_cast<double>(row[k])) + strength * matrix[c * noClasses + k]));
      }
    }
  }
}

double LabelModel::confusionCount(std::size_t source, std::size_t trueClass, std::size_t label) const {
  return std::exp(static_cast<double>(alpha_[source][trueClass][label]));
}

double LabelModel::posterior(std::size_t item, std::size_t cls) const {
  return std::exp(static_cast<double>(rho_[epochOf_[item]][cls]));
}

// Divides by the sum over the true class's row, so the labels' shares add up to 1: counts of 6 and
// 2 give 0.75 and 0.25. confusionCount gives the undivided count.
double LabelModel::confusion(std::size_t source, std::size_t trueClass, std::size_t label) const {
  const float* const row = alpha_[source][trueClass];
  double total = 0;
  for (std::size_t k = 0; k < alpha_.width(); ++k) total += std::exp(static_cast<double>(row[k]));
  return std::exp(static_cast<double>(row[label])) / total;
}

std::vector<double> LabelModel::classProportions() const {
  std::vector<double> proportions;
  double total = 0;
  // The total is known only after every class is read, hence the second pass that divides.
  for (const float count : nu_) {
    proportions.push_back(std::exp(static_cast<double>(count)));
    total += proportions.back();
  }
  for (double& p : proportions) p /= total;
  return proportions;
}
