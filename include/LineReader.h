#pragma once

#include <istream>
#include <vector>

// Reads a stream line by line in large blocks, handing out each line in place:
// no copy and no allocation per line. Lines are split at '\n' as std::getline
// does: a final line without '\n' still counts, a final '\n' adds no line.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in), buffer_(kBlockSize + 1) {}

  // The next line as [begin, end), without its '\n'. The byte at end may be
  // overwritten. False at the end of the stream.
  bool next(char*& begin, char*& end);

 private:
  static constexpr std::size_t kBlockSize = 1 << 20;

  void refill();

  std::istream& in_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;  // first byte not handed out yet
  std::size_t filled_ = 0;
  bool ended_ = false;
};
