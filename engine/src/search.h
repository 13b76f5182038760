// Internal header: not part of the engine's public interface.
//
// Searches in UTF-16 text, eight units at a time where the processor allows.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vesko::detail {

// Whether searches may use the widest vectors the processor has (the
// default); tests turn it off to check the narrower paths as well.
void useWideVectors(bool wanted);
// Whether they are in use: the processor has AVX2 and they are wanted.
bool wideVectorsInUse();

// The first position at or after `from` that holds `unit`, or npos.
std::size_t findUnit(std::u16string_view text, std::size_t from, char16_t unit);

// The first position at or after `from` that holds one of `units` (at most
// kMaxUnitsAtOnce of them), or npos.
inline constexpr std::size_t kMaxUnitsAtOnce = 8;
std::size_t findAnyOf(std::u16string_view text, std::size_t from, std::u16string_view units);

// The first position i at or after `from` with text[i] == first and
// text[i + distance] == second, or npos.
std::size_t findUnitPair(std::u16string_view text, std::size_t from, char16_t first,
                         char16_t second, std::size_t distance);

// The first position i at or after `from` where text[i] is one of `first`
// and text[i + 1] one of `second` (at most kMaxUnitsAtOnce units each), or
// npos.
std::size_t findAdjacentOf(std::u16string_view text, std::size_t from, std::u16string_view first,
                           std::u16string_view second);

// The first position at or after `from` where `literal` (not empty) begins,
// or npos. Candidates are the positions that hold both its first and its last
// unit, so that a common first unit costs no more than a rare one.
std::size_t findLiteral(std::u16string_view text, std::size_t from, std::u16string_view literal);

// Finds a fixed-length pattern of unit sets, each set a few ranges of units,
// by testing eight start positions at once against every set. A set stands
// at an offset from the start; two sets may stand at one offset (the unit
// there must be in both), and a set may stand past the match (lookahead).
class SetSequenceSearch {
 public:
  using Ranges = std::vector<std::pair<char16_t, char16_t>>;
  static constexpr std::size_t kMaxRanges = 8;

  // One set per position of the pattern, each at most kMaxRanges ranges.
  explicit SetSequenceSearch(const std::vector<Ranges>& sets);
  // Sets at offsets, each at most kMaxRanges ranges.
  explicit SetSequenceSearch(std::vector<std::pair<std::size_t, Ranges>> sets);

  // The first position at or after `from` where every set holds its unit,
  // or npos.
  std::size_t find(std::u16string_view text, std::size_t from) const;

 private:
  bool matchesAt(const char16_t* at) const;
  // Sixteen start positions at a time: a match, or where the scan stopped.
  std::size_t findWide(const char16_t* data, std::size_t last, std::size_t i) const;
  std::vector<std::pair<std::size_t, Ranges>> sets_;
  std::size_t span_ = 0;  // units from the start to past the last set
  // One range of one set; the ranges of a set follow each other, the first
  // of them marked.
  struct Check {
    std::size_t offset;
    char16_t low;
    char16_t span;  // high - low
    bool startsSet;
  };
  static constexpr std::size_t kMaxChecks = 64;
  std::vector<Check> checks_;
  std::optional<std::size_t> oneUnit_;    // a set of one unit, by index
  std::optional<std::size_t> otherUnit_;  // and another
};

}  // namespace vesko::detail
