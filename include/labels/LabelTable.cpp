/*
 * Turns a delimited stream of answers into a LabelTable, then lets a second stream add known
 * classes to it. The header alone decides whether answers are hard labels or soft scores, and that
 * choice travels on as the number of score columns, 0 meaning hard. Ids get numbers as they first
 * appear, in parts or line by line, after which the answers are arranged by item and hard labels
 * renumbered into class order. readGold must follow readAnswers, because it relies on settled
 * classes and on one gold entry per item. Faults in the input surface as InputError with a file
 * and line.
 */
#include "LabelTable.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "AnswerBlocks.h"
#include "AnswerParts.h"
#include "ByItem.h"
#include "Classes.h"
#include "Columns.h"
#include "CsvReader.h"
#include "InputError.h"
#include "include/Parallel.h"
#include "include/Utils.h"
#include "include/file/LineParts.h"

namespace {

// prefixed() and scoreClass() count these two characters as a literal 2, so a prefix of another
// length has to change there too.
constexpr const char* kScorePrefix = "p_";
constexpr const char* kAnswerColumns =
    "item, task or question; source, worker or annotator; label or answer, or one score column per "
    "class (p_CLASS)";
constexpr const char* kGoldColumns = "item, task or question; class, label, answer or truth";

// The header's columns: the index of each named role, and for soft answers
// the score columns' classes.
struct Columns {
  std::size_t item = kNoColumn;
  std::size_t source = kNoColumn;
  std::size_t label = kNoColumn;
  std::vector<std::size_t> scoreColumns;
  // Runs parallel to scoreColumns, in the header's order; readAnswers reorders the pair to follow
  // the table's classes.
  std::vector<std::string> scoreClasses;
};

void requireHeader(CsvReader& reader, std::vector<std::string>& header, const std::string& file,
                   const char* columns) {
  if (!reader.next(header)) {
    throw InputError(file, 1, std::string("the file is empty; expected a header naming the columns ") +
                                  columns);
  }
}

// The name must be longer than the prefix, so a column called just "p_" is not prefixed and would
// not yield an empty class.
bool prefixed(const std::string& name) { return name.size() > 2 && name.compare(0, 2, kScorePrefix) == 0; }

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The class a score column stands for: its name, or its name after "p_".
std::string scoreClass(const std::string& name, const std::vector<std::string>& classes) {
  // A given class that itself begins with the prefix wins over stripping: with classes "p_a" and
  // "b", column "p_a" stands for "p_a" and column "p_b" for "b".
  if (!prefixed(name) || contains(classes, name)) return name;
  return name.substr(2);
}

Columns readHeader(const std::vector<std::string>& header, const std::string& file,
                   const std::vector<std::string>& classes, const ColumnNames& names) {
  HeaderColumns roles(header, file, names, kAnswerColumns, "--item-column, --source-column or --label-column",
                      false);
  Columns columns;
  columns.item = roles.item();
  columns.source = roles.source();
  columns.label = roles.label();
  const std::vector<std::size_t> others = roles.others();
  if (columns.label != kNoColumn) {
    // Beside a label column an extra column is tolerated only when the caller named columns.
    if (!others.empty() && !names.any()) roles.refuseUnknown(others[0]);
    return columns;
  }
  // Without a label column the answers are scores, one column per class. A
  // bare name stands for a class only among two score columns or more, and
  // never where named columns make the others extra.
  auto named = [&](std::size_t c) { return prefixed(header[c]) || contains(classes, header[c]); };
  std::vector<std::size_t> candidates;
  for (const std::size_t c : others) {
    if (named(c) || !names.any()) candidates.push_back(c);
  }
  if (candidates.empty()) roles.refuse("no label column, and no score column per class");
  // One bare column could as well be a misspelt label column, so it is reported as unknown rather
  // than taken for a lone class.
  if (candidates.size() == 1 && !named(candidates[0])) roles.refuseUnknown(candidates[0]);
  for (const std::size_t c : candidates) {
    const std::string cls = scoreClass(header[c], classes);
    if (cls.empty() || (!classes.empty() && !contains(classes, cls))) roles.refuseUnknown(c);
    // Compares classes rather than column names, so "a" and "p_a" in one header collide when both
    // stand for class "a".
    if (contains(columns.scoreClasses, cls)) {
      roles.refuse("two score columns of class " + quoted(cls) + ", the second " + quoted(header[c]));
    }
    columns.scoreColumns.push_back(c);
    columns.scoreClasses.push_back(cls);
  }
  // With the check of each candidate above, this makes the score columns match the given classes
  // one to one, which readAnswers needs when it looks up each class's column.
  for (const std::string& cls : classes) {
    if (!contains(columns.scoreClasses, cls)) roles.refuse("no score column " + quoted(kScorePrefix + cls));
  }
  return columns;
}

// Has to run before any field is indexed: the column indices come from the header and are in range
// only for rows of the same width.
void checkWidth(const std::vector<std::string>& fields, std::size_t width, const std::string& file,
                long line) {
  if (fields.size() != width) {
    throw InputError(file, line, "expected " + std::to_string(width) + " fields, found " +
                                     std::to_string(fields.size()));
  }
}

// The returned reference points into `fields`, so it holds only until the next row is read into
// that vector.
const std::string& id(const std::vector<std::string>& fields, std::size_t column, const char* what,
                      const std::string& file, long line) {
  if (fields[column].empty()) throw InputError(file, line, std::string("empty ") + what);
  return fields[column];
}

float score(const std::string& text, const std::string& cls, const std::string& file, long line) {
  double value;
  if (!readNumber(text, value)) {
    throw InputError(file, line, "score " + quoted(text) + " of class " + quoted(cls) + " is not a number");
  }
  // The model keeps floats, whose logarithm enters every count.
  if (const char* fault = scoreFault(value)) {
    throw InputError(file, line, "score " + quoted(text) + " of class " + quoted(cls) + " " + fault);
  }
  return static_cast<float>(value);
}

// The number of an id, numbering it when new.
std::uint32_t number(Names& names, const std::string& id, const std::string& file, long line) {
  try {
    // Fits in 32 bits, since Names stops at kMaxNames, which is below the largest such value.
    return static_cast<std::uint32_t>(names.add(id));
  } catch (const std::length_error&) {
    throw InputError(file, line, "more than " + std::to_string(Names::kMaxNames) + " different ids");
  }
}

// Reads the answers line by line, refusing the first fault with its line.
void readLines(CsvReader& reader, const std::string& file, const AnswerLayout& layout,
               const std::vector<std::string>& classes, bool fixedLabels, ReadIds& ids, AnswerBlocks& answers,
               ReadProgress* progress) {
  std::vector<std::string> fields;
  // Zero means hard answers; layout.label is read only then, as it is kNoColumn for scores.
  const std::size_t noClasses = layout.scoreColumns.size();
  std::size_t uncounted = 0;
  while (reader.next(fields)) {
    // Adding in batches of 16384 lines keeps the shared counter and the display out of the work of
    // each line.
    if (progress != nullptr && ++uncounted == ReadProgress::kBatch) {
      progress->add(uncounted);
      uncounted = 0;
    }
    const long line = reader.line();
    checkWidth(fields, layout.width, file, line);
    const std::uint32_t item = number(ids.items, id(fields, layout.item, "item id", file, line), file, line);
    const std::uint32_t source = number(ids.sources, id(fields, layout.source, "source id", file, line), file, line);
    if (noClasses > 0) {
      float* row = answers.addScored(item, source, line);
      // Scores are stored in class order, whatever the order in the file: layout.scoreColumns[k]
      // is the column of classes[k].
      for (std::size_t k = 0; k < noClasses; ++k) row[k] = score(fields[layout.scoreColumns[k]], classes[k], file, line);
      continue;
    }
    const std::string& label = id(fields, layout.label, "label", file, line);
    // Looked up before adding, so that an unknown label can be refused without being numbered.
    std::size_t known = ids.labels.find(label);
    if (known == Names::kNone) {
      if (fixedLabels) {
        throw InputError(file, line, "label " + quoted(label) + " is not one of the classes given by --classes");
      }
      // Tested only for a new label, so a file with exactly kMaxLabels different labels still
      // reads through.
      if (ids.labels.size() == AnswerBlocks::kMaxLabels) {
        throw InputError(file, line, "more than " + std::to_string(AnswerBlocks::kMaxLabels) +
                                         " different labels; a run takes at most that many classes");
      }
      known = ids.labels.add(label);
    }
    answers.add(item, source, static_cast<std::uint16_t>(known), line);
  }
}

}  // namespace

// Counts in one pass over the answers; a source without answers keeps its 0.
std::vector<std::size_t> LabelTable::answersPerSource() const {
  std::vector<std::size_t> counts(noSources(), 0);
  for (const std::uint32_t source : answerSources) ++counts[source];
  return counts;
}

// With fewer than two classes there is nothing to infer: every item would get
// the one class, whatever the answers say.
void requireClasses(const std::vector<std::string>& classes, const std::string& file, long line,
                    const char* where) {
  if (classes.size() >= 2) return;
  const std::string found = classes.empty() ? "no class" : "only one class, " + quoted(classes[0]) + ",";
  throw InputError(file, line, found + " found " + where + "; a run needs at least 2 classes");
}

LabelTable readAnswers(std::istream& in, const std::string& file, const std::vector<std::string>& classes,
                       const ColumnNames& names, int fd, ReadProgress* progress) {
  CsvReader reader(in, file);
  std::vector<std::string> fields;
  requireHeader(reader, fields, file, "item, source and label");
  const Columns columns = readHeader(fields, file, classes, names);

  LabelTable table;
  // Settled by the header, before any answer is read.
  table.soft = columns.label == kNoColumn;
  table.classes = classes;
  if (table.soft && classes.empty()) table.classes = sortedClasses(columns.scoreClasses);
  // Score classes are known from the header, so too few of them fail before the body is read; hard
  // labels have to wait until all lines are in.
  if (table.soft) requireClasses(table.classes, file, 1, "among the score columns");
  const std::size_t noClasses = table.soft ? table.classes.size() : 0;
  AnswerLayout layout;
  layout.delimiter = reader.delimiter();
  layout.width = fields.size();
  layout.item = columns.item;
  layout.source = columns.source;
  layout.label = columns.label;
  // Where each class's score stands in a row of soft answers.
  for (std::size_t k = 0; k < noClasses; ++k) {
    // Always found, since readHeader matched the columns to the classes. For columns p_b, p_a and
    // classes a, b, the layout's score columns become those of p_a, then p_b.
    const auto at = std::find(columns.scoreClasses.begin(), columns.scoreClasses.end(), table.classes[k]);
    layout.scoreColumns.push_back(columns.scoreColumns[static_cast<std::size_t>(at - columns.scoreClasses.begin())]);
  }
  table.scores.assign(0, noClasses, 0.0f);

  ReadIds ids;
  // Numbering the given classes first lets readLines recognise them and refuse any other label.
  for (const std::string& cls : classes) ids.labels.add(cls);
  AnswerBlocks answers(noClasses);
  // A header on the first line, as good as every file has, lets the rest be
  // read in parts.
  const std::size_t body = fd >= 0 && reader.linesRead() == 1 && parallel::threadCount() > 1
                               ? lineParts::lineStartAfter(fd, 0, SIZE_MAX)
                               : 0;
  const bool inParts = body > 0 && readAnswerParts(fd, body, 2, layout, !classes.empty(), ids, answers, progress);
  if (!inParts) {
    // Drops what an abandoned reading in parts may have counted, so no answer is counted twice.
    if (progress != nullptr) progress->restart();
    readLines(reader, file, layout, table.classes, !classes.empty(), ids, answers, progress);
  }
  if (answers.size() == 0) throw InputError(file, reader.line() + 1, "no answers after the header");
  table.items = std::move(ids.items);
  table.sources = std::move(ids.sources);
  // Fixed before readGold can append items, so it keeps separating answered items from those known
  // only by gold.
  table.noAnsweredItems = table.items.size();
  try {
    // Runs after the ids have moved into the table, because the handler below looks up the
    // repeated item and source there.
    arrangeByItem(answers, table, file);
  } catch (const RepeatedAnswer& repeat) {
    throw InputError(file, answers.line(repeat.second),
                     "source " + quoted(table.sources[repeat.source]) + " already answered item " +
                         quoted(table.items[repeat.item]) + " on line " + std::to_string(answers.line(repeat.first)));
  }

  if (!table.soft) {
    // The labels were numbered as read; the classes number them in their order.
    if (classes.empty()) {
      std::vector<std::string> labelNames;
      for (std::size_t l = 0; l < ids.labels.size(); ++l) labelNames.emplace_back(ids.labels[l]);
      table.classes = sortedClasses(labelNames);
    }
    requireClasses(table.classes, file, 0, "in the label column");
    // Maps a label's number as read to its class. If "yes" was read before "no" but the classes
    // are ordered no, yes, then classOf is {1, 0} and a stored 0 becomes 1.
    std::vector<std::uint16_t> classOf(ids.labels.size());
    for (std::size_t k = 0; k < table.classes.size(); ++k) {
      // The lookup cannot miss: given classes were added to ids.labels before reading, and the
      // others were taken from it.
      classOf[ids.labels.find(table.classes[k])] = static_cast<std::uint16_t>(k);
    }
    for (std::uint16_t& label : table.labels) label = classOf[label];
  }
  table.gold.assign(table.items.size(), -1);
  return table;
}

// Grows the table as it reads, so an InputError partway leaves the items and classes already added
// in place.
void readGold(std::istream& in, const std::string& file, const std::string& answersName,
              LabelTable& table, const ColumnNames& names) {
  CsvReader reader(in, file);
  std::vector<std::string> fields;
  requireHeader(reader, fields, file, "item and class");
  const std::size_t width = fields.size();
  HeaderColumns roles(fields, file, names, kGoldColumns, "--item-column or --label-column", true);
  const std::size_t itemColumn = roles.item();
  const std::size_t classColumn = roles.goldClass();
  const std::vector<std::size_t> others = roles.others();
  if (!others.empty() && !names.any()) roles.refuseUnknown(others[0]);

  // Added in table order, so a name's number here is its class index.
  Names classes;
  for (const std::string& cls : table.classes) classes.add(cls);
  // The line that gave each item its class. 0 means none yet, which no answer line can be, as the
  // header comes first.
  std::vector<long> goldOn(table.items.size(), 0);
  bool anyAnswered = false;
  while (reader.next(fields)) {
    const long line = reader.line();
    checkWidth(fields, width, file, line);
    // An item without answers is new to the table and takes the next number.
    const std::size_t item = number(table.items, id(fields, itemColumn, "item id", file, line), file, line);
    const std::size_t cls = classes.find(fields[classColumn]);
    if (cls == Names::kNone) {
      std::string known;
      for (const std::string& name : table.classes) known += (known.empty() ? "" : ", ") + Utils::escapeControls(name);
      throw InputError(file, line, "class " + quoted(fields[classColumn]) + " is not one of the classes (" +
                                       known + ")");
    }
    // A new item's number equals the old length, so one push keeps both vectors as long as
    // table.items.
    if (item == table.gold.size()) {
      table.gold.push_back(-1);
      goldOn.push_back(0);
    }
    if (goldOn[item] != 0) {
      throw InputError(file, line, "item " + quoted(fields[itemColumn]) + " already has a class on line " +
                                       std::to_string(goldOn[item]));
    }
    goldOn[item] = line;
    table.gold[item] = static_cast<int>(cls);
    ++table.noGold;
    // Numbers below noAnsweredItems belong to items that have answers.
    anyAnswered = anyAnswered || item < table.noAnsweredItems;
  }
  if (table.noGold == 0) throw InputError(file, reader.line() + 1, "no items after the header");
  // Gold that touches no answered item most likely belongs to other answers, so it is refused as a
  // whole.
  if (!anyAnswered) {
    throw InputError(file, reader.line(), "no item of this file has answers in " + answersName);
  }
}
