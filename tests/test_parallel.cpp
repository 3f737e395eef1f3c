#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "include/Parallel.h"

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

}  // namespace
