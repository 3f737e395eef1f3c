/*
 * Keeps one wide integer per source and label, the furthest that source's exact count could climb,
 * so that answers too large for the exact arithmetic are refused before fitting. Cells grow
 * through addAnswer() or addScores(), and parts counted apart are merged by add(). The two halves
 * and setCell() carry cells across as 64-bit numbers. Last, fault() turns the first cell that does
 * not fit into a message.
 */
#include "CountReach.h"

#include "Columns.h"

CountReach::CountReach(std::size_t noSources, std::size_t noLabels)
    : noLabels_(noLabels), cells_(noSources * noLabels, 0) {}

void CountReach::addAnswer(std::size_t source) {
  // The source is the cell's index, which holds only with one label per source.
  cells_[source] = fixedpoint::addKeepingMark(cells_[source], fixedpoint::wholeTermsReach(1));
}

void CountReach::addScores(std::size_t source, const float* scores) {
  for (std::size_t l = 0; l < noLabels_; ++l) {
    // quantise() counts 0 for a score past 2^64 steps: that is kept apart.
    const bool fits = static_cast<double>(scores[l]) * fixedpoint::kOne < 18446744073709551616.0;
    fixedpoint::Wide& cell = cells_[source * noLabels_ + l];
    // With 2^32 steps to one, a score of 2^32 makes 2^64 steps and is marked; a NaN fails the
    // comparison and is marked too.
    cell = fixedpoint::addKeepingMark(cell, fits ? fixedpoint::quantise(scores[l]) : fixedpoint::kMarked);
  }
}

void CountReach::add(const CountReach& part, const std::vector<std::size_t>& sourceOf) {
  // Both sides must have the same number of labels. Two sources of the part may map to one here,
  // and their reaches then add up.
  for (std::size_t s = 0; s < sourceOf.size(); ++s) {
    for (std::size_t l = 0; l < noLabels_; ++l) {
      fixedpoint::Wide& cell = cells_.at(sourceOf[s] * noLabels_ + l);
      cell = fixedpoint::addKeepingMark(cell, part.cells_.at(s * noLabels_ + l));
    }
  }
}

std::vector<std::uint64_t> CountReach::lowHalves() const {
  // Narrowing to 64 bits keeps each cell modulo 2^64, which is its low half.
  return std::vector<std::uint64_t>(cells_.begin(), cells_.end());
}

std::vector<std::uint64_t> CountReach::highHalves() const {
  std::vector<std::uint64_t> high;
  high.reserve(cells_.size());
  for (const fixedpoint::Wide cell : cells_) high.push_back(static_cast<std::uint64_t>(cell >> 64));
  return high;
}

void CountReach::setCell(std::size_t cell, std::uint64_t low, std::uint64_t high) {
  // Widened before the shift, since shifting a 64-bit value by 64 is undefined.
  cells_.at(cell) = static_cast<fixedpoint::Wide>(high) << 64 | low;
}

std::string CountReach::fault(std::size_t noItems, const std::vector<std::string>& classes,
                              const std::function<std::string(std::size_t)>& sourceName) const {
  // The message is made only for the count that does not fit.
  if (!fixedpoint::fits(fixedpoint::wholeTermsReach(noItems))) {
    return fixedpoint::countBoundFault("the class counts of " + std::to_string(noItems) + " items",
                                       fixedpoint::wholeTermsReach(noItems));
  }
  for (std::size_t cell = 0; cell < cells_.size(); ++cell) {
    if (fixedpoint::fits(cells_[cell])) continue;
    // With 3 labels, cell 7 is source 2 (7 / 3) and label 1 (7 % 3).
    const std::string source = sourceName(cell / noLabels_);
    if (noLabels_ == 1) {
      const auto noAnswers = static_cast<std::uint64_t>(cells_[cell] >> fixedpoint::kFractionBits);
      return fixedpoint::countBoundFault("the counts of " + source + "'s " + std::to_string(noAnswers) + " answers",
                                         cells_[cell]);
    }
    const std::string scores = "label " + quoted(classes[cell % noLabels_]) + " from " + source;
    // Tested before the general message, because a marked cell holds no sum worth quoting.
    if (cells_[cell] == fixedpoint::kMarked) return fixedpoint::scoreBoundFault("a single score of " + scores);
    return fixedpoint::countBoundFault("the scores of " + scores, cells_[cell]);
  }
  return "";
}

std::string namedSource(const std::string& id) { return "source " + quoted(id); }
