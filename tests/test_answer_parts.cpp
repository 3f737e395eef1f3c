// Reading answers in parts at once against reading them line by line: the
// same table, and the same first refusal, wherever a fault lies around the
// points where the file is split. ctest runs these with 2 and 3 threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/Parallel.h"
#include "include/file/LineParts.h"
#include "include/labels/AnswerParts.h"
#include "include/labels/InputError.h"
#include "include/labels/LabelTable.h"
#include "tests/temp_file.h"

namespace {

using Strings = std::vector<std::string>;

const std::string kHeader = "item,source,label\n";
// Every answer line is as long, so that a line can be swapped for another
// without moving the points where the file is split.
constexpr std::size_t kLineLength = 17;
constexpr std::size_t kNoLines = 100000;

// "i0000123,s004,c1": item k / 5, source k % 5, and a label.
std::string answerLine(std::size_t k) {
  char line[kLineLength + 1];
  std::snprintf(line, sizeof line, "i%07zu,s%03zu,c%zu\n", k / 5, k % 5, (k * 7) % 3);
  return line;
}

struct Outcome {
  LabelTable table;
  std::string error;
};

Outcome read(const std::string& path, const Strings& classes, bool inParts) {
  Outcome outcome;
  std::ifstream in(path, std::ios::binary);
  const int fd = inParts ? ::open(path.c_str(), O_RDONLY) : -1;
  try {
    outcome.table = readAnswers(in, "d", classes, {}, fd);
  } catch (const InputError& error) {
    outcome.error = error.what();
  }
  if (fd >= 0) ::close(fd);
  return outcome;
}

Strings texts(const Names& names) {
  Strings all;
  for (std::size_t i = 0; i < names.size(); ++i) all.emplace_back(names[i]);
  return all;
}

void expectSame(const Outcome& parts, const Outcome& lines, const std::string& what) {
  EXPECT_EQ(parts.error, lines.error) << what;
  EXPECT_EQ(texts(parts.table.items), texts(lines.table.items)) << what;
  EXPECT_EQ(texts(parts.table.sources), texts(lines.table.sources)) << what;
  EXPECT_EQ(parts.table.classes, lines.table.classes) << what;
  EXPECT_EQ(parts.table.itemStarts, lines.table.itemStarts) << what;
  EXPECT_EQ(parts.table.answerSources, lines.table.answerSources) << what;
  EXPECT_EQ(parts.table.labels, lines.table.labels) << what;
  EXPECT_TRUE(parts.table.scores == lines.table.scores) << what;
}

// The first byte of each part after the first, as the reading would split `text`.
std::vector<std::size_t> splitPoints(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<std::size_t> points;
  for (const lineParts::Range& range : lineParts::split(fd, kHeader.size())) {
    if (range.from > kHeader.size()) points.push_back(range.from);
  }
  ::close(fd);
  return points;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class AnswerParts : public testing::Test {
 protected:
  void SetUp() override {
    if (parallel::threadCount() < 2) GTEST_SKIP() << "one thread reads no parts";
    text_ = kHeader;
    for (std::size_t k = 0; k < kNoLines; ++k) text_ += answerLine(k);
  }

  const TempFile file_{"answer_parts.csv"};
  std::string text_;
};

TEST_F(AnswerParts, ReadsAPlainFileInPartsAsLineByLine) {
  // Blank lines and CR line ends move the lines from the answers' count.
  text_.replace(kHeader.size() + 90000 * kLineLength - 1, 1, "\r\n");
  text_.insert(kHeader.size() + 40 * kLineLength, "\n\r\n\n");
  write(file_.path(), text_);
  ASSERT_GE(splitPoints(file_.path()).size(), 2u);

  ReadIds ids;
  AnswerBlocks answers;
  AnswerLayout layout;
  layout.width = 3;
  layout.item = 0;
  layout.source = 1;
  layout.label = 2;
  const int fd = ::open(file_.path().c_str(), O_RDONLY);
  const bool inParts = readAnswerParts(fd, kHeader.size(), 2, layout, false, ids, answers);
  ::close(fd);
  ASSERT_TRUE(inParts);
  ASSERT_EQ(answers.size(), kNoLines);
  EXPECT_EQ(answers.line(kNoLines - 1), static_cast<long>(kNoLines + 1 + 3));

  expectSame(read(file_.path(), {}, true), read(file_.path(), {}, false), "plain");
}

TEST_F(AnswerParts, ReadsScoresInPartsAsLineByLine) {
  std::string text = "source,p_b,item,p_a\n";
  for (std::size_t k = 0; k < kNoLines; ++k) {
    text += "s" + std::to_string(k % 7) + ',' + std::to_string(k % 5) + "e-1,i" + std::to_string(k / 7) + ",0." +
            std::to_string(k % 3) + '\n';
  }
  write(file_.path(), text);
  AnswerLayout layout;
  layout.width = 4;
  layout.item = 2;
  layout.source = 0;
  layout.scoreColumns = {3, 1};
  ReadIds ids;
  AnswerBlocks answers(2);
  const int fd = ::open(file_.path().c_str(), O_RDONLY);
  const bool inParts = readAnswerParts(fd, text.find('\n') + 1, 2, layout, false, ids, answers);
  ::close(fd);
  ASSERT_TRUE(inParts);
  EXPECT_EQ(answers.scores(kNoLines - 1)[1], 0.4f);

  const Outcome parts = read(file_.path(), {}, true);
  EXPECT_EQ(parts.table.scores.size(), kNoLines);
  expectSame(parts, read(file_.path(), {}, false), "scores");
}

TEST_F(AnswerParts, GivesEveryFaultAroundASplitTheLineByLineMessage) {
  write(file_.path(), text_);
  const std::vector<std::size_t> points = splitPoints(file_.path());
  ASSERT_GE(points.size(), 2u);
  const struct {
    const char* name;
    const char* before;  // the last line of a part, or none
    const char* after;   // the first line of the next part, or none
    Strings classes;
  } cases[] = {
      {"too few fields", "i0000123,s045c1x", nullptr, {}},
      {"too few fields after", nullptr, "i0000123,s045c1x", {}},
      {"empty source", "i0000123,,c1xxxx", nullptr, {}},
      {"empty source after", nullptr, "i0000123,,c1xxxx", {}},
      {"a label not among the classes", nullptr, "i0000123,s045,c9", {"c0", "c1", "c2"}},
      {"a repeated answer over a split", "i9999999,s999,c0", "i9999999,s999,c1", {}},
      {"a quoted field over a split", "i0000123,s045,\"c", "xxxxxxxxxxxxxx2\"", {}},
      {"a quoted field never closed", "i0000123,s045,\"c", nullptr, {}},
  };
  for (const std::size_t point : points) {
    for (const auto& c : cases) {
      std::string text = text_;
      if (c.before != nullptr) text.replace(point - kLineLength, kLineLength - 1, c.before);
      if (c.after != nullptr) text.replace(point, kLineLength - 1, c.after);
      write(file_.path(), text);
      expectSame(read(file_.path(), c.classes, true), read(file_.path(), c.classes, false),
                 std::string(c.name) + " at " + std::to_string(point));
    }
  }
}

}  // namespace
