#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "include/LineReader.h"

namespace {

// All lines of `text` as the reader hands them out, with a given length limit.
std::vector<std::string> linesOf(const std::string& text, std::size_t maxLength, bool& tooLong) {
  std::istringstream in(text);
  LineReader reader(in, maxLength);
  std::vector<std::string> lines;
  char* begin;
  char* end;
  while (reader.next(begin, end)) lines.emplace_back(begin, end);
  tooLong = reader.tooLong();
  return lines;
}

TEST(LineReader, SplitsAsGetlineDoesUpToTheLengthLimit) {
  const struct {
    std::string text;
    std::size_t maxLength;
    std::vector<std::string> expected;
    bool tooLong;
  } cases[] = {
      {"", 8, {}, false},
      {"a\nbb\n", 8, {"a", "bb"}, false},
      {"a\nbb", 8, {"a", "bb"}, false},
      {"\n\n", 8, {"", ""}, false},
      {"12345678\n", 8, {"12345678"}, false},
      {"1\n123456789\n1\n", 8, {"1"}, true},
      {"1\n123456789", 8, {"1"}, true},
      // Longer than the reader's block: the line is still found whole.
      {std::string(3 << 20, 'x') + "\ny", 4 << 20, {std::string(3 << 20, 'x'), "y"}, false},
      {std::string(3 << 20, 'x'), 2 << 20, {}, true},
  };
  for (const auto& c : cases) {
    bool tooLong = false;
    EXPECT_EQ(linesOf(c.text, c.maxLength, tooLong), c.expected) << c.text.substr(0, 20);
    EXPECT_EQ(tooLong, c.tooLong) << c.text.substr(0, 20);
  }
}

}  // namespace
