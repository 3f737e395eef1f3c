#include "LineParts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "include/Memory.h"
#include "include/Parallel.h"

namespace lineParts {

namespace {

// Below this a file is read faster than threads start.
constexpr std::size_t kMinBytes = std::size_t{1} << 20;
// Parts per thread: a thread that gets ahead takes more of them, so the
// threads end together.
constexpr std::size_t kPartsPerThread = 4;
constexpr std::size_t kMinPartBytes = std::size_t{256} << 10;
// Read at a time where a part's end is looked for: lines are short.
constexpr std::size_t kSearchBytes = 4096;

}  // namespace

std::size_t lineStartAfter(int fd, std::size_t from, std::size_t size) {
  char block[kSearchBytes];
  while (from < size) {
    const ssize_t got = ::pread(fd, block, std::min(sizeof block, size - from), static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    if (const void* end = std::memchr(block, '\n', static_cast<std::size_t>(got))) {
      return from + static_cast<std::size_t>(static_cast<const char*>(end) - block) + 1;
    }
    from += static_cast<std::size_t>(got);
  }
  return 0;
}

std::vector<Range> split(int fd, std::size_t from, const std::function<void()>& afterProbe) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
  const auto size = static_cast<std::size_t>(status.st_size);
  if (afterProbe) afterProbe();
  if (size < from + kMinBytes) return {};
  const std::size_t start = from;
  const std::size_t rest = size - start;
  const std::size_t noParts = std::min(kPartsPerThread * parallel::threadCount(), rest / kMinPartBytes) / 2 * 2;
  std::vector<Range> parts;
  for (std::size_t p = 1; p <= noParts; ++p) {
    const std::size_t to = p == noParts ? size : lineStartAfter(fd, start + rest / noParts * p, size);
    // A line that spans a split point joins the two parts around it.
    if (to <= from) continue;
    parts.push_back({from, to - from});
    from = to;
  }
  if (parts.size() < 2) return {};
  return parts;
}

bool readEach(std::size_t noParts, const std::function<bool(std::size_t, const std::atomic<bool>& failed)>& read) {
  std::atomic<bool> failed{false};
  parallel::forEach(noParts, [&](std::size_t p) {
    const AllocationFailureThrows onThisThread;
    try {
      if (!failed.load(std::memory_order_relaxed) && read(p, failed)) return;
    } catch (const std::bad_alloc&) {
      // No memory for the part: it fails as at a faulty line.
    }
    failed = true;
  });
  return !failed;
}

}  // namespace lineParts
