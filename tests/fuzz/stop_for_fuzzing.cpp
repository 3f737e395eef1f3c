// Replaces include/Stop.cpp in the fuzz build: a refused input must end the
// current fuzz input, not the fuzzing process. The line that the program would
// write is kept in the exception so that the target can check its form.
#include <iostream>
#include <string>

#include "include/Stop.h"
#include "tests/fuzz/stop_for_fuzzing.h"

void stopOnPrecondition(const char* condition, const char* operation, const char* source,
                        int line) {
  std::string message = std::string("Precondition failed: \"") + condition + "\" in " + operation +
                        " (" + source;
  if (line > 0) message += ":" + std::to_string(line);
  message += ")";
  throw FuzzStop{true, condition, operation, message};
}

void stopWithError(const std::string& message) { throw FuzzStop{false, "", "", message}; }

// Warnings go where the program writes them; the target mutes std::cerr unless
// IBCC_FUZZ_VERBOSE is set.
void warn(const std::string& message) { std::cerr << "WARNING: " << message << std::endl; }
