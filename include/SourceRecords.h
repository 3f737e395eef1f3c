#pragma once

#include <cstddef>
#include <cstdint>

// The records of one source, a row of values for each epoch it scored, in
// ascending order of epoch, as a RecordStore holds them. A source that scored
// every epoch from 0 up to its last row needs no list of epochs: row r is
// epoch r. Once an epoch is left out, the list is kept, so that memory and
// work follow the records held.
class SourceRecords {
 public:
  // `epochs` is null for a source without a list of epochs.
  SourceRecords(const float* rows, std::size_t size, std::size_t width, const std::uint32_t* epochs)
      : rows_(rows), size_(size), width_(width), epochs_(epochs) {}

  std::size_t size() const { return size_; }
  std::size_t width() const { return width_; }
  bool dense() const { return epochs_ == nullptr; }
  const float* operator[](std::size_t row) const { return rows_ + row * width_; }
  std::size_t epoch(std::size_t row) const { return dense() ? row : epochs_[row]; }

  // The first row whose epoch is `epoch` or later.
  std::size_t firstRowFrom(std::size_t epoch) const;

 private:
  const float* rows_;
  std::size_t size_;
  std::size_t width_;
  const std::uint32_t* epochs_;
};
