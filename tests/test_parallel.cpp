#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "include/Parallel.h"
#include "include/Stop.h"

namespace {

TEST(ForRanges, CoversEveryIndexOnceInContiguousRanges) {
  const struct {
    std::size_t size;
    std::size_t minPerThread;
  } cases[] = {{0, 1},    {1, 1},       {2, 1},       {7, 1}, {1000, 1},
               {1001, 300}, {1000, 1000}, {999, 1000}, {5, 0}};
  for (const auto& c : cases) {
    std::mutex guard;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<int> visits(c.size, 0);
    parallel::forRanges(c.size, c.minPerThread, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) ++visits[i];  // each index belongs to one task
      std::lock_guard<std::mutex> lock(guard);
      ranges.emplace_back(begin, end);
    });
    EXPECT_TRUE(std::all_of(visits.begin(), visits.end(), [](int n) { return n == 1; })) << c.size;
    std::sort(ranges.begin(), ranges.end());
    std::size_t next = 0;
    for (const auto& [begin, end] : ranges) {
      EXPECT_EQ(begin, next) << c.size;
      EXPECT_LT(begin, end) << c.size;
      if (ranges.size() > 1) {
        EXPECT_GE(end - begin, c.minPerThread) << c.size;
      }
      next = end;
    }
    EXPECT_EQ(next, c.size);
    EXPECT_LE(ranges.size(), std::max<std::size_t>(1, parallel::threadCount()));
  }
}

// Tasks of very uneven length: every index still runs exactly once.
TEST(ForEach, RunsEveryIndexOnce) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{37}}) {
    std::vector<int> visits(size, 0);
    parallel::forEach(size, [&](std::size_t i) {
      volatile std::size_t spin = 0;
      for (std::size_t k = 0; k < (i % 5) * 20000; ++k) spin = spin + k;
      ++visits[i];
    });
    EXPECT_TRUE(std::all_of(visits.begin(), visits.end(), [](int n) { return n == 1; })) << size;
  }
}

// A task's exception reaches the caller, that of the first range that threw,
// and only once every range has ended: none is left running on the data. A
// pool's threads go on to the next split.
TEST(ForRanges, HandsATasksExceptionToTheCaller) {
  for (const bool pooled : {false, true}) {
    std::optional<parallel::ThreadPool> pool;
    if (pooled) pool.emplace();
    for (const unsigned threads : {1u, 2u, 3u, 3u}) {
      const parallel::ThreadCount count(threads);
      std::vector<int> done(12, 0);
      try {
        parallel::forRanges(done.size(), 1, [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) done[i] = 1;
          if (begin > 0 || threads == 1) throw std::runtime_error("range from " + std::to_string(begin));
        });
        ADD_FAILURE() << "no exception with " << threads << " threads";
      } catch (const std::runtime_error& error) {
        // Ranges of 12 / threads indices: the second is the first that throws.
        EXPECT_EQ(error.what(), "range from " + std::to_string(threads == 1 ? 0 : 12 / threads)) << threads;
      }
      EXPECT_TRUE(std::all_of(done.begin(), done.end(), [](int d) { return d == 1; })) << threads << pooled;
    }
  }
}

TEST(ThreadCount, SetsTheCountOfItsThreadWhileItLives) {
  const unsigned outer = parallel::threadCount();
  {
    const parallel::ThreadCount three(3);
    EXPECT_EQ(parallel::threadCount(), 3u);
    {
      const parallel::ThreadCount unchanged(0);
      EXPECT_EQ(parallel::threadCount(), 3u);
    }
    // The work a task splits in turn keeps the count of its caller.
    std::mutex guard;
    std::vector<unsigned> seen;
    parallel::forRanges(3, 1, [&](std::size_t, std::size_t) {
      std::lock_guard<std::mutex> lock(guard);
      seen.push_back(parallel::threadCount());
    });
    EXPECT_EQ(seen, std::vector<unsigned>(3, 3u));
  }
  EXPECT_EQ(parallel::threadCount(), outer);
}

// A front end that must outlive a refusal takes it as an exception; without
// a handler the program ends, as the death tests of each refusal show.
TEST(StopHandler, TurnsAStopIntoWhatTheHandlerDoes) {
  const StopHandler previous = setStopHandler([](StopCause cause, const std::string& message) {
    throw std::invalid_argument((cause == StopCause::kTooLarge ? "too large: " : "") + message);
  });
  EXPECT_EQ(previous, nullptr);
  try {
    stopWithError("ERROR: refused");
    ADD_FAILURE() << "the stop went on";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "ERROR: refused");
  }
  try {
    stopOnPrecondition("x > 0", "digamma", "include/distributions", 14);
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Precondition failed: \"x > 0\" in digamma (include/distributions:14)");
  }
  try {
    stopTooLarge("ERROR: the model needs more");
    ADD_FAILURE() << "the stop went on";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "too large: ERROR: the model needs more");
  }
  setStopHandler(nullptr);
  EXPECT_EXIT(stopWithError("ERROR: the end"), testing::ExitedWithCode(kStopStatus), "ERROR: the end");
}

}  // namespace
