#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "include/FloatBlock.h"

namespace {

// Values that tell their position: a lost or shifted value shows.
float valueAt(std::size_t i) { return static_cast<float>(i) * 0.5f + 1.0f; }

void expectValues(const FloatBlock& block, std::size_t size) {
  ASSERT_EQ(block.size(), size);
  for (std::size_t i = 0; i < size; ++i) {
    if (block.data()[i] != valueAt(i)) {
      ADD_FAILURE() << "value " << i << " is " << block.data()[i];
      return;
    }
  }
}

// Growth from a small heap block past the size where blocks become mapped
// pages, and on through remapping, keeps every value in place.
TEST(FloatBlock, KeepsItsValuesWhileGrowingThroughEveryKindOfStorage) {
  for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{300001}}) {
    FloatBlock block;
    std::size_t size = 0;
    while (size < (std::size_t{24} << 20) / sizeof(float)) {
      float* added = block.extend(step);
      for (std::size_t i = 0; i < step; ++i) added[i] = valueAt(size + i);
      size += step;
    }
    expectValues(block, size);

    const FloatBlock copy = block;  // NOLINT: the copy is what is tested
    expectValues(copy, size);
    EXPECT_TRUE(copy == block);
    FloatBlock moved = std::move(block);
    expectValues(moved, size);
    EXPECT_EQ(block.size(), 0u);
    moved = copy;
    expectValues(moved, size);
  }
}

TEST(FloatBlock, TakesInTheSpareRoomOnlyWhenExtended) {
  FloatBlock block;
  block.assign(3, 2.0f);
  float* spare = block.spare(2);
  spare[0] = 5.0f;
  spare[1] = 6.0f;
  EXPECT_EQ(block.size(), 3u);
  EXPECT_EQ(block.extend(2), spare);
  EXPECT_EQ(block.size(), 5u);
  const std::vector<float> values(block.data(), block.data() + block.size());
  EXPECT_EQ(values, (std::vector<float>{2, 2, 2, 5, 6}));

  FloatBlock other;
  other.assign(5, 2.0f);
  EXPECT_FALSE(other == block);
  other.data()[3] = 5.0f;
  other.data()[4] = 6.0f;
  EXPECT_TRUE(other == block);
  block.assign(0, 1.0f);
  EXPECT_EQ(block.size(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// The room past the size is out of bounds for the address sanitizer, in a
// mapped block as much as in a heap block.
TEST(FloatBlockDeathTest, ReadingPastTheSizeIsCaught) {
  for (const std::size_t size : {std::size_t{10}, std::size_t{2} << 20}) {
    FloatBlock block;
    block.reserve(size + 64);
    block.assign(size, 1.0f);
    const volatile float* past = block.data() + size;
    EXPECT_DEATH((void)past[0], "use-after-poison");
  }
}
#endif

}  // namespace
