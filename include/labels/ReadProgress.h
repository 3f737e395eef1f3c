#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

// The answers read so far, counted by the readers in batches from any
// thread, for a display of progress: `show` gets the total, from one thread
// at a time, and a thread that finds it busy goes on without waiting.
class ReadProgress {
 public:
  // How many answers a reader counts before it adds them here.
  static constexpr std::size_t kBatch = std::size_t{1} << 14;

  explicit ReadProgress(std::function<void(std::size_t noAnswers)> show) : show_(std::move(show)) {}

  void add(std::size_t noAnswers);
  // Back to none, for a reading that starts over.
  void restart() { total_ = 0; }

 private:
  std::function<void(std::size_t)> show_;
  std::atomic<std::size_t> total_{0};
  std::mutex showing_;
};
