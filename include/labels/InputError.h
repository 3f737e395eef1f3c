#pragma once

#include <stdexcept>
#include <string>

// A fault in an input file, named by file and line: the run is refused with
// one line "FILE:LINE: cause" ("FILE: cause" for line 0, the file as a whole)
// and nothing is written.
class InputError : public std::runtime_error {
 public:
  InputError(const std::string& file, long line, const std::string& cause)
      : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + cause) {}
};

// A command line that cannot be run as given.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
