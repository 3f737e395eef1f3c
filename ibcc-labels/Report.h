#pragma once

#include <string>

#include "ReportData.h"

// The report as one self-contained HTML page: inline CSS and SVG, nothing
// fetched and no scripts, so that it opens offline and prints as it shows.
std::string reportPage(const ReportData& data);
