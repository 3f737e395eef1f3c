#include "TemporaryFiles.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSlots = 16;
// The catchable signals whose default action ends the process; the real-time
// ones are added where the set is built.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Read by a signal handler: fixed storage, and a flag set only once the name is whole.
char gPaths[kSlots][PATH_MAX];
volatile std::sig_atomic_t gHeld[kSlots];
int gLocks[kSlots];

sigset_t endingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : kEndingSignals) sigaddset(&signals, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&signals, signal);
  return signals;
}

void removeHeld() {
  for (int i = 0; i < kSlots; ++i) {
    if (gHeld[i]) unlink(gPaths[i]);
  }
}

// Async-signal-safe calls only; the signal then ends the process as it would
// have, with a core dump where that is its default.
void onSignal(int signal) {
  removeHeld();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// At every new file, as the actions may have changed since the last one. A
// signal already handled or ignored keeps its action: the caller chose to
// ignore it (nohup, a background job), or the program did (SIGPIPE while it
// writes through a compression command, whose end must be a failed write).
void installCleanup(const sigset_t& signals) {
  static bool registered = false;
  if (!registered) std::atexit(removeHeld);
  registered = true;
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_mask = signals;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction previous;
    if (sigismember(&signals, signal) != 1 || sigaction(signal, nullptr, &previous) != 0 ||
        previous.sa_handler != SIG_DFL) {
      continue;
    }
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
  const sigset_t signals = endingSignals();
  installCleanup(signals);
  // No signal may come between the file's creation and its registration.
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &signals, &previous);
  std::memcpy(gPaths[slot], pattern.c_str(), pattern.size() + 1);
  // Not inherited: the lock must end with this process, not with a compression
  // command that outlives it.
  const int fd = mkostemp(gPaths[slot], O_CLOEXEC);
  const int error = errno;
  if (fd >= 0) {
    gHeld[slot] = 1;
    pattern = gPaths[slot];
  } else {
    slot = -1;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  // Where the file system has no locks, other runs go by the process id alone.
  if (fd >= 0) {
    flock(fd, LOCK_EX | LOCK_NB);
    gLocks[slot] = fd;
  }
  errno = error;
  return fd;
}

void release(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  gHeld[slot] = 0;
  ::close(gLocks[slot]);
}

}  // namespace temporaryFiles
