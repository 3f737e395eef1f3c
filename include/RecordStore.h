#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Arrays.h"
#include "SourceRecords.h"

// The records of every source in one block, source after source, and where
// each source starts: a million sources of one record each cost their values
// and an offset, not an allocation each. Rows go to the last source added.
class RecordStore {
 public:
  RecordStore() = default;
  explicit RecordStore(std::size_t width) : rows_(width) {}

  // The number of sources.
  std::size_t size() const { return firstRows_.size(); }
  bool empty() const { return firstRows_.empty(); }
  std::size_t width() const { return rows_.width(); }
  std::size_t noRows() const { return rows_.size(); }
  SourceRecords operator[](std::size_t source) const {
    const std::uint32_t* epochs = hasEpochList(source) ? epochs_.data() + firstEpochs_[source] : nullptr;
    return {rows_[firstRows_[source]], endRow(source) - firstRows_[source], width(), epochs};
  }

  // Starts the next source, with no rows yet.
  void addSource();
  // Appends a row of zeros to the last source, for an epoch after every epoch
  // it holds, and returns it.
  float* append(std::size_t epoch);
  // Appends a copy of `row` to the last source, for an epoch after every epoch it holds.
  void append(std::size_t epoch, const float* row);
  // The place of the next row: a record is read into it, then kept for the
  // last source with keepNext() or left out by doing nothing.
  float* next() { return rows_.nextRow(); }
  void keepNext(std::size_t epoch) {
    noteEpoch(epoch);
    rows_.appendRows(1);
  }
  // Appends the sources of `later`, of the same width. With `continued`, its
  // first source is more of the last one held: its epoch e stands for epoch
  // first + e, which follows every epoch held.
  void appendAll(const RecordStore& later, bool continued, std::size_t first);

  bool operator==(const RecordStore& other) const {
    return rows_ == other.rows_ && firstRows_ == other.firstRows_ && firstEpochs_ == other.firstEpochs_ &&
           epochs_ == other.epochs_;
  }

 private:
  std::size_t endRow(std::size_t source) const {
    return source + 1 < firstRows_.size() ? firstRows_[source + 1] : rows_.size();
  }
  bool hasEpochList(std::size_t source) const {
    if (firstEpochs_.empty()) return false;
    const std::size_t end = source + 1 < firstEpochs_.size() ? firstEpochs_[source + 1] : epochs_.size();
    return firstEpochs_[source] != end;
  }
  void noteEpoch(std::size_t epoch);

  FloatRows rows_;
  std::vector<std::size_t> firstRows_;  // of each source
  // Where each source's list of epochs starts in epochs_; it ends where the
  // next one starts, and is empty for a source without one. Empty itself
  // while no source has a list.
  std::vector<std::size_t> firstEpochs_;
  std::vector<std::uint32_t> epochs_;
};
