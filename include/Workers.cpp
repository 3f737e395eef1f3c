#include "Workers.h"

#include <algorithm>
#include <exception>

namespace parallel {

Workers::~Workers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  for (Worker& worker : workers_) worker.wake.notify_one();
  for (Worker& worker : workers_) worker.thread.join();
}

void Workers::run(std::size_t noRanges, const std::function<void(std::size_t)>& range) {
  const std::size_t noCalled = noRanges > 1 ? started(noRanges - 1) : 0;
  if (noCalled > 0) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      range_ = &range;
      noCalled_ = noCalled;
      noRunning_ = noCalled;
      ++split_;
    }
    for (std::size_t w = 0; w < noCalled; ++w) workers_[w].wake.notify_one();
  }
  for (std::size_t r = noCalled + 1; r < noRanges; ++r) range(r);
  range(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return noRunning_ == 0; });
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
  std::uint64_t ran = 0;  // the last split this thread ran
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    worker.wake.wait(lock, [&] { return stopping_ || (split_ != ran && index < noCalled_); });
    if (stopping_) return;
    ran = split_;
    const std::function<void(std::size_t)>& range = *range_;
    lock.unlock();
    range(index + 1);
    lock.lock();
    if (--noRunning_ == 0) done_.notify_one();
  }
}

}  // namespace parallel
