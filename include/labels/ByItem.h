#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AnswerBlocks.h"
#include "InputError.h"
#include "LabelTable.h"
#include "include/Parallel.h"

// A source that answered an item twice: the two answers by their places in
// the order read, the first before the second.
struct RepeatedAnswer {
  std::size_t item;
  std::size_t source;
  std::size_t first;
  std::size_t second;
};

namespace byItem {

// Ranges of items that the threads take in turn.
constexpr std::size_t kItemRanges = 64;
// How often the answers as read give back memory while they are moved.
constexpr std::size_t kReleaseMask = (std::size_t{1} << 16) - 1;

// Sorts the `size` answers of one item, at `sources` and `order`, by source.
// `order` holds the answers' places in the order read, ascending on entry, so
// that equal sources keep that order.
void sortBySource(std::uint32_t* sources, std::uint32_t* order, std::size_t size,
                  std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs);

}  // namespace byItem

// Moves the answers as read into the table item by item, each item's in
// ascending order of source, and frees them. Hard labels keep the numbers
// they were read with. A source may answer an item once: otherwise throws
// RepeatedAnswer for the second answer that comes first in the order read
// (the answers as read are then kept). Throws InputError, naming `file`, for
// more answers than the table can number.
//
// `Answers` gives, for answer a in the order read: size(), item(a), source(a),
// label(a) or copyScores(a, row) with noScores(), and lets go of what it
// holds with releaseItemsBefore(a) and clear(): AnswerBlocks, or answers
// that the caller holds in columns.
template <typename Answers>
void arrangeByItem(Answers& read, LabelTable& table, const std::string& file) {
  using byItem::kItemRanges;
  using byItem::kReleaseMask;
  const std::size_t noAnswers = read.size();
  if (noAnswers > UINT32_MAX) {
    throw InputError(file, 0, "more than " + std::to_string(UINT32_MAX) + " answers");
  }
  std::vector<std::size_t>& starts = table.itemStarts;
  starts.assign(table.noAnsweredItems + 1, 0);
  for (std::size_t a = 0; a < noAnswers; ++a) ++starts[read.item(a) + 1];
  for (std::size_t i = 0; i < table.noAnsweredItems; ++i) starts[i + 1] += starts[i];

  // Each answer's place in the file, gathered by item in file order. Left
  // unset until written, and the answers as read give back their items on the
  // way, so that memory moves from the one to the other rather than doubling.
  const std::unique_ptr<std::uint32_t[]> order(new std::uint32_t[noAnswers]);
  {
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t a = 0; a < noAnswers; ++a) {
      if ((a & kReleaseMask) == 0) read.releaseItemsBefore(a);
      order[next[read.item(a)]++] = static_cast<std::uint32_t>(a);
    }
    read.releaseItemsBefore(noAnswers);
  }
  // Each item's answers, by source; equal sources stay in file order. The
  // items are shared out over the threads in ranges, each with its own
  // answers; each range keeps the repeated answer that comes first in it.
  std::vector<std::uint32_t>& sources = table.answerSources;
  sources.resize(noAnswers);
  const bool soft = read.noScores() > 0;
  if (soft) {
    table.scores = FloatRows(read.noScores());
    table.scores.appendRows(noAnswers);
  } else {
    table.labels.resize(noAnswers);
  }
  struct Repeat {
    std::size_t first = 0;
    std::size_t second = SIZE_MAX;  // in the file
    std::size_t at = 0;             // in the table
    std::size_t item = 0;
  };
  const std::size_t noItems = table.noAnsweredItems;
  std::vector<Repeat> repeats(std::min<std::size_t>(noItems, kItemRanges));
  parallel::forEach(repeats.size(), [&](std::size_t range) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    Repeat& repeat = repeats[range];
    const std::size_t firstItem = noItems * range / repeats.size();
    const std::size_t endItem = noItems * (range + 1) / repeats.size();
    for (std::size_t at = starts[firstItem]; at < starts[endItem]; ++at) sources[at] = read.source(order[at]);
    for (std::size_t i = firstItem; i < endItem; ++i) {
      const std::size_t begin = starts[i];
      const std::size_t size = starts[i + 1] - begin;
      byItem::sortBySource(sources.data() + begin, order.get() + begin, size, pairs);
      for (std::size_t at = begin + 1; at < begin + size; ++at) {
        if (sources[at] == sources[at - 1] && order[at] < repeat.second) repeat = {order[at - 1], order[at], at, i};
      }
    }
    for (std::size_t at = starts[firstItem]; at < starts[endItem]; ++at) {
      if (soft) {
        read.copyScores(order[at], table.scores[at]);
      } else {
        table.labels[at] = read.label(order[at]);
      }
    }
  });
  const Repeat first = *std::min_element(repeats.begin(), repeats.end(),
                                         [](const Repeat& a, const Repeat& b) { return a.second < b.second; });
  if (first.second != SIZE_MAX) {
    throw RepeatedAnswer{first.item, sources[first.at], first.first, first.second};
  }
  read.clear();
}
