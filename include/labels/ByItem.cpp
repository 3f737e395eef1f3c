#include "ByItem.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Above this many answers an item's are sorted with std::sort; below, one
// insertion at a time is quicker and needs no room.
constexpr std::size_t kInsertionSortMax = 32;

}  // namespace

namespace byItem {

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

}  // namespace byItem
