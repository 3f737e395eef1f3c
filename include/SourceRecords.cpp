#include "SourceRecords.h"

#include <algorithm>

std::size_t SourceRecords::firstRowFrom(std::size_t epoch) const {
  if (dense_) return std::min(epoch, rows_.size());
  return static_cast<std::size_t>(std::lower_bound(epochs_.begin(), epochs_.end(), epoch) -
                                  epochs_.begin());
}

float* SourceRecords::append(std::size_t epoch) {
  noteEpoch(epoch);
  return rows_.appendRow();
}

void SourceRecords::append(std::size_t epoch, const float* row) {
  noteEpoch(epoch);
  rows_.appendRow(row);
}

void SourceRecords::appendAll(const SourceRecords& later, std::size_t first) {
  if (later.size() == 0) return;
  if (!(dense_ && later.dense_ && first == size())) {
    rows_.reserve(rows_.size() + later.size());
    for (std::size_t r = 0; r < later.size(); ++r) append(first + later.epoch(r), later[r]);
    return;
  }
  const std::size_t noValues = later.size() * width();
  std::copy_n(later[0], noValues, rows_.appendRows(later.size()));
}

void SourceRecords::noteEpoch(std::size_t epoch) {
  const std::size_t row = rows_.size();
  if (dense_ && epoch != row) {
    dense_ = false;
    epochs_.resize(row);
    for (std::size_t r = 0; r < row; ++r) epochs_[r] = static_cast<std::uint32_t>(r);
  }
  if (!dense_) epochs_.push_back(static_cast<std::uint32_t>(epoch));
}
