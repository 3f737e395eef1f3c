#pragma once

#include <cstddef>
#include <vector>

// Model values are stored as 32-bit floats; arithmetic on them is done in
// double and narrowed back on every store.
using FloatVec = std::vector<float>;
using FloatMat = std::vector<FloatVec>;
using FloatCube = std::vector<FloatMat>;

// Rows of one width in a single block, row r at [r * width, (r + 1) * width):
// millions of short records without an allocation each.
class FloatRows {
 public:
  FloatRows() = default;
  explicit FloatRows(std::size_t width) : width_(width) {}

  std::size_t size() const { return width_ == 0 ? 0 : values_.size() / width_; }
  bool empty() const { return values_.empty(); }
  std::size_t width() const { return width_; }
  float* operator[](std::size_t row) { return values_.data() + row * width_; }
  const float* operator[](std::size_t row) const { return values_.data() + row * width_; }

  bool operator==(const FloatRows& other) const {
    return width_ == other.width_ && values_ == other.values_;
  }

  void reserve(std::size_t rows) { values_.reserve(rows * width_); }
  // Makes `rows` rows of `width` values, every one `value`.
  void assign(std::size_t rows, std::size_t width, float value) {
    width_ = width;
    values_.assign(rows * width, value);
  }
  // Appends a row of zeros and returns it for filling.
  float* appendRow() {
    values_.resize(values_.size() + width_);
    return values_.data() + values_.size() - width_;
  }
  // Appends a copy of `row`, `width` values: no zeros written first.
  void appendRow(const float* row) { values_.insert(values_.end(), row, row + width_); }

 private:
  std::size_t width_ = 0;
  FloatVec values_;
};
