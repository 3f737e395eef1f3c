#pragma once

// The digamma function for x > 0 to within a few units in the last place:
// the crowd model's expected logarithms, millions of them an iteration where
// the sources are many, so it takes one log, four divisions that overlap
// and no branch that the data decide, for most arguments.
double accurateDigamma(double x);
