#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace parallel {

unsigned threadCount() {
  static const unsigned count = [] {
    const char* text = std::getenv("IBCC_THREADS");
    if (text != nullptr) {
      char* end;
      const long value = std::strtol(text, &end, 10);
      if (end != text && *end == '\0' && value >= 1 && value <= 1024) return static_cast<unsigned>(value);
    }
    return std::max(1u, std::thread::hardware_concurrency());
  }();
  return count;
}

void forRanges(std::size_t size, std::size_t minPerThread,
               const std::function<void(std::size_t, std::size_t)>& task) {
  const std::size_t byWork = size / std::max<std::size_t>(minPerThread, 1);
  const std::size_t noRanges = std::max<std::size_t>(1, std::min<std::size_t>(threadCount(), byWork));
  if (noRanges == 1) {
    if (size > 0) task(0, size);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(noRanges - 1);
  auto bound = [&](std::size_t range) { return size * range / noRanges; };
  for (std::size_t range = 1; range < noRanges; ++range) {
    try {
      threads.emplace_back(task, bound(range), bound(range + 1));
    } catch (const std::system_error&) {
      task(bound(range), bound(range + 1));  // no thread to be had: this one does it
    }
  }
  task(0, bound(1));
  for (std::thread& thread : threads) thread.join();
}

void forEach(std::size_t size, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  forRanges(std::min<std::size_t>(size, threadCount()), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t worker = begin; worker < end; ++worker) {
      for (std::size_t i = next++; i < size; i = next++) task(i);
    }
  });
}

}  // namespace parallel
