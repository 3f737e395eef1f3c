#include "ExactModel.h"

#include <algorithm>
#include <cmath>

#include "Calibration.h"
#include "Classes.h"
#include "Columns.h"
#include "Digamma.h"
#include "FixedPoint.h"
#include "InputError.h"
#include "VoteModel.h"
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
      cell = scaled < 18446744073709551616.0 ? cell + fixedpoint::quantise(scores[l]) : ~fixedpoint::Wide{0} >> 1;
    }
  }
  for (std::size_t cell = 0; cell < reach.size(); ++cell) {
    if (fixedpoint::fits(reach[cell])) continue;
    return fixedpoint::countBoundFault(
        "the scores of label " + quoted(table.classes[cell % noClasses]) + " from " + sourceName(table, cell / noClasses),
        reach[cell]);
  }
  return "";
}

ExactModel::ExactModel(const LabelTable& table, const std::string& classPrior, const std::string& confusionPrior,
                       const ExactChoices& choices)
    : table_(table), noClasses_(table.classes.size()), choices_(choices) {
  const std::string fault = exactBoundFault(table);
  if (!fault.empty()) throw UsageError(fault);
  const std::vector<double> classNumbers = numbersOf(classPrior);
  priors_.classes.assign(noClasses_, classNumbers.empty() ? 1.0 : classNumbers[0]);
  if (classNumbers.size() == noClasses_) priors_.classes = classNumbers;
  // The matrix text is by [true class][label]; the counts are by [label][true class].
  const std::vector<double> matrix = numbersOf(confusionPrior);
  priors_.confusion.assign(noClasses_ * noClasses_, 0);
  for (std::size_t cell = 0; cell < priors_.confusion.size() && cell < matrix.size(); ++cell) {
    priors_.confusion[(cell % noClasses_) * noClasses_ + cell / noClasses_] = matrix[cell];
  }
  priors_.pooledStrength = choices.pooledStrength;
  rangeStarts_ = rangeStarts(table, std::max<std::size_t>(1, parallel::threadCount()));
}

void ExactModel::start() {
  posteriors_.assign(table_.noItems() * noClasses_, 1.0 / static_cast<double>(noClasses_));
  for (std::size_t i = 0; i < table_.noItems(); ++i) {
    double* const row = &posteriors_[i * noClasses_];
    if (table_.gold[i] >= 0) {
      std::fill_n(row, noClasses_, 0.0);
      row[static_cast<std::size_t>(table_.gold[i])] = 1.0;
    } else if (choices_.voteStart) {
      voteShares(table_, i, row);
    }
  }
  parts_.assign(rangeStarts_.size() - 1, ExactCounts(table_.noSources(), noClasses_));
  pass(nullptr, false);
  // The parameters of the start, kept for a reader before the first step.
  mStep(totals_, parameters_);
  cyclePlainSteps_ = 0;
  plainInput_ = true;
}

void ExactModel::mStep(const ExactTotals& totals, ExactParameters& out) const {
  exactParameters(priors_, totals, out);
}

double ExactModel::pass(const ExactParameters* parameters, bool measure) {
  const std::size_t noRanges = rangeStarts_.size() - 1;
  std::vector<double> changes(noRanges, 0);
  parallel::forRanges(noRanges, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      changes[r] = exactEStep(table_, rangeStarts_[r], rangeStarts_[r + 1], parameters,
                              &posteriors_[rangeStarts_[r] * noClasses_], parts_[r], measure);
    }
  });
  exactTotals(parts_, /*clear*/ true, totals_);
  countsStale_ = false;
  double largest = 0;
  for (const double change : changes) {
    if (!(change <= largest)) largest = change;
  }
  return largest;
}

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

// The rounds of an item's own fixed point in heldOutPosteriors(): each moves
// its own share of the counts, a small part of them, so few are needed.
constexpr int kHeldOutRounds = 20;

// The longest extrapolation, in plain steps' lengths.
constexpr double kLongestStep = 64;

}  // namespace

bool ExactModel::extrapolate(ExactTotals& point) {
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

double ExactModel::step(bool measure) {
  if (countsStale_) {
    for (ExactCounts& part : parts_) part = ExactCounts(table_.noSources(), noClasses_);
    pass(nullptr, false);
    cyclePlainSteps_ = 0;
  }
  if (!choices_.accelerate) {
    mStep(totals_, parameters_);
    lastStepPlain_ = true;
    return pass(&parameters_, measure);
  }
  if (cyclePlainSteps_ < 2) {
    // A plain step, whose input the cycle keeps: t0, then t1.
    mStep(totals_, parameters_);
    std::swap(totals_, cyclePlainSteps_ == 0 ? cycleStart_ : cycleMiddle_);
    ++cyclePlainSteps_;
    lastStepPlain_ = plainInput_;
    plainInput_ = true;
    return pass(&parameters_, measure);
  }
  cyclePlainSteps_ = 0;
  if (!extrapolate(cycleMiddle_)) {
    // No step beyond the plain one: this step is the next cycle's first.
    return step(measure);
  }
  mStep(cycleMiddle_, parameters_);
  std::swap(totals_, cycleStart_);  // t2, should the point do worse
  const double change = pass(&parameters_, measure);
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

void ExactModel::temper(double beta) {
  for (std::size_t i = 0; i < table_.noItems(); ++i) {
    if (table_.gold[i] < 0) temperRow(&posteriors_[i * noClasses_], noClasses_, beta);
  }
  beta_ *= beta;
  countsStale_ = true;
}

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

void ExactModel::addConfusionPriors(const std::vector<double>& matrices, double strength) {
  const std::size_t width = noClasses_ * noClasses_;
  const std::size_t noSources = table_.noSources();
  for (std::size_t s = 0; (s + 1) * width <= matrices.size() && s < noSources; ++s) {
    const double* const matrix = &matrices[s * width];
    if (std::any_of(matrix, matrix + width, [](double p) { return std::isnan(p); })) continue;
    if (!priors_.perSource()) {
      mapped::Vector<double> shared = std::move(priors_.confusion);
      priors_.confusion.resize(noSources * width);
      for (std::size_t t = 0; t < noSources; ++t) std::copy(shared.begin(), shared.end(), &priors_.confusion[t * width]);
    }
    double* const prior = &priors_.confusion[s * width];
    for (std::size_t c = 0; c < noClasses_; ++c) {
      for (std::size_t k = 0; k < noClasses_; ++k) prior[k * noClasses_ + c] += strength * matrix[c * noClasses_ + k];
    }
  }
}

double ExactModel::confusionCount(std::size_t source, std::size_t trueClass, std::size_t label) const {
  return parameters_.confusionCounts[(source * noClasses_ + label) * noClasses_ + trueClass];
}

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

std::vector<double> ExactModel::posteriorsFromAnswers(const std::vector<std::size_t>& items) const {
  std::vector<double> posteriors(items.size() * noClasses_);
  for (std::size_t r = 0; r < items.size(); ++r) exactPosterior(table_, items[r], parameters_, &posteriors[r * noClasses_]);
  return posteriors;
}

std::vector<double> ExactModel::heldOutPosteriors(const std::vector<std::size_t>& items) const {
  std::vector<double> posteriors = posteriorsFromAnswers(items);
  const std::size_t K = noClasses_;
  double total = 0;
  for (const double count : parameters_.classCounts) total += count;
  std::vector<double> logScores(K);
  std::vector<double> row(K);
  for (std::size_t r = 0; r < items.size(); ++r) {
    const std::size_t item = items[r];
    if (table_.gold[item] < 0) continue;
    // The item counted one whole item of class g, and its answers in column
    // g of its sources' rows. As an unknown item it would have counted its
    // own posterior instead: that fixed point, from its answers alone.
    const auto g = static_cast<std::size_t>(table_.gold[item]);
    std::copy_n(&posteriors[r * K], K, row.begin());
    for (int round = 0; round < kHeldOutRounds; ++round) {
      for (std::size_t j = 0; j < K; ++j) {
        const double own = row[j] - (j == g ? 1.0 : 0.0);
        logScores[j] = accurateDigamma(parameters_.classCounts[j] + own) - accurateDigamma(total);
      }
      for (std::size_t a = table_.answersBegin(item); a < table_.answersEnd(item); ++a) {
        const std::size_t s = table_.answerSources[a];
        const double* const counts = &parameters_.confusionCounts[s * K * K];
        const double* const rowTotals = &parameters_.rowTotals[s * K];
        for (std::size_t l = 0; l < K; ++l) {
          const double score = table_.soft ? table_.scores[a][l] : (l == table_.labels[a] ? 1.0 : 0.0);
          if (score == 0) continue;
          for (std::size_t j = 0; j < K; ++j) {
            const double own = (row[j] - (j == g ? 1.0 : 0.0));
            double scoreTotal = 0;
            for (std::size_t k = 0; k < K; ++k) scoreTotal += table_.soft ? table_.scores[a][k] : (k == table_.labels[a]);
            logScores[j] += score * (accurateDigamma(counts[l * K + j] + own * score) -
                                     accurateDigamma(rowTotals[j] + own * scoreTotal));
          }
        }
      }
      const double top = *std::max_element(logScores.begin(), logScores.end());
      double sum = 0;
      for (std::size_t j = 0; j < K; ++j) sum += row[j] = std::exp(logScores[j] - top);
      for (std::size_t j = 0; j < K; ++j) row[j] /= sum;
    }
    std::copy_n(row.begin(), K, &posteriors[r * K]);
  }
  return posteriors;
}

bool ExactModel::classesAlike() const {
  // The votes tell the classes apart.
  if (table_.noGold > 0 || (choices_.voteStart && table_.noAnswers() > 0)) return false;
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

bool ExactModel::itemsAlike() const { return unknownRowsAlike(table_, posteriors_.data(), noClasses_); }
