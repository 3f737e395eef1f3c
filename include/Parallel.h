#pragma once

#include <cstddef>
#include <functional>

#include "Workers.h"

// Work split over threads only where each index owns its results: a task gets
// a contiguous range of indices and folds nothing across ranges, so the bits
// of every result are the same for any number of threads.
namespace parallel {

// The threads to use: the count a ThreadCount on this thread sets, else the
// environment variable IBCC_THREADS when it holds a whole number from 1 to
// 1024, otherwise every core the system offers.
unsigned threadCount();

// While one lives, the work this thread splits goes to `count` threads (0
// keeps the count as it was): for a caller that names its own count.
class ThreadCount {
 public:
  explicit ThreadCount(unsigned count);
  ~ThreadCount();
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  unsigned outer_;
};

// While one lives, the work this thread splits runs on threads kept until it
// ends, each started when a split first needs it (at most threadCount() - 1
// beside the caller), not on threads started and joined for each split: a
// fit's entry point holds one for the fit. Without one, each split starts and
// joins its own.
class ThreadPool {
 public:
  ThreadPool();
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

 private:
  Workers workers_;
  Workers* outer_;
};

// Warns when IBCC_THREADS is set to a value that threadCount() does not use
// (empty counts as unset). Called once, as a program starts, so that the
// warning comes before any of its output.
void checkThreadSetting();

// Runs task(begin, end) over [0, size) in contiguous ranges, one per thread,
// with at least minPerThread indices in each. A range whose thread cannot be
// started runs on the caller; work that a task splits in turn runs on the
// task's thread, as one range. An exception that a task throws reaches the
// caller once every range has ended: that of the first range, where several throw.
void forRanges(std::size_t size, std::size_t minPerThread,
               const std::function<void(std::size_t, std::size_t)>& task);

// Runs task(i) for every i in [0, size), each index taken by the next thread
// that is free: for tasks of uneven length, each with results of its own.
void forEach(std::size_t size, const std::function<void(std::size_t)>& task);

}  // namespace parallel
