#pragma once

#include <cstddef>

// A growable array of floats for millions of records. Unlike std::vector it
// leaves what it adds unset until written, and a large block grows without a
// copy: it is made of mapped pages that are remapped to a larger size (and
// advised to use huge pages, which cuts the cost of first touching them).
class FloatBlock {
 public:
  FloatBlock() = default;
  FloatBlock(const FloatBlock& other);
  FloatBlock(FloatBlock&& other) noexcept;
  FloatBlock& operator=(FloatBlock other) noexcept;
  ~FloatBlock();

  std::size_t size() const { return size_; }
  float* data() { return data_; }
  const float* data() const { return data_; }

  void reserve(std::size_t capacity);
  // Adds `count` values, not yet set, and returns the first of them.
  float* extend(std::size_t count) {
    float* const added = spare(count);
    size_ += count;
    return added;
  }
  // Room for `count` more values, written before extend() takes them in.
  float* spare(std::size_t count) {
    if (count > capacity_ - size_) grow(size_ + count);
    markInBounds(size_, count);
    return data_ + size_;
  }
  void assign(std::size_t count, float value);

  bool operator==(const FloatBlock& other) const;

 private:
  void grow(std::size_t needed);
  void reallocate(std::size_t capacity);
  // What the address sanitizer is told: the values from `first` on are in or
  // out of bounds. Everything past the size starts out of bounds.
  void markInBounds(std::size_t first, std::size_t count) const;
  void markOutOfBounds(std::size_t first) const;

  float* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};
