/*
 * Keeps an open-addressing hash index over names stored end to end in one arena. Both add and find
 * hash the name and let slotOf probe from there; a hit is decided by the hash's high half first
 * and the text second. Names are never removed, so a probe can stop at the first empty slot, and
 * rehash can rebuild the index from the arena without changing any number.
 */
#include "Names.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMixer = 0xFF51AFD7ED558CCDull;

}  // namespace

std::uint64_t Names::hashOf(std::string_view name) {
  std::uint64_t hash = name.size() * kMultiplier;
  std::size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + at, sizeof word);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  std::uint64_t rest = 0;
  // The last 0 to 7 bytes are padded with zeros; the length in the starting hash tells such a name
  // from one that really ends in zero bytes.
  std::memcpy(&rest, name.data() + at, name.size() - at);
  hash = (hash ^ rest) * kMultiplier;
  // Every bit of the name reaches the low bits, which pick the slot.
  hash ^= hash >> 33;
  hash *= kMixer;
  return hash ^ (hash >> 33);
}

std::size_t Names::slotOf(std::string_view name, std::uint64_t hash) const {
  // The slot count is a power of two, so the mask wraps the probe: with 64 slots, 63 is followed
  // by 0. The loop ends only because some slot is empty.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t held = slots_[slot];
    if (held == 0 || (tagOf(held) == tagOf(hash) && (*this)[numberIn(held) - 1] == name)) return slot;
  }
}

void Names::rehash(std::size_t noSlots) {
  slots_.assign(noSlots, 0);
  for (std::size_t i = 0; i < size(); ++i) {
    const std::string_view name = (*this)[i];
    const std::uint64_t hash = hashOf(name);
    slots_[slotOf(name, hash)] = tagOf(hash) | (i + 1);
  }
}

void Names::reserve(std::size_t count) {
  std::size_t noSlots = slots_.empty() ? 64 : slots_.size();
  while (2 * count > noSlots) noSlots *= 2;
  if (noSlots > slots_.size()) rehash(noSlots);
  ends_.reserve(count);
}

std::size_t Names::add(std::string_view name) {
  // At most half full, so that a search ends soon.
  if (2 * (size() + 1) > slots_.size()) rehash(slots_.empty() ? 64 : 2 * slots_.size());
  const std::uint64_t hash = hashOf(name);
  const std::size_t slot = slotOf(name, hash);
  if (slots_[slot] != 0) return numberIn(slots_[slot]) - 1;
  if (size() == kMaxNames) throw std::length_error("too many names");
  arena_.append(name);
  ends_.push_back(arena_.size());
  // After the push size() is the number plus 1, so the first name stores 1 and returns 0.
  slots_[slot] = tagOf(hash) | size();
  return size() - 1;
}

std::size_t Names::find(std::string_view name) const {
  // Without slots the mask in slotOf would be all ones and the access out of range.
  if (slots_.empty()) return kNone;
  const std::size_t slot = slotOf(name, hashOf(name));
  return slots_[slot] == 0 ? kNone : numberIn(slots_[slot]) - 1;
}
