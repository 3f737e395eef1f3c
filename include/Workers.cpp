#include "Workers.h"

#include <algorithm>
#include <exception>

namespace parallel {

namespace {

// The checks of a split's end that the caller makes before it sleeps (some
// 50 microseconds of pauses): its threads end their ranges about when it
// ends its own, often sooner than a sleeping caller would wake.
constexpr int kChecksBeforeSleep = 2000;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

Workers::~Workers() {
  for (Worker& worker : workers_) {
    {
      const std::lock_guard<std::mutex> lock(worker.mutex);
      worker.stopping = true;
    }
    worker.wake.notify_one();
  }
  for (Worker& worker : workers_) worker.thread.join();
}

void Workers::run(std::size_t noRanges, const std::function<void(std::size_t)>& range) {
  const std::size_t noCalled = noRanges > 1 ? started(noRanges - 1) : 0;
  noRunning_.store(noCalled, std::memory_order_relaxed);
  for (std::size_t w = 0; w < noCalled; ++w) {
    Worker& worker = workers_[w];
    {
      const std::lock_guard<std::mutex> lock(worker.mutex);
      worker.range = &range;
    }
    worker.wake.notify_one();
  }
  for (std::size_t r = noCalled + 1; r < noRanges; ++r) range(r);
  range(0);
  awaitCalled();
}

void Workers::awaitCalled() {
  for (int check = 0; check < kChecksBeforeSleep; ++check) {
    if (noRunning_.load(std::memory_order_acquire) == 0) return;
    pause();
  }
  std::unique_lock<std::mutex> lock(doneMutex_);
  done_.wait(lock, [this] { return noRunning_.load(std::memory_order_acquire) == 0; });
}

std::size_t Workers::started(std::size_t wanted) {
  while (workers_.size() < wanted) {
    Worker& worker = workers_.emplace_back();
    const std::size_t index = workers_.size() - 1;
    try {
      worker.thread = std::thread([this, &worker, index] { serve(worker, index); });
    } catch (const std::exception&) {
      // No thread to be had (std::system_error), or no memory for one where a
      // failed allocation throws (std::bad_alloc): the caller runs its range.
      workers_.pop_back();
      break;
    }
  }
  return std::min(wanted, workers_.size());
}

void Workers::serve(Worker& worker, std::size_t index) {
  for (;;) {
    const std::function<void(std::size_t)>* range = nullptr;
    {
      std::unique_lock<std::mutex> lock(worker.mutex);
      worker.wake.wait(lock, [&] { return worker.stopping || worker.range != nullptr; });
      if (worker.stopping) return;
      range = worker.range;
      worker.range = nullptr;
    }
    (*range)(index + 1);
    if (noRunning_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Under the lock, so that a caller that found the split still running
      // is asleep before this wakes it.
      const std::lock_guard<std::mutex> lock(doneMutex_);
      done_.notify_one();
    }
  }
}

}  // namespace parallel
