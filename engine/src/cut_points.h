// Internal header: not part of the engine's public interface.
//
// Where a text may be cut so that a step converts the two pieces on their own
// and gives the text it would have given for the whole: a long text then goes
// through every step of a list a piece at a time (apply.cpp), each piece small
// enough to stay in the processor's cache from one step to the next.
//
// A global replacement gives the same result on the two sides of a cut as on
// the whole when no match, with the units its lookarounds read, can hold the
// two units either side of it, neither side's edge makes an anchor match
// where the whole would not, and no match can be empty (the whole has one
// empty match at the cut where the two sides would have one each). Then every
// match of the whole lies on one side and is found there, and each side finds
// no match the whole does not have. The analysis takes, for each pattern, the
// units any two adjacent positions of such a window can hold, as products of
// two unit sets.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pattern.h"

namespace vesko::detail {

struct CutPoints {
  // A cut is refused between a and b when some pair of sets holds a in its
  // first and b in its second.
  std::vector<std::pair<UnitSet, UnitSet>> refused;
  UnitSet afterStart;  // units a match can begin with just after ^
  UnitSet beforeEnd;   // units a match can end with just before $
  UnitSet reads;       // every unit a match can hold or look at
  bool never = false;  // no cut is ever safe

  // True when a cut is safe anywhere in any text.
  bool anywhere() const {
    return !never && refused.empty() && afterStart.empty() && beforeEnd.empty();
  }
  // True when the text may be cut between before and after. A surrogate
  // pair is never cut.
  bool allows(char16_t before, char16_t after) const;
};

// The cut points of one rule: its pattern, and whether its replacement
// inserts the text around the match ($` or $'), which no cut allows.
CutPoints cutPointsOf(const ParsedPattern& pattern, bool replacementUsesContext);

// The cut points of a step that applies several rules in turn. When one of
// them refuses some cut, a cut is allowed only between two units that none of
// them reads: the rules before the last can change the units beside a cut,
// and the units they leave there are not known in advance.
CutPoints cutPointsOfRules(std::span<const CutPoints> rules);

// The last position of text, from its end back, where a cut is allowed (not
// looking further back than lookBack units); 0 when there is none. A text
// that every cut suits is cut at its end.
std::size_t lastCut(const CutPoints& cuts, std::u16string_view text, std::size_t lookBack);

}  // namespace vesko::detail
