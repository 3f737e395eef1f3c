#pragma once

// Command-line numbers of the input generators: a value that is not a whole
// number in its range ends the program with status 2, the message and the usage.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace gen {

struct Usage {
  const char* program;  // prefix of the message line
  const char* text;     // the usage lines that follow it
};

[[noreturn]] inline void fail(const Usage& usage, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s", usage.program, message.c_str(), usage.text);
  std::exit(2);
}

inline long long parseNumber(const Usage& usage, const char* name, const char* text, long long lo,
                             long long hi) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < lo || value > hi) {
    fail(usage, std::string("bad value for ") + name + ": \"" + text + "\" (" + std::to_string(lo) +
                    " to " + std::to_string(hi) + ")");
  }
  return value;
}

}  // namespace gen
