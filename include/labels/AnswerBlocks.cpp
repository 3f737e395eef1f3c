/*
 * Stores answers in blocks of 2^20: answer a lies in block a >> kBlockBits at place a &
 * kBlockMask. The store is filled one answer at a time through place(), or in bulk, where extend()
 * makes the room before set() and setLines() bring in another store's answers. Both ways open a
 * block when size_ is a multiple of the block size.
 */
#include "AnswerBlocks.h"

#include <algorithm>

long AnswerBlocks::line(std::size_t a) const {
  const auto after = std::upper_bound(lineJumps_.begin(), lineJumps_.end(), a,
                                      [](std::size_t answer, const auto& jump) { return answer < jump.first; });
  const auto& [answer, line] = *(after - 1);
  return line + static_cast<long>(a - answer);
}

void AnswerBlocks::addBlock() {
  Block& block = blocks_.emplace_back();
  block.items.reset(new std::uint32_t[kBlockSize]);
  block.sources.reset(new std::uint32_t[kBlockSize]);
  if (noScores_ == 0) block.labels.reset(new std::uint16_t[kBlockSize]);
  // Rows of scores grow with the answers: a block of them may be large.
  block.scores = FloatRows(noScores_);
}

std::size_t AnswerBlocks::place(std::uint32_t item, std::uint32_t source, long line) {
  if (lineJumps_.empty() || lastLine_ + 1 != line) lineJumps_.emplace_back(size_, line);
  lastLine_ = line;
  if ((size_ & kBlockMask) == 0) addBlock();
  Block& block = blocks_[size_ >> kBlockBits];
  block.items[size_ & kBlockMask] = item;
  block.sources[size_ & kBlockMask] = source;
  return size_++;
}

void AnswerBlocks::add(std::uint32_t item, std::uint32_t source, std::uint16_t label, long line) {
  const std::size_t a = place(item, source, line);
  blocks_[a >> kBlockBits].labels[a & kBlockMask] = label;
}

float* AnswerBlocks::addScored(std::uint32_t item, std::uint32_t source, long line) {
  const std::size_t a = place(item, source, line);
  return blocks_[a >> kBlockBits].scores.appendRows(1);
}

std::size_t AnswerBlocks::extend(std::size_t count) {
  const std::size_t first = size_;
  while (count > 0) {
    if ((size_ & kBlockMask) == 0) addBlock();
    // Fills up the current block first: at size 1048570, a count of 10 adds 6 here and 4 in a new
    // block.
    const std::size_t added = std::min(count, kBlockSize - (size_ & kBlockMask));
    if (noScores_ > 0) blocks_.back().scores.appendRows(added);
    size_ += added;
    count -= added;
  }
  return first;
}

void AnswerBlocks::set(std::size_t first, const AnswerBlocks& part, const std::vector<std::uint32_t>& itemNumbers,
                       const std::vector<std::uint32_t>& sourceNumbers,
                       const std::vector<std::uint32_t>* labelNumbers) {
  for (std::size_t a = 0; a < part.size(); ++a) {
    // Writes only into room that extend() has made and leaves blocks_ and size_ alone, so threads
    // with separate ranges do not meet.
    Block& block = blocks_[(first + a) >> kBlockBits];
    const std::size_t at = (first + a) & kBlockMask;
    block.items[at] = itemNumbers[part.item(a)];
    block.sources[at] = sourceNumbers[part.source(a)];
    if (noScores_ > 0) {
      std::copy_n(part.scores(a), noScores_, block.scores[at]);
    } else {
      const std::uint16_t label = part.label(a);
      block.labels[at] = labelNumbers != nullptr ? static_cast<std::uint16_t>((*labelNumbers)[label]) : label;
    }
  }
}

// Parts must come in ascending order of first, or the search in line() fails.
void AnswerBlocks::setLines(std::size_t first, const AnswerBlocks& part, long lineOffset) {
  // A jump that only continues the one before is kept all the same: line()
  // reads the same line from either.
  for (const auto& [answer, line] : part.lineJumps_) lineJumps_.emplace_back(first + answer, lineOffset + line);
}

void AnswerBlocks::releaseItemsBefore(std::size_t a) {
  // The block that holds a keeps its items, as later answers in it may still be read.
  for (std::size_t b = 0; b < (a >> kBlockBits) && b < blocks_.size(); ++b) blocks_[b].items.reset();
}
