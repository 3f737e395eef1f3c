/*
 * Turns each item's answers into class probabilities by counting votes. start() sizes and fills
 * the posterior rows, which classProportions, temper and itemsAlike then use, so it must run
 * before them. posteriorsFromAnswers counts afresh from the table instead, so neither known
 * classes nor an earlier temper affect its rows.
 */
#include "VoteModel.h"

#include <algorithm>
#include <limits>

#include "Calibration.h"
#include "ExactModel.h"

// With three classes, hard labels 0, 0 and 1 give votes 2, 1, 0 and the row 2/3, 1/3, 0.
void voteShares(const LabelTable& table, std::size_t item, double* row) {
  const std::size_t noClasses = table.classes.size();
  std::vector<double> votes(noClasses, 0.0);
  for (std::size_t a = table.answersBegin(item); a < table.answersEnd(item); ++a) {
    if (!table.soft) {
      votes[table.labels[a]] += 1;
      continue;
    }
    for (std::size_t l = 0; l < noClasses; ++l) votes[l] += table.scores[a][l];
  }
  double total = 0;
  for (const double vote : votes) total += vote;
  // Written this way round, the test also stops a NaN total; nothing has been written to the row
  // yet.
  if (!(total > 0)) return;
  for (std::size_t c = 0; c < noClasses; ++c) row[c] = votes[c] / total;
}

VoteModel::VoteModel(const LabelTable& table) : table_(table), noClasses_(table.classes.size()) {}

void VoteModel::start() {
  posteriors_.resize(table_.noItems() * noClasses_);
  exactStartRows(table_, /*voteStart*/ true, posteriors_.data());
}

double VoteModel::step(bool) { return 0; }

void VoteModel::startFrom(const std::vector<double>&) {}

void VoteModel::addConfusionPriors(const std::vector<double>&, double) {}

double VoteModel::confusion(std::size_t, std::size_t, std::size_t) const {
  return std::numeric_limits<double>::quiet_NaN();
}

double VoteModel::confusionCount(std::size_t, std::size_t, std::size_t) const {
  return std::numeric_limits<double>::quiet_NaN();
}

std::vector<double> VoteModel::classProportions() const {
  std::vector<double> proportions(noClasses_, 0.0);
  const std::size_t noItems = table_.noItems();
  for (std::size_t i = 0; i < noItems; ++i) {
    for (std::size_t c = 0; c < noClasses_; ++c) proportions[c] += posteriors_[i * noClasses_ + c];
  }
  // Without items the divisor is 1, so the result is zeros, not NaN.
  for (double& proportion : proportions) proportion /= static_cast<double>(std::max<std::size_t>(1, noItems));
  return proportions;
}

std::vector<double> VoteModel::posteriorsFromAnswers(const std::vector<std::size_t>& items) const {
  // The 1/K fill survives in rows of items without votes.
  std::vector<double> posteriors(items.size() * noClasses_, 1.0 / static_cast<double>(noClasses_));
  for (std::size_t r = 0; r < items.size(); ++r) voteShares(table_, items[r], &posteriors[r * noClasses_]);
  return posteriors;
}

void VoteModel::temper(double beta) {
  for (std::size_t i = 0; i < table_.noItems(); ++i) {
    // A negative gold marks an unknown class; known items keep their row.
    if (table_.gold[i] < 0) temperRow(&posteriors_[i * noClasses_], noClasses_, beta);
  }
  // Repeated calls compound: 0.5 then 0.5 scales beta_ by 0.25.
  beta_ *= beta;
}

bool VoteModel::classesAlike() const { return table_.noGold == 0 && table_.noAnswers() == 0; }

bool VoteModel::itemsAlike() const { return unknownRowsAlike(table_, posteriors_.data(), noClasses_); }
