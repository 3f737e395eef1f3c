#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

#include "Stop.h"
#include "Utils.h"

namespace parallel {

namespace {

constexpr long kMaxThreads = 1024;

thread_local unsigned countOfCaller = 0;  // set by a ThreadCount
thread_local Workers* workersOfCaller = nullptr;  // set by a ThreadPool
thread_local bool inRange = false;  // while this thread runs a range of a split

// The count that IBCC_THREADS sets, 0 when it sets none.
unsigned countSet(const char* text) {
  if (text == nullptr) return 0;
  char* end;
  const long value = Utils::readLong(text, &end);
  const bool whole = end != text && *end == '\0';
  return whole && value >= 1 && value <= kMaxThreads ? static_cast<unsigned>(value) : 0;
}

}  // namespace

unsigned threadCount() {
  static const unsigned count = [] {
    const unsigned set = countSet(std::getenv("IBCC_THREADS"));
    return set > 0 ? set : std::max(1u, std::thread::hardware_concurrency());
  }();
  return countOfCaller > 0 ? countOfCaller : count;
}

ThreadCount::ThreadCount(unsigned count) : outer_(countOfCaller) {
  if (count > 0) countOfCaller = std::min<unsigned>(count, kMaxThreads);
}

ThreadCount::~ThreadCount() { countOfCaller = outer_; }

ThreadPool::ThreadPool() : outer_(workersOfCaller) { workersOfCaller = &workers_; }

ThreadPool::~ThreadPool() { workersOfCaller = outer_; }

void checkThreadSetting() {
  const char* text = std::getenv("IBCC_THREADS");
  // Empty is how a shell line clears a variable: taken as unset.
  if (text == nullptr || *text == '\0' || countSet(text) > 0) return;
  const unsigned count = threadCount();
  warn("IBCC_THREADS=\"" + Utils::escapeControls(text) + "\" is not a whole number from 1 to " +
       std::to_string(kMaxThreads) + "; using " + std::to_string(count) +
       (count == 1 ? " thread" : " threads") + ", one per core");
}

void forRanges(std::size_t size, std::size_t minPerThread,
               const std::function<void(std::size_t, std::size_t)>& task) {
  const std::size_t byWork = size / std::max<std::size_t>(minPerThread, 1);
  const std::size_t noRanges = std::max<std::size_t>(1, std::min<std::size_t>(threadCount(), byWork));
  // Work split within a range stays on its thread: every thread is busy.
  if (noRanges == 1 || inRange) {
    if (size > 0) task(0, size);
    return;
  }
  if (workersOfCaller == nullptr) {
    const ThreadPool once;  // threads for this split alone
    forRanges(size, minPerThread, task);
    return;
  }
  // A task's exception is held for the caller: one that left a thread would end the process.
  std::vector<std::exception_ptr> failures(noRanges);
  const unsigned count = threadCount();
  workersOfCaller->run(noRanges, [&](std::size_t range) {
    const ThreadCount same(count);  // for a task that asks the count
    inRange = true;
    try {
      task(size * range / noRanges, size * (range + 1) / noRanges);
    } catch (...) {
      failures[range] = std::current_exception();
    }
    inRange = false;
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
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
