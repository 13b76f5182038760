#include "unit_bitmaps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vesko::detail {

// Sets the bits of the units first to last in a bitmap of 64-bit words, a
// whole word at a time where the range covers one.
void setBits(std::uint64_t* words, char16_t first, char16_t last) {
  for (std::size_t c = first; c <= last;) {
    if (c % 64 == 0 && c + 63 <= last) {
      words[c / 64] = ~std::uint64_t(0);
      c += 64;
    } else {
      words[c / 64] |= std::uint64_t(1) << (c % 64);
      ++c;
    }
  }
}

void UnitPresence::addText(std::u16string_view text) {
  constexpr std::size_t kLong = 4096;
  if (text.size() < kLong) {
    for (char16_t c : text) add(c);
    return;
  }
  // A long text: each unit sets its own byte of a table of one byte per
  // unit. Plain stores do not wait on each other, as setting bits in a shared
  // word does (load, or, store, then the next unit of that word): about three
  // times quicker. The table is read back into words, and cleared again, only
  // where a word of it is set.
  thread_local std::unique_ptr<std::uint8_t[]> seen;
  if (!seen) seen = std::make_unique<std::uint8_t[]>(std::size_t(64) * words_.size());
  std::uint8_t* bytes = seen.get();
  for (char16_t c : text) bytes[c] = 1;
  for (std::size_t w = 0; w < words_.size(); ++w) {
    std::uint8_t* word = bytes + 64 * w;
    std::array<std::uint64_t, 8> lanes{};
    std::memcpy(lanes.data(), word, 64);
    if ((lanes[0] | lanes[1] | lanes[2] | lanes[3] | lanes[4] | lanes[5] | lanes[6] | lanes[7]) ==
        0) {
      continue;
    }
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < 64; ++k) bits |= std::uint64_t(word[k]) << k;
    std::memset(word, 0, 64);
    if (words_[w] == 0) touched_.push_back(std::uint16_t(w));
    words_[w] |= bits;
  }
}

UnitPresence::Mask UnitPresence::maskOf(const UnitSet& set) {
  // The ranges are in order and apart: their words come in order, the last
  // shared at most with the next range.
  Mask mask;
  for (const auto& [first, last] : set.ranges) {
    for (std::size_t word = first / 64; word <= std::size_t(last / 64); ++word) {
      const unsigned low = word == first / 64U ? first % 64U : 0;
      const unsigned high = word == last / 64U ? last % 64U : 63;
      const std::uint64_t bits = (~std::uint64_t(0) >> (63 - high)) & (~std::uint64_t(0) << low);
      if (!mask.words.empty() && mask.words.back().first == word) {
        mask.words.back().second |= bits;
      } else {
        mask.words.emplace_back(std::uint16_t(word), bits);
      }
    }
  }
  return mask;
}

}  // namespace vesko::detail
