/*
 * Turns a CSV file into one flat array of probabilities, laid out by the label table's own
 * indexes. The array starts out as NaN, and rows overwrite the cells they name, so what the file
 * leaves out stays NaN. Both readers first resolve the header into column numbers, then draw
 * records through nextRow, whose width check keeps those column numbers in range. Ids are looked
 * up in the table and unknown ones skipped before the rest of their row is examined, while an
 * unknown class in a row that counts is an error. Faults are thrown as InputError with the file
 * and line.
 */
#include "WarmStart.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "include/labels/Classes.h"
#include "include/labels/Columns.h"
#include "include/labels/CsvReader.h"
#include "include/labels/InputError.h"
#include "Writers.h"

namespace {

constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();

void readHeader(CsvReader& reader, const std::string& file, std::vector<std::string>& header) {
  if (!reader.next(header)) throw InputError(file, 1, "the file is empty; expected a header line");
}

// The header, with the column of each name asked for; refused when one is missing.
std::vector<std::size_t> columnsOf(CsvReader& reader, const std::string& file, const std::vector<std::string>& names,
                                   std::vector<std::string>& header) {
  readHeader(reader, file, header);
  std::vector<std::size_t> columns;
  for (const std::string& name : names) {
    // Finds the first column of that name, and results follow the order of `names`, not of the
    // file. Callers rely on this: at[0] is the first name they asked for.
    const auto at = std::find(header.begin(), header.end(), name);
    if (at == header.end()) throw InputError(file, 1, "no column " + quoted(name));
    columns.push_back(static_cast<std::size_t>(at - header.begin()));
  }
  return columns;
}

// The next record, refused unless it has the header's width.
bool nextRow(CsvReader& reader, std::vector<std::string>& fields, std::size_t width, const std::string& file) {
  if (!reader.next(fields)) return false;
  if (fields.size() != width) {
    throw InputError(file, reader.line(), "expected " + std::to_string(width) + " fields, found " +
                                              std::to_string(fields.size()));
  }
  return true;
}

double probability(const std::string& text, const std::string& file, long line) {
  double value;
  // The range test is written as a negation so that NaN fails it too. A NaN let through would look
  // like kAbsent, the mark for a value the file did not give.
  if (!readNumber(text, value) || !(value >= 0 && value <= 1)) {
    throw InputError(file, line, "probability " + quoted(text) + " is not a number from 0 to 1");
  }
  return value;
}

std::size_t classOf(const std::string& name, const LabelTable& table, const std::string& file, long line) {
  const auto at = std::find(table.classes.begin(), table.classes.end(), name);
  if (at == table.classes.end()) throw InputError(file, line, "class " + quoted(name) + " is not one of the classes");
  return static_cast<std::size_t>(at - table.classes.begin());
}

// The column of each of the table's classes in a predictions file's header:
// item first, then the classes, then what the run adds about each item. The
// classes are read by position, so that a class may bear any name, item or
// predicted too; a file without that ending has only classes after item.
std::vector<std::size_t> classColumns(CsvReader& reader, const std::string& file, const LabelTable& table,
                                      std::vector<std::string>& header) {
  readHeader(reader, file, header);
  if (header.front() != "item") {
    throw InputError(file, 1, "the first column is " + quoted(header.front()) + ", not \"item\"");
  }
  std::size_t end = header.size();
  for (const std::vector<std::string>& ending : {predictionsEnding(true), predictionsEnding(false)}) {
    // The strict > keeps the item column out of the ending and the iterator within the header. For
    // item,a,b,predicted,confidence,entropy the ending with gold does not match, the one without
    // does, and end drops from 6 to 3, leaving columns 1 and 2.
    if (header.size() > ending.size() && std::equal(ending.begin(), ending.end(), header.end() - ending.size())) {
      end -= ending.size();
      break;
    }
  }
  std::vector<std::size_t> columns(table.classes.size(), Names::kNone);
  for (std::size_t column = 1; column < end; ++column) {
    const auto cls = std::find(table.classes.begin(), table.classes.end(), header[column]);
    if (cls == table.classes.end()) continue;
    std::size_t& at = columns[static_cast<std::size_t>(cls - table.classes.begin())];
    // Two columns for one class would leave it open which probability counts, so the second is
    // refused instead of replacing the first.
    if (at != Names::kNone) throw InputError(file, 1, "class " + quoted(header[column]) + " has two columns");
    at = column;
  }
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (columns[k] == Names::kNone) throw InputError(file, 1, "no column " + quoted(table.classes[k]));
  }
  return columns;
}

}  // namespace

std::vector<double> readConfusionFile(std::istream& in, const std::string& file, const LabelTable& table) {
  CsvReader reader(in, file);
  std::vector<std::string> fields;
  const std::vector<std::size_t> at = columnsOf(reader, file, {"source", "true_class", "label", "probability"}, fields);
  // Taken now, while `fields` still holds the header: the loop reuses the vector for the records.
  const std::size_t width = fields.size();
  const std::size_t noClasses = table.classes.size();
  std::vector<double> rows(table.noSources() * noClasses * noClasses, kAbsent);
  while (nextRow(reader, fields, width, file)) {
    const long line = reader.line();
    const std::size_t source = table.sources.find(fields[at[0]]);
    if (source == Names::kNone) continue;
    // With 3 classes, true class 1 and label 2 give cell 1 * 3 + 2 = 5, and for source 2 the index
    // is 2 * 9 + 5 = 23. A repeated cell keeps its last value.
    const std::size_t cell = classOf(fields[at[1]], table, file, line) * noClasses + classOf(fields[at[2]], table, file, line);
    rows[source * noClasses * noClasses + cell] = probability(fields[at[3]], file, line);
  }
  return rows;
}

std::vector<double> readPredictionsFile(std::istream& in, const std::string& file, const LabelTable& table) {
  CsvReader reader(in, file);
  std::vector<std::string> fields;
  const std::vector<std::size_t> at = classColumns(reader, file, table, fields);
  const std::size_t width = fields.size();
  const std::size_t noClasses = table.classes.size();
  std::vector<double> rows(table.noItems() * noClasses, kAbsent);
  while (nextRow(reader, fields, width, file)) {
    const long line = reader.line();
    const std::size_t item = table.items.find(fields[0]);
    if (item == Names::kNone) continue;
    // Reorders from the file's columns to the table's classes: with classes a,b and the header
    // item,b,a, `at` is {2, 1}, so the row x,0.3,0.7 is stored as 0.7, 0.3.
    for (std::size_t k = 0; k < noClasses; ++k) rows[item * noClasses + k] = probability(fields[at[k]], file, line);
  }
  return rows;
}
