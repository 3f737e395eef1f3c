#include "Stop.h"

#include <cstdlib>
#include <iostream>

void stopOnPrecondition(const char* condition, const char* operation, const char* source,
                        int line) {
  std::cerr << "Precondition failed: \"" << condition << "\" in " << operation << " (" << source;
  if (line > 0) std::cerr << ":" << line;
  std::cerr << ")" << std::endl;
  std::exit(kStopStatus);
}

void stopWithError(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(kStopStatus);
}

void warn(const std::string& message) { std::cerr << "WARNING: " << message << std::endl; }
