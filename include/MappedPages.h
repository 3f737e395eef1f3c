#pragma once

#include <cstddef>
#include <new>
#include <vector>

// Large blocks as mapped pages advised to use huge pages: a table of millions
// of values read at random then misses the address cache far less, and is
// cheaper to touch first. Small blocks come from the heap as usual.
namespace mapped {

// From here on a block is mapped pages: fewer than the kernel's limit on
// mappings even for the largest inputs, and large enough for huge pages.
// (The kernel rounds every length up to whole pages.)
constexpr std::size_t kMappedBytes = std::size_t{4} << 20;

// As operator new does on a failure: the new-handler may free memory or end
// the program; without one, std::bad_alloc.
void onFailedAllocation();

// `bytes` of mapped pages, advised to be huge; a failure goes to
// onFailedAllocation until they map. Remapped pages keep their values and
// may move.
void* mapPages(std::size_t bytes);
void* remapPages(void* pages, std::size_t bytes, std::size_t newBytes);
void unmapPages(void* pages, std::size_t bytes);

// A block of `bytes`: mapped pages from kMappedBytes on, else from the heap.
void* allocate(std::size_t bytes);
void release(void* block, std::size_t bytes);

// For std::vector: its large arrays as mapped pages.
template <typename T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <typename U>
  explicit Allocator(const Allocator<U>&) {}
  T* allocate(std::size_t count) { return static_cast<T*>(mapped::allocate(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) { mapped::release(block, count * sizeof(T)); }
  template <typename U>
  bool operator==(const Allocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const Allocator<U>&) const { return false; }
};

template <typename T>
using Vector = std::vector<T, Allocator<T>>;

}  // namespace mapped
