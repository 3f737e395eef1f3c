#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "include/Arrays.h"

// Answers in the order they were read: item, source and label numbers (or a
// row of scores), in blocks of a fixed size, so that growing never copies
// them all. The line of each answer is kept only where lines and answers stop
// running in step (a blank line, a quoted field over two lines): a few pairs
// instead of a number per answer.
class AnswerBlocks {
 public:
  // Labels of hard answers are numbers below kMaxLabels.
  static constexpr std::size_t kMaxLabels = 65535;

  // `noScores` scores per answer; 0 for hard labels.
  explicit AnswerBlocks(std::size_t noScores = 0) : noScores_(noScores) {}

  std::size_t size() const { return size_; }
  std::size_t noScores() const { return noScores_; }
  std::uint32_t item(std::size_t a) const { return blocks_[a >> kBlockBits].items[a & kBlockMask]; }
  std::uint32_t source(std::size_t a) const { return blocks_[a >> kBlockBits].sources[a & kBlockMask]; }
  std::uint16_t label(std::size_t a) const { return blocks_[a >> kBlockBits].labels[a & kBlockMask]; }
  const float* scores(std::size_t a) const { return blocks_[a >> kBlockBits].scores[a & kBlockMask]; }
  void copyScores(std::size_t a, float* row) const { std::copy_n(scores(a), noScores_, row); }
  long line(std::size_t a) const;

  // A hard answer.
  void add(std::uint32_t item, std::uint32_t source, std::uint16_t label, long line);
  // A soft answer; its scores are to be written into the row returned.
  float* addScored(std::uint32_t item, std::uint32_t source, long line);
  // Makes room for `count` more answers, not yet set; returns the number of
  // the first.
  std::size_t extend(std::size_t count);
  // Sets the answers from `first` on to those of `part`, with its numbers of
  // items, sources and labels given new ones (labels keep theirs without
  // `labelNumbers`). Threads may set answers apart at once.
  void set(std::size_t first, const AnswerBlocks& part, const std::vector<std::uint32_t>& itemNumbers,
           const std::vector<std::uint32_t>& sourceNumbers, const std::vector<std::uint32_t>* labelNumbers);
  // The lines of the answers set from `part` at `first`: the part's lines
  // from 1 are the file's from lineOffset + 1.
  void setLines(std::size_t first, const AnswerBlocks& part, long lineOffset);
  // Frees the items of the blocks wholly before answer `a`, which are not
  // read again.
  void releaseItemsBefore(std::size_t a);
  // Frees what remains of the answers.
  void clear() { *this = AnswerBlocks(noScores_); }

 private:
  static constexpr unsigned kBlockBits = 20;
  static constexpr std::size_t kBlockMask = (std::size_t{1} << kBlockBits) - 1;

  static constexpr std::size_t kBlockSize = kBlockMask + 1;

  // Room for kBlockSize answers, left unset (and so untouched) until written.
  struct Block {
    std::unique_ptr<std::uint32_t[]> items;
    std::unique_ptr<std::uint32_t[]> sources;
    std::unique_ptr<std::uint16_t[]> labels;
    FloatRows scores;
  };

  void addBlock();
  // Places the next answer and returns its number.
  std::size_t place(std::uint32_t item, std::uint32_t source, long line);

  std::size_t noScores_;
  std::size_t size_ = 0;
  std::vector<Block> blocks_;
  std::vector<std::pair<std::size_t, long>> lineJumps_;  // (answer, its line) where the step breaks
  long lastLine_ = 0;
};
