#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Arrays.h"

// The records of one source, a row of values for each epoch it scored, in
// ascending order of epoch. A source that scored every epoch from 0 up to its
// last row needs no list of epochs: row r is epoch r. Once an epoch is left
// out, the list is kept, so that memory and work follow the records held.
class SourceRecords {
 public:
  SourceRecords() = default;
  explicit SourceRecords(std::size_t width) : rows_(width) {}

  std::size_t size() const { return rows_.size(); }
  std::size_t width() const { return rows_.width(); }
  bool dense() const { return dense_; }
  float* operator[](std::size_t row) { return rows_[row]; }
  const float* operator[](std::size_t row) const { return rows_[row]; }
  std::size_t epoch(std::size_t row) const { return dense_ ? row : epochs_[row]; }

  // The first row whose epoch is `epoch` or later.
  std::size_t firstRowFrom(std::size_t epoch) const;

  void reserve(std::size_t rows) { rows_.reserve(rows); }
  // Appends a row of zeros for an epoch after every epoch held, and returns it.
  float* append(std::size_t epoch);
  // Appends a copy of `row` for an epoch after every epoch held.
  void append(std::size_t epoch, const float* row);
  // The place of the next row: a record is read into it, then kept with
  // keepNext() or left out by doing nothing.
  float* next() { return rows_.nextRow(); }
  void keepNext(std::size_t epoch) {
    noteEpoch(epoch);
    rows_.appendRows(1);
  }
  // Appends every row of `later`, whose epoch e stands for epoch first + e;
  // these all follow the epochs held.
  void appendAll(const SourceRecords& later, std::size_t first);

  bool operator==(const SourceRecords& other) const {
    return rows_ == other.rows_ && dense_ == other.dense_ && epochs_ == other.epochs_;
  }

 private:
  void noteEpoch(std::size_t epoch);

  FloatRows rows_;
  bool dense_ = true;
  std::vector<std::uint32_t> epochs_;  // empty while dense
};
