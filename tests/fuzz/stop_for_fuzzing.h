#pragma once

#include <string>

// Thrown, in the fuzz build only, where the program would end on a refused
// input. The product code never throws or catches anything itself; the fuzz
// target catches this at its top level, after every destructor between the
// stop and the target has run.
struct FuzzStop {
  bool precondition;      // stopOnPrecondition rather than stopWithError
  std::string condition;  // the failed condition (preconditions only)
  std::string operation;  // the operation that stopped (preconditions only)
  std::string message;    // the one line the program would have written
};
