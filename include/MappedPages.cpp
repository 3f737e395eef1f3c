/*
 * Size alone decides where a block comes from: mapped pages at kMappedBytes or more, operator new
 * below, so release must get the same byte count that allocate was given.
 */
#include "MappedPages.h"

#include <sys/mman.h>

namespace mapped {

void onFailedAllocation() {
  // A return from here means a handler ran and may have freed memory, which is why both mapping
  // loops then try the same call again.
  const std::new_handler handler = std::get_new_handler();
  if (handler == nullptr) throw std::bad_alloc();
  handler();
}

void* mapPages(std::size_t bytes) {
  for (;;) {
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages != MAP_FAILED) {
      madvise(pages, bytes, MADV_HUGEPAGE);  // a mere hint: no huge pages is fine
      return pages;
    }
    onFailedAllocation();
  }
}

void* remapPages(void* pages, std::size_t bytes, std::size_t newBytes) {
  for (;;) {
    void* moved = mremap(pages, bytes, newBytes, MREMAP_MAYMOVE);
    if (moved != MAP_FAILED) {
      madvise(moved, newBytes, MADV_HUGEPAGE);
      return moved;
    }
    onFailedAllocation();
  }
}

void unmapPages(void* pages, std::size_t bytes) { munmap(pages, bytes); }

void* allocate(std::size_t bytes) { return bytes >= kMappedBytes ? mapPages(bytes) : ::operator new(bytes); }

void release(void* block, std::size_t bytes) {
  if (bytes >= kMappedBytes) {
    unmapPages(block, bytes);
  } else {
    ::operator delete(block);
  }
}

}  // namespace mapped
