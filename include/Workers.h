#pragma once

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
  struct Worker {
    std::condition_variable wake;
    std::thread thread;
  };

  // Starts threads until there are `wanted`, or one cannot be started: how
  // many there are then, at most `wanted`.
  std::size_t started(std::size_t wanted);
  // The loop of the thread `worker`, which runs range index + 1 of each split that calls it.
  void serve(Worker& worker, std::size_t index);

  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<Worker> workers_;  // a deque: a thread keeps its Worker while more are added
  // The split in hand, under mutex_: its ranges, the threads it calls, those
  // still running, and its number, which tells a thread that it is new.
  const std::function<void(std::size_t)>* range_ = nullptr;
  std::size_t noCalled_ = 0;
  std::size_t noRunning_ = 0;
  std::uint64_t split_ = 0;
  bool stopping_ = false;
};

}  // namespace parallel
