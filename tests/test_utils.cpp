/*
 * Checks the text helpers of Utils: trimming, splitting, reading numbers and writing them. Where a
 * table of fixed cases is not enough, a helper runs on random input and is held against a
 * reference: the C library's own conversion, a stream, or a slower pair of helpers. The generators
 * have fixed seeds, so a failing input comes up again on the next run. Doubles are mostly compared
 * by their bits through sameDouble, and the whole-line readers are run side by side by
 * BothReadings. The last test changes the process's numeric locale, so it takes its reference
 * readings first and compares only once the locale is restored.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/Utils.h"
#include "tests/temp_file.h"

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
    // trim works in place and the table is const, so each case is trimmed on a copy.
    std::string text = c.text;
    Utils::trim(text, " \t\n\r");
    EXPECT_EQ(text, c.expected) << "input [" << c.text << "]";
  }
}

// Pins down the splitting rules: a run of delimiters counts as one, those at the ends give no
// empty token, each character of the delimiter text splits on its own, and an empty delimiter text
// leaves the whole text as one token.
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
    // The leftover entry shows that a call replaces the vector's contents. For an empty text the
    // result must be an empty vector, not {"stale"}.
    std::vector<std::string> tokens = {"stale"};
    const int count = Utils::splitToStr(c.text, tokens, c.delims);
    EXPECT_EQ(tokens, c.expected) << "input [" << c.text << "]";
    EXPECT_EQ(count, static_cast<int>(c.expected.size()));
  }
}

TEST(SplitToStr, BufferFormCutsTheBufferInPlace) {
  // A writable array, since this form puts a terminator over the delimiter: "ab\tcd" then reads as
  // "ab", while the tokens hold both halves.
  char buffer[] = "ab\tcd";
  std::vector<std::string> tokens;
  EXPECT_EQ(Utils::splitToStr(buffer, tokens, "\t"), 2);
  EXPECT_EQ(std::string(buffer), "ab");
  EXPECT_EQ(tokens, (std::vector<std::string>{"ab", "cd"}));
}

// Fits on several threads split their priors at once: no split may take up
// where another thread's left off.
TEST(SplitToStr, SplitsOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  // One int for each thread, so the counts need no lock. A vector<bool> would pack neighbours into
  // shared bytes and make these writes race.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      // The first token is t + 1 characters long, so the threads cut their texts at different
      // places. A position carried over from another thread would give wrong tokens rather than
      // pass by luck.
      const std::string text = std::string(static_cast<std::size_t>(t + 1), 'x') + " y  z";
      const std::vector<std::string> expected = {std::string(static_cast<std::size_t>(t + 1), 'x'), "y", "z"};
      std::vector<std::string> tokens;
      for (int r = 0; r < kRounds; ++r) {
        Utils::splitToStr(text, tokens, " ");
        if (tokens != expected) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  // The counts may be read only after the joins, and the threads hold a reference to the vector
  // until then.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// A token converts by its longest numeric start, as with atof: "12abc" gives 12, "word" gives 0
// and still takes a place in the list, and "1e40" is beyond float's range and becomes infinity.
// The expected values for 1e-3 and 0.1 are doubles narrowed to float, the same two steps as atof
// and a cast.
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
    // Kept to show that the split leaves the caller's text as it was, unlike the buffer form of
    // splitToStr.
    const std::string before = c.text;
    EXPECT_EQ(Utils::splitToFloat(c.text, values, " "), static_cast<int>(c.expected.size()));
    EXPECT_EQ(values, c.expected) << "input [" << c.text << "]";
    EXPECT_EQ(c.text, before);
  }
  // NaN differs from itself, so these two tokens can't go into the table, where whole vectors are
  // compared with ==.
  FloatVec values;
  Utils::splitToFloat("nan -nan(0x1)", values, " ");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_TRUE(std::isnan(values[0]));
  EXPECT_TRUE(std::isnan(values[1]));
}

TEST(FileExists, AnyKindOfFileCounts) {
  const TempFile temporary("utils_exists_file");
  const std::string& file = temporary.path();
  // Opening for writing and closing at once leaves an empty file: existence must not depend on
  // content.
  std::FILE* handle = std::fopen(file.c_str(), "w");
  ASSERT_NE(handle, nullptr);
  std::fclose(handle);
  EXPECT_TRUE(Utils::fileExists(file));
  EXPECT_TRUE(Utils::fileExists(testing::TempDir()));
  EXPECT_FALSE(Utils::fileExists(""));
  EXPECT_FALSE(Utils::fileExists(file + ".missing"));
}

}  // namespace

namespace {

// Random tokens: plain decimals of every shape the generator writes, and the
// forms where the fast conversion must hand over to the C library.
std::string randomToken(std::mt19937_64& random) {
  static const char* const kPieces[] = {
      "0", "1", "9", "12", "007", ".", "-", "+", "e", "E", "e-", "e+", "x", "0x", "p",
      "inf", "INF", "nan", "Infinity", " ", "\r", "a", "1e400", "1e-400", "4.9e-324",
      "99999999999999999999", "2147483648", "-2147483649", "1.7976931348623157e308",
      "0.1234", "5e-320", "nan(12)", "\v",
  };
  std::uniform_int_distribution<int> count(1, 6);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string token;
  // Joins one to six pieces with nothing between them, so most tokens are malformed or odd: "0x",
  // "1", "p", "-", "9" make a hexadecimal number, and "12" with "1e400" makes one that overflows.
  for (int n = count(random); n > 0; --n) token += kPieces[pick(random)];
  return token;
}

// Decimals near the limits of exact reading: up to 20 digits, exponents to +-30.
std::string randomDecimal(std::mt19937_64& random) {
  std::uniform_int_distribution<int> digit(0, 9), length(1, 20), exponent(-30, 30), coin(0, 3);
  std::string token = coin(random) == 0 ? "-" : "";
  const int digits = length(random);
  // The point goes before digit number `point`. With 3 digits, 0 gives ".ddd" and 2 gives "dd.d",
  // while 3 is never reached in the loop and leaves the token without a point.
  const int point = std::uniform_int_distribution<int>(0, digits)(random);
  for (int d = 0; d < digits; ++d) {
    if (d == point) token += '.';
    token += static_cast<char>('0' + digit(random));
  }
  // Three tokens in four get an exponent. It is written without a plus sign when positive.
  if (coin(random) != 0) token += (coin(random) == 0 ? "E" : "e") + std::to_string(exponent(random));
  return token;
}

// Compares bits, which is stricter than == for zeros, as 0.0 and -0.0 differ here, and looser for
// NaN, as two NaNs with the same bits are equal.
bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(FastConversion, AgreesWithAtofAndAtoi) {
  std::mt19937_64 random(12345);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> exponent(-330, 310);
  char text[64];
  for (int n = 0; n < 200000; ++n) {
    std::string token;
    switch (n % 5) {
      case 0:
        token = randomToken(random);
        break;
      case 1:
        // The precision runs from 1 to 17 significant digits. 17 are enough to tell any two
        // doubles apart, so the longest of these texts need correct rounding.
        std::snprintf(text, sizeof text, "%.*g", 1 + n % 17, unit(random));
        token = text;
        break;
      case 2:
        // The power of ten runs past both ends of double: below about 1e-323 it becomes 0 and from
        // 1e309 on infinity, so subnormals, signed zeros and "inf" turn up among the texts.
        std::snprintf(text, sizeof text, "%.*e", n % 25, (unit(random) - 0.5) * std::pow(10.0, exponent(random)));
        token = text;
        break;
      case 3:
        // The shift keeps the sign and drops low bits, which spreads the integers over all widths:
        // a shift of 0 leaves up to 19 digits, one of 63 leaves only 0 or -1.
        token = std::to_string(static_cast<long long>(random()) >> (n % 64));
        break;
      default:
        token = randomDecimal(random);
    }
    ASSERT_TRUE(sameDouble(Utils::toDouble(token.c_str()), std::atof(token.c_str()))) << token;
    ASSERT_EQ(Utils::toInt(token.c_str()), std::atoi(token.c_str())) << token;
  }
}

TEST(SplitFields, MatchesTrimThenSplitToStr) {
  std::mt19937_64 random(777);
  // A list of characters and not a string literal, so sizeof counts just these ten, the null
  // character among them. The tab stands twice to make separators, and runs of them, more common.
  const char alphabet[] = {'\t', '\t', ' ', '\r', '\n', '0', '1', 'a', '.', '\0'};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  std::uniform_int_distribution<int> length(0, 16);
  for (int n = 0; n < 50000; ++n) {
    std::string line;
    for (int i = length(random); i > 0; --i) line += alphabet[pick(random)];
    std::string trimmed = line;
    Utils::trim(trimmed, " \t\n\r");
    std::vector<std::string> expected;
    Utils::splitToStr(trimmed, expected, "\t");

    // splitFields writes into the text it is given and returns pointers into it, so it gets a copy
    // of its own, which must live until the fields have been compared.
    std::string buffer = line;
    std::vector<char*> fields;
    const int count = Utils::splitFields(&buffer[0], &buffer[0] + buffer.size(), fields);
    ASSERT_EQ(count, static_cast<int>(expected.size())) << n;
    for (std::size_t f = 0; f < fields.size(); ++f) ASSERT_EQ(std::string(fields[f]), expected[f]) << n;
  }
}

}  // namespace

namespace {

TEST(AppendNumber, WritesWhatTheStreamWrites) {
  std::mt19937_64 random(99);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::vector<double> values = {0.0, -0.0, 1.0, 0.5, 2.0, 1e-5, 123456789.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::denorm_min()};
  for (int n = 0; n < 100000; ++n) {
    const std::uint64_t raw = bits(random);
    double value;
    // Random bits taken as a double reach every exponent, and so also subnormals, infinities and
    // NaNs, which a uniform distribution would hardly ever give.
    std::memcpy(&value, &raw, sizeof value);
    values.push_back(value);
    // The upper 53 bits scaled by 2^-53 give a double in [0, 1) without rounding: a raw value of
    // 2^63 becomes 2^52 and then 0.5. Going through float leaves a value that has float precision
    // but is written as a double.
    values.push_back(static_cast<double>(static_cast<float>(std::ldexp(static_cast<double>(raw >> 11), -53))));
  }
  for (const double value : values) {
    // 4 digits force rounding. 32 are more than a double needs to be read back, so the further
    // digits of its exact decimal value must be right too.
    for (const int digits : {4, 32}) {
      std::ostringstream stream;
      stream.precision(digits);
      stream << value;
      std::string text;
      Utils::appendNumber(text, value, digits);
      ASSERT_EQ(text, stream.str()) << digits;
    }
  }
  std::string text = "x";
  // The largest 64-bit unsigned value, which would come out wrong if it passed through a signed
  // type or a double. The "x" shows that the number is added to the text, not put in its place.
  Utils::appendNumber(text, std::size_t{18446744073709551615u});
  EXPECT_EQ(text, "x18446744073709551615");
}

}  // namespace

namespace {

// A line read both ways, each on a copy of its own (both cut the text): in
// one pass by readPlainNumbers, and split into fields by splitFields.
struct BothReadings {
  // The added newline lies just past the end that both readers are given, so there is a byte after
  // the line, as in a text of several lines. The copies are made before the body takes pointers
  // into them.
  explicit BothReadings(const std::string& line) : plainCopy(line + '\n'), splitCopy(line + '\n') {
    // The 8 is the size of both arrays. A negative count means that the line is not plain and is
    // left to splitFields; the tests then look at neither array.
    count = Utils::readPlainNumbers(&plainCopy[0], &plainCopy[0] + line.size(), values, integral, 8);
    Utils::splitFields(&splitCopy[0], &splitCopy[0] + line.size(), fields);
  }

  std::string plainCopy;
  std::string splitCopy;
  int count = 0;
  double values[8];
  bool integral[8];
  // These pointers refer to this object's own string, so a copied BothReadings would still point
  // into the original.
  std::vector<char*> fields;  // into splitCopy
};

TEST(ReadPlainNumbers, AgreesWithSplitAndConvert) {
  std::mt19937_64 random(4242);
  std::uniform_int_distribution<int> fieldsPerLine(0, 9), kind(0, 9), separator(0, 9);
  int plainLines = 0;
  for (int n = 0; n < 50000; ++n) {
    std::string line = kind(random) == 0 ? " " : "";
    for (int f = fieldsPerLine(random); f > 0; --f) {
      const int k = kind(random);
      // Half of the fields are integers below 1000, four in ten are decimals and one in ten is a
      // random token, which may make the whole line not plain.
      line += k < 5 ? std::to_string(random() % 1000) : k < 9 ? randomDecimal(random) : randomToken(random);
      // A double tab makes an empty field, which both readings have to skip alike. A '\r' may end
      // up between two numbers, where it does not separate fields as a tab does.
      line += separator(random) == 0 ? "\t\t" : separator(random) == 1 ? "\r" : "\t";
    }
    // Puts a null character inside the line with more fields after it. The std::string(1, '\0') is
    // needed because a literal starting with '\0' would be taken as empty.
    if (kind(random) == 0) line += std::string(1, '\0') + "7\t8";

    const BothReadings both(line);
    const int count = both.count;
    const double* const values = both.values;
    const bool* const integral = both.integral;
    const std::vector<char*>& fields = both.fields;
    if (count < 0) continue;
    ++plainLines;
    ASSERT_EQ(count, static_cast<int>(fields.size())) << n;
    for (int f = 0; f < count; ++f) {
      ASSERT_TRUE(sameDouble(values[f], std::atof(fields[f]))) << n << " " << fields[f];
      // Only one direction is checked here: a field marked integral must give atoi's value. The
      // tests below also check which fields get the mark.
      if (integral[f]) {
        ASSERT_EQ(static_cast<int>(values[f]), std::atoi(fields[f])) << n;
      }
    }
  }
  // Most lines here are plain: the one-pass reading was exercised.
  EXPECT_GT(plainLines, 10000);
}

// A short field as scores are often written, up to seven characters of
// digits with at most one point, and a sign now and then.
std::string shortDecimal(std::mt19937_64& random) {
  std::uniform_int_distribution<int> digit(0, 9), length(1, 7), coin(0, 3);
  const int noChars = length(random);
  // A point in about half of them, never alone.
  const int point = noChars == 1 ? -1 : std::uniform_int_distribution<int>(-noChars, noChars - 1)(random);
  std::string token = coin(random) == 0 ? "-" : "";
  // A negative point never equals c, so the token is all digits. Otherwise the point takes the
  // place of a digit: 4 characters with point 1 give "d.dd".
  for (int c = 0; c < noChars; ++c) token += c == point ? '.' : static_cast<char>('0' + digit(random));
  return token;
}

// Each field in the part of a line read eight bytes at a time (eight bytes or
// more of the line ahead of it), and at the line's end, where it is read
// byte by byte: the same values, and the same lines left to the general path.
TEST(ReadPlainNumbers, ReadsShortFieldsAsAtofDoes) {
  const struct {
    const char* field;
    bool plain;
  } cases[] = {{"0.5", true},      {".5", true},        {"5.", true},       {".", false},
               {"-.5", true},      {"-0", true},        {"-0.0", true},     {"1234567", true},
               {"12345678", true}, {"123456789", true}, {"1.234567", true}, {"1234.567", true},
               {"0000000", true},  {"00000001", true},  {"1.2.3", false},   {"1e5", true},
               {"-", false},       {"+5", false},       {"0.0001645", true}, {"1\v", false}};
  for (const auto& c : cases) {
    // Nine bytes follow the field in the first line, so even a field of one character has eight or
    // more bytes from its start. In the second line nothing follows it.
    for (const std::string& line : {std::string(c.field) + "\t1\t22\t333", "1\t" + std::string(c.field)}) {
      const BothReadings both(line);
      ASSERT_EQ(both.count >= 0, c.plain) << line;
      if (!c.plain) continue;
      ASSERT_EQ(both.count, static_cast<int>(both.fields.size())) << line;
      for (int f = 0; f < both.count; ++f) {
        EXPECT_TRUE(sameDouble(both.values[f], std::atof(both.fields[f]))) << line;
        // Adds 1 to step over a minus sign, so that the digits can be counted from there.
        const char* const digits = both.fields[f] + (both.fields[f][0] == '-');
        const std::size_t noDigits = std::strspn(digits, "0123456789");
        // The mark belongs to fields of one to nine digits after an optional minus, as 999999999
        // still fits an int. It goes by the form and not the value: "00000001" has it, "1e5" and
        // "5." do not.
        EXPECT_EQ(both.integral[f], noDigits > 0 && noDigits <= 9 && digits[noDigits] == '\0') << line;
      }
    }
  }
}

// A number as printf writes it in one of its forms, over the whole range of
// normal doubles: many more digits and larger exponents than the exact reading
// covers, so the correctly rounding conversion behind it is exercised.
std::string printedNumber(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> exponent(-300, 300), precision(0, 25), form(0, 4);
  // A quarter of the values are negative. The integer division narrows the range of exponents at
  // random, from +-300 down to +-60, and the value stays finite, so no "inf" or "nan" is printed.
  const double value = (unit(random) - 0.25) * std::pow(10.0, exponent(random) / (form(random) + 1));
  // The longest text comes from "%.*f": some 300 digits before the point, up to 25 after it, a
  // sign and the point, well within 512.
  char text[512];
  const char* const formats[] = {"%.*g", "%.*e", "%.*E", "%.*f", "%0.*f"};
  std::snprintf(text, sizeof text, formats[form(random)], precision(random), value);
  return text;
}

TEST(ReadPlainNumbers, ReadsPrintedNumbersAsAtofDoes) {
  std::mt19937_64 random(9090);
  std::uniform_int_distribution<int> fieldsPerLine(1, 8), kind(0, 19);
  int junkFree = 0;
  for (int n = 0; n < 40000; ++n) {
    std::string line;
    bool junk = false;
    for (int f = fieldsPerLine(random); f > 0; --f) {
      const int k = kind(random);
      if (k == 0) {
        line += randomToken(random);
        junk = true;
      } else {
        // The remainder is below 2000000000 and so fits an int before the subtraction, which gives
        // -1000000000 to 999999999. The lower end has ten digits and is the one value here too
        // long to be marked integral.
        line += k < 4    ? std::to_string(static_cast<int>(random() % 2000000000) - 1000000000)
                : k < 6  ? "000" + std::to_string(random() % 100000)
                : k < 9  ? randomDecimal(random)
                : k < 14 ? shortDecimal(random)
                         : printedNumber(random);
      }
      line += '\t';
    }
    const BothReadings both(line);
    const int count = both.count;
    const double* const values = both.values;
    const bool* const integral = both.integral;
    const std::vector<char*>& fields = both.fields;
    // Lines of numbers alone in these forms are all read in one pass.
    if (!junk) {
      // Without a random token the line has to be read in one pass, so a negative count fails
      // here. With one, either outcome is accepted.
      ++junkFree;
      ASSERT_EQ(count, static_cast<int>(fields.size())) << line;
    }
    if (count < 0) continue;
    ASSERT_EQ(count, static_cast<int>(fields.size())) << line;
    for (int f = 0; f < count; ++f) {
      ASSERT_TRUE(sameDouble(values[f], std::atof(fields[f]))) << fields[f];
      const char* const digits = fields[f] + (fields[f][0] == '-');
      const std::size_t noDigits = std::strspn(digits, "0123456789");
      ASSERT_EQ(integral[f], noDigits > 0 && noDigits <= 9 && digits[noDigits] == '\0') << fields[f];
      if (integral[f]) {
        ASSERT_EQ(static_cast<int>(values[f]), std::atoi(fields[f])) << fields[f];
      }
    }
  }
  // With one field in twenty a random token and one to eight fields in a line, about 80% of the
  // 40000 lines are free of junk, far above this bound.
  EXPECT_GT(junkFree, 20000);
}

}  // namespace

namespace {

TEST(NumberTests, TellWhatTheConversionsFind) {
  const struct {
    const char* text;
    bool startsWithNumber;
    bool isNumber;
    // Concerns only the integer that atoi would read at the start. A text without one counts as 0
    // and fits, hence true for "cat" and "". 4294967297 is 2^32 + 1 and would pass as 1 if it were
    // cut to 32 bits before the check.
    bool fitsInt;
  } cases[] = {
      {"12", true, true, true},          {" 12", true, true, true},
      {"1.5e3", true, true, true},       {"inf", true, true, true},
      {"nan", true, true, true},         {"5,2", true, false, true},
      {"9;1", true, false, true},        {"cat", false, false, true},
      {"", false, false, true},          {"-", false, false, true},
      {"2147483647", true, true, true},  {"2147483648", true, true, false},
      {"-2147483648", true, true, true}, {"-2147483649", true, true, false},
      {"4294967297", true, true, false}, {"99999999999999999999", true, true, false},
      {"1e10", true, true, true},  // atoi reads the 1 only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utils::startsWithNumber(c.text), c.startsWithNumber) << c.text;
    EXPECT_EQ(Utils::isNumber(c.text), c.isNumber) << c.text;
    EXPECT_EQ(Utils::fitsInt(c.text), c.fitsInt) << c.text;
  }
}

}  // namespace

namespace {

// A decimal comma in the process's LC_NUMERIC, the category that strtod and
// printf follow, as a caller of the Python module may set it: built by
// localedef into a folder of its own, and put back as it was at the end.
class CommaNumbers {
 public:
  // The name that setlocale returns is copied at once, as a later setlocale call may overwrite it.
  CommaNumbers() : folder_(tempPath("comma_locale")), outer_(std::setlocale(LC_NUMERIC, nullptr)) {
    std::filesystem::create_directories(folder_);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before localedef reads it.
    std::ofstream(folder_ + "/source") << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
                                          "grouping 3;3\nEND LC_NUMERIC\n";
    // -c: the other categories are left out on purpose.
    const std::string command = "localedef -c -i '" + folder_ + "/source' '" + folder_ + "/comma' >/dev/null 2>&1";
    (void)!std::system(command.c_str());
    // Copied before setenv, which may invalidate the pointer. The flag tells a variable that was
    // unset from one that was empty, so that the destructor can restore either.
    const char* const path = std::getenv("LOCPATH");
    if (path != nullptr) outerPath_ = path;
    hadPath_ = path != nullptr;
    setenv("LOCPATH", folder_.c_str(), 1);
    // The outcome of localedef is judged here and not by its exit status: the locale must load and
    // really have a comma as its decimal point.
    set_ = std::setlocale(LC_NUMERIC, "comma") != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
  }
  // A copy would restore the locale and delete the folder a second time, perhaps while the first
  // is still in use.
  CommaNumbers(const CommaNumbers&) = delete;
  CommaNumbers& operator=(const CommaNumbers&) = delete;
  ~CommaNumbers() {
    std::setlocale(LC_NUMERIC, outer_.c_str());
    if (hadPath_) {
      setenv("LOCPATH", outerPath_.c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
    std::error_code ignored;
    // The overload with an error code reports a failed removal there instead of throwing, since an
    // exception leaving a destructor would end the program.
    std::filesystem::remove_all(folder_, ignored);
  }

  bool set() const { return set_; }

 private:
  std::string folder_;
  std::string outer_;
  std::string outerPath_;
  bool hadPath_ = false;
  bool set_ = false;
};

// All that the readers make of a text, the doubles compared by their bits;
// strtod's and strtol's part read by the C library itself, or by the helpers.
struct Readings {
  double value;
  std::ptrdiff_t used;
  long whole;
  std::ptrdiff_t wholeUsed;
  double field;
  int wholeField;
  bool startsWithNumber;
  bool isNumber;
  bool fitsInt;
  FloatVec list;

  Readings(const std::string& text, bool byTheCLibrary) {
    const char* const begin = text.c_str();
    char* end;
    value = byTheCLibrary ? std::strtod(begin, &end) : Utils::readDouble(begin, &end);
    // Kept as an offset, which shows where reading stopped: for "1,5" it is 1 in the C locale, but
    // would be 3 if the comma were taken as the decimal point.
    used = end - begin;
    whole = byTheCLibrary ? std::strtol(begin, &end, 10) : Utils::readLong(begin, &end);
    wholeUsed = end - begin;
    field = Utils::toDouble(begin);
    wholeField = Utils::toInt(begin);
    startsWithNumber = Utils::startsWithNumber(begin);
    isNumber = Utils::isNumber(begin);
    fitsInt = Utils::fitsInt(begin);
    Utils::splitToFloat(text + " " + text, list, " ");
  }

  // Comparing bits lets NaN readings match and keeps -0 apart from 0. The test for an empty list
  // comes before memcmp because data() may then be null.
  bool operator==(const Readings& other) const {
    return sameDouble(value, other.value) && used == other.used && whole == other.whole &&
           wholeUsed == other.wholeUsed && sameDouble(field, other.field) && wholeField == other.wholeField &&
           startsWithNumber == other.startsWithNumber && isNumber == other.isNumber && fitsInt == other.fitsInt &&
           list.size() == other.list.size() &&
           (list.empty() || std::memcmp(list.data(), other.list.data(), list.size() * sizeof(float)) == 0);
  }
};

// Numbers as the writers write them: printf's forms, a text longer than the
// usual, and appendNumber.
std::vector<std::string> writings(bool byTheCLibrary) {
  const struct {
    const char* format;
    double value;
  } printed[] = {{"%.9g", 1.5}, {"%.1f%%", 12.25}, {"%.3e", -6.02e23}, {"%a", 0.75}, {"%.1f", -1e300}};
  std::vector<std::string> texts;
  for (const auto& p : printed) {
    if (byTheCLibrary) {
      // The longest text is -1e300 with "%.1f": a sign, 301 digits, the point and one more digit,
      // 304 characters in all.
      char text[512];
      std::snprintf(text, sizeof text, p.format, p.value);
      texts.emplace_back(text);
    } else {
      texts.push_back(Utils::format(p.format, p.value));
    }
  }
  for (const double value : {0.1, -2.5e-7, 1e300}) {
    // appendNumber writes what a stream in the C locale writes.
    std::string text;
    if (byTheCLibrary) {
      std::ostringstream stream;
      // 17 digits show the stored value and not the short form: 0.1 is written as
      // 0.10000000000000001.
      stream.precision(17);
      stream << value;
      text = stream.str();
    } else {
      Utils::appendNumber(text, value, 17);
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(CLocale, NumbersReadAndWrittenAsInTheCLocaleUnderADecimalComma) {
  const std::vector<std::string> texts = {
      "1.5", "-0.25e-3", "6.02E+23", "0x1.8p1", "0X1P-2", "inf", "-Infinity", "nan", "nan(7)", " \t7.25",
      "\n+3.5", "2.5abc", "1,5", "12", "-0", "1e400", "4.9e-324", ".5", "", "x", "2147483648.5"};
  // The C library's own readings and texts in the C locale, before any other is set.
  std::vector<Readings> inC;
  for (const std::string& text : texts) inC.emplace_back(text, true);
  const std::vector<std::string> writtenInC = writings(true);
  // The comparisons wait until the locale is put back: gtest's messages are then as usual.
  std::vector<Readings> inComma;
  std::vector<std::string> writtenInComma;
  {
    const CommaNumbers comma;
    // The skip returns from the test, and the destructor of comma still puts the locale back.
    if (!comma.set()) GTEST_SKIP() << "localedef could not build a locale with a decimal comma";
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);  // the C library itself now stops at the '.'
    for (const std::string& text : texts) inComma.emplace_back(text, false);
    writtenInComma = writings(false);
  }
  for (std::size_t t = 0; t < texts.size(); ++t) EXPECT_TRUE(inComma[t] == inC[t]) << "[" << texts[t] << "]";
  EXPECT_EQ(writtenInComma, writtenInC);
}

}  // namespace
