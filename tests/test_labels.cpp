/*
 * Checks how CSV text becomes a LabelTable, from single fields up to whole tables of answers and
 * gold. Small tables of cases go through CsvReader, csvField, sortedClasses, priorMatrix and
 * Names, and the later tests run readAnswers and readGold, which number items and sources by first
 * appearance and group the answers by item. Gold is read into a table that already holds its
 * answers, since it refers to their classes and items. Faults are expected as exceptions whose
 * text names the input and the line.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "include/labels/Classes.h"
#include "include/labels/CsvReader.h"
#include "include/labels/InputError.h"
#include "include/labels/LabelModel.h"
#include "include/labels/LabelTable.h"
#include "include/labels/Names.h"

namespace {

using Strings = std::vector<std::string>;

// The delimiter is asked for after the last record, since the reader takes it from the text; for
// an empty text it is 0.
std::vector<Strings> records(const std::string& text, char* delimiter = nullptr) {
  std::istringstream in(text);
  CsvReader reader(in, "f");
  std::vector<Strings> all;
  Strings fields;
  while (reader.next(fields)) all.push_back(fields);
  if (delimiter != nullptr) *delimiter = reader.delimiter();
  return all;
}

// A tab in the first line wins over a comma, which is then plain text. Blank lines give no record,
// but a lone comma gives two empty fields. A quote inside an unquoted field is kept, as are spaces
// around a field, and a line end within quotes becomes a single newline.
TEST(CsvReader, SplitsQuotedFieldsAndLineEnds) {
  const struct {
    const char* text;
    char delimiter;
    std::vector<Strings> expected;
  } cases[] = {
      {"a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"a\tb,c\r\n1\t\"x\ty\"", '\t', {{"a", "b,c"}, {"1", "x\ty"}}},
      {"a,b\n\"x,y\",\"say \"\"hi\"\"\"\n", ',', {{"a", "b"}, {"x,y", "say \"hi\""}}},
      {"a,b\n\"two\r\nlines\",\n", ',', {{"a", "b"}, {"two\nlines", ""}}},
      {"a,b\n\n,\n\r\n\"\",x\n", ',', {{"a", "b"}, {"", ""}, {"", "x"}}},
      {"a,b\nx\"y, z \n", ',', {{"a", "b"}, {"x\"y", " z "}}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that a value left from the case before cannot pass.
    char delimiter = 0;
    EXPECT_EQ(records(c.text, &delimiter), c.expected) << c.text;
    EXPECT_EQ(delimiter, c.delimiter) << c.text;
  }
}

// An unclosed quote is reported at the line where its field begins, 2 here, and not at the end of
// the input where it is noticed.
TEST(CsvReader, NamesTheLineOfAFault) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"a\n\"open\nstill\n", "f:2: a quoted field is never closed"},
      {"a,b\n1,2\n\"x\"y,2\n", "f:3: text after the closing quote of field 1"},
  };
  for (const auto& c : cases) {
    try {
      records(c.text);
      // Reached only when nothing was thrown; without it such a case would pass unnoticed.
      ADD_FAILURE() << c.text;
    } catch (const InputError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(CsvField, QuotesWhatWouldNotReadBack) {
  const struct {
    const char* field;
    const char* written;
  } cases[] = {
      {"plain", "plain"}, {"", ""},          {"a,b", "\"a,b\""},      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"x\ny", "\"x\ny\""}, {" pad", "\" pad\""}, {"in side", "in side"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csvField(c.field), c.written);
    // The one-column header takes up the first record, so the field under test is read back as the
    // whole of the second.
    std::istringstream in(std::string("h\n") + csvField(c.field) + "\n");
    CsvReader reader(in, "f");
    Strings fields;
    ASSERT_TRUE(reader.next(fields));
    if (*c.field == '\0') continue;  // an empty line is no record
    ASSERT_TRUE(reader.next(fields));
    EXPECT_EQ(fields, Strings{c.field});
  }
}

// Numbers of equal value fall back to text order, so 1 comes before 1.0, and 0x2 counts as 2. A
// single name that is no number puts the whole list in byte order, where 10 precedes 9 and
// capitals precede small letters.
TEST(Classes, NumericOrderOnlyWhenAllAreNumbers) {
  const struct {
    Strings names;
    Strings sorted;
  } cases[] = {
      {{"10", "9", "2.5", "-1"}, {"-1", "2.5", "9", "10"}},
      {{"10", "9", "b"}, {"10", "9", "b"}},
      {{"1.0", "1", "0x2"}, {"1", "1.0", "0x2"}},
      {{"nan", "1"}, {"1", "nan"}},
      {{"cat", "Dog", "ant"}, {"Dog", "ant", "cat"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sortedClasses(c.names), c.sorted);
}

TEST(PriorMatrix, ExpandsTheDiagonalOrTakesTheWholeMatrix) {
  EXPECT_EQ(priorMatrix({"2", "1"}, 3), "2 1 1 1 2 1 1 1 2");
  EXPECT_EQ(priorMatrix({"2.50", "1e-1"}, 2), "2.50 1e-1 1e-1 2.50");
  EXPECT_EQ(priorMatrix({"1", "2", "3", "4"}, 2), "1 2 3 4");
  EXPECT_THROW(priorMatrix({"1", "2", "3"}, 2), UsageError);
  EXPECT_THROW(priorMatrix({"1"}, 3), UsageError);
}

LabelTable table(const std::string& answers, const Strings& classes = {}) {
  std::istringstream in(answers);
  return readAnswers(in, "d", classes);
}

Strings texts(const Names& names) {
  Strings all;
  for (std::size_t i = 0; i < names.size(); ++i) all.emplace_back(names[i]);
  return all;
}

TEST(Names, NumbersEachNameOnceInOrderOfFirstAppearance) {
  Names names;
  Strings added;
  // Enough names to grow the table several times, some of them prefixes of others.
  for (int n = 0; n < 5000; ++n) added.push_back(n % 7 == 0 ? std::to_string(n) : "name" + std::to_string(n));
  added.emplace_back("");
  // The expected number is the name's position in added. The first pass adds the names and the
  // second must find the same numbers again, also after the table has grown.
  for (const std::string& name : added) EXPECT_EQ(names.add(name), static_cast<std::size_t>(&name - &added[0]));
  for (const std::string& name : added) EXPECT_EQ(names.add(name), static_cast<std::size_t>(&name - &added[0]));
  EXPECT_EQ(texts(names), added);
  EXPECT_EQ(names.find("name1"), 1u);
  // A mere prefix of stored names is not a match.
  EXPECT_EQ(names.find("name"), Names::kNone);
  EXPECT_EQ(Names().find("x"), Names::kNone);
}

TEST(LabelTable, OrdersByFirstAppearanceAndKeepsEachClass) {
  const LabelTable hard = table("worker,label,task\nw2,b,i2\nw1,a,i2\nw1,c,i1\n");
  // i2 and w2 come first in the text and get number 0, while the classes are sorted. Item i2 owns
  // answers 0 and 1, item i1 answer 2, hence the starts 0, 2, 3, and the labels b, a, c become 1,
  // 0, 2.
  EXPECT_EQ(texts(hard.items), (Strings{"i2", "i1"}));
  EXPECT_EQ(texts(hard.sources), (Strings{"w2", "w1"}));
  EXPECT_EQ(hard.classes, (Strings{"a", "b", "c"}));
  EXPECT_EQ(hard.itemStarts, (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(hard.answerSources, (std::vector<std::uint32_t>{0, 1, 1}));
  EXPECT_EQ(hard.labels, (std::vector<std::uint16_t>{1, 0, 2}));

  // Score columns in any order, named by class or p_class; narrowed as atof then float.
  const LabelTable soft = table("p_b,item,a,source\n0.1,i,3e-1,s\n", {"b", "a"});
  EXPECT_TRUE(soft.soft);
  // The class list handed in sets the order of the scores, here b before a, whatever the order of
  // the columns or of the alphabet.
  EXPECT_EQ(soft.scores[0][0], 0.1f);
  EXPECT_EQ(soft.scores[0][1], static_cast<float>(0.3));
}

TEST(LabelTable, HoldsEachItemsAnswersInSourceOrder) {
  const LabelTable hard = table("item,source,label\ni,s1,a\nj,s3,b\nj,s2,a\ni,s2,b\nj,s1,c\n");
  // Source order means by number, not by name: s1, s3, s2 are 0, 1, 2 by first appearance. The
  // answers to j arrive from sources 1, 2, 0 with labels b, a, c and are held as 0, 1, 2 with c,
  // b, a.
  EXPECT_EQ(hard.itemStarts, (std::vector<std::size_t>{0, 2, 5}));
  EXPECT_EQ(hard.answerSources, (std::vector<std::uint32_t>{0, 2, 0, 1, 2}));
  EXPECT_EQ(hard.labels, (std::vector<std::uint16_t>{0, 1, 2, 1, 0}));

  // Rows of scores move with their answers.
  const LabelTable soft = table("item,source,p_a,p_b\nj,s1,9,9\ni,s2,1,2\ni,s1,3,4\n");
  ASSERT_EQ(soft.scores.size(), 3u);
  EXPECT_EQ(soft.answerSources, (std::vector<std::uint32_t>{0, 0, 1}));
  EXPECT_EQ(soft.scores[1][0], 3.0f);
  EXPECT_EQ(soft.scores[2][1], 2.0f);
}

// 60 answers to one item, sources in descending order, then one repeated.
std::string manyAnswersToOneItem() {
  std::string text = "item,source,label\n";
  for (int s = 60; s > 0; --s) text += "i,s" + std::to_string(s) + ",a\n";
  return text + "i,s7,b\n";
}

TEST(LabelTable, NamesBothLinesOfTheFirstRepeatedAnswer) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"item,source,label\ni,s,a\nj,s,b\ni,s,b\n", "d:4: source \"s\" already answered item \"i\" on line 2"},
      // Blank lines and a field over two lines: the lines stay those of the file.
      {"item,source,label\n\ni,s,a\n\"j\",s,\"x\ny\"\n\nj,t,b\ni,t,a\nj,s,b\ni,s,b\n",
       "d:9: source \"s\" already answered item \"j\" on line 4"},
      // Many answers to one item are sorted another way than a few.
      {manyAnswersToOneItem(), "d:62: source \"s7\" already answered item \"i\" on line 55"},
  };
  for (const auto& c : cases) {
    try {
      table(c.text);
      ADD_FAILURE() << c.text;
    } catch (const InputError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(LabelTable, GoldAddsKnownClassesAndItemsWithoutAnswers) {
  LabelTable answers = table("item,source,label\ni1,w,a\ni2,w,b\n");
  std::istringstream gold("class,item\nb,i9\na,i2\n");
  readGold(gold, "g", "d", answers);
  // An item known only from gold goes after the answered ones, so these remain the first
  // noAnsweredItems, and its range of answers is empty.
  EXPECT_EQ(texts(answers.items), (Strings{"i1", "i2", "i9"}));
  EXPECT_EQ(answers.gold, (std::vector<int>{-1, 0, 1}));
  EXPECT_EQ(answers.noGold, 2u);
  EXPECT_EQ(answers.noAnsweredItems, 2u);
  EXPECT_EQ(answers.answersBegin(2), answers.answersEnd(2));
}

}  // namespace
