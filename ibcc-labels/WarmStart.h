#pragma once

#include <istream>
#include <string>
#include <vector>

#include "include/labels/LabelTable.h"

// What an earlier run wrote, read back to start this one near its end. Ids
// and classes are matched by name; ids the table does not hold are skipped,
// and the table's ids that the file does not hold get NaN rows, which start
// as a cold run would. Both throw InputError.

// A --confusion file (source, true_class, label, probability): K*K
// probabilities by [true class * K + label] per source, source by source.
std::vector<double> readConfusionFile(std::istream& in, const std::string& file, const LabelTable& table);

// A predictions file (item first, then a column per class, then perhaps the
// columns a run adds after them; classes it lacks skipped): K class
// probabilities per item, item by item.
std::vector<double> readPredictionsFile(std::istream& in, const std::string& file, const LabelTable& table);
