#pragma once

#include <string>

// Temporary files that earlier runs left beside an output. Each one is named on
// standard error, and removed when its writer is gone: a run killed outright
// (SIGKILL, a power cut) had no chance to remove its own.
namespace leftovers {

void report(const std::string& target);

}  // namespace leftovers
