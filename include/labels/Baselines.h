#pragma once

#include <memory>
#include <string>

#include "CrowdModel.h"
#include "LabelTable.h"

// The methods a front end fits: IBCC, and the baselines beside it that a
// crowd user compares it with.
enum class Method { kIbcc, kVote, kDawidSkene };

// The method that `name` ("ibcc", "vote" or "ds") names; throws UsageError
// naming `option` otherwise.
Method methodNamed(const std::string& name, const char* option);

// The baseline `method` (not kIbcc, whose priors and arithmetic crowdModel()
// takes) over `table`, which must outlive it. Throws UsageError where exact
// counts could not hold these answers.
std::unique_ptr<CrowdModel> baselineModel(const LabelTable& table, Method method);
