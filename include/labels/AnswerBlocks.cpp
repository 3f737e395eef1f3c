#include "AnswerBlocks.h"

#include <algorithm>

long AnswerBlocks::line(std::size_t a) const {
  const auto after = std::upper_bound(lineJumps_.begin(), lineJumps_.end(), a,
                                      [](std::size_t answer, const auto& jump) { return answer < jump.first; });
  const auto& [answer, line] = *(after - 1);
  return line + static_cast<long>(a - answer);
}

AnswerBlocks::Block& AnswerBlocks::place(std::uint32_t item, std::uint32_t source, long line) {
  if (lineJumps_.empty() || lastLine_ + 1 != line) lineJumps_.emplace_back(size_, line);
  lastLine_ = line;
  if ((size_ & kBlockMask) == 0) {
    Block& block = blocks_.emplace_back();
    const std::size_t capacity = kBlockMask + 1;
    block.items.reserve(capacity);
    block.sources.reserve(capacity);
    if (noScores_ == 0) block.labels.reserve(capacity);
    block.scores.assign(0, noScores_, 0.0f);
    block.scores.reserve(noScores_ == 0 ? 0 : capacity);
  }
  Block& block = blocks_.back();
  block.items.push_back(item);
  block.sources.push_back(source);
  ++size_;
  return block;
}

void AnswerBlocks::add(std::uint32_t item, std::uint32_t source, std::uint16_t label, long line) {
  place(item, source, line).labels.push_back(label);
}

float* AnswerBlocks::addScored(std::uint32_t item, std::uint32_t source, long line) {
  return place(item, source, line).scores.appendRow();
}
