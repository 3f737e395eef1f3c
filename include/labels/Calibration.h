#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "CrowdModel.h"
#include "LabelTable.h"

// Calibration by one temperature: each posterior p of an item becomes
// p^beta, normalised, beta = 1/T fitted on the items of known class, judged
// from their answers alone. beta keeps each item's order of classes, so its
// label.

// The range of beta: past it, the known items say too little to move it further.
constexpr double kLeastBeta = 1.0 / 64;
constexpr double kMostBeta = 64;

// Raises the row of `noClasses` probabilities to the power `beta` and
// normalises it; the largest stays the largest.
void temperRow(double* row, std::size_t noClasses, double beta);

// The beta in [kLeastBeta, kMostBeta] under which the rows of `posteriors`
// (K per row) give the classes `known` (one per row) the largest likelihood,
// shrunk towards 1 where they are few, and a known class of near-zero
// probability weighed as a possible slip.
double fittedBeta(const std::vector<double>& posteriors, const std::vector<std::size_t>& known, std::size_t noClasses);

// The class probabilities of `items` from their answers alone, each item of
// known class held out of the fit, tempered as `model` is: what the known
// items are judged by. Row by row.
std::vector<double> judgedPosteriors(const CrowdModel& model, const std::vector<std::size_t>& items,
                                     std::size_t noClasses);

// How well the confidences of the known items, judged from their answers
// alone, match their classes.
struct CalibrationCheck {
  std::size_t noItems = 0;
  double meanConfidence = 0;
  double accuracy = 0;
};

// The check of the known items of `table` under `model` as it stands (its
// temper included).
CalibrationCheck calibrationCheck(const LabelTable& table, const CrowdModel& model);
// The same of the known items' rows as judged (K per row), and their classes.
CalibrationCheck calibrationOf(const std::vector<double>& rows, const std::vector<std::size_t>& known,
                               std::size_t noClasses);

// Below this many known items the prior holds the temperature more than
// they do (see fittedBeta), which a calibration warns of.
constexpr std::size_t kFewestGold = 30;

// The warnings of a calibration that fitted `beta` on `noKnown` items, each
// one line naming `option`: too few items, or the temperature at a bound.
std::vector<std::string> calibrationWarnings(std::size_t noKnown, double beta, const char* option);

// A fitted temperature, as beta = 1/T, and what it warns of (calibrationWarnings).
struct Temperature {
  double beta = 1;
  std::vector<std::string> warnings;
};

// fittedBeta over the judged rows of the known items, with its warnings
// naming `option`.
Temperature fittedTemperature(const std::vector<double>& rows, const std::vector<std::size_t>& known,
                              std::size_t noClasses, const char* option);

// Fits the temperature on the known items of `table` and tempers the model
// with it. Throws UsageError naming `option` where no item is known.
Temperature calibrate(const LabelTable& table, CrowdModel& model, const char* option);
