#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FixedPoint.h"

// How far the exact counts of each source can reach (FixedPoint.h), in steps
// of 2^-32, to refuse answers before the first iteration: per source, a whole
// step per hard answer; per source and label, its soft answers' quantised
// scores of that label. Parts add up exactly, so that a fit in shards judges
// the whole as the fit in one process does.
class CountReach {
 public:
  // `noLabels` cells a source: 1 for hard answers, the classes for soft ones.
  CountReach(std::size_t noSources, std::size_t noLabels);

  void addAnswer(std::size_t source);
  // `noLabels` scores of an answer of `source`; a single score of 2^32 or
  // more marks its cell (fixedpoint::kMarked).
  void addScores(std::size_t source, const float* scores);
  // Adds another part's cells, its source s to this one's sourceOf[s].
  void add(const CountReach& part, const std::vector<std::size_t>& sourceOf);

  // The cells, [source * noLabels + label], as whole numbers in two halves.
  std::vector<std::uint64_t> lowHalves() const;
  std::vector<std::uint64_t> highHalves() const;
  void setCell(std::size_t cell, std::uint64_t low, std::uint64_t high);
  std::size_t noCells() const { return cells_.size(); }

  // Why the counts of `noItems` items and these cells cannot be kept
  // exactly, or empty; the source of number s named by sourceName(s) (as
  // namedSource gives it).
  std::string fault(std::size_t noItems, const std::vector<std::string>& classes,
                    const std::function<std::string(std::size_t)>& sourceName) const;

 private:
  std::size_t noLabels_;
  std::vector<fixedpoint::Wide> cells_;
};

// A source as refusals name it: `source "ID"`, quoted as text from a file.
std::string namedSource(const std::string& id);
