#pragma once

#include <streambuf>

// Stream buffer over a raw file descriptor: the pipe of a compression command,
// standard input, or an output written in place.
// Input is read in blocks with a small putback area, and a large read goes
// straight into the caller's memory; output is not buffered.
// The descriptor is borrowed: it is never closed here.
class fdstreambuf : public std::basic_streambuf<char> {
 public:
  explicit fdstreambuf(int fd);
  ~fdstreambuf() override;

  // The errno of the first failed read, 0 while none failed. A failed read
  // ends the data as the end of the file would: this tells the two apart.
  int readError() const { return readError_; }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* bytes, std::streamsize count) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int_type overflow(int_type c) override;

 private:
  static constexpr int kPutbackSize = 4;
  static constexpr int kReadSize = 1024;

  void keepReadError();

  int fd_;
  int readError_ = 0;
  char buffer_[kPutbackSize + kReadSize];
};
