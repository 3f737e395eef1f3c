#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// Names numbered in order of first appearance, their text kept end to end in
// one arena: a million ids cost their bytes and a few words each, not an
// allocation each.
class Names {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kMaxNames = std::numeric_limits<std::uint32_t>::max() - 1;

  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(arena_).substr(begin, ends_[i] - begin);
  }

  // The number of `name`, numbering it next when it is new; std::length_error
  // beyond kMaxNames.
  std::size_t add(std::string_view name);
  // Room for `count` names in all without growing the index.
  void reserve(std::size_t count);
  // The number of `name`, or kNone.
  std::size_t find(std::string_view name) const;

 private:
  static std::uint64_t hashOf(std::string_view name);
  // The slot that holds `name`, or the empty slot where it would go.
  std::size_t slotOf(std::string_view name, std::uint64_t hash) const;
  static std::uint64_t tagOf(std::uint64_t hash) { return hash & kTagMask; }
  static std::size_t numberIn(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }

  static constexpr std::uint64_t kTagMask = ~std::uint64_t{0} << 32;
  void rehash(std::size_t noSlots);

  std::string arena_;
  std::vector<std::uint64_t> ends_;
  // A name's number + 1, 0 for an empty slot, and above them the high half of
  // the name's hash, which rules out most other names without reading them.
  std::vector<std::uint64_t> slots_;
};
