/*
 * Accepts a line only if its numbers parse in one pass and its identifying fields are whole.
 */
#include "PlainRecord.h"

#include <algorithm>

#include "Utils.h"

int PlainRecord::read(char* begin, char* end, std::size_t noFields) {
  // With 8 fields expected there is room for 9.
  const int capacity = noFields == 0 ? kMaxFields : std::min(kMaxFields, static_cast<int>(noFields) + 1);
  const int count = Utils::readPlainNumbers(begin, end, numbers_.data(), integral_.get(), capacity);
  const bool plain = count >= 2 && integral_[0] && integral_[1] && integral_[count - 1];
  return plain ? count : -1;
}
