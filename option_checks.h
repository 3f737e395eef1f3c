#pragma once

#include "include/params/Parameters.h"

// Refuses, before any file is read, option values that the C library's
// conversions would read as something else than written: a prior list whose
// token is not wholly a number ("9,1,1,9" would read as the single number 9),
// and a whole number beyond the range of int (atoi would wrap it around).
void checkOptionValues(const Parameters& params);

// Whether the model can hold the expectations of a positive pseudo-count: it
// keeps the digamma of the count in a 32-bit float, and near 0 the digamma is
// about -1/count, beyond a float's range for counts below about 2.94e-39.
bool expectationFits(float pseudoCount);

// What the refusals of a pseudo-count that fails expectationFits say of it.
constexpr const char* kTooSmallPseudoCount =
    "is too small a pseudo-count: its expected logarithm is beyond the range of a 32-bit float; give "
    "3e-39 or more";
