// The threads that splits of work start: while a pool lives, each once,
// whatever the number of splits. Every thread this program starts is counted
// where it starts, in pthread_create, which can also be made to refuse.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "include/Parallel.h"
#include "include/labels/ExactModel.h"
#include "include/labels/LabelTable.h"
#include "tests/crowd_fixture.h"

namespace {

std::atomic<int> noStarted{0};
std::atomic<bool> refuseStarts{false};

}  // namespace

// Counts the start, then starts the thread as the library beneath would (or
// the sanitizer's runtime, whose own pthread_create comes next).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (refuseStarts) return EAGAIN;
  ++noStarted;
  return next(thread, attributes, start, argument);
}

namespace {

TEST(ThreadPool, CountOfStartedThreadsSeesEachStart) {
  const int before = noStarted;
  std::thread([] {}).join();
  std::thread([] {}).join();
  EXPECT_EQ(noStarted - before, 2);
}

// 200 iterations of an exact fit over 3 threads start the pool's 2 threads
// beside the caller, once: not 2 an iteration.
TEST(ThreadPool, FitStartsItsThreadsOnce) {
  std::mt19937 random(3);
  std::istringstream answers(crowd::answersText(crowd::kSplitShape, false, random));
  const LabelTable table = readAnswers(answers, "answers", {});
  constexpr int kIterations = 200;
  const parallel::ThreadCount threads(3);
  const int before = noStarted;
  {
    const parallel::ThreadPool pool;
    ExactModel model(table, "1", "2 1 1 1 2 1 1 1 2", ExactChoices());
    model.start();
    model.run(kIterations, 0, kIterations);
  }
  EXPECT_EQ(noStarted - before, 2);
}

// A split that a task makes in turn runs on the task's thread, pool or
// none, and every index of both runs once.
TEST(ThreadPool, SplitWithinATaskRunsOnItsThread) {
  const parallel::ThreadCount threads(3);
  for (const bool pooled : {true, false}) {
    std::optional<parallel::ThreadPool> pool;
    if (pooled) pool.emplace();
    std::vector<int> visits(3 * 40, 0);
    std::atomic<int> noElsewhere{0};
    parallel::forRanges(3, 1, [&](std::size_t begin, std::size_t end) {
      const std::thread::id outer = std::this_thread::get_id();
      for (std::size_t r = begin; r < end; ++r) {
        parallel::forRanges(40, 1, [&](std::size_t first, std::size_t last) {
          if (std::this_thread::get_id() != outer) ++noElsewhere;
          for (std::size_t i = first; i < last; ++i) ++visits[r * 40 + i];
        });
      }
    });
    EXPECT_TRUE(std::all_of(visits.begin(), visits.end(), [](int n) { return n == 1; })) << pooled;
    EXPECT_EQ(noElsewhere, 0) << pooled;
  }
}

// Where no thread can be started, the caller runs every range itself; a
// pool tries again at the next split.
TEST(ThreadPool, RangesWithoutAThreadRunOnTheCaller) {
  const parallel::ThreadCount threads(3);
  const parallel::ThreadPool pool;
  for (const bool refused : {true, false}) {
    refuseStarts = refused;
    std::mutex guard;
    std::vector<std::thread::id> ranTo;
    parallel::forRanges(6, 1, [&](std::size_t, std::size_t) {
      const std::lock_guard<std::mutex> lock(guard);
      ranTo.push_back(std::this_thread::get_id());
    });
    refuseStarts = false;
    ASSERT_EQ(ranTo.size(), 3u) << refused;
    const auto onCaller = std::count(ranTo.begin(), ranTo.end(), std::this_thread::get_id());
    EXPECT_EQ(onCaller, refused ? 3 : 1);
  }
}

}  // namespace
