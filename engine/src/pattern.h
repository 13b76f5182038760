// Internal header: not part of the engine's public interface.
//
// Parses a pattern written in ECMAScript's regular-expression syntax (the
// non-Unicode grammar with Annex B, as String.prototype.replace sees it) into a
// small syntax tree, and writes that tree out in PCRE2's syntax so that PCRE2's
// 16-bit library matches exactly what an ECMAScript engine would.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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

namespace vesko::detail {

// Units that can begin a match; nothing if the pattern can match the empty
// text (then every position is a candidate).
std::optional<UnitSet> firstUnits(const Node& root);

// Units that the text must hold wherever the pattern matches.
std::vector<char16_t> requiredUnits(const Node& root);

// A pattern that always matches exactly one unit from `set`, where every
// capture group holds that unit.
struct WholeUnit {
  UnitSet set;
  std::vector<int> groups;
};
std::optional<WholeUnit> wholeUnit(const Node& root);

// A pattern that matches one fixed text; each capture group holds a fixed
// part of it (offset and length, by group number).
struct LiteralPattern {
  std::u16string text;
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // index 0 unused
};
std::optional<LiteralPattern> literalPattern(const ParsedPattern& pattern);

// A pattern that takes a whole run of units from `set`: one or more, greedy,
// optionally in a capture group (which then holds the run's last unit).
struct UnitRun {
  UnitSet set;
  int group = 0;
};
std::optional<UnitRun> unitRun(const Node& root);

// A pattern that matches a fixed number of units, each from a set of its
// own position; each capture group holds a fixed stretch of them (offset and
// length, by group number).
struct SetSequence {
  std::vector<UnitSet> sets;
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // index 0 unused
};
std::optional<SetSequence> setSequence(const ParsedPattern& pattern);

// A pattern whose every match is one of a few fixed-length sequences of unit
// sets, listed in the order a backtracking matcher tries them at a position
// (an optional part present before absent, alternatives left to right).
// A set may stand past the match: a lookahead.
// The match may end in a greedy run of units from one set, after its fixed
// part; a group that ends with the run then ends where the match ends.
struct FixedAlternative {
  std::size_t length = 0;                                   // units the fixed part takes
  std::vector<std::pair<std::size_t, UnitSet>> checks;      // offset from the start, set
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // by number: offset, length
  std::optional<UnitSet> tail;                              // the run that ends the match
};
inline constexpr std::size_t kUnsetGroup = static_cast<std::size_t>(-1);
inline constexpr std::size_t kToMatchEnd = static_cast<std::size_t>(-1);  // a group's length
std::optional<std::vector<FixedAlternative>> fixedAlternatives(const ParsedPattern& pattern,
                                                               std::size_t limit);

// A pattern of fixed units, one greedy run, and fixed units again, where the
// run shares no unit with the set just before it nor with the one just after
// it: the run then always takes all it can, and every match is found from
// where its suffix stands. Group bounds are points before the run (offset
// from the match start) or after it (offset from the run's end).
struct PrefixRunSuffix {
  std::vector<UnitSet> prefix;
  UnitSet run;
  std::size_t runMin = 0;
  std::vector<UnitSet> suffix;
  struct Point {
    bool afterRun = false;
    std::size_t offset = 0;
  };
  std::vector<std::pair<Point, Point>> groups;  // by number; index 0 unused
};
std::optional<PrefixRunSuffix> prefixRunSuffix(const ParsedPattern& pattern);

// A pattern of three greedy runs of units: zero or more from sets[0], then
// one or more from sets[1], then one or more from sets[2], where sets[1]
// shares no unit with either neighbour. A run may be captured, the group
// then holding its last unit (groups[k] is its number, or 0).
struct ThreeRuns {
  std::array<UnitSet, 3> sets;
  std::array<int, 3> groups{};
};
std::optional<ThreeRuns> threeRuns(const ParsedPattern& pattern);

// A pattern that takes a run of units from `set` (zero or more, greedy) and
// then one fixed text whose first unit is not in the set, with no capture
// groups. Every match is then an occurrence of the text together with the
// whole run of set units before it.
struct RunBeforeLiteral {
  UnitSet set;
  std::u16string literal;
};
std::optional<RunBeforeLiteral> runBeforeLiteral(const ParsedPattern& pattern);

}  // namespace vesko::detail
