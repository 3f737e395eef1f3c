#include "LabelTable.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "Classes.h"
#include "CsvReader.h"
#include "InputError.h"
#include "include/PlainRecord.h"

namespace {

constexpr const char* kScorePrefix = "p_";
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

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
    return entry == index_.end() ? kNone : entry->second;
  }

 private:
  std::vector<std::string>& names_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The header's columns: the index of each named role, and for soft answers
// the score columns' classes.
struct Columns {
  std::size_t item = kNone;
  std::size_t source = kNone;
  std::size_t label = kNone;
  std::vector<std::size_t> scoreColumns;
  std::vector<std::string> scoreClasses;
};

void take(std::size_t& role, std::size_t column, const std::string& name, const std::string& file) {
  if (role != kNone) throw InputError(file, 1, "duplicate column " + quoted(name));
  role = column;
}

void requireHeader(CsvReader& reader, std::vector<std::string>& header, const std::string& file,
                   const char* columns) {
  if (!reader.next(header)) {
    throw InputError(file, 1, std::string("the file is empty; expected a header naming the columns ") +
                                  columns);
  }
}

// The class a score column stands for: its name, or its name after "p_".
std::string scoreClass(const std::string& name, const std::vector<std::string>& classes) {
  const bool prefixed = name.size() > 2 && name.compare(0, 2, kScorePrefix) == 0;
  if (!prefixed) return name;
  if (std::find(classes.begin(), classes.end(), name) != classes.end()) return name;
  return name.substr(2);
}

Columns readHeader(const std::vector<std::string>& header, const std::string& file,
                   const std::vector<std::string>& classes) {
  Columns columns;
  std::vector<std::size_t> others;
  for (std::size_t c = 0; c < header.size(); ++c) {
    const std::string& name = header[c];
    if (name == "item" || name == "task") {
      take(columns.item, c, name, file);
    } else if (name == "source" || name == "worker" || name == "annotator") {
      take(columns.source, c, name, file);
    } else if (name == "label") {
      take(columns.label, c, name, file);
    } else {
      others.push_back(c);
    }
  }
  if (columns.item == kNone) throw InputError(file, 1, "missing column \"item\"");
  if (columns.source == kNone) throw InputError(file, 1, "missing column \"source\"");
  if (columns.label != kNone) {
    if (!others.empty()) throw InputError(file, 1, "unknown column " + quoted(header[others[0]]));
    return columns;
  }
  if (others.empty()) throw InputError(file, 1, "missing column \"label\" (or one score column per class)");
  for (const std::size_t c : others) {
    const std::string cls = scoreClass(header[c], classes);
    const bool known = std::find(classes.begin(), classes.end(), cls) != classes.end();
    if (cls.empty() || (!classes.empty() && !known)) throw InputError(file, 1, "unknown column " + quoted(header[c]));
    if (std::find(columns.scoreClasses.begin(), columns.scoreClasses.end(), cls) !=
        columns.scoreClasses.end()) {
      throw InputError(file, 1, "duplicate column " + quoted(header[c]));
    }
    columns.scoreColumns.push_back(c);
    columns.scoreClasses.push_back(cls);
  }
  for (const std::string& cls : classes) {
    if (std::find(columns.scoreClasses.begin(), columns.scoreClasses.end(), cls) ==
        columns.scoreClasses.end()) {
      throw InputError(file, 1, "missing column " + quoted(kScorePrefix + cls));
    }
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
  std::size_t first = kNone;
  std::size_t second = kNone;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sources;  // (source, answer) of one item
  for (std::size_t i = 0; i < table.items.size(); ++i) {
    sources.clear();
    for (std::uint32_t at = start[i]; at < start[i + 1]; ++at) {
      sources.emplace_back(table.answers[byItem[at]].source, byItem[at]);
    }
    std::sort(sources.begin(), sources.end());
    for (std::size_t s = 1; s < sources.size(); ++s) {
      if (sources[s].first == sources[s - 1].first && (second == kNone || sources[s].second < second)) {
        first = sources[s - 1].second;
        second = sources[s].second;
      }
    }
  }
  if (second == kNone) return;
  const Answer& answer = table.answers[second];
  throw InputError(file, lineOf[second], "source " + quoted(table.sources[answer.source]) +
                                             " already answered item " + quoted(table.items[answer.item]) +
                                             " on line " + std::to_string(lineOf[first]));
}

}  // namespace

LabelTable readAnswers(std::istream& in, const std::string& file, const std::vector<std::string>& classes) {
  CsvReader reader(in, file);
  std::vector<std::string> fields;
  requireHeader(reader, fields, file, "item, source and label");
  const std::size_t width = fields.size();
  const Columns columns = readHeader(fields, file, classes);

  LabelTable table;
  table.soft = columns.label == kNone;
  table.classes = classes;
  if (table.soft && classes.empty()) table.classes = sortedClasses(columns.scoreClasses);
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
      if (known == kNone && !classes.empty()) {
        throw InputError(file, line, "label " + quoted(label) + " is not one of the classes given by --classes");
      }
      labelOf.push_back(static_cast<std::uint32_t>(known == kNone ? labels.of(label) : known));
    }
    table.answers.push_back(answer);
  }
  if (table.answers.empty()) throw InputError(file, reader.line() + 1, "no answers after the header");
  refuseDuplicates(table, lineOf, file);

  if (!table.soft) {
    if (classes.empty()) table.classes = sortedClasses(labelNames);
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
              LabelTable& table) {
  CsvReader reader(in, file);
  std::vector<std::string> fields;
  requireHeader(reader, fields, file, "item and class");
  const std::size_t width = fields.size();
  std::size_t itemColumn = kNone;
  std::size_t classColumn = kNone;
  for (std::size_t c = 0; c < width; ++c) {
    if (fields[c] == "item" || fields[c] == "task") {
      take(itemColumn, c, fields[c], file);
    } else if (fields[c] == "class" || fields[c] == "label") {
      take(classColumn, c, fields[c], file);
    } else {
      throw InputError(file, 1, "unknown column " + quoted(fields[c]));
    }
  }
  if (itemColumn == kNone) throw InputError(file, 1, "missing column \"item\"");
  if (classColumn == kNone) throw InputError(file, 1, "missing column \"class\"");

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
    if (cls == kNone) {
      std::string known;
      for (const std::string& name : table.classes) known += (known.empty() ? "" : ", ") + name;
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
