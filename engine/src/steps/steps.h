// Internal header: not part of the engine's public interface.
//
// The kinds of step a rule list compiles to (see StepKind in
// compiled_rules.h), as the planner sees them: for each kind, the test that
// recognises the patterns it takes, the description of the pattern it
// returns, and the factory that builds the step from it. Each group below is
// defined in the file of steps/ it names.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiled_rules.h"
#include "pattern.h"
#include "pattern_analysis.h"
#include "rules.h"
#include "search.h"
#include "templates.h"

namespace vesko::detail {

// A rule of a list, parsed.
struct ParsedRule {
  std::size_t number;  // from 1
  const RuleEntry* entry;
  ParsedPattern pattern;
  std::vector<TemplatePiece> replacement;
};

// A text for a message: ASCII kept, every other unit a question mark.
inline std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += (c < 0x80) ? char(c) : '?';
  return out;
}

// The units of a set, when it holds few enough to be searched for at once;
// else nothing.
std::u16string fewUnitsOf(const UnitSet& set);

// The ranges of each set, as searches take them.
std::vector<SetSequenceSearch::Ranges> rangesOf(const std::vector<UnitSet>& sets);

// ---------------------------------------------------------------------------
// table_step.cpp: tables and collapses, each built for a group of rules.

// A rule whose every match is one unit of a set of at most 4,096 units
// without surrogates, and whose replacement takes nothing from around the
// match: each unit of the set has a replacement of its own.
bool fitsTable(const ParsedRule& rule);
// The rules, in order, composed into one table.
std::unique_ptr<Step> tableStep(const std::vector<const ParsedRule*>& rules);

// The units of a rule that shrinks every run of one repeated unit to that
// unit: u+ => u for one unit, or ([set])\1+ => $1 for each unit of a set.
std::optional<UnitSet> collapsedUnits(const ParsedRule& rule);
// The rules, each a collapse, in one pass.
std::unique_ptr<Step> collapseStep(const std::vector<const ParsedRule*>& rules);

// ---------------------------------------------------------------------------
// literal_step.cpp: one fixed text, and runs before one fixed text.

// A pattern that matches one fixed text; each capture group holds a fixed
// part of it (offset and length, by group number).
struct LiteralPattern {
  std::u16string text;
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // index 0 unused
};
std::optional<LiteralPattern> literalPattern(const ParsedPattern& pattern);
std::unique_ptr<Step> literalStep(const LiteralPattern& pattern,
                                  const std::vector<TemplatePiece>& replacement);

// A pattern that takes a run of units from `set` (zero or more, greedy) and
// then one fixed text whose first unit is not in the set, with no capture
// groups. Every match is then an occurrence of the text together with the
// whole run of set units before it.
struct RunBeforeLiteral {
  UnitSet set;
  std::u16string literal;
};
std::optional<RunBeforeLiteral> runBeforeLiteral(const ParsedPattern& pattern);
// Nothing unless the replacement is a fixed text.
std::unique_ptr<Step> runBeforeLiteralStep(const RunBeforeLiteral& pattern,
                                           const std::vector<TemplatePiece>& replacement);

// ---------------------------------------------------------------------------
// run_steps.cpp: runs of units from a set, three runs, and a run between
// fixed units.

// A pattern that takes a whole run of units from `set`: one or more, greedy,
// optionally in a capture group (which then holds the run's last unit).
struct UnitRun {
  UnitSet set;
  int group = 0;
};
std::optional<UnitRun> unitRun(const Node& root);
std::unique_ptr<Step> runStep(const UnitRun& run, std::vector<TemplatePiece> replacement);

// A pattern of three greedy runs of units: zero or more from sets[0], then
// one or more from sets[1], then one or more from sets[2], where sets[1]
// shares no unit with either neighbour. A run may be captured, the group
// then holding its last unit (groups[k] is its number, or 0).
struct ThreeRuns {
  std::array<UnitSet, 3> sets;
  std::array<int, 3> groups{};
};
std::optional<ThreeRuns> threeRuns(const ParsedPattern& pattern);
std::unique_ptr<Step> threeRunsStep(const ThreeRuns& pattern, int captureCount,
                                    std::vector<TemplatePiece> replacement);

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
// True if the suffix's sets are few enough ranges to search for.
bool fits(const PrefixRunSuffix& pattern);
std::unique_ptr<Step> prefixRunSuffixStep(PrefixRunSuffix pattern,
                                          std::vector<TemplatePiece> replacement);

// ---------------------------------------------------------------------------
// set_steps.cpp: sequences of unit sets, and a few such sequences as
// alternatives.

// A pattern that matches a fixed number of units, each from a set of its
// own position; each capture group holds a fixed stretch of them (offset and
// length, by group number).
struct SetSequence {
  std::vector<UnitSet> sets;
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // index 0 unused
};
std::optional<SetSequence> setSequence(const ParsedPattern& pattern);
// True if some set is few units, or every set few ranges, to search for.
bool fits(const SetSequence& pattern);
std::unique_ptr<Step> setSequenceStep(const SetSequence& pattern,
                                      std::vector<TemplatePiece> replacement);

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
// Nothing if there would be more than `limit` alternatives.
std::optional<std::vector<FixedAlternative>> fixedAlternatives(const ParsedPattern& pattern,
                                                               std::size_t limit);
// True if every set of every sequence is few enough ranges to search for.
bool fits(const std::vector<FixedAlternative>& alternatives);
std::unique_ptr<Step> alternativesStep(std::vector<FixedAlternative> alternatives, int captureCount,
                                       std::vector<TemplatePiece> replacement);

// ---------------------------------------------------------------------------
// regex_step.cpp: the two general matchers.

// The rule on PCRE2; with `anchored`, matches are looked for around a rare
// unit they all hold, where there is one. Throws std::invalid_argument.
std::unique_ptr<Step> regexStep(const ParsedRule& rule, bool anchored);

// The rule on the memoizing backtracker; nothing if the backtracker does
// not take its pattern.
std::unique_ptr<Step> backtrackerStep(const ParsedRule& rule);

}  // namespace vesko::detail
