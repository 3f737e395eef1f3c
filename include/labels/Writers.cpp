/*
 * Formats predictions, confusion probabilities and source accuracies as CSV rows. Each row
 * function appends fields to the text of a CsvRows and closes every row, the header included, with
 * endRow, which passes the text on once it is large enough. writeRows supplies the output around
 * such a function and reports whether finishing it succeeded.
 */
#include "Writers.h"

#include <vector>

#include "CsvReader.h"
#include "include/Utils.h"
#include "include/file/FileHandler.h"

namespace {

constexpr int kDigits = 17;

void appendProbability(std::string& text, double value) {
  text += ',';
  Utils::appendNumber(text, value, kDigits);
}

}  // namespace

void CsvRows::endRow() {
  block_ += '\n';
  if (block_.size() >= kBlockSize) flush();
}

void CsvRows::flush() {
  out_.write(block_.data(), static_cast<std::streamsize>(block_.size()));
  block_.clear();
}

void predictionRows(CsvRows& rows, const LabelTable& table, const LabelModel& model, bool withGold) {
  std::string& text = rows.text();
  text += "item";
  for (const std::string& cls : table.classes) text += ',' + csvField(cls);
  text += withGold ? ",predicted,gold" : ",predicted";
  rows.endRow();
  const std::size_t noClasses = table.classes.size();
  // Items that only the gold file named are in the table too and get their rows here.
  for (std::size_t i = 0; i < table.items.size(); ++i) {
    text += csvField(table.items[i]);
    std::size_t predicted = 0;
    for (std::size_t k = 0; k < noClasses; ++k) {
      const double p = model.posterior(i, k);
      // The strict comparison gives a tie to the earlier class: 0.4, 0.4, 0.2 predicts the first.
      if (p > model.posterior(i, predicted)) predicted = k;
      appendProbability(text, p);
    }
    text += ',' + csvField(table.classes[predicted]);
    if (withGold) {
      text += ',';
      // Without a known class the field stays empty, but its comma keeps the row's width.
      if (table.gold[i] >= 0) text += csvField(table.classes[static_cast<std::size_t>(table.gold[i])]);
    }
    rows.endRow();
  }
}

void confusionRows(CsvRows& rows, const LabelTable& table, const LabelModel& model) {
  std::string& text = rows.text();
  text += "source,true_class,label,probability";
  rows.endRow();
  const std::size_t noClasses = table.classes.size();
  for (std::size_t s = 0; s < table.sources.size(); ++s) {
    for (std::size_t c = 0; c < noClasses; ++c) {
      // Each source gets a row per pair of classes, so 3 classes make 9 rows.
      for (std::size_t k = 0; k < noClasses; ++k) {
        text += csvField(table.sources[s]) + ',' + csvField(table.classes[c]) + ',' +
                csvField(table.classes[k]);
        appendProbability(text, model.confusion(s, c, k));
        rows.endRow();
      }
    }
  }
}

void sourceRows(CsvRows& rows, const LabelTable& table, const LabelModel& model) {
  std::vector<std::size_t> noAnswers(table.sources.size(), 0);
  for (const std::uint32_t source : table.answerSources) ++noAnswers[source];
  const std::vector<double> proportions = model.classProportions();
  std::string& text = rows.text();
  text += "source,answers,accuracy";
  rows.endRow();
  for (std::size_t s = 0; s < table.sources.size(); ++s) {
    double accuracy = 0;
    // The chance of a right label, weighted by how common each class is: proportions 0.75 and 0.25
    // with diagonal entries 0.8 and 0.4 give 0.6 + 0.1 = 0.7.
    for (std::size_t c = 0; c < proportions.size(); ++c) accuracy += proportions[c] * model.confusion(s, c, c);
    text += csvField(table.sources[s]) + ',';
    Utils::appendNumber(text, noAnswers[s]);
    appendProbability(text, accuracy);
    rows.endRow();
  }
}

bool writeRows(const std::string& fileName, const std::function<void(CsvRows&)>& write) {
  FileHandler out(fileName == "-" ? FileHandler::kStdOutDescriptor : fileName, std::ios::out);
  CsvRows rows(out);
  write(rows);
  // endRow leaves a block below kBlockSize pending, so the last rows would be lost without this,
  // and it has to come before finish.
  rows.flush();
  return out.finish();
}
