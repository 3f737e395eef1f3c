#pragma once

#include <string>

// The memory this process may use, in bytes: the least of the machine's memory,
// the address-space limit (ulimit -v) and the limit of each memory control group
// the process belongs to, up to the root (cgroup v1 and v2). The two paths are
// where the system shows the groups; tests pass their own.
double availableMemoryBytes(const std::string& cgroupRoot = "/sys/fs/cgroup",
                            const std::string& ownGroups = "/proc/self/cgroup");

// Makes a failed allocation end the program with one line and a failure
// status instead of an abort.
void stopOnOutOfMemory();

// Under an address-space limit (ulimit -v), makes every thread allocate from
// the one malloc arena. Each further arena reserves 64 MiB of address space for
// the rest of the run, whether the thread that took it still lives or not; and
// whether a thread gets one depends on what the others hold at that moment, so
// the run's outcome near the limit would depend on timing.
void shareOneArenaUnderAddressLimit();

// Makes every large block come from its own mapping, given back the moment it
// is freed. By default the first large block freed makes blocks of that size
// come from the heap instead, whose freed space stays with the process: then
// a run that moves its data from one form to the next, freeing the old as
// the new grows, holds both at once.
void returnLargeBlocksAtOnce();

// While one lives, a failed allocation on its thread throws std::bad_alloc
// instead of ending the program: for work that another way can take over,
// such as reading a file in parts at once instead of line by line.
class AllocationFailureThrows {
 public:
  AllocationFailureThrows();
  ~AllocationFailureThrows();
  AllocationFailureThrows(const AllocationFailureThrows&) = delete;
  AllocationFailureThrows& operator=(const AllocationFailureThrows&) = delete;

 private:
  bool outer_;  // the thread's setting before this one
};
