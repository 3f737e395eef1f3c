#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "InputError.h"
#include "LabelTable.h"

// A column of whole numbers as a caller holds it: 1, 2, 4 or 8 bytes each,
// signed, read without a copy.
class CodeColumn {
 public:
  CodeColumn(const void* data, std::size_t bytes) : data_(data), bytes_(bytes) {}
  std::int64_t operator[](std::size_t i) const;

 private:
  const void* data_;
  std::size_t bytes_;
};

// A column of scores: 4 or 8 bytes each (float or double), read without a copy.
class ScoreColumn {
 public:
  ScoreColumn(const void* data, std::size_t bytes) : data_(data), bytes_(bytes) {}
  // The score as the model keeps it: narrowed to a float.
  float operator[](std::size_t i) const;
  // The score as the caller gave it, and in the fewest digits that read back to it.
  double given(std::size_t i) const;
  std::string givenText(std::size_t i) const;

 private:
  const void* data_;
  std::size_t bytes_;
};

// A refused answer of a caller's columns, "row N: cause" with rows from 0;
// the row and cause apart, for a caller that names its rows otherwise.
class RowError : public InputError {
 public:
  RowError(std::size_t row, const std::string& cause)
      : InputError("row " + std::to_string(row), 0, cause), row_(row), cause_(cause) {}
  std::size_t row() const { return row_; }
  const std::string& cause() const { return cause_; }

 private:
  std::size_t row_;
  std::string cause_;
};

// Answers whose ids the caller has numbered already, as a data frame's
// columns give them: per answer, an item code and a source code, and a label
// code (hard answers) or a score per class (soft answers). Codes are numbers
// from 0; a negative code is a missing value. Codes need not follow the
// order of first appearance: the table numbers the ids in that order, as a
// file's reader would.
struct CodedAnswers {
  std::size_t noAnswers = 0;
  CodeColumn items{nullptr, 8};
  CodeColumn sources{nullptr, 8};
  std::int64_t noItemCodes = 0;   // item codes are below this
  std::int64_t noSourceCodes = 0;
  // Sources numbered by their codes, all noSourceCodes of them, answered or
  // not: a shard of answers keeps the numbers of the whole.
  bool sourcesByCode = false;
  CodeColumn labels{nullptr, 8};  // hard answers
  std::vector<int> classOfLabel;  // per label code, its class, or -1 where it is none
  std::vector<ScoreColumn> scores;  // soft answers: one column per class
  // Known classes: items by code (codes that no answer has name items
  // without answers, which follow the others in this order) and their class.
  std::vector<std::pair<std::int64_t, int>> gold;  // (item code, class)
};

// The table of the answers in `classes` (at least 2), and each numbered id's
// code: items then sources. Throws RowError for a missing id, label or
// score, a score that is not a finite number of 0 or more, or a code out of
// range; RepeatedAnswer with the answers' rows.
LabelTable tableFromCodes(const CodedAnswers& answers, const std::vector<std::string>& classes,
                          std::vector<std::int64_t>& itemCodes, std::vector<std::int64_t>& sourceCodes);
