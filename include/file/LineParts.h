#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

// Reading the rest of a plain file in parts at once, each part ending at a
// line end. A reader of parts reads only what it is sure of: anything else
// makes the whole attempt give up, and the caller reads the file line by line,
// which reports it exactly.
namespace lineParts {

struct Range {
  std::size_t from = 0;
  std::size_t size = 0;
};

// The offset just after the first line end in [from, size) of `fd`; 0 when
// there is none.
std::size_t lineStartAfter(int fd, std::size_t from, std::size_t size);

// Splits [from, end of file) of `fd` at line ends into an even number of
// parts for the threads, so that the middle of the rest is always a split:
// none when `fd` is not a regular file, or when the rest is too small for
// threads to save time. `afterProbe`, where tests step in, runs once the size
// of the file is known, before any line end is looked for.
std::vector<Range> split(int fd, std::size_t from, const std::function<void()>& afterProbe = {});

// Runs read(p, failed) for every part, each taken by the next free thread;
// false when any returned false, which sets `failed` for the others to stop
// early. A failed allocation is a fault like any other here: it gives the
// file to the line-by-line reading, and ends nothing.
bool readEach(std::size_t noParts, const std::function<bool(std::size_t, const std::atomic<bool>& failed)>& read);

}  // namespace lineParts
