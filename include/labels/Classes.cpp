/*
 * Decides what counts as a number and as a score, and puts class names in order. One test on a
 * whole field serves both the ordering and the score reader. No state is kept, and bad input is
 * reported through return values, not exceptions.
 */
#include "Classes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "include/PlainRecord.h"
#include "include/Utils.h"

bool readNumber(const std::string& text, double& value) {
  // The blanks that strtod skips in the C locale.
  if (text.empty() || (text[0] != '\0' && std::strchr(" \t\n\v\f\r", text[0]) != nullptr)) return false;
  char* end;
  value = Utils::readDouble(text.c_str(), &end);
  // A number must use the whole text: "3x" stops one byte early and fails. By then value has been
  // written, so it means nothing after false.
  return end == text.c_str() + text.size();
}

bool readScore(const std::string& text, float& score) {
  double value;
  if (!readNumber(text, value)) return false;
  score = static_cast<float>(value);
  return isScore(score);
}

const char* scoreFault(double given) {
  if (isScore(static_cast<float>(given))) return nullptr;
  // 1e39 is finite as a double but infinite once narrowed, so it gets the range message; -1 and
  // NaN get the other one.
  if (given > 0 && std::isfinite(given)) {
    return "is beyond the range of the 32-bit floats that the model keeps scores in; give at most 3.4e38";
  }
  return "is not a finite number of 0 or more";
}

std::vector<std::string> sortedClasses(std::vector<std::string> names) {
  std::vector<double> values(names.size());
  bool numeric = true;
  for (std::size_t i = 0; i < names.size() && numeric; ++i) {
    // Infinities and NaN count as names, since NaN would break the comparison below. One such name
    // puts the whole list in byte order: "9", "10" stay so as numbers, but adding "a" gives "10",
    // "9", "a".
    numeric = readNumber(names[i], values[i]) && std::isfinite(values[i]);
  }
  if (!numeric) {
    std::sort(names.begin(), names.end());
    return names;
  }
  // Names of equal value ("1" and "1.0") fall back to byte order, so the order is total.
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return values[a] != values[b] ? values[a] < values[b] : names[a] < names[b];
  });
  std::vector<std::string> sorted;
  for (const std::size_t i : order) sorted.push_back(names[i]);
  return sorted;
}

std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> pieces(1);
  for (const char c : text) {
    if (c == ',') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}
