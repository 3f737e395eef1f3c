/*
 * Fits the exact crowd model by alternating an M-step from summed counts with an E-step over the
 * items, which are split into ranges of similar work for the threads. The driver decides the
 * order: start() and step() hand control to it, and it calls back into pass() for the items and
 * mStep() for the parameters. Posteriors stay here by [item][class], while the driver holds the
 * totals and parameters. Changing posteriors outside a pass sets countsStale_, which makes the
 * next step count them afresh. The free functions do the same work from a table, priors or
 * parameters alone, without a model object.
 */
#include "ExactModel.h"

#include <algorithm>
#include <cmath>

#include "Calibration.h"
#include "Classes.h"
#include "Columns.h"
#include "CountReach.h"
#include "Digamma.h"
#include "InputError.h"
#include "VoteModel.h"
#include "include/Parallel.h"
#include "include/Utils.h"

namespace {

// Gives one number for each field that the split yields, so a number's place in the text decides
// its place in the priors.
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

// The least work of a range of items, an item counting its answers and one
// more (some 150 microseconds of an E-step): less gains little more than
// handing it to a thread costs, and a busy machine takes that gain.
constexpr std::size_t kWorkPerRange = std::size_t{1} << 16;

// Items [starts[r], starts[r + 1]) for each range of about equal work, one a
// thread, each of kWorkPerRange or more where there are several.
std::vector<std::size_t> rangeStarts(const LabelTable& table) {
  const std::size_t noItems = table.noItems();
  // Each item adds one to its answers, so items nobody answered still weigh something when the
  // ranges are cut.
  const std::size_t noWork = table.noAnswers() + noItems;
  const std::size_t noRanges =
      std::max<std::size_t>(1, std::min<std::size_t>(parallel::threadCount(), noWork / kWorkPerRange));
  const auto work = static_cast<double>(noWork);
  std::vector<std::size_t> starts{0};
  double done = 0;
  for (std::size_t i = 0; i < noItems && starts.size() < noRanges; ++i) {
    done += static_cast<double>(table.answersEnd(i) - table.answersBegin(i) + 1);
    // starts.size() is the number of the next cut, so the comparison stays free of division. With
    // work 300 and 3 ranges, the cuts fall after the items that bring `done` to 100 and then to
    // 200. One item makes at most one cut, however many answers it has.
    if (done * static_cast<double>(noRanges) >= work * static_cast<double>(starts.size())) starts.push_back(i + 1);
  }
  // The closing bound makes ranges one fewer than entries; an empty table gives {0, 0}, a single
  // empty range.
  starts.push_back(noItems);
  return starts;
}

std::string sourceName(const LabelTable& table, std::size_t source) {
  return source < table.sources.size() ? namedSource(std::string(table.sources[source]))
                                       : "source number " + std::to_string(source);
}

}  // namespace

// Adds up what each source could contribute to the counts before any fitting, by its scores for
// soft answers or one per answer for hard labels. An empty string means that the counts stay
// within bounds.
std::string exactBoundFault(const LabelTable& table, const std::function<std::string(std::size_t)>& sourceName) {
  CountReach reach(table.noSources(), table.soft ? table.classes.size() : 1);
  for (std::size_t a = 0; a < table.noAnswers(); ++a) {
    if (table.soft) {
      reach.addScores(table.answerSources[a], table.scores[a]);
    } else {
      reach.addAnswer(table.answerSources[a]);
    }
  }
  return reach.fault(table.noItems(), table.classes, sourceName);
}

std::string exactBoundFault(const LabelTable& table) {
  return exactBoundFault(table, [&table](std::size_t source) { return sourceName(table, source); });
}

ExactPriors exactPriors(std::size_t noClasses, const std::string& classPrior, const std::string& confusionPrior,
                        double pooledStrength) {
  ExactPriors priors;
  const std::vector<double> classNumbers = numbersOf(classPrior);
  // A single number serves every class, and no number at all means 1. A list is taken class by
  // class only when its length is exactly K; at any other length its first number is repeated.
  priors.classes.assign(noClasses, classNumbers.empty() ? 1.0 : classNumbers[0]);
  if (classNumbers.size() == noClasses) priors.classes = classNumbers;
  // The matrix text is by [true class][label]; the counts are by [label][true class].
  const std::vector<double> matrix = numbersOf(confusionPrior);
  priors.confusion.assign(noClasses * noClasses, 0);
  for (std::size_t cell = 0; cell < priors.confusion.size() && cell < matrix.size(); ++cell) {
    // Transposes while copying. With K = 3, cell 5 of the text is true class 1 and label 2, and
    // lands at 2 * 3 + 1 = 7. Cells that the text lacks keep 0, and surplus numbers are ignored.
    priors.confusion[(cell % noClasses) * noClasses + cell / noClasses] = matrix[cell];
  }
  priors.pooledStrength = pooledStrength;
  return priors;
}

// A known class outranks the votes: its row is 1 for that class and 0 elsewhere. Other rows are
// uniform unless the vote start replaces them.
void exactStartRows(const LabelTable& table, bool voteStart, double* posteriors) {
  const std::size_t noClasses = table.classes.size();
  for (std::size_t i = 0; i < table.noItems(); ++i) {
    double* const row = &posteriors[i * noClasses];
    std::fill_n(row, noClasses, 1.0 / static_cast<double>(noClasses));
    if (table.gold[i] >= 0) {
      std::fill_n(row, noClasses, 0.0);
      row[static_cast<std::size_t>(table.gold[i])] = 1.0;
    } else if (voteStart) {
      voteShares(table, i, row);
    }
  }
}

// The driver keeps a reference to this object and a callback that captures it, so the object must
// stay at its address. The callback reads priors_, which is filled only in the body; that works
// because the driver does not call it before start().
ExactModel::ExactModel(const LabelTable& table, const std::string& classPrior, const std::string& confusionPrior,
                       const ExactChoices& choices)
    : table_(table),
      noClasses_(table.classes.size()),
      choices_(choices),
      driver_(*this, [this](const ExactTotals& totals, ExactParameters& out) { mStep(totals, out); },
              choices.accelerate) {
  const std::string fault = exactBoundFault(table);
  if (!fault.empty()) throw CountBoundError(fault);
  priors_ = exactPriors(noClasses_, classPrior, confusionPrior, choices.pooledStrength);
  rangeStarts_ = rangeStarts(table);
}

// The rows and one set of counts per range must exist before the driver starts, since its start()
// immediately runs a pass over them and then an M-step.
void ExactModel::start() {
  posteriors_.resize(table_.noItems() * noClasses_);
  exactStartRows(table_, choices_.voteStart, posteriors_.data());
  parts_.assign(rangeStarts_.size() - 1, ExactCounts(table_.noSources(), noClasses_));
  driver_.start();
}

void ExactModel::mStep(const ExactTotals& totals, ExactParameters& out) const {
  exactParameters(priors_, totals, out);
}

double ExactModel::pass(const ExactParameters* parameters, bool measure, ExactTotals& totals) {
  // Each range writes only its own posterior rows and its own part of the counts, so the threads
  // need no lock.
  parallel::forRanges(rangeStarts_.size() - 1, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      exactEStep(table_, rangeStarts_[r], rangeStarts_[r + 1], parameters, &posteriors_[rangeStarts_[r] * noClasses_],
                 parts_[r], measure);
    }
  });
  const double change = measure ? takeMeanChange(parts_) : 0;
  // Clearing the parts while summing them leaves them ready for the next pass, so the change has
  // to be taken from them first.
  exactTotals(parts_, /*clear*/ true, totals);
  countsStale_ = false;
  return change;
}

namespace {

// The rounds of an item's own fixed point in exactHeldOutPosteriors(): each
// moves its own share of the counts, a small part of them, so few are needed.
constexpr int kHeldOutRounds = 20;

}  // namespace

double ExactModel::step(bool measure) {
  // The parts are replaced by empty ones and the posteriors counted as they stand, without an
  // E-step. Otherwise the M-step would use totals of the posteriors from before temper() or
  // startFrom(). The recount's pass resets the flag.
  if (countsStale_) {
    for (ExactCounts& part : parts_) part = ExactCounts(table_.noSources(), noClasses_);
    driver_.recount();
  }
  const double change = driver_.step(measure);
  lastStepPlain_ = driver_.lastStepPlain();
  return change;
}

// Needs the rows that start() makes. Rows of known classes stay as they are, and beta_ holds the
// product of the exponents so far: 0.5 followed by 2 brings it back to 1.
void ExactModel::temper(double beta) {
  for (std::size_t i = 0; i < table_.noItems(); ++i) {
    if (table_.gold[i] < 0) temperRow(&posteriors_[i * noClasses_], noClasses_, beta);
  }
  beta_ *= beta;
  countsStale_ = true;
}

// Call after start(), which would overwrite these rows. Items beyond the given rows, items of
// known class and rows whose total comes back as 0 keep their present posteriors.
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

// The matrices come by [source][true class][label], and an incomplete last one is ignored. The new
// priors count from the next M-step on.
void ExactModel::addConfusionPriors(const std::vector<double>& matrices, double strength) {
  const std::size_t width = noClasses_ * noClasses_;
  const std::size_t noSources = table_.noSources();
  for (std::size_t s = 0; (s + 1) * width <= matrices.size() && s < noSources; ++s) {
    const double* const matrix = &matrices[s * width];
    // One NaN leaves the whole source with the prior it has.
    if (std::any_of(matrix, matrix + width, [](double p) { return std::isnan(p); })) continue;
    // The first usable matrix turns the shared K x K prior into a copy for each source, so that
    // adding to one source leaves the others alone.
    if (!priors_.perSource()) {
      mapped::Vector<double> shared = std::move(priors_.confusion);
      priors_.confusion.resize(noSources * width);
      for (std::size_t t = 0; t < noSources; ++t) std::copy(shared.begin(), shared.end(), &priors_.confusion[t * width]);
    }
    double* const prior = &priors_.confusion[s * width];
    for (std::size_t c = 0; c < noClasses_; ++c) {
      // Probabilities become pseudo-counts on top of the existing prior: strength 10 and
      // probability 0.7 add 7.
      for (std::size_t k = 0; k < noClasses_; ++k) prior[k * noClasses_ + c] += strength * matrix[c * noClasses_ + k];
    }
  }
}

// This and the readers below give the parameters that the latest M-step made, not ones taken from
// the posteriors counted since.
double ExactModel::confusionCount(std::size_t source, std::size_t trueClass, std::size_t label) const {
  return driver_.confusionCount(source, trueClass, label);
}

double ExactModel::confusion(std::size_t source, std::size_t trueClass, std::size_t label) const {
  return driver_.confusion(source, trueClass, label);
}

std::vector<double> ExactModel::classProportions() const { return driver_.classProportions(); }

// Row r of the result belongs to items[r], in the caller's order, not to item number r.
std::vector<double> exactPosteriorsFromAnswers(const LabelTable& table, const ExactParameters& parameters,
                                               const std::vector<std::size_t>& items) {
  const std::size_t noClasses = table.classes.size();
  std::vector<double> posteriors(items.size() * noClasses);
  for (std::size_t r = 0; r < items.size(); ++r) exactPosterior(table, items[r], parameters, &posteriors[r * noClasses]);
  return posteriors;
}

std::vector<double> ExactModel::posteriorsFromAnswers(const std::vector<std::size_t>& items) const {
  return exactPosteriorsFromAnswers(table_, driver_.parameters(), items);
}

std::vector<double> exactHeldOutPosteriors(const LabelTable& table, const ExactParameters& parameters,
                                           const std::vector<std::size_t>& items) {
  std::vector<double> posteriors = exactPosteriorsFromAnswers(table, parameters, items);
  const std::size_t K = table.classes.size();
  double total = 0;
  for (const double count : parameters.classCounts) total += count;
  std::vector<double> logScores(K);
  std::vector<double> row(K);
  for (std::size_t r = 0; r < items.size(); ++r) {
    const std::size_t item = items[r];
    if (table.gold[item] < 0) continue;
    // The item counted one whole item of class g, and its answers in column
    // g of its sources' rows. As an unknown item it would have counted its
    // own posterior instead: that fixed point, from its answers alone.
    const auto g = static_cast<std::size_t>(table.gold[item]);
    // The plain posterior is the first guess, and stays the answer for items without a known
    // class.
    std::copy_n(&posteriors[r * K], K, row.begin());
    for (int round = 0; round < kHeldOutRounds; ++round) {
      for (std::size_t j = 0; j < K; ++j) {
        const double own = row[j] - (j == g ? 1.0 : 0.0);
        // The item's own shares sum to 1 before and after the exchange, so `total` needs no
        // correction.
        logScores[j] = accurateDigamma(parameters.classCounts[j] + own) - accurateDigamma(total);
      }
      for (std::size_t a = table.answersBegin(item); a < table.answersEnd(item); ++a) {
        const std::size_t s = table.answerSources[a];
        const double* const counts = &parameters.confusionCounts[s * K * K];
        const double* const rowTotals = &parameters.rowTotals[s * K];
        for (std::size_t l = 0; l < K; ++l) {
          const double score = table.soft ? table.scores[a][l] : (l == table.labels[a] ? 1.0 : 0.0);
          if (score == 0) continue;
          for (std::size_t j = 0; j < K; ++j) {
            // Swaps the item's known class for its current guess: with 0.7 on g, a hard answer's
            // count of 5 in column g becomes 4.7, and the other columns share the 0.3.
            const double own = (row[j] - (j == g ? 1.0 : 0.0));
            // The row total moves by all the scores of the answer, not just this label's; for a
            // hard label that is 1.
            double scoreTotal = 0;
            for (std::size_t k = 0; k < K; ++k) scoreTotal += table.soft ? table.scores[a][k] : (k == table.labels[a]);
            logScores[j] += score * (accurateDigamma(counts[l * K + j] + own * score) -
                                     accurateDigamma(rowTotals[j] + own * scoreTotal));
          }
        }
      }
      // Subtracting the largest score makes the largest exponential 1, so the sum cannot underflow
      // to 0.
      const double top = *std::max_element(logScores.begin(), logScores.end());
      double sum = 0;
      for (std::size_t j = 0; j < K; ++j) sum += row[j] = std::exp(logScores[j] - top);
      for (std::size_t j = 0; j < K; ++j) row[j] /= sum;
    }
    std::copy_n(row.begin(), K, &posteriors[r * K]);
  }
  return posteriors;
}

std::vector<double> ExactModel::heldOutPosteriors(const std::vector<std::size_t>& items) const {
  return exactHeldOutPosteriors(table_, driver_.parameters(), items);
}

// True when neither known classes, votes nor priors favour one class over another, so a uniform
// start gives every class the same counts.
bool exactClassesAlike(const ExactPriors& priors, bool voteStart, std::size_t noGold, std::size_t noAnswers) {
  // The votes tell the classes apart.
  if (noGold > 0 || (voteStart && noAnswers > 0)) return false;
  const std::vector<double>& classes = priors.classes;
  if (std::adjacent_find(classes.begin(), classes.end(), std::not_equal_to<double>()) != classes.end()) return false;
  // Each label's prior counts alike for every true class, in every source.
  const std::size_t noClasses = classes.size();
  // Goes by the number of stored cells, so it covers a shared prior and one per source alike. With
  // K = 2, counts 2, 1, 1, 2 fail at the first row, as 2 differs from 1.
  for (std::size_t row = 0; row < priors.confusion.size() / noClasses; ++row) {
    const double* const counts = &priors.confusion[row * noClasses];
    if (std::adjacent_find(counts, counts + noClasses, std::not_equal_to<double>()) != counts + noClasses) {
      return false;
    }
  }
  return true;
}

bool ExactModel::classesAlike() const {
  return exactClassesAlike(priors_, choices_.voteStart, table_.noGold, table_.noAnswers());
}

// Judges the posteriors in place, so the answer can change with each step.
bool ExactModel::itemsAlike() const { return unknownRowsAlike(table_, posteriors_.data(), noClasses_); }
