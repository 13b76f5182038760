#include "unit_bitmaps.h"

#include <algorithm>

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
  // A long text: units are marked in four sets by turns, so that neighbours
  // in the same word do not wait for each other, and the sets are merged.
  std::vector<std::uint64_t> sets(4 * words_.size(), 0);
  std::uint64_t* set = sets.data();
  const char16_t* data = text.data();
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    for (std::size_t k = 0; k < 4; ++k) {
      const char16_t c = data[i + k];
      set[k * 1024 + (c >> 6)] |= std::uint64_t(1) << (c & 63);
    }
  }
  for (; i < text.size(); ++i) set[data[i] >> 6] |= std::uint64_t(1) << (data[i] & 63);
  for (std::size_t w = 0; w < words_.size(); ++w) {
    const std::uint64_t bits = set[w] | set[1024 + w] | set[2048 + w] | set[3072 + w];
    if (bits == 0) continue;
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
