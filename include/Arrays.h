#pragma once

#include <vector>

// Model values are stored as 32-bit floats; arithmetic on them is done in
// double and narrowed back on every store.
using FloatVec = std::vector<float>;
using FloatMat = std::vector<FloatVec>;
using FloatCube = std::vector<FloatMat>;
