#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "include/labels/Baselines.h"
#include "include/labels/Columns.h"
#include "include/labels/CrowdModel.h"

// The command line of ibcc-labels.
struct LabelOptions {
  Method method = Method::kIbcc;
  std::string input;
  std::string output = "-";
  std::string gold;
  std::vector<std::string> classes;  // empty: the labels seen
  std::string classPrior = "1";
  std::vector<std::string> confusionPrior;  // as given, then as settled (fitSettings)
  int iterations = 0;  // 0: until converged
  double tolerance = NAN;  // NaN: the model's default (CrowdModel::defaultTolerance)
  std::string confusionFile;
  std::string sourcesFile;
  std::size_t review = 0;  // the least certain items to list
  std::string initConfusion;
  std::string initPredictions;
  double initStrength = 1;
  std::string report;  // an HTML page of the run, where asked
  int reportWorkers = 3;  // the least and the most reliable workers it shows
  Arithmetic arithmetic = Arithmetic::kExact;
  std::optional<std::string> start;         // as given
  std::optional<std::string> acceleration;  // as given
  ExactChoices choices;      // as settled
  bool calibrate = false;
  ColumnNames columns;
  bool progress = false;  // the progress line even where standard error is no terminal
  bool quiet = false;     // only warnings and errors on standard error, and --review's list
  bool help = false;
  bool version = false;
};

// Reads the options; throws UsageError for a command line that cannot run.
LabelOptions parseOptions(int argc, char** argv);

// The usage text that --help prints.
std::string usageText();
