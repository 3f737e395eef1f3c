#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// ln of 32-bit floats, each remembered in a small direct-mapped table: scores
// repeat a lot (they are usually written with few digits), and a look-up is
// far cheaper than the logarithm. The value is always exactly std::log's.
class LogMemo {
 public:
  LogMemo() : keys_(kSize, 0), logs_(kSize) {}

  double operator()(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint64_t key = bits | kFilled;
    const std::size_t slot = (bits * 2654435761u) >> (32 - kBits);
    if (keys_[slot] != key) {
      keys_[slot] = key;
      logs_[slot] = std::log(static_cast<double>(value));
    }
    return logs_[slot];
  }

 private:
  static constexpr unsigned kBits = 16;
  static constexpr std::size_t kSize = std::size_t{1} << kBits;
  static constexpr std::uint64_t kFilled = std::uint64_t{1} << 32;  // 0 marks an empty slot

  std::vector<std::uint64_t> keys_;
  std::vector<double> logs_;
};
