#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "include/Utils.h"

namespace {

TEST(Trim, RemovesOnlyTheEnds) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {" \t \t", ""},
      {"  a b  ", "a b"},
      {"\r\n0\t1\r\n", "0\t1"},
      {"x", "x"},
      {" \t x \t y \t ", "x \t y"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    Utils::trim(text, " \t\n\r");
    EXPECT_EQ(text, c.expected) << "input [" << c.text << "]";
  }
}

TEST(SplitToStr, FollowsTokeniserRules) {
  const struct {
    std::string text;
    std::string delims;
    std::vector<std::string> expected;
  } cases[] = {
      {"a\t\tb\t", "\t", {"a", "b"}},
      {"", "\t", {}},
      {"\t\t\t", "\t", {}},
      {"whole text", "", {"whole text"}},
      {"a b\tc", "\t", {"a b", "c"}},
      {" 1  2 3 ", " ", {"1", "2", "3"}},
      {"a,b;c", ",;", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tokens = {"stale"};
    const int count = Utils::splitToStr(c.text, tokens, c.delims);
    EXPECT_EQ(tokens, c.expected) << "input [" << c.text << "]";
    EXPECT_EQ(count, static_cast<int>(c.expected.size()));
  }
}

TEST(SplitToStr, BufferFormCutsTheBufferInPlace) {
  char buffer[] = "ab\tcd";
  std::vector<std::string> tokens;
  EXPECT_EQ(Utils::splitToStr(buffer, tokens, "\t"), 2);
  EXPECT_EQ(std::string(buffer), "ab");
  EXPECT_EQ(tokens, (std::vector<std::string>{"ab", "cd"}));
}

TEST(SplitToFloat, ConvertsLikeAtof) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    std::string text;
    std::vector<float> expected;
  } cases[] = {
      {"0.5 word 2", {0.5f, 0.0f, 2.0f}},
      {"12abc", {12.0f}},
      {"1e-3", {static_cast<float>(1e-3)}},
      {"-2.5 +4", {-2.5f, 4.0f}},
      {"0x1p-2 0X10", {0.25f, 16.0f}},
      {"inf -INFINITY", {inf, -inf}},
      {"0.1", {static_cast<float>(0.1)}},
      {"1e40", {inf}},
      {"", {}},
  };
  for (const auto& c : cases) {
    FloatVec values = {9.0f};
    const std::string before = c.text;
    EXPECT_EQ(Utils::splitToFloat(c.text, values, " "), static_cast<int>(c.expected.size()));
    EXPECT_EQ(values, c.expected) << "input [" << c.text << "]";
    EXPECT_EQ(c.text, before);
  }
  FloatVec values;
  Utils::splitToFloat("nan -nan(0x1)", values, " ");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_TRUE(std::isnan(values[0]));
  EXPECT_TRUE(std::isnan(values[1]));
}

TEST(FileExists, AnyKindOfFileCounts) {
  const std::string file = testing::TempDir() + "utils_exists_file";
  std::FILE* handle = std::fopen(file.c_str(), "w");
  ASSERT_NE(handle, nullptr);
  std::fclose(handle);
  EXPECT_TRUE(Utils::fileExists(file));
  EXPECT_TRUE(Utils::fileExists(testing::TempDir()));
  EXPECT_FALSE(Utils::fileExists(""));
  EXPECT_FALSE(Utils::fileExists(file + ".missing"));
  std::remove(file.c_str());
}

}  // namespace
