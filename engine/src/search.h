// Internal header: not part of the engine's public interface.
//
// Searches in UTF-16 text, eight units at a time where the processor allows.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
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

// Whether searches, tables and the encoder may use AVX-512, with the
// instructions that compress vector lanes (the default where the processor
// has them): 32 units at a time, or sixteen into fewer or more units; tests
// turn it off to check the paths without.
void useWidestVectors(bool wanted);
// Whether they are in use: the processor has them, and they and the wide
// vectors are wanted.
bool widestVectorsInUse();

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

// Shortens each run of `units` (at most kMaxUnitsAtOnce of them) to its last
// unit, where the text stands: a unit goes when the unit after it is one of
// them too. Returns the new size.
std::size_t keepLastOfRuns(char16_t* data, std::size_t size, std::u16string_view units);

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

  // Calls found(start) for each match at or after `from`, in order, where
  // found returns the end of what it took: the next match starts there or
  // after. Matches are found sixteen start positions at a time, so that
  // close matches cost no search each. found may rewrite the text before
  // the end it returns, never after.
  template <typename Found>
  void forEach(std::u16string_view text, std::size_t from, Found&& found) const {
    if (text.size() < span_) return;
    const std::size_t last = text.size() - span_;  // the last position a match can begin at
    std::size_t next = from;                       // where the next match may start
    while (true) {
      // The next match, by the search that skips fastest; then blocks of
      // starts from it while each holds one.
      std::size_t i = find(text, next);
      if (i == npos) return;
      for (; i + kBlock <= last + 1; i = std::max(i + kBlock, next)) {
        // Each block starts where the next match may start, or after.
        std::uint32_t mask = blockMatches(text.data(), i);
        if (mask == 0) break;
        while (mask != 0) {
          next = found(i + std::size_t(std::countr_zero(mask)));
          mask &= next - i >= kBlock ? 0 : ~std::uint32_t(0) << (next - i);
        }
      }
      if (i + kBlock > last + 1) {
        for (i = find(text, std::max(i, next)); i != npos; i = find(text, found(i))) {
        }
        return;
      }
      next = std::max(next, i + kBlock);
    }
  }
  static constexpr std::size_t kBlock = 16;

  // A unit that a match of two units is replaced by: a fixed unit, or the
  // match's unit at an offset (0 or 1).
  struct PairSource {
    bool fixed;
    char16_t unit;       // fixed
    std::size_t offset;  // else
  };
  // Whether the pattern is two sets, one at each of two positions.
  bool isPair() const { return span_ == 2 && sets_.size() == 2; }
  // For a pair: replaces each match by the two units of sources where the
  // text stands, left to right and without overlaps, as a global
  // replacement takes them; returns whether any matched. With the widest
  // vectors, sixteen starts are tested and rewritten at once.
  bool rewritePairs(char16_t* data, std::size_t size,
                    const std::array<PairSource, 2>& sources) const;

 private:
  // The wide part of rewritePairs: returns where the next match may start,
  // for the rest to be taken one match at a time.
  // Matches never overlap where they are apart: no match's second unit can
  // begin one.
  std::size_t rewritePairsWide(char16_t* data, std::size_t size,
                               const std::array<PairSource, 2>& sources, bool apart,
                               bool& changed) const;
  // The same 32 start positions at a time.
  std::size_t rewritePairsWidest(char16_t* data, std::size_t size,
                                 const std::array<PairSource, 2>& sources, bool apart,
                                 bool& changed) const;
  static constexpr std::size_t kEmptyBeforeSearch = 4;
  // Moves i past a block of `block` start positions that holds no match, to
  // the next block or the next match; false when no match is left.
  bool passEmptyBlock(std::u16string_view text, std::size_t block, std::size_t& i, bool& carried,
                      std::size_t& empty) const;
  static constexpr std::size_t npos = std::u16string_view::npos;
  bool matchesAt(const char16_t* at) const;
  // Bit k set where a match starts at i + k, for k below kBlock; needs
  // kBlock + span - 1 units from i.
  std::uint32_t blockMatches(const char16_t* data, std::size_t i) const;
  std::uint32_t blockMatchesWide(const char16_t* data, std::size_t i) const;
  // Sixteen start positions at a time: a match, or where the scan stopped.
  std::size_t findWide(const char16_t* data, std::size_t last, std::size_t i) const;
  // 32 at a time: a match (found set), or where the scan stopped.
  std::size_t findWidest(const char16_t* data, std::size_t last, std::size_t i, bool& found) const;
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
