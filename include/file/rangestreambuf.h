#pragma once

#include <cstddef>
#include <streambuf>

// Input from bytes [from, from + size) of an open file, read with pread: the
// descriptor's offset never moves, so the readers of several ranges and a
// stream over the whole file share one descriptor, and so one file, whatever
// becomes of its name. The descriptor is borrowed. Only bulk reads
// (istream::read) are served.
class rangestreambuf : public std::basic_streambuf<char> {
 public:
  rangestreambuf(int fd, std::size_t from, std::size_t size) : fd_(fd), at_(from), left_(size) {}

  // False after a failed read, or when the file ended before the range did.
  bool readWhole() const { return left_ == 0; }

 protected:
  std::streamsize xsgetn(char* bytes, std::streamsize count) override;

 private:
  int fd_;
  std::size_t at_;
  std::size_t left_;
  bool failed_ = false;
};
