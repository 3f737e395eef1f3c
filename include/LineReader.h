#pragma once

#include <cstddef>
#include <istream>
#include <vector>

// Reads a stream line by line in large blocks, handing out each line in place:
// no copy and no allocation per line. Lines are split at '\n' as std::getline
// does: a final line without '\n' still counts, a final '\n' adds no line.
class LineReader {
 public:
  // A line longer than this is not buffered whole: a file without line ends
  // would otherwise be read into memory in one piece.
  static constexpr std::size_t kMaxLineLength = std::size_t{64} << 20;

  // At most `limit` bytes of the stream are read: a part of a file ends there
  // as if the file did.
  explicit LineReader(std::istream& in, std::size_t maxLineLength = kMaxLineLength,
                      std::size_t limit = static_cast<std::size_t>(-1))
      : in_(in), maxLineLength_(maxLineLength), left_(limit), buffer_(kBlockSize + 1) {}

  // The next line as [begin, end), without its '\n'. The byte at end may be
  // overwritten. False at the end of the stream, and at a line longer than the
  // limit (then tooLong() tells).
  bool next(char*& begin, char*& end);
  bool tooLong() const { return tooLong_; }

 private:
  static constexpr std::size_t kBlockSize = 1 << 20;

  void refill();

  std::istream& in_;
  std::size_t maxLineLength_;
  std::size_t left_;  // bytes still to be read from the stream
  std::vector<char> buffer_;
  std::size_t start_ = 0;  // first byte not handed out yet
  std::size_t filled_ = 0;
  bool ended_ = false;
  bool tooLong_ = false;
};
