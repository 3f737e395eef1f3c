#pragma once

#include <string>

// Temporary files that stand in for an output until it is complete. Each one is
// removed when the process exits or is ended by a signal while it is still
// held, so that an interrupted run leaves no partial file behind. Each one is
// locked while held, which tells other runs that its writer still runs.
namespace temporaryFiles {

// Creates and opens a file from the mkstemp pattern, whose name is written back.
// Returns its descriptor, or -1 with errno set; slot receives the handle for release.
// The descriptor holds the lock and belongs to this module: it is closed on release.
int create(std::string& pattern, int& slot);

// The file is no longer removed on exit: the caller has renamed or removed it.
void release(int slot);

}  // namespace temporaryFiles
