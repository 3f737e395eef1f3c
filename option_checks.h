#pragma once

#include "include/params/Parameters.h"

// Refuses, before any file is read, option values that the C library's
// conversions would read as something else than written: a prior list whose
// token is not wholly a number ("9,1,1,9" would read as the single number 9),
// and a whole number beyond the range of int (atoi would wrap it around).
void checkOptionValues(const Parameters& params);

// Why the model cannot hold the positive pseudo-count `value`, as the rest
// of a refusal that quotes it ("is too small a pseudo-count: ..."), or
// nullptr where it can. The model keeps the count and the digamma of it in
// 32-bit floats: beyond a float's range go counts above about 3.4e38 and,
// the digamma near 0 being about -1/count, those below about 2.94e-39.
// Zero, negative and NaN values are not its concern.
const char* pseudoCountFault(double value);
