#include "ByItem.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "Columns.h"
#include "InputError.h"

namespace {

// Above this many answers an item's are sorted with std::sort; below, one
// insertion at a time is quicker and needs no room.
constexpr std::size_t kInsertionSortMax = 32;
// How often the answers as read give back memory while they are moved.
constexpr std::size_t kReleaseMask = (std::size_t{1} << 16) - 1;

// Sorts the answers of one item, [begin, end) of `sources` and `order`, by
// source. `order` holds the answers' places in the file, ascending on entry,
// so that equal sources keep their order in the file.
void sortBySource(std::uint32_t* sources, std::uint32_t* order, std::size_t size,
                  std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  if (size <= kInsertionSortMax) {
    for (std::size_t i = 1; i < size; ++i) {
      const std::uint32_t source = sources[i];
      const std::uint32_t place = order[i];
      std::size_t j = i;
      for (; j > 0 && sources[j - 1] > source; --j) {
        sources[j] = sources[j - 1];
        order[j] = order[j - 1];
      }
      sources[j] = source;
      order[j] = place;
    }
    return;
  }
  pairs.clear();
  for (std::size_t i = 0; i < size; ++i) pairs.emplace_back(sources[i], order[i]);
  std::sort(pairs.begin(), pairs.end());
  for (std::size_t i = 0; i < size; ++i) std::tie(sources[i], order[i]) = pairs[i];
}

}  // namespace

void arrangeByItem(AnswerBlocks& read, LabelTable& table, const std::string& file) {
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
  std::vector<std::uint32_t>& sources = table.answerSources;
  sources.reserve(noAnswers);
  for (std::size_t at = 0; at < noAnswers; ++at) sources.push_back(read.source(order[at]));
  read.releaseSources();

  // Sorted by source within each item; equal sources stay in file order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::size_t first = 0;
  std::size_t second = SIZE_MAX;  // the repeated answer that comes first in the file
  std::size_t secondAt = 0;
  std::size_t secondItem = 0;
  for (std::size_t i = 0; i < table.noAnsweredItems; ++i) {
    const std::size_t begin = starts[i];
    const std::size_t size = starts[i + 1] - begin;
    sortBySource(sources.data() + begin, order.get() + begin, size, pairs);
    for (std::size_t at = begin + 1; at < begin + size; ++at) {
      if (sources[at] == sources[at - 1] && order[at] < second) {
        first = order[at - 1];
        second = order[at];
        secondAt = at;
        secondItem = i;
      }
    }
  }
  if (second != SIZE_MAX) {
    throw InputError(file, read.line(second),
                     "source " + quoted(table.sources[sources[secondAt]]) + " already answered item " +
                         quoted(table.items[secondItem]) + " on line " + std::to_string(read.line(first)));
  }

  if (read.noScores() == 0) {
    table.labels.reserve(noAnswers);
    for (std::size_t at = 0; at < noAnswers; ++at) table.labels.push_back(read.label(order[at]));
  } else {
    table.scores.assign(0, read.noScores(), 0.0f);
    table.scores.reserve(noAnswers);
    for (std::size_t at = 0; at < noAnswers; ++at) table.scores.appendRow(read.scores(order[at]));
  }
  read.clear();
}
