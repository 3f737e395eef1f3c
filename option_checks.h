#pragma once

#include "include/params/Parameters.h"

// Refuses, before any file is read, option values that the C library's
// conversions would read as something else than written: a prior list whose
// token is not wholly a number ("9,1,1,9" would read as the single number 9),
// and a whole number beyond the range of int (atoi would wrap it around).
void checkOptionValues(const Parameters& params);
