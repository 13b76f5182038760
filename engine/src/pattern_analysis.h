// Internal header: not part of the engine's public interface.
//
// What a parsed pattern's tree says about its matches before any text is
// seen: the units they can start with or must hold, how long they can be,
// whether they can be empty. The planner, the step recognisers and the
// backtracker all read a pattern through these, so each question has one
// answer.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "pattern.h"

namespace vesko::detail {

// Units that can begin a match; nothing if the pattern can match the empty
// text (then every position is a candidate).
std::optional<UnitSet> firstUnits(const Node& root);

// Units that the text must hold wherever the pattern matches.
std::vector<char16_t> requiredUnits(const Node& root);

// True if the node can match the empty text.
bool canMatchEmpty(const Node& node);

// True if the node holds a capture group.
bool containsCapture(const Node& node);

// The shortest and longest text a node can match; nothing if unbounded.
std::optional<std::pair<std::size_t, std::size_t>> lengthRange(const Node& node);

// The length of every match of the node, if all have the same length.
std::optional<std::size_t> fixedLength(const Node& node);

// The items a node matches one after another, looking through sequences and
// groups that are not repeated.
void flattenSequence(const Node& node, std::vector<const Node*>& items);

// The units a node of one unit can match: a literal unit or a set that is
// not empty.
std::optional<UnitSet> unitsOf(const Node& node);

// A pattern that always matches exactly one unit from `set`, where every
// capture group holds that unit.
struct WholeUnit {
  UnitSet set;
  std::vector<int> groups;
};
std::optional<WholeUnit> wholeUnit(const Node& root);

}  // namespace vesko::detail
