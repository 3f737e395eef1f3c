#pragma once

#include <iosfwd>
#include <string>

// Exit status of a run that was refused or stopped on a failed precondition.
// Status 1 is taken: it ends a complete run and a reported file or option error.
constexpr int kStopStatus = 2;

// Ends the process after a failed precondition: one line naming the condition,
// the operation and its place (a line of 0 names the source alone), then exit
// with kStopStatus. Never aborts.
[[noreturn]] void stopOnPrecondition(const char* condition, const char* operation,
                                     const char* source, int line);

// Ends the process with kStopStatus after writing one diagnostic line.
[[noreturn]] void stopWithError(const std::string& message);

// As stopWithError, for a model larger than the memory the process may use.
[[noreturn]] void stopTooLarge(const std::string& message);

// Why a run stopped: a refused input or precondition, or a model larger than
// the memory the process may use, which a front end may report apart.
enum class StopCause { kRefused, kTooLarge };

// Where a stop goes: the programs end the process (the default); a front end
// that must outlive a refused input, such as the Python module, installs a
// handler that throws, which every caller between the stop and the front end
// lets pass, releasing what it holds. A handler never returns. Returns the
// handler it replaces; nullptr restores the default.
using StopHandler = void (*)(StopCause cause, const std::string& message);
StopHandler setStopHandler(StopHandler handler);

// Writes one line "WARNING: " + message to standard error, or to `log`; the
// run goes on.
void warn(const std::string& message);
void warn(std::ostream& log, const std::string& message);
