// Internal header: not part of the engine's public interface.
//
// Sets of UTF-16 code units as bitmaps of 64-bit words, one bit per unit: a
// fixed set that steps test units against, and the set of units a text may
// hold, which lets a rule list skip the steps that cannot match it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "pattern.h"

namespace vesko::detail {

// Sets the bits of the units first to last in a bitmap of 64-bit words.
void setBits(std::uint64_t* words, char16_t first, char16_t last);

// A bitmap over all code units, for fast membership tests.
class UnitBitmap {
 public:
  explicit UnitBitmap(const UnitSet& set) : words_(1024, 0) {
    for (const auto& r : set.ranges) setBits(words_.data(), r.first, r.second);
  }
  bool has(char16_t unit) const { return (words_[unit >> 6] >> (unit & 63)) & 1; }

 private:
  std::vector<std::uint64_t> words_;
};

// A set of code units as a bitmap: which units a text may hold.
class UnitPresence {
 public:
  // Empties the set; costs as many steps as words were touched since the
  // last clear, so that one set serves many short texts cheaply.
  void clear() {
    for (std::uint16_t w : touched_) words_[w] = 0;
    touched_.clear();
  }
  void addText(std::u16string_view text);
  void add(char16_t unit) {
    std::uint64_t& word = words_[unit >> 6];
    if (word == 0) touched_.push_back(std::uint16_t(unit >> 6));
    word |= std::uint64_t(1) << (unit & 63);
  }
  bool has(char16_t unit) const { return (words_[unit >> 6] >> (unit & 63)) & 1; }
  std::uint64_t word(std::uint16_t index) const { return words_[index]; }
  void removeBits(std::uint16_t index, std::uint64_t bits) { words_[index] &= ~bits; }

  // A sparse mask: the words of a unit set that are not zero.
  struct Mask {
    bool everything = false;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> words;
  };
  static Mask maskOf(const UnitSet& set);
  // Asked before every step of a list, so kept where callers can inline it.
  bool intersects(const Mask& mask) const {
    if (mask.everything) return true;
    return std::any_of(mask.words.begin(), mask.words.end(),
                       [&](const auto& w) { return (words_[w.first] & w.second) != 0; });
  }

 private:
  std::array<std::uint64_t, 1024> words_{};
  std::vector<std::uint16_t> touched_;  // words that may be non-zero
};

}  // namespace vesko::detail
