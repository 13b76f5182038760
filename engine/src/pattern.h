// Internal header: not part of the engine's public interface.
//
// Parses a pattern written in ECMAScript's regular-expression syntax (the
// non-Unicode grammar with Annex B, as String.prototype.replace sees it) into a
// small syntax tree, and writes that tree out in PCRE2's syntax so that PCRE2's
// 16-bit library matches exactly what an ECMAScript engine would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesko::detail {

// A set of UTF-16 code units as sorted, disjoint, non-adjacent ranges.
struct UnitSet {
  std::vector<std::pair<char16_t, char16_t>> ranges;

  void add(char16_t first, char16_t last);
  void addSet(const UnitSet& other);
  UnitSet complement() const;
  bool contains(char16_t unit) const;
  bool intersects(const UnitSet& other) const;
  UnitSet minus(const UnitSet& other) const;
  bool empty() const { return ranges.empty(); }
  bool isSingle() const { return ranges.size() == 1 && ranges[0].first == ranges[0].second; }
  // How many units the set holds.
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& [first, last] : ranges) n += std::size_t(last - first) + 1;
    return n;
  }
};

struct Node {
  enum class Kind {
    Empty,    // matches the empty string
    Unit,     // one literal code unit
    Set,      // one code unit from a set (bracket expressions, escapes)
    Dot,      // any character but a line terminator; a surrogate pair whole
    Group,    // capture group (index >= 1), or non-capturing (index 0)
    Look,     // lookahead or lookbehind
    BackRef,  // \N
    Start,    // ^
    End,      // $
    WordBoundary,
    Sequence,
    Alternation,
    Repeat,
  };

  Kind kind = Kind::Empty;
  char16_t unit = 0;
  UnitSet set;
  int index = 0;          // capture index for Group and BackRef
  std::u16string name;    // group name
  bool negative = false;  // Look: (?! (?<!; WordBoundary: \B
  bool behind = false;    // Look: lookbehind
  int min = 0, max = -1;  // Repeat; max -1 means unbounded
  bool greedy = true;     // Repeat
  std::vector<std::unique_ptr<Node>> children;
};

struct ParsedPattern {
  std::unique_ptr<Node> root;
  int captureCount = 0;
  std::vector<std::pair<std::u16string, int>> groupNames;  // name -> index
};

// Throws std::invalid_argument with a short message for a pattern that is not
// valid ECMAScript or uses a construct this engine does not support.
ParsedPattern parsePattern(std::u16string_view source);

// PCRE2 pattern text (in 16-bit units) with the same meaning as the tree.
std::u16string toPcre2(const ParsedPattern& pattern);

}  // namespace vesko::detail
