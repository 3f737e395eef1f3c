#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "include/labels/LabelModel.h"
#include "include/labels/LabelTable.h"

// The result files as CSV. Probabilities are written with 17 significant
// digits, which give back the same double.

// Rows of text handed to a stream in blocks: a file of millions of rows is
// never held whole.
class CsvRows {
 public:
  explicit CsvRows(std::ostream& out) : out_(out) {}
  CsvRows(const CsvRows&) = delete;
  CsvRows& operator=(const CsvRows&) = delete;

  // The row being written; endRow() ends it.
  std::string& text() { return block_; }
  void endRow();
  // Hands what is held to the stream.
  void flush();
  // Rows 0 to noRows - 1, each appended to a text with its line end by
  // row(text, r), formatted a batch at a time on the threads and written in
  // order.
  void addRows(std::size_t noRows, const std::function<void(std::string&, std::size_t)>& row);

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  std::ostream& out_;
  std::string block_;
};

// item, the class probabilities, predicted, confidence (the probability of
// the predicted class) and entropy (in bits), and gold when any item is known.
void predictionRows(CsvRows& rows, const LabelTable& table, const CrowdModel& model, bool withGold);
// The columns of the predictions after the classes.
std::vector<std::string> predictionsEnding(bool withGold);
// source, true_class, label, probability: each source's expected confusion matrix.
void confusionRows(CsvRows& rows, const LabelTable& table, const CrowdModel& model);
// source, answers, accuracy (the expected probability of a correct answer),
// its 90% credible interval, and the spammer score.
void sourceRows(CsvRows& rows, const LabelTable& table, const CrowdModel& model);

// Writes the rows through the project's file stream (- is standard output);
// false when they did not all reach the file, which is then left as it was.
bool writeRows(const std::string& fileName, const std::function<void(CsvRows&)>& write);
