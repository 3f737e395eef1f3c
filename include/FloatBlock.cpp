/*
 * Manages one heap or mapped block of floats, of which the first size_ values are in use and the
 * rest is spare room. Growth goes through reallocate, which picks the kind of memory by byte size
 * and moves the used values over. Once mapped, a block stays mapped, and mapped_ tells the
 * destructor how to release it.
 */
#include "FloatBlock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "MappedPages.h"

#if defined(__SANITIZE_ADDRESS__)
#define FLOAT_BLOCK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLOAT_BLOCK_ASAN 1
#endif
#endif
#if defined(FLOAT_BLOCK_ASAN)
#include <sanitizer/asan_interface.h>
#endif

FloatBlock::FloatBlock(const FloatBlock& other) {
  // Takes room for the used values only, so the copy's capacity can be smaller than the source's.
  reserve(other.size_);
  if (other.size_ > 0) std::memcpy(extend(other.size_), other.data_, other.size_ * sizeof(float));
}

FloatBlock::FloatBlock(FloatBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

// The parameter is already a copy or a moved value; after the swaps its destructor releases the
// old block, which also makes self-assignment work.
FloatBlock& FloatBlock::operator=(FloatBlock other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(mapped_, other.mapped_);
  return *this;
}

FloatBlock::~FloatBlock() {
  if (data_ == nullptr) return;
  markInBounds(0, capacity_);
  if (mapped_) {
    mapped::unmapPages(data_, capacity_ * sizeof(float));
  } else {
    ::operator delete(data_);
  }
}

void FloatBlock::reserve(std::size_t capacity) {
  if (capacity > capacity_) reallocate(capacity);
}

void FloatBlock::assign(std::size_t count, float value) {
  reserve(count);
  // Emptied after reserve, so extend starts at the first value and count fits without growing
  // again.
  size_ = 0;
  markOutOfBounds(0);
  std::fill_n(extend(count), count, value);
}

bool FloatBlock::operator==(const FloatBlock& other) const {
  return std::equal(data_, data_ + size_, other.data_, other.data_ + other.size_);
}

void FloatBlock::grow(std::size_t needed) {
  // Doubling keeps repeated appends cheap: with capacity 1000, needing 1001 gives 2000, while
  // needing 5000 gives 5000.
  reallocate(std::max(needed, 2 * capacity_));
}

void FloatBlock::reallocate(std::size_t capacity) {
  // Checked before multiplying, so the byte count cannot wrap around to a small block.
  if (capacity > static_cast<std::size_t>(-1) / 2 / sizeof(float)) {
    mapped::onFailedAllocation();  // no memory can hold it
    throw std::bad_alloc();
  }
  const std::size_t bytes = capacity * sizeof(float);
  // The old block is handed back readable, as it was received.
  if (data_ != nullptr) markInBounds(0, capacity_);
  if (mapped_) {
    // capacity_ must still hold the old capacity here, since it gives the length of the existing
    // mapping.
    data_ = static_cast<float*>(mapped::remapPages(data_, capacity_ * sizeof(float), bytes));
  } else if (bytes >= mapped::kMappedBytes) {
    auto* const pages = static_cast<float*>(mapped::mapPages(bytes));
    if (size_ > 0) std::memcpy(pages, data_, size_ * sizeof(float));
    ::operator delete(data_);
    data_ = pages;
    mapped_ = true;
  } else {
    // If this throws, data_, size_ and capacity_ still describe the old block.
    auto* const values = static_cast<float*>(::operator new(bytes));
    if (size_ > 0) std::memcpy(values, data_, size_ * sizeof(float));
    ::operator delete(data_);
    data_ = values;
  }
  capacity_ = capacity;
  // Pages from the kernel may lie where the sanitizer once saw other memory.
  markInBounds(0, capacity_);
  markOutOfBounds(size_);
}

void FloatBlock::markInBounds([[maybe_unused]] std::size_t first, [[maybe_unused]] std::size_t count) const {
#if defined(FLOAT_BLOCK_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(data_ + first, count * sizeof(float));
#endif
}

void FloatBlock::markOutOfBounds([[maybe_unused]] std::size_t first) const {
#if defined(FLOAT_BLOCK_ASAN)
  ASAN_POISON_MEMORY_REGION(data_ + first, (capacity_ - first) * sizeof(float));
#endif
}
