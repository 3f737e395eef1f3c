#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "FloatBlock.h"

// Model values are stored as 32-bit floats; arithmetic on them is done in
// double and narrowed back on every store.
using FloatVec = std::vector<float>;
using FloatMat = std::vector<FloatVec>;

// S x K x N values in one block, cube[s][c] a row of N: a million sources cost
// their values, not an allocation per row.
class FloatCube {
 public:
  // The K rows of one source, at `first`.
  template <typename Value>
  class Rows {
   public:
    Rows(Value* first, std::size_t width) : first_(first), width_(width) {}
    Value* operator[](std::size_t row) const { return first_ + row * width_; }

   private:
    Value* first_;
    std::size_t width_;
  };

  std::size_t size() const { return noSources_; }
  bool empty() const { return values_.empty(); }
  std::size_t rowsPerSource() const { return noRows_; }
  std::size_t width() const { return width_; }
  Rows<float> operator[](std::size_t source) { return {values_.data() + source * noRows_ * width_, width_}; }
  Rows<const float> operator[](std::size_t source) const {
    return {values_.data() + source * noRows_ * width_, width_};
  }

  bool operator==(const FloatCube& other) const {
    return noRows_ == other.noRows_ && width_ == other.width_ && values_ == other.values_;
  }

  // Makes `noSources` sources of `noRows` rows of `width` values, every one `value`.
  void assign(std::size_t noSources, std::size_t noRows, std::size_t width, float value) {
    noSources_ = noSources;
    noRows_ = noRows;
    width_ = width;
    values_.assign(noSources * noRows * width, value);
  }
  void fill(float value) { std::fill(values_.begin(), values_.end(), value); }

 private:
  std::size_t noSources_ = 0;
  std::size_t noRows_ = 0;
  std::size_t width_ = 0;
  FloatVec values_;
};

// Rows of one width in a single block, row r at [r * width, (r + 1) * width):
// millions of short records without an allocation each.
class FloatRows {
 public:
  FloatRows() = default;
  explicit FloatRows(std::size_t width) : width_(width) {}

  std::size_t size() const { return width_ == 0 ? 0 : values_.size() / width_; }
  bool empty() const { return values_.size() == 0; }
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
  float* appendRow() { return std::fill_n(values_.extend(width_), width_, 0.0f) - width_; }
  // Appends a copy of `row`.
  void appendRow(const float* row) { std::copy_n(row, width_, values_.extend(width_)); }
  // Appends `count` rows, not yet set, and returns the first.
  float* appendRows(std::size_t count) { return values_.extend(count * width_); }
  // The place of the next row, to be filled before appendRows(1) takes it in:
  // a record read straight into its place, and left out at no cost.
  float* nextRow() { return values_.spare(width_); }

 private:
  std::size_t width_ = 0;
  FloatBlock values_;
};
