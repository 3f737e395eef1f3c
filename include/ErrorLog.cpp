#include "ErrorLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <vector>

namespace {

class BlockBuffer : public std::streambuf {
 public:
  BlockBuffer() : block_(kBlockSize) { setp(block_.data(), block_.data() + block_.size()); }

  void drain() {
    const char* next = pbase();
    while (next < pptr()) {
      const ssize_t done = ::write(STDERR_FILENO, next, static_cast<std::size_t>(pptr() - next));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) break;  // nowhere to report a failure of standard error itself
      next += done;
    }
    setp(block_.data(), block_.data() + block_.size());
  }

 protected:
  int_type overflow(int_type c) override {
    drain();
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

  // std::endl and unitbuf ask for this after every line: the block waits.
  int sync() override { return 0; }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  std::vector<char> block_;
};

// Never destroyed: std::cerr may still point at it while the process ends.
BlockBuffer* gBuffer = nullptr;

}  // namespace

void bufferErrorLog() {
  if (gBuffer != nullptr) return;
  gBuffer = new BlockBuffer();
  std::cerr.rdbuf(gBuffer);
  std::atexit(flushErrorLog);
}

void flushErrorLog() {
  if (gBuffer != nullptr) gBuffer->drain();
}
