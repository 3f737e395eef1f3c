#include "LabelTable.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "Classes.h"
#include "Columns.h"
#include "CsvReader.h"
#include "InputError.h"
#include "include/PlainRecord.h"
#include "include/Utils.h"

namespace {

constexpr const char* kScorePrefix = "p_";
constexpr const char* kAnswerColumns =
    "item, task or question; source, worker or annotator; label or answer, or one score column per "
    "class (p_CLASS)";
constexpr const char* kGoldColumns = "item, task or question; class, label, answer or truth";

// Ids to indices in order of first appearance.
class Ids {
 public:
  explicit Ids(std::vector<std::string>& names) : names_(names) {
    for (std::size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i], i);
  }
  std::size_t of(const std::string& name) {
    const auto [entry, added] = index_.emplace(name, names_.size());
    if (added) names_.push_back(name);
    return entry->second;
  }
  std::size_t find(const std::string& name) const {
    const auto entry = index_.find(name);
    return entry == index_.end() ? kNoColumn : entry->second;
  }

 private:
  std::vector<std::string>& names_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The header's columns: the index of each named role, and for soft answers
// the score columns' classes.
struct Columns {
  std::size_t item = kNoColumn;
  std::size_t source = kNoColumn;
  std::size_t label = kNoColumn;
  std::vector<std::size_t> scoreColumns;
  std::vector<std::string> scoreClasses;
};

void requireHeader(CsvReader& reader, std::vector<std::string>& header, const std::string& file,
                   const char* columns) {
  if (!reader.next(header)) {
    throw InputError(file, 1, std::string("the file is empty; expected a header naming the columns ") +
                                  columns);
  }
}

bool prefixed(const std::string& name) { return name.size() > 2 && name.compare(0, 2, kScorePrefix) == 0; }

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The class a score column stands for: its name, or its name after "p_".
std::string scoreClass(const std::string& name, const std::vector<std::string>& classes) {
  if (!prefixed(name) || contains(classes, name)) return name;
  return name.substr(2);
}

// With fewer than two classes there is nothing to infer: every item would get
// the one class, whatever the answers say.
void requireClasses(const std::vector<std::string>& classes, const std::string& file, long line,
                    const char* where) {
  if (classes.size() >= 2) return;
  const std::string found = classes.empty() ? "no class" : "only one class, " + quoted(classes[0]) + ",";
  throw InputError(file, line, found + " found " + where + "; a run needs at least 2 classes");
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
  if (candidates.size() == 1 && !named(candidates[0])) roles.refuseUnknown(candidates[0]);
  for (const std::size_t c : candidates) {
    const std::string cls = scoreClass(header[c], classes);
    if (cls.empty() || (!classes.empty() && !contains(classes, cls))) roles.refuseUnknown(c);
    if (contains(columns.scoreClasses, cls)) {
      roles.refuse("two score columns of class " + quoted(cls) + ", the second " + quoted(header[c]));
    }
    columns.scoreColumns.push_back(c);
    columns.scoreClasses.push_back(cls);
  }
  for (const std::string& cls : classes) {
    if (!contains(columns.scoreClasses, cls)) roles.refuse("no score column " + quoted(kScorePrefix + cls));
  }
  return columns;
}

void checkWidth(const std::vector<std::string>& fields, std::size_t width, const std::string& file,
                long line) {
  if (fields.size() != width) {
    throw InputError(file, line, "expected " + std::to_string(width) + " fields, found " +
                                     std::to_string(fields.size()));
  }
}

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
  const auto narrowed = static_cast<float>(value);
  if (!isScore(narrowed)) {
    throw InputError(file, line, "score " + quoted(text) + " of class " + quoted(cls) +
                                     " is not a finite number of 0 or more");
  }
  return narrowed;
}

// A source may answer an item once. Checked after reading, item by item: a
// set of every (item, source) pair would take far more memory than the answers.
// Reports the second answer that comes first in the file.
void refuseDuplicates(const LabelTable& table, const std::vector<std::uint32_t>& lineOf,
                      const std::string& file) {
  std::vector<std::uint32_t> start(table.items.size() + 1, 0);
  for (const Answer& answer : table.answers) ++start[answer.item + 1];
  for (std::size_t i = 0; i < table.items.size(); ++i) start[i + 1] += start[i];
  std::vector<std::uint32_t> byItem(table.answers.size());
  std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
  for (std::size_t a = 0; a < table.answers.size(); ++a) {
    byItem[next[table.answers[a].item]++] = static_cast<std::uint32_t>(a);
  }
  std::size_t first = kNoColumn;
  std::size_t second = kNoColumn;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sources;  // (source, answer) of one item
  for (std::size_t i = 0; i < table.items.size(); ++i) {
    sources.clear();
    for (std::uint32_t at = start[i]; at < start[i + 1]; ++at) {
      sources.emplace_back(table.answers[byItem[at]].source, byItem[at]);
    }
    std::sort(sources.begin(), sources.end());
    for (std::size_t s = 1; s < sources.size(); ++s) {
      if (sources[s].first == sources[s - 1].first && (second == kNoColumn || sources[s].second < second)) {
        first = sources[s - 1].second;
        second = sources[s].second;
      }
    }
  }
  if (second == kNoColumn) return;
  const Answer& answer = table.answers[second];
  throw InputError(file, lineOf[second], "source " + quoted(table.sources[answer.source]) +
                                             " already answered item " + quoted(table.items[answer.item]) +
                                             " on line " + std::to_string(lineOf[first]));
}

}  // namespace

LabelTable readAnswers(std::istream& in, const std::string& file, const std::vector<std::string>& classes,
                       const ColumnNames& names) {
  CsvReader reader(in, file);
  std::vector<std::string> fields;
  requireHeader(reader, fields, file, "item, source and label");
  const std::size_t width = fields.size();
  const Columns columns = readHeader(fields, file, classes, names);

  LabelTable table;
  table.soft = columns.label == kNoColumn;
  table.classes = classes;
  if (table.soft && classes.empty()) table.classes = sortedClasses(columns.scoreClasses);
  if (table.soft) requireClasses(table.classes, file, 1, "among the score columns");
  const std::size_t noClasses = table.soft ? table.classes.size() : 0;
  // Where each class's score stands in a row of soft answers.
  std::vector<std::size_t> scoreColumn(noClasses);
  for (std::size_t k = 0; k < noClasses; ++k) {
    const auto at = std::find(columns.scoreClasses.begin(), columns.scoreClasses.end(), table.classes[k]);
    scoreColumn[k] = columns.scoreColumns[static_cast<std::size_t>(at - columns.scoreClasses.begin())];
  }
  table.scores.assign(0, noClasses, 0.0f);

  Ids items(table.items);
  Ids sources(table.sources);
  std::vector<std::string> labelNames = classes;
  Ids labels(labelNames);
  std::vector<std::uint32_t> labelOf;  // per hard answer, into labelNames
  std::vector<std::uint32_t> lineOf;   // per answer
  while (reader.next(fields)) {
    const long line = reader.line();
    checkWidth(fields, width, file, line);
    const std::string& itemId = id(fields, columns.item, "item id", file, line);
    const std::string& sourceId = id(fields, columns.source, "source id", file, line);
    const Answer answer{static_cast<std::uint32_t>(items.of(itemId)),
                        static_cast<std::uint32_t>(sources.of(sourceId))};
    lineOf.push_back(static_cast<std::uint32_t>(line));
    if (table.soft) {
      float* row = table.scores.appendRow();
      for (std::size_t k = 0; k < noClasses; ++k) {
        row[k] = score(fields[scoreColumn[k]], table.classes[k], file, line);
      }
    } else {
      const std::string& label = id(fields, columns.label, "label", file, line);
      const std::size_t known = labels.find(label);
      if (known == kNoColumn && !classes.empty()) {
        throw InputError(file, line, "label " + quoted(label) + " is not one of the classes given by --classes");
      }
      labelOf.push_back(static_cast<std::uint32_t>(known == kNoColumn ? labels.of(label) : known));
    }
    table.answers.push_back(answer);
  }
  if (table.answers.empty()) throw InputError(file, reader.line() + 1, "no answers after the header");
  refuseDuplicates(table, lineOf, file);

  if (!table.soft) {
    if (classes.empty()) table.classes = sortedClasses(labelNames);
    requireClasses(table.classes, file, 0, "in the label column");
    std::vector<std::uint32_t> classOf(labelNames.size());
    for (std::size_t k = 0; k < table.classes.size(); ++k) {
      classOf[labels.find(table.classes[k])] = static_cast<std::uint32_t>(k);
    }
    for (std::uint32_t& label : labelOf) label = classOf[label];
    table.labels = std::move(labelOf);
  }
  table.noAnsweredItems = table.items.size();
  table.gold.assign(table.items.size(), -1);
  return table;
}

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

  std::vector<std::string> classNames = table.classes;
  const Ids classes(classNames);
  Ids items(table.items);
  std::vector<long> goldOn(table.items.size(), 0);
  bool anyAnswered = false;
  while (reader.next(fields)) {
    const long line = reader.line();
    checkWidth(fields, width, file, line);
    const std::size_t item = items.of(id(fields, itemColumn, "item id", file, line));
    const std::size_t cls = classes.find(fields[classColumn]);
    if (cls == kNoColumn) {
      std::string known;
      for (const std::string& name : table.classes) known += (known.empty() ? "" : ", ") + Utils::escapeControls(name);
      throw InputError(file, line, "class " + quoted(fields[classColumn]) + " is not one of the classes (" +
                                       known + ")");
    }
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
    anyAnswered = anyAnswered || item < table.noAnsweredItems;
  }
  if (table.noGold == 0) throw InputError(file, reader.line() + 1, "no items after the header");
  if (!anyAnswered) {
    throw InputError(file, reader.line(), "no item of this file has answers in " + answersName);
  }
}
