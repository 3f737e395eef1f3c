#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ReportData.h"

// The report's charts, each an accessible inline SVG; `id` is unique on the page.

// A horizontal bar per class with its proportion written beside it.
std::string proportionsChart(const std::vector<std::string>& classes, const std::vector<double>& proportions);

// Answers (log scale) against expected accuracy with its interval; spammers
// drawn as triangles, the others as circles.
std::string workersChart(const std::vector<ReportWorker>& workers);

// A worker's confusion matrix as a heatmap, a row per true class, with each
// value printed where the cells are large enough and as hover text always.
std::string confusionChart(const std::string& id, const ReportWorker& worker, const std::vector<std::string>& classes);

// Bars of a histogram of items.
std::string histogramChart(const std::string& id, const Histogram& histogram, const std::string& title,
                           const std::string& xName);

// The largest change per iteration, on a log scale, with the tolerance when
// it ended the run.
std::string convergenceChart(const std::vector<double>& changes, double tolerance, bool withTolerance);

// Observed accuracy against mean predicted confidence per bin, beside the diagonal.
std::string reliabilityChart(const std::vector<ReliabilityBin>& bins);

// How a name shows in a chart: cut to `length` characters, with an ellipsis.
std::string shortName(const std::string& name, std::size_t length);
