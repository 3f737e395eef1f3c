/*
 * Formats a model's results as CSV and sends them to a stream through CsvRows. Rows take one of
 * two paths: appended to text() and closed by endRow(), which collects them into blocks, or
 * formatted in parallel by addRows(), which bypasses the block. Predictions and sources write
 * their header the first way and their body the second; the confusion rows use the first way
 * throughout. writeRows() opens the file, runs the given writer, and then flushes and finishes.
 */
#include "Writers.h"

#include <algorithm>
#include <vector>

#include "include/labels/CsvReader.h"
#include "include/labels/Diagnostics.h"
#include "include/Parallel.h"
#include "include/Utils.h"
#include "include/file/FileHandler.h"

namespace {

constexpr int kDigits = 17;

// Puts the comma before the number, so the row must already hold its first field.
void appendProbability(std::string& text, double value) {
  text += ',';
  Utils::appendNumber(text, value, kDigits);
}

}  // namespace

void CsvRows::endRow() {
  block_ += '\n';
  // Checked after a whole row, so a block can exceed kBlockSize by part of its last row.
  if (block_.size() >= kBlockSize) flush();
}

void CsvRows::flush() {
  out_.write(block_.data(), static_cast<std::streamsize>(block_.size()));
  block_.clear();
}

void CsvRows::addRows(std::size_t noRows, const std::function<void(std::string&, std::size_t)>& row) {
  constexpr std::size_t kRowsPerTask = 1 << 14;
  // The batches go straight to the stream, so a header still held in the block must go out before
  // them.
  flush();
  std::vector<std::string> texts(2 * parallel::threadCount());
  for (std::size_t first = 0; first < noRows; first += texts.size() * kRowsPerTask) {
    parallel::forEach(texts.size(), [&](std::size_t task) {
      // Needed even by tasks without rows: a text left from the previous batch would be written
      // again.
      texts[task].clear();
      // With 20000 rows, task 0 takes 0 to 16383, task 1 takes 16384 to 19999, and later tasks
      // begin and end at 20000. `row` runs on several threads at once, so it must not change
      // shared state.
      const std::size_t begin = std::min(noRows, first + task * kRowsPerTask);
      const std::size_t end = std::min(noRows, begin + kRowsPerTask);
      for (std::size_t r = begin; r < end; ++r) row(texts[task], r);
    });
    for (const std::string& text : texts) out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
}

void predictionRows(CsvRows& rows, const LabelTable& table, const CrowdModel& model, bool withGold) {
  std::string& text = rows.text();
  text += "item";
  for (const std::string& cls : table.classes) text += ',' + csvField(cls);
  for (const std::string& column : predictionsEnding(withGold)) text += ',' + column;
  rows.endRow();
  const std::size_t noClasses = table.classes.size();
  rows.addRows(table.noItems(), [&](std::string& line, std::size_t i) {
    line += csvField(table.items[i]);
    for (std::size_t k = 0; k < noClasses; ++k) appendProbability(line, model.posterior(i, k));
    const Certainty certainty = certaintyOf(model, i, noClasses);
    line += ',' + csvField(table.classes[certainty.predicted]);
    appendProbability(line, certainty.confidence);
    appendProbability(line, certainty.entropy);
    if (withGold) {
      line += ',';
      // An item without a gold class gets an empty field, which keeps the row as wide as the
      // header.
      if (table.gold[i] >= 0) line += csvField(table.classes[static_cast<std::size_t>(table.gold[i])]);
    }
    line += '\n';
  });
}

// Also used by classColumns to recognise these columns when reading, so a new name or order here
// changes both sides.
std::vector<std::string> predictionsEnding(bool withGold) {
  std::vector<std::string> columns = {"predicted", "confidence", "entropy"};
  if (withGold) columns.push_back("gold");
  return columns;
}

void confusionRows(CsvRows& rows, const LabelTable& table, const CrowdModel& model) {
  std::string& text = rows.text();
  text += "source,true_class,label,probability";
  rows.endRow();
  const std::size_t noClasses = table.classes.size();
  for (std::size_t s = 0; s < table.noSources(); ++s) {
    for (std::size_t c = 0; c < noClasses; ++c) {
      for (std::size_t k = 0; k < noClasses; ++k) {
        text += csvField(table.sources[s]) + ',' + csvField(table.classes[c]) + ',' +
                csvField(table.classes[k]);
        appendProbability(text, model.confusion(s, c, k));
        rows.endRow();
      }
    }
  }
}

void sourceRows(CsvRows& rows, const LabelTable& table, const CrowdModel& model) {
  const std::vector<std::size_t> noAnswers = table.answersPerSource();
  std::string& text = rows.text();
  text += "source,answers,accuracy,accuracy_low,accuracy_high,spammer_score";
  rows.endRow();
  const std::size_t noClasses = table.classes.size();
  // The intervals take some work each: formatted on the threads.
  rows.addRows(table.noSources(), [&](std::string& line, std::size_t s) {
    line += csvField(table.sources[s]) + ',';
    Utils::appendNumber(line, noAnswers[s]);
    appendProbability(line, model.accuracy(s));
    const auto [low, high] = accuracyInterval(model, s, noClasses, kCredibleLevel);
    appendProbability(line, low);
    appendProbability(line, high);
    appendProbability(line, spammerScore(model, s, noClasses));
    line += '\n';
  });
}

bool writeRows(const std::string& fileName, const std::function<void(CsvRows&)>& write) {
  FileHandler out(fileName == "-" ? FileHandler::kStdOutDescriptor : fileName, std::ios::out);
  CsvRows rows(out);
  write(rows);
  // Must precede finish(): the last, partly filled block is still in memory here.
  rows.flush();
  return out.finish();
}
