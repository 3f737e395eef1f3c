#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "include/params/Parameters.h"

// The records of an input given as arrays instead of a file, as a caller that
// holds them in memory has them.
struct ArrayInput {
  std::size_t noSources = 0;
  std::size_t noEpochs = 0;
  std::size_t noOutputs = 0;
  const double* scores = nullptr;   // [source][epoch][output]
  const double* outputs = nullptr;  // [source][epoch]: the discrete outputs, or none (all 0)
  std::vector<float> labels;        // the known class of each epoch
};

// Fits the model that ibcc (or, `discrete`, sibcc) fits over the same records
// written to its input file in source and epoch order, with the options of
// `params` (its input names the arrays in messages), and returns the class
// probabilities of every epoch, row by row: the values ibcc writes for its
// test epochs. Writes nothing to standard error. `between` runs after every
// iteration; what it throws ends the fit there.
std::vector<double> combineArrays(const ArrayInput& input, bool discrete, const Parameters& params,
                                  const std::function<void()>& between = nullptr);
