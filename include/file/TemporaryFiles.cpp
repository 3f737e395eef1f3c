#include "TemporaryFiles.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSlots = 16;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by a signal handler: fixed storage, and a flag set only once the name is whole.
char gPaths[kSlots][PATH_MAX];
volatile std::sig_atomic_t gHeld[kSlots];

void removeHeld() {
  for (int i = 0; i < kSlots; ++i) {
    if (gHeld[i]) unlink(gPaths[i]);
  }
}

// Async-signal-safe calls only; the signal then ends the process as it would have.
void onSignal(int signal) {
  removeHeld();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void installCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(removeHeld);
  for (const int signal : kSignals) {
    struct sigaction previous;
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

namespace temporaryFiles {

int create(std::string& pattern, int& slot) {
  slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i) {
    if (!gHeld[i]) slot = i;
  }
  if (slot < 0 || pattern.size() >= PATH_MAX) {
    errno = slot < 0 ? EMFILE : ENAMETOOLONG;
    return -1;
  }
  installCleanup();
  // No signal may come between the file's creation and its registration.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (const int signal : kSignals) sigaddset(&blocked, signal);
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  std::memcpy(gPaths[slot], pattern.c_str(), pattern.size() + 1);
  const int fd = mkstemp(gPaths[slot]);
  const int error = errno;
  if (fd >= 0) {
    gHeld[slot] = 1;
    pattern = gPaths[slot];
  } else {
    slot = -1;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return fd;
}

void release(int slot) {
  if (slot >= 0 && slot < kSlots) gHeld[slot] = 0;
}

}  // namespace temporaryFiles
