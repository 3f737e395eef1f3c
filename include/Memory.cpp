/*
 * Works out how much memory the process may use and sets what a failed allocation does. The
 * estimate starts from physical memory and is only ever lowered, first by the address-space limit,
 * then by each control group's limit. Failures go through one process-wide new-handler that reads
 * a per-thread flag to choose between throwing and exiting, so the flag has an effect only after
 * stopOnOutOfMemory has run.
 */
#include "Memory.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <new>
#include <utility>

#include "ErrorLog.h"
#include "Stop.h"
#include "Utils.h"

namespace {

// A limit file holds a number of bytes, or "max" (no limit).
double limitIn(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  // A file that cannot be read and the word "max" both give -1, which the callers take as no
  // limit.
  if (!(in >> text) || text.empty() || text[0] < '0' || text[0] > '9') return -1;
  return Utils::readDouble(text.c_str(), nullptr);
}

// The least limit set on the group folder or any folder above it, up to root.
double groupLimit(const std::string& root, std::string group, const char* limitFile) {
  double least = -1;
  for (;;) {
    const double limit = limitIn(root + group + "/" + limitFile);
    if (limit >= 0 && (least < 0 || limit < least)) least = limit;
    if (group.empty() || group == "/") break;
    // "/a/b" becomes "/a", then the empty string, which tests the root itself before the loop
    // ends.
    group.erase(group.rfind('/'));
  }
  return least;
}

void keepLeast(double& least, double limit) {
  // Leaves out 0 as well as the -1 that stands for no limit.
  if (limit > 0 && limit < least) least = limit;
}

thread_local bool failureThrows = false;

[[noreturn]] void outOfMemory() {
  if (failureThrows) throw std::bad_alloc();
  flushErrorLog();
  static const char kMessage[] = "ERROR: out of memory: the run needs more memory than this process may use\n";
  // No allocation here: there is no memory left for it.
  (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  std::exit(kStopStatus);
}

}  // namespace

double availableMemoryBytes(const std::string& cgroupRoot, const std::string& ownGroups) {
  double least = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  struct rlimit addressSpace;
  if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) {
    keepLeast(least, static_cast<double>(addressSpace.rlim_cur));
  }
  // Lines "id:controllers:path"; cgroup v2 has the id 0 and no controllers.
  std::ifstream groups(ownGroups);
  std::string line;
  while (std::getline(groups, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    // The list is wrapped in commas below, so "cpu,memory" matches as ",cpu,memory," while a
    // longer name that merely contains "memory" does not.
    if (controllers.empty()) {
      keepLeast(least, groupLimit(cgroupRoot, path, "memory.max"));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      keepLeast(least, groupLimit(cgroupRoot + "/memory", path, "memory.limit_in_bytes"));
    }
  }
  return least;
}

void stopOnOutOfMemory() { std::set_new_handler(outOfMemory); }

void returnLargeBlocksAtOnce() {
  constexpr int kLargeBlockBytes = 1 << 20;
  // Setting the threshold explicitly also turns off glibc's own raising of it as mapped blocks are
  // freed.
  mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
}

void shareOneArenaUnderAddressLimit() {
  struct rlimit addressSpace;
  if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) {
    mallopt(M_ARENA_MAX, 1);
  }
}

// Saving the old value lets guards nest: an inner one puts back true, and the outermost restores
// false.
AllocationFailureThrows::AllocationFailureThrows() : outer_(std::exchange(failureThrows, true)) {}

AllocationFailureThrows::~AllocationFailureThrows() { failureThrows = outer_; }
