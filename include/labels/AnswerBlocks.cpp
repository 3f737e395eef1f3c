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

void AnswerBlocks::append(const AnswerBlocks& part, long lineOffset, const std::vector<std::uint32_t>& itemNumbers,
                          const std::vector<std::uint32_t>& sourceNumbers,
                          const std::vector<std::uint32_t>* labelNumbers) {
  std::size_t jump = 0;
  for (std::size_t a = 0; a < part.size(); ++a) {
    while (jump + 1 < part.lineJumps_.size() && part.lineJumps_[jump + 1].first <= a) ++jump;
    const auto& [first, firstLine] = part.lineJumps_[jump];
    const long line = lineOffset + firstLine + static_cast<long>(a - first);
    const std::uint32_t item = itemNumbers[part.item(a)];
    const std::uint32_t source = sourceNumbers[part.source(a)];
    if (noScores_ > 0) {
      std::copy_n(part.scores(a), noScores_, addScored(item, source, line));
    } else {
      const std::uint16_t label = part.label(a);
      add(item, source, labelNumbers != nullptr ? static_cast<std::uint16_t>((*labelNumbers)[label]) : label, line);
    }
  }
}

void AnswerBlocks::releaseItemsBefore(std::size_t a) {
  for (std::size_t b = 0; b < (a >> kBlockBits) && b < blocks_.size(); ++b) {
    std::vector<std::uint32_t>().swap(blocks_[b].items);
  }
}

void AnswerBlocks::releaseSources() {
  for (Block& block : blocks_) std::vector<std::uint32_t>().swap(block.sources);
}

float* AnswerBlocks::addScored(std::uint32_t item, std::uint32_t source, long line) {
  return place(item, source, line).scores.appendRow();
}
