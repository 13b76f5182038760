// Internal header: not part of the engine's public interface.
//
// A compiled rule list is a sequence of steps. Each step does what one rule,
// or a run of consecutive rules, does to the text, in the cheapest way that
// gives exactly the result of applying those rules one after another as
// ECMAScript global replacements. The planner (planner.cpp) chooses a kind
// of step for each rule; each kind lives in a file of steps/ beside the test
// that decides whether a rule fits it. apply.cpp runs the steps over a text.
//
// Before a step runs, a set of the units that may be present in the text is
// checked against the units its matches can start with, so steps that cannot
// match are skipped without reading the text.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules.h"
#include "steps/regex_step.h"
#include "templates.h"
#include "text_buffer.h"
#include "unit_bitmaps.h"

namespace vesko {

namespace detail {

// The kinds of step, in the order the planner tries them for one rule, and
// the file of each.
enum class StepKind {
  // steps/table_step.cpp: consecutive rules that each replace one unit by a
  // fixed text, composed into one lookup per unit.
  Table,
  // steps/table_step.cpp: rules that shrink every run of one repeated unit to
  // that unit, all in one pass.
  Collapse,
  // steps/literal_step.cpp: a pattern that is one fixed text.
  Literal,
  // steps/run_steps.cpp: whole runs of units from one set.
  Run,
  // steps/set_steps.cpp: a fixed number of units, each from a set of its own.
  SetSequence,
  // steps/run_steps.cpp: three runs X*Y+Z+, where Y shares no unit with X or Z.
  ThreeRuns,
  // steps/literal_step.cpp: a run of units from one set before a fixed text.
  RunBeforeLiteral,
  // steps/run_steps.cpp: fixed units, a greedy run and fixed units again.
  PrefixRunSuffix,
  // steps/set_steps.cpp: a few fixed-length sequences of unit sets.
  Alternatives,
  // steps/regex_step.cpp: the memoizing backtracker (backtracker.cpp), for
  // patterns that would make plain backtracking rescan long runs.
  Backtracker,
  // steps/regex_step.cpp: PCRE2, JIT-compiled, for every other pattern.
  Regex,
};

// What a step of a compiled list does.
class Step {
 public:
  virtual ~Step() = default;
  Step() = default;
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  Step(Step&&) = delete;
  Step& operator=(Step&&) = delete;

  // Applies the step to text. Returns false, leaving out untouched, if the
  // text does not change; else writes the new text to out.
  virtual bool apply(std::u16string_view text, TextBuffer& out) const = 0;

  // Steps that can change the text where it stands say so, and do it with
  // applyInPlace, which returns whether the text changed.
  virtual bool editsInPlace() const { return false; }
  virtual bool applyInPlace(TextBuffer& /*text*/) const { return false; }

  // Updates the units the text may hold after apply() changed it.
  virtual void updatePresence(UnitPresence& presence) const;

  UnitPresence::Mask starts;             // units a match can begin with
  std::vector<char16_t> required;        // units the text must hold for a match
  std::vector<char16_t> produces;        // units the replacements bring in
  StepKind kind = StepKind::Regex;       // set by the planner
  std::vector<std::size_t> ruleNumbers;  // the rules of the list it stands for, from 1
};

// How a list is compiled: the optimised steps, every rule on PCRE2, or every
// rule that the backtracker takes on the backtracker. The last two serve
// tests that compare the paths with each other.
enum class Planning { Optimized, Pcre2Only, BacktrackerFirst };

std::shared_ptr<const CompiledRules> compileRulesWith(std::span<const RuleEntry> entries,
                                                      Planning planning);

// Applies a rule list to a text where it stands (the result replaces it).
void applyRulesTo(const CompiledRules& rules, TextBuffer& text);

// A step that replaces every unit the map names by its text, all units in one
// pass (a unit's replacement is not looked up again).
std::unique_ptr<Step> unitTable(const std::map<char16_t, std::u16string>& map);

}  // namespace detail

class CompiledRules {
 public:
  std::vector<std::unique_ptr<detail::Step>> steps;
  std::size_t ruleCount = 0;
  // Rules left out because they can never match: every unit they need has
  // been replaced by the rules before them.
  std::vector<std::size_t> deadRules;
};

namespace detail {

// Whether applying the rules to a text of that many units keeps a set of the
// units it may hold, to skip the steps that cannot match. Marking the units
// of a long text costs about what a few steps cost, so a short list runs
// every step on a long text instead.
inline bool tracksPresence(const CompiledRules& rules, std::size_t units) {
  constexpr std::size_t kLongText = 4096, kFewSteps = 8;
  return units < kLongText || rules.steps.size() > kFewSteps;
}

// Whether a step may match a text that holds only units of presence: one its
// matches can start with, and every one they require.
inline bool mayMatch(const Step& step, const UnitPresence& presence) {
  if (!presence.intersects(step.starts)) return false;
  for (char16_t unit : step.required) {
    if (!presence.has(unit)) return false;
  }
  return true;
}

// Applies one step where the text stands when it can, else through spare
// (which then holds the old text). Returns whether the text changed.
inline bool applyStep(const Step& step, TextBuffer& text, TextBuffer& spare) {
  if (step.editsInPlace()) return step.applyInPlace(text);
  if (!step.apply(text, spare)) return false;
  text.swap(spare);
  return true;
}

}  // namespace detail

}  // namespace vesko
