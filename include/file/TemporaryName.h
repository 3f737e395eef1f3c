#pragma once

#include <sys/types.h>

#include <string>

// Names of the temporary files that stand in for an output beside it:
// ".NAME.ibcc-tmp.PID.XXXXXX", where NAME is the output's name (cut to fit the
// longest folder entry), PID the writing process and XXXXXX what mkstemp
// chose. The tag tells them from the ".NAME.XXXXXX" files of other programs.
namespace temporaryName {

// The mkstemp pattern of a temporary file beside target, written by this process.
std::string patternFor(const std::string& target);

// The writer's process id when entry, a name in target's folder, is a
// temporary name for target; 0 for any other name.
pid_t writerOf(const std::string& entry, const std::string& target);

}  // namespace temporaryName
