// Internal header: not part of the engine's public interface.
//
// The runs of a paragraph converted as one text, each run keeping the output
// of its own input. The text goes through the font's stages as the plain
// pipeline runs them, and the places where the runs end are carried through
// every change:
//
// - a rule's global replacement moves an end strictly inside a match to the
//   end of its replacement, so that the replacement belongs to the run in
//   which the match begins; an end at a match's start stays before the
//   replacement, one at its end comes after it, and text no match touches
//   keeps its ends;
// - a map or a run map moves each end with the characters around it.
//
// The plain pipeline's steps compose and reorder rules and do not report
// where they matched, so this path applies each rule of a list on its own,
// on PCRE2 (or the memoizing backtracker, for the patterns the planner gives
// it), which yields the same text: each kind of step gives exactly the
// rule's global replacement.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "font_tables.h"

namespace vesko::detail {

// A text and where each of its runs ends: ends[r] is the offset just past run
// r, so the ends never decrease and the last one is the text's length.
struct RunText {
  std::u16string text;
  std::vector<std::size_t> ends;
};

// Converts the runs with the pipeline as one text. The output runs joined are
// exactly the pipeline's conversion of the runs joined.
std::vector<std::u16string> convertRunsTracked(const Pipeline& pipeline,
                                               std::span<const std::u16string_view> runs);

// One rule's global replacement over a run text, the ends moved as above.
// For tests of the moves.
RunText replaceTracked(const RuleEntry& rule, const RunText& in);

// One rule replaced until it matches nowhere, as a repeat stage does: the
// vowel-sign-E loop in one pass, any other pass by pass. And the same pass by
// pass for every rule, to check the one-pass form.
RunText repeatTracked(const RuleEntry& rule, const RunText& in);
RunText repeatTrackedPassByPass(const RuleEntry& rule, const RunText& in);

}  // namespace vesko::detail
