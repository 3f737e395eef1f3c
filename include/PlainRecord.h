#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

// The common form of an input line, read in one pass: plain decimal numbers
// separated by tabs, whose source, epoch and class (the first, second and last
// fields) are whole numbers as atoi reads them. Any other line takes the
// general path of splitting and converting field by field, with the same values.
class PlainRecord {
 public:
  // Lines with more fields than this take the general path.
  static constexpr int kMaxFields = 256;

  PlainRecord() : numbers_(kMaxFields), integral_(new bool[kMaxFields]()) {}

  // The number of fields of [begin, end) in the common form, or -1. The line
  // is left as it was. noFields is that of the file's first line (0
  // before it): one field more is enough to tell a longer line.
  int read(char* begin, char* end, std::size_t noFields);

  double number(std::size_t field) const { return numbers_[field]; }
  int whole(std::size_t field) const { return static_cast<int>(numbers_[field]); }

 private:
  std::vector<double> numbers_;
  std::unique_ptr<bool[]> integral_;
};

// A score enters every count and posterior through its logarithm: one that is
// negative, NaN or beyond the range of a float would turn them all into NaN.
inline bool isScore(float value) {
  return value >= 0.0f && value <= std::numeric_limits<float>::max();
}

// A record whose scores are all zero is how a source abstains: it adds nothing
// to any count or posterior of a model that weighs the scores.
inline bool holdsScore(const float* scores, std::size_t noScores) {
  for (std::size_t k = 0; k < noScores; ++k) {
    if (scores[k] != 0.0f) return true;
  }
  return false;
}

// Whether a class survives being held as a 32-bit float.
inline bool heldExactly(int value) {
  return static_cast<double>(static_cast<float>(value)) == value;
}
