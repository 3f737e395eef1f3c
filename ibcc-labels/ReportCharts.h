#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ReportData.h"

// The report's charts, each an accessible inline SVG; `id` is unique on the page.

// The characters of a worker's name that the charts show: a name may be of
// any length, and the scatter has up to kMaxScatterWorkers of them.
constexpr std::size_t kWorkerNameLength = 60;

// A horizontal bar per class with its proportion written beside it.
std::string proportionsChart(const std::vector<std::string>& classes, const std::vector<double>& proportions);

// Answers (log scale) against expected accuracy with its interval; spammers
// drawn as triangles, the others as circles.
std::string workersChart(const std::vector<ReportWorker>& workers);

// Up to this many classes, a confusion matrix prints each value in its cell;
// with more, the cells are too narrow for the numbers, and give them on hover
// alone.
constexpr std::size_t kMaxClassesWithValues = 10;

// A worker's confusion matrix as a heatmap, a row per true class, with each
// value printed up to kMaxClassesWithValues classes and as hover text always.
// The classes show as their matrixKeys, never in full: a page holds several
// matrices of K*K cells.
std::string confusionChart(const std::string& id, const ReportWorker& worker, const std::vector<std::string>& keys);

// Bars of a histogram of items.
std::string histogramChart(const std::string& id, const Histogram& histogram, const std::string& title,
                           const std::string& xName);

// The change (`meaning`) per iteration, on a log scale, with the tolerance when
// it ended the run.
std::string convergenceChart(const std::vector<double>& changes, const std::string& meaning, double tolerance,
                             bool withTolerance);

// Observed accuracy against mean predicted confidence per bin, beside the diagonal.
std::string reliabilityChart(const std::vector<ReliabilityBin>& bins);

// How a name shows in a chart: cut to `length` characters, with an ellipsis.
std::string shortName(const std::string& name, std::size_t length);

// How each class shows in a chart: its shortName, or where two of those are
// alike, its number in the class order, "#1" for the first.
std::vector<std::string> classKeys(const std::vector<std::string>& classes, std::size_t length);
// The classKeys that fit the axes of a confusion matrix of these classes.
std::vector<std::string> matrixKeys(const std::vector<std::string>& classes);
