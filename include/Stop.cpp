/*
 * Every fatal stop passes through stopWith, which offers it to the installed handler and otherwise
 * writes one line and exits with kStopStatus. Warnings take a separate path through a stream and
 * let the run go on.
 */
#include "Stop.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "ErrorLog.h"

namespace {

StopHandler handler = nullptr;

// Straight to the descriptor, after what standard error already holds, so
// that the line is out whatever becomes of the streams.
[[noreturn]] void stopWith(StopCause cause, const std::string& message) {
  // Runs before any output, so a handler that throws leaves standard error untouched and the
  // process alive.
  if (handler != nullptr) handler(cause, message);
  flushErrorLog();
  std::cerr.flush();
  const std::string line = message + "\n";
  // A write may take part of the line: after 10 of 30 bytes, the next call sends the other 20.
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
  stopWith(StopCause::kRefused, text.str());
}

void stopWithError(const std::string& message) { stopWith(StopCause::kRefused, message); }

void stopTooLarge(const std::string& message) { stopWith(StopCause::kTooLarge, message); }

StopHandler setStopHandler(StopHandler next) {
  const StopHandler previous = handler;
  handler = next;
  return previous;
}

void warn(const std::string& message) { warn(std::cerr, message); }

// std::endl flushes, so the warning does not wait in a buffered log.
void warn(std::ostream& log, const std::string& message) { log << "WARNING: " << message << std::endl; }
