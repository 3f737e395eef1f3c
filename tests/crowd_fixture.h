#pragma once

// Crowds of generated answers for the tests of the long-form models.

#include <algorithm>
#include <cstddef>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace crowd {

// Items whose true class is item % 3, each answered by `answersPerItem` of
// the sources in random order; the first half of the sources are mostly
// right, the others guess.
struct Shape {
  std::size_t noItems;
  std::size_t noSources;
  std::size_t answersPerItem;
};

// Enough that an exact fit splits its items over 3 threads, a range taking
// 2^16 answers and items at least: 160,000 answers of 40,000 items.
constexpr Shape kSplitShape{40000, 24, 4};

// Hard labels c0..c2, or soft scores (few distinct values, zeros included,
// and now and then a row of zeros).
inline std::string answersText(const Shape& shape, bool soft, std::mt19937& random) {
  std::ostringstream text;
  text << (soft ? "item,source,p_a,p_b,p_c\n" : "item,source,label\n");
  std::vector<std::size_t> sources(shape.noSources);
  for (std::size_t s = 0; s < shape.noSources; ++s) sources[s] = s;
  const float scores[] = {0.0f, 0.1f, 0.25f, 0.5f, 1.0f, 3.0f};
  for (std::size_t i = 0; i < shape.noItems; ++i) {
    std::shuffle(sources.begin(), sources.end(), random);
    const std::size_t truth = i % 3;
    for (std::size_t n = 0; n < shape.answersPerItem; ++n) {
      const std::size_t s = sources[n];
      const bool right = random() % 10 < (s < shape.noSources / 2 ? 8u : 3u);
      text << "item" << i << ",src" << s;
      if (!soft) {
        text << ",c" << (right ? truth : random() % 3) << '\n';
        continue;
      }
      for (std::size_t k = 0; k < 3; ++k) text << ',' << (k == truth && right ? 2.0f : scores[random() % 6]);
      text << '\n';
    }
  }
  return text.str();
}

// Known classes of items taken at random, a few of them items without answers.
inline std::string goldText(const Shape& shape, std::size_t noGold, const std::vector<std::string>& classes,
                            std::mt19937& random) {
  std::string text = "item,class\n";
  std::vector<bool> taken(shape.noItems + 10, false);
  for (std::size_t n = 0; n < noGold; ++n) {
    const std::size_t i = random() % taken.size();
    if (taken[i]) continue;
    taken[i] = true;
    text += "item" + std::to_string(i) + ',' + classes[i % 3] + '\n';
  }
  return text;
}

}  // namespace crowd
