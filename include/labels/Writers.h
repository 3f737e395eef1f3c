#pragma once

#include <string>

#include "LabelModel.h"
#include "LabelTable.h"

// The result files as CSV text. Probabilities are written with 17 significant
// digits, which give back the same double.

// item, the class probabilities, predicted (and gold when any item is known).
std::string predictionsCsv(const LabelTable& table, const LabelModel& model, bool withGold);
// source, true_class, label, probability: each source's expected confusion matrix.
std::string confusionCsv(const LabelTable& table, const LabelModel& model);
// source, answers, accuracy: the expected probability of a correct answer.
std::string sourcesCsv(const LabelTable& table, const LabelModel& model);

// Writes the text through the project's file stream (- is standard output);
// false when it did not all reach the file, which is then left as it was.
bool writeText(const std::string& fileName, const std::string& text);
