// Internal header: not part of the engine's public interface.
//
// A backtracking matcher that remembers which (program point, position)
// pairs it has already explored, so that no pair is explored twice: the
// results of plain backtracking (leftmost match, first alternative first,
// greedy repetition) in time linear in the text. Serves the rules whose
// patterns would make a plain backtracking engine rescan the same run of text
// from every start position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pattern.h"

namespace vesko::detail {

inline constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

class Backtracker {
 public:
  // Returns nothing if the pattern uses a construct the matcher does not
  // take: back-references, captures inside lookarounds, lookbehinds whose
  // length is not fixed, or repetitions whose body can match the empty text.
  static std::unique_ptr<Backtracker> compile(const ParsedPattern& pattern);

  // Per-search scratch space; one per thread, reused across searches.
  struct Scratch {
    std::vector<std::uint64_t> visited;
    std::size_t visitedBase = 0;  // first text position covered by visited
    struct Frame {
      std::uint32_t pc;
      std::uint32_t slot;  // kRestore: the capture slot to restore
      std::size_t pos;     // or the value to restore
    };
    std::vector<Frame> stack;
    std::vector<std::size_t> slots;
  };

  // Starts a global replacement over a text: the searches that follow must
  // be made on that text with non-decreasing start positions.
  static void begin(Scratch& scratch);

  // Finds the leftmost match starting at `from` or later. On success fills
  // groups with 2 * (captureCount + 1) offsets (kUnset for groups that took no
  // part) and returns true.
  bool find(std::u16string_view text, std::size_t from, Scratch& scratch,
            std::vector<std::size_t>& groups) const;

  int captureCount() const { return captureCount_; }

 private:
  enum class Op : std::uint8_t {
    Unit,   // one unit in sets_[a]
    Split,  // try a, then b
    Jump,   // go to a
    Save,   // record the position in capture slot a
    AssertStart,
    AssertEnd,
    WordBoundary,
    NotWordBoundary,
    Look,  // lookaround looks_[a]
    Match,
  };
  struct Inst {
    Op op;
    std::uint32_t a = 0, b = 0;
  };
  struct Look {
    std::vector<Inst> program;  // ends in Match
    bool behind = false;
    bool negative = false;
    std::size_t length = 0;  // lookbehind: the fixed length
  };

  bool matchHere(const std::vector<Inst>& program, std::uint32_t pc, std::u16string_view text,
                 std::size_t pos) const;
  bool lookHolds(const Look& look, std::u16string_view text, std::size_t pos) const;
  bool attempt(std::u16string_view text, std::size_t start, Scratch& scratch) const;

  bool canStartAt(char16_t unit) const {
    return starts_.empty() || ((starts_[unit >> 6] >> (unit & 63)) & 1);
  }

  std::vector<Inst> program_;
  std::vector<std::uint64_t> starts_;  // units a match can begin with; empty: any
  std::vector<UnitSet> sets_;
  std::vector<Look> looks_;
  int captureCount_ = 0;

  friend class ProgramBuilder;
};

// True when plain backtracking needs time linear in the text for this
// pattern: every attempt either stops within a bounded distance or consumes
// what it scans, and no run of text is rescanned from many start positions.
// False means it may need time quadratic in the length of some runs.
bool linearUnderBacktracking(const Node& root);

}  // namespace vesko::detail
