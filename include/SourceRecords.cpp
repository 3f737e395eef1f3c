#include "SourceRecords.h"

#include <algorithm>

std::size_t SourceRecords::firstRowFrom(std::size_t epoch) const {
  if (dense_) return std::min(epoch, rows_.size());
  return static_cast<std::size_t>(std::lower_bound(epochs_.begin(), epochs_.end(), epoch) -
                                  epochs_.begin());
}

float* SourceRecords::append(std::size_t epoch) {
  const std::size_t row = rows_.size();
  if (dense_ && epoch != row) {
    dense_ = false;
    epochs_.resize(row);
    for (std::size_t r = 0; r < row; ++r) epochs_[r] = static_cast<std::uint32_t>(r);
  }
  if (!dense_) epochs_.push_back(static_cast<std::uint32_t>(epoch));
  return rows_.appendRow();
}
