#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace parallel {

// Threads kept between splits of work: each waits for its share of the next
// split, so that a fit of many small steps starts its threads once, not once
// a step. One caller at a time hands them work (parallel::forRanges does).
class Workers {
 public:
  Workers() = default;
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs range(r) for every r in [0, noRanges) and returns once all have
  // ended: range 0 on the caller, r > 0 on the r-th thread, started when
  // first needed; a range whose thread cannot be started runs on the caller
  // too. `range` must not throw.
  void run(std::size_t noRanges, const std::function<void(std::size_t)>& range);

 private:
  // A thread and what it is called to: a lock of its own, so that threads
  // called at once do not queue for one as they wake.
  struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    const std::function<void(std::size_t)>* range = nullptr;  // under mutex, until the thread takes it
    bool stopping = false;                                    // under mutex
    std::thread thread;
  };

  // Starts threads until there are `wanted`, or one cannot be started: how
  // many there are then, at most `wanted`.
  std::size_t started(std::size_t wanted);
  // The loop of the thread `worker`, which runs range index + 1 of each split that calls it.
  void serve(Worker& worker, std::size_t index);
  // Returns once every thread called has ended its range.
  void awaitCalled();

  std::deque<Worker> workers_;  // a deque: a thread keeps its Worker while more are added
  std::atomic<std::size_t> noRunning_{0};  // the threads called that have not ended their range
  std::mutex doneMutex_;
  std::condition_variable done_;  // the caller waits here for a split's end
};

}  // namespace parallel
