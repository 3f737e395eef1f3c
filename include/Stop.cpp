#include "Stop.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "ErrorLog.h"

namespace {

StopHandler handler = nullptr;
StopHandler tooLargeHandler = nullptr;

// Straight to the descriptor, after what standard error already holds: a
// caller may have silenced std::cerr for a trace of its own, never for this.
[[noreturn]] void stopWith(const std::string& message) {
  if (handler != nullptr) handler(message);
  flushErrorLog();
  std::cerr.flush();
  const std::string line = message + "\n";
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t written = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;  // nowhere left to report to
    done += static_cast<std::size_t>(written);
  }
  std::exit(kStopStatus);
}

}  // namespace

void stopOnPrecondition(const char* condition, const char* operation, const char* source,
                        int line) {
  std::ostringstream text;
  text << "Precondition failed: \"" << condition << "\" in " << operation << " (" << source;
  if (line > 0) text << ":" << line;
  text << ")";
  stopWith(text.str());
}

void stopWithError(const std::string& message) { stopWith(message); }

void stopTooLarge(const std::string& message) {
  if (tooLargeHandler != nullptr) tooLargeHandler(message);
  stopWith(message);
}

StopHandler setStopHandler(StopHandler next, StopHandler tooLarge) {
  const StopHandler previous = handler;
  handler = next;
  tooLargeHandler = tooLarge;
  return previous;
}

void warn(const std::string& message) { warn(std::cerr, message); }

void warn(std::ostream& log, const std::string& message) { log << "WARNING: " << message << std::endl; }
