/*
 * Serves bulk reads from a byte range with repeated pread calls, advancing its own position by
 * what each one delivered.
 */
#include "rangestreambuf.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::streamsize rangestreambuf::xsgetn(char* bytes, std::streamsize count) {
  std::size_t wanted = std::min(static_cast<std::size_t>(count), left_);
  std::size_t done = 0;
  while (wanted > 0 && !failed_) {
    const ssize_t got = ::pread(fd_, bytes + done, wanted, static_cast<off_t>(at_));
    if (got < 0 && errno == EINTR) continue;
    // Here wanted is above 0, so a result of 0 means the file ended inside the range.
    if (got <= 0) {
      failed_ = true;
      break;
    }
    const auto read = static_cast<std::size_t>(got);
    done += read;
    at_ += read;
    left_ -= read;
    wanted -= read;
  }
  return static_cast<std::streamsize>(done);
}
