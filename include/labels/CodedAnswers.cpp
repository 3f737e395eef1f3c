/*
 * Builds a LabelTable from id, label and score columns that the caller has already coded, in a
 * checking pass and then a placing pass. The first validates each answer and numbers its item and
 * source; the second, arrangeByItem(), reads the same columns through CodedRows, which looks those
 * numbers up unchecked and so depends on the first having finished. Known classes come last, since
 * items that only they name must be numbered after the answered ones.
 */
#include "CodedAnswers.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "AnswerBlocks.h"
#include "ByItem.h"
#include "Classes.h"
#include "Columns.h"
#include "InputError.h"

namespace {

// Marks a code that has no number yet.
constexpr std::uint32_t kUnnumbered = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void refuse(std::size_t row, const std::string& cause) { throw RowError(row, cause); }

// Numbers ids in order of first appearance and keeps each number's code.
class Numbering {
 public:
  // One slot for each possible code, so memory follows the size of the code range rather than the
  // codes in use.
  Numbering(std::int64_t noCodes, const char* what) : numberOf_(static_cast<std::size_t>(noCodes), kUnnumbered), what_(what) {}

  // Codes 7, 3, 7 get the numbers 0, 1, 0 and leave codes_ as {7, 3}. Both range checks come
  // before the lookup, and `row` serves only the error.
  std::uint32_t number(std::int64_t code, std::size_t row) {
    if (code < 0) refuse(row, std::string("empty ") + what_);
    if (static_cast<std::uint64_t>(code) >= numberOf_.size()) {
      refuse(row, std::string(what_) + " code " + std::to_string(code) + " is beyond the codes given");
    }
    std::uint32_t& number = numberOf_[static_cast<std::size_t>(code)];
    if (number == kUnnumbered) {
      number = static_cast<std::uint32_t>(codes_.size());
      codes_.push_back(code);
    }
    return number;
  }
  // The number of a code already numbered.
  std::uint32_t operator[](std::int64_t code) const { return numberOf_[static_cast<std::size_t>(code)]; }
  std::vector<std::int64_t>& codes() { return codes_; }

 private:
  std::vector<std::uint32_t> numberOf_;
  std::vector<std::int64_t> codes_;
  const char* what_;
};

// The answers in the caller's columns, as the table's arrangement reads them:
// nothing is copied but into the table.
class CodedRows {
 public:
  // Holds references only: the answers and both numberings must outlive this object.
  CodedRows(const CodedAnswers& answers, const Numbering& items, const Numbering& sources)
      : answers_(answers), items_(items), sources_(sources) {}

  std::size_t size() const { return answers_.noAnswers; }
  // 0 for hard answers, which is how arrangeByItem() chooses between label() and copyScores().
  std::size_t noScores() const { return answers_.scores.size(); }
  std::uint32_t item(std::size_t a) const { return items_[answers_.items[a]]; }
  std::uint32_t source(std::size_t a) const { return sources_[answers_.sources[a]]; }
  // Relies on the checking pass: the label code is within classOfLabel and its class is not -1.
  std::uint16_t label(std::size_t a) const {
    return static_cast<std::uint16_t>(answers_.classOfLabel[static_cast<std::size_t>(answers_.labels[a])]);
  }
  void copyScores(std::size_t a, float* row) const {
    for (std::size_t k = 0; k < answers_.scores.size(); ++k) row[k] = answers_.scores[k][a];
  }
  // The columns stay the caller's.
  void releaseItemsBefore(std::size_t) {}
  void clear() {}

 private:
  const CodedAnswers& answers_;
  const Numbering& items_;
  const Numbering& sources_;
};

}  // namespace

// Signed types at every width, so a one-byte -1 widens to -1 and still reads as missing.
std::int64_t CodeColumn::operator[](std::size_t i) const {
  switch (bytes_) {
    case 1: return static_cast<const std::int8_t*>(data_)[i];
    case 2: return static_cast<const std::int16_t*>(data_)[i];
    case 4: return static_cast<const std::int32_t*>(data_)[i];
    default: return static_cast<const std::int64_t*>(data_)[i];
  }
}

float ScoreColumn::operator[](std::size_t i) const {
  return bytes_ == 4 ? static_cast<const float*>(data_)[i]
                     : static_cast<float>(static_cast<const double*>(data_)[i]);
}

// Unlike operator[], does not narrow: a double of 1e300 is seen as it was given, before it is
// forced into a float.
double ScoreColumn::given(std::size_t i) const {
  return bytes_ == 4 ? static_cast<const float*>(data_)[i] : static_cast<const double*>(data_)[i];
}

std::string ScoreColumn::givenText(std::size_t i) const {
  char text[32];
  // Formatted in the column's own type: a float 0.1 prints as 0.1, where its value widened to
  // double would print as 0.10000000149011612.
  const std::to_chars_result written =
      bytes_ == 4 ? std::to_chars(text, text + sizeof text, static_cast<const float*>(data_)[i])
                  : std::to_chars(text, text + sizeof text, static_cast<const double*>(data_)[i]);
  return std::string(text, written.ptr);
}

LabelTable tableFromCodes(const CodedAnswers& answers, const std::vector<std::string>& classes,
                          std::vector<std::int64_t>& itemCodes, std::vector<std::int64_t>& sourceCodes) {
  const std::size_t noClasses = classes.size();
  requireClasses(classes, "the answers", 0, answers.scores.empty() ? "in the label column" : "among the score columns");
  if (!answers.scores.empty() && answers.scores.size() != noClasses) {
    throw InputError("the answers", 0, std::to_string(answers.scores.size()) + " score columns for " +
                                           std::to_string(noClasses) + " classes");
  }
  if (noClasses > AnswerBlocks::kMaxLabels) {
    throw InputError("the answers", 0, "more than " + std::to_string(AnswerBlocks::kMaxLabels) +
                                           " different labels; a run takes at most that many classes");
  }
  if (answers.noAnswers == 0) throw InputError("the answers", 0, "no answers");
  // Numbers of ids and places of answers are 32-bit.
  if (answers.noAnswers > std::numeric_limits<std::uint32_t>::max()) {
    throw InputError("the answers", 0, "more than " + std::to_string(std::numeric_limits<std::uint32_t>::max()) + " answers");
  }
  LabelTable table;
  table.classes = classes;
  table.soft = !answers.scores.empty();
  Numbering items(answers.noItemCodes, "item id");
  Numbering sources(answers.noSourceCodes, "source id");
  // Numbering each code up front makes number equal code, and the calls below then only look up.
  // With 4 source codes and answers from source 2 alone, it stays 2 and the table counts 4
  // sources.
  if (answers.sourcesByCode) {
    for (std::int64_t code = 0; code < answers.noSourceCodes; ++code) sources.number(code, 0);
  }
  // Every answer checked and its ids numbered before any is placed.
  for (std::size_t a = 0; a < answers.noAnswers; ++a) {
    items.number(answers.items[a], a);
    sources.number(answers.sources[a], a);
    if (table.soft) {
      for (std::size_t k = 0; k < noClasses; ++k) {
        if (const char* fault = scoreFault(answers.scores[k].given(a))) {
          refuse(a, "score " + answers.scores[k].givenText(a) + " of class " + quoted(classes[k]) + " " + fault);
        }
      }
      continue;
    }
    const std::int64_t code = answers.labels[a];
    if (code < 0) refuse(a, "empty label");
    // A code past the end becomes -1, so it shares the refusal of a label that is no class.
    const int cls = static_cast<std::uint64_t>(code) < answers.classOfLabel.size()
                        ? answers.classOfLabel[static_cast<std::size_t>(code)]
                        : -1;
    if (cls < 0 || static_cast<std::size_t>(cls) >= noClasses) {
      refuse(a, "label code " + std::to_string(code) + " is not one of the classes");
    }
  }
  // Set before arrangeByItem(), which sizes its item starts by noAnsweredItems, and before the
  // known classes can number further items.
  table.noNumberedSources = sources.codes().size();
  table.noAnsweredItems = items.codes().size();
  CodedRows rows(answers, items, sources);
  arrangeByItem(rows, table, "the answers");

  // Items known but never answered follow the answered ones.
  std::vector<int> gold(table.noAnsweredItems, -1);
  for (std::size_t g = 0; g < answers.gold.size(); ++g) {
    const auto [code, cls] = answers.gold[g];
    const std::uint32_t item = items.number(code, g);
    // Numbers are handed out consecutively and `gold` has one entry per number, so equality means
    // a new item: after 5 answered items, the first unanswered one gets 5 and `gold` grows to 6.
    if (item == gold.size()) gold.push_back(-1);
    if (cls < 0 || static_cast<std::size_t>(cls) >= noClasses || gold[item] >= 0) {
      throw InputError("the known classes", 0, "entry " + std::to_string(g) + " is a second class of its item, or not a class");
    }
    gold[item] = cls;
    ++table.noGold;
  }
  table.gold = std::move(gold);
  // Counted after the loop, so it includes the unanswered items, and before the codes are moved
  // out.
  table.noNumberedItems = items.codes().size();
  // Indexed by number: itemCodes[n] is the caller's code of item n. The outputs are written only
  // once nothing more can be refused.
  itemCodes = std::move(items.codes());
  sourceCodes = std::move(sources.codes());
  return table;
}
