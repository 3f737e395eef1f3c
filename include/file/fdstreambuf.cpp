#include "fdstreambuf.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

fdstreambuf::fdstreambuf(int fd) : fd_(fd) {
  char* readArea = buffer_ + kPutbackSize;
  setg(readArea, readArea, readArea);
}

fdstreambuf::~fdstreambuf() = default;

fdstreambuf::int_type fdstreambuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());

  // Keep the last few bytes before the refill so that they can be put back.
  const std::ptrdiff_t kept = std::min<std::ptrdiff_t>(gptr() - eback(), kPutbackSize);
  std::memmove(buffer_ + kPutbackSize - kept, gptr() - kept, static_cast<std::size_t>(kept));

  char* readArea = buffer_ + kPutbackSize;
  ssize_t got;
  do {
    got = ::read(fd_, readArea, kReadSize);
  } while (got < 0 && errno == EINTR);
  if (got < 0) keepReadError();
  if (got <= 0) return traits_type::eof();

  setg(readArea - kept, readArea, readArea + got);
  return traits_type::to_int_type(*gptr());
}

// A bulk read (the loader asks for large blocks) takes what is buffered and
// then reads directly, as much as the pipe holds per call, instead of in
// blocks of the read area's size.
std::streamsize fdstreambuf::xsgetn(char* bytes, std::streamsize count) {
  std::streamsize done = std::min<std::streamsize>(egptr() - gptr(), count);
  std::memcpy(bytes, gptr(), static_cast<std::size_t>(done));
  gbump(static_cast<int>(done));
  if (done == count) return done;
  while (done < count) {
    const ssize_t got = ::read(fd_, bytes + done, static_cast<std::size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) keepReadError();
    if (got <= 0) break;
    done += got;
  }
  // The last bytes delivered stay available for putting back.
  const std::streamsize kept = std::min<std::streamsize>(done, kPutbackSize);
  char* readArea = buffer_ + kPutbackSize;
  std::memcpy(readArea - kept, bytes + done - kept, static_cast<std::size_t>(kept));
  setg(readArea - kept, readArea, readArea);
  return done;
}

void fdstreambuf::keepReadError() {
  if (readError_ == 0) readError_ = errno;
}

std::streamsize fdstreambuf::xsputn(const char* bytes, std::streamsize count) {
  // A short write would silently drop data: keep writing until all is out.
  std::streamsize written = 0;
  while (written < count) {
    const ssize_t done = ::write(fd_, bytes + written, static_cast<std::size_t>(count - written));
    if (done < 0) {
      if (errno == EINTR) continue;
      break;
    }
    written += done;
  }
  return written;
}

fdstreambuf::int_type fdstreambuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}
