#include "LineReader.h"

#include <algorithm>
#include <cstring>

bool LineReader::next(char*& begin, char*& end) {
  for (;;) {
    char* const first = buffer_.data() + start_;
    const std::size_t available = filled_ - start_;
    auto* const newline = static_cast<char*>(std::memchr(first, '\n', available));
    if ((newline == nullptr ? available : static_cast<std::size_t>(newline - first)) > maxLineLength_) {
      tooLong_ = true;
      return false;
    }
    if (newline != nullptr) {
      begin = first;
      end = newline;
      start_ = static_cast<std::size_t>(newline - buffer_.data()) + 1;
      return true;
    }
    if (ended_) {
      if (available == 0) return false;
      // The last line has no '\n'; the spare byte after the block is its end.
      begin = first;
      end = first + available;
      start_ = filled_;
      return true;
    }
    refill();
  }
}

// Moves the unfinished line to the front and reads behind it, growing the
// buffer when one line is longer than a block.
void LineReader::refill() {
  const std::size_t pending = filled_ - start_;
  std::memmove(buffer_.data(), buffer_.data() + start_, pending);
  start_ = 0;
  filled_ = pending;
  if (buffer_.size() - 1 - filled_ < kBlockSize / 2) buffer_.resize(buffer_.size() * 2);
  const std::size_t wanted = std::min(buffer_.size() - 1 - filled_, left_);
  in_.read(buffer_.data() + filled_, static_cast<std::streamsize>(wanted));
  const auto got = static_cast<std::size_t>(in_.gcount());
  filled_ += got;
  left_ -= got;
  if (got == 0 || !in_ || left_ == 0) ended_ = true;
}
