// The planner: chooses, for each rule of a list, the kind of step that
// does its work (see StepKind in compiled_rules.h), and builds the list's
// steps.
//
// Rules that each replace one unit become tables, and rules that shrink runs
// of one repeated unit become collapses: consecutive ones together, and a
// later one joins an earlier group when it commutes with every rule in
// between (rules move only past rules they commute with, so the result is
// that of the rules in their own order). Every other rule gets the first
// kind of step whose test it passes, tried from the most specialised scan to
// PCRE2; a pattern that would make PCRE2's backtracking rescan long runs
// goes to the memoizing backtracker. Rules that can never match, because
// every unit they need is gone by their turn, are left out. A rule that ends
// in an optional group its replacement puts back unchanged is planned as the
// rule without it, where that gives the same matches.
#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backtracker.h"
#include "compiled_rules.h"
#include "pattern.h"
#include "pattern_analysis.h"
#include "rules.h"
#include "steps/steps.h"
#include "templates.h"

namespace vesko {

namespace detail {

namespace {

// What a rule can look at and what it can change, to tell when two rules
// may run in either order with the same result.
struct Footprint {
  UnitSet reads;   // every unit its pattern can match or look at
  UnitSet writes;  // every unit its replacement brings in
  UnitSet units;   // both
  bool safe;       // it never matches the empty text, and replaces each match by some text
};

void collectReads(const Node& node, UnitSet& reads) {
  switch (node.kind) {
    case Node::Kind::Unit:
      reads.add(node.unit, node.unit);
      break;
    case Node::Kind::Set:
      reads.addSet(node.set);
      break;
    case Node::Kind::Dot:
      reads.add(0, 0xFFFF);
      break;
    case Node::Kind::WordBoundary:
      reads.add(u'0', u'9');
      reads.add(u'A', u'Z');
      reads.add(u'_', u'_');
      reads.add(u'a', u'z');
      break;
    default:
      break;
  }
  for (const auto& child : node.children) collectReads(*child, reads);
}

// Capture groups that take part in every match, with at least one unit.
void collectNonEmptyGroups(const Node& node, bool always, std::vector<int>& groups) {
  switch (node.kind) {
    case Node::Kind::Group:
      if (always && node.index > 0 && firstUnits(*node.children[0])) groups.push_back(node.index);
      collectNonEmptyGroups(*node.children[0], always, groups);
      break;
    case Node::Kind::Sequence:
      for (const auto& child : node.children) collectNonEmptyGroups(*child, always, groups);
      break;
    case Node::Kind::Repeat:
      collectNonEmptyGroups(*node.children[0], always && node.min > 0, groups);
      break;
    default:  // alternatives and lookarounds may not take part
      for (const auto& child : node.children) collectNonEmptyGroups(*child, false, groups);
      break;
  }
}

Footprint footprintOf(const ParsedRule& rule) {
  Footprint f;
  collectReads(*rule.pattern.root, f.reads);
  f.units = f.reads;
  bool writesSomething = false;
  for (const auto& piece : rule.replacement) {
    if (piece.kind == TemplatePiece::Kind::Literal) {
      for (char16_t c : piece.text) f.writes.add(c, c);
      writesSomething = writesSomething || !piece.text.empty();
    }
  }
  f.units.addSet(f.writes);
  std::vector<int> nonEmpty;
  collectNonEmptyGroups(*rule.pattern.root, true, nonEmpty);
  for (const auto& piece : rule.replacement) {
    if (piece.kind == TemplatePiece::Kind::Match ||
        (piece.kind == TemplatePiece::Kind::Group &&
         std::find(nonEmpty.begin(), nonEmpty.end(), piece.group) != nonEmpty.end())) {
      writesSomething = true;
    }
  }
  f.safe = writesSomething && firstUnits(*rule.pattern.root).has_value();
  return f;
}

// True if the rule cannot match a text without any of the gone units: all
// the units it can start with are gone, or one it needs is.
bool neverMatches(const ParsedRule& rule, const UnitSet& gone) {
  auto starts = firstUnits(*rule.pattern.root);
  if (starts && !starts->empty() && starts->minus(gone).empty()) return true;
  auto required = requiredUnits(*rule.pattern.root);
  return std::any_of(required.begin(), required.end(),
                     [&](char16_t u) { return gone.contains(u); });
}

// Two rules commute when neither can see a unit the other consumes or brings
// in: then each finds the same matches before and after the other runs, and
// since neither deletes what it matches, neither can join or split the
// sequences of units that the other matches.
bool commute(const Footprint& a, const Footprint& b) {
  return a.safe && b.safe && !a.reads.intersects(b.units) && !b.reads.intersects(a.units);
}

// Patterns of more fixed-length alternatives than this go to PCRE2.
constexpr std::size_t kMaxAlternatives = 16;

std::unique_ptr<Node> copyOf(const Node& node) {
  auto copy = std::make_unique<Node>();
  copy->kind = node.kind;
  copy->unit = node.unit;
  copy->set = node.set;
  copy->index = node.index;
  copy->name = node.name;
  copy->negative = node.negative;
  copy->behind = node.behind;
  copy->min = node.min;
  copy->max = node.max;
  copy->greedy = node.greedy;
  for (const auto& child : node.children) copy->children.push_back(copyOf(*child));
  return copy;
}

// A rule that ends in an optional group of fixed units which its replacement
// puts back, unchanged, at the end (\u103C([C])([C])? => $1\u103C$2), does
// what the rule without that group does, when no match can begin with one of
// the group's units: whether a match takes the group's units or leaves them,
// they stay where they are, and the next match cannot begin among them. The
// shorter rule fits simpler steps (two units rewritten as two, in place).
std::optional<ParsedRule> withoutClosingOptional(const ParsedRule& rule) {
  const Node& root = *rule.pattern.root;
  if (root.kind != Node::Kind::Sequence || root.children.size() < 2) return std::nullopt;
  const Node& last = *root.children.back();
  if (last.kind != Node::Kind::Repeat || last.min != 0 || last.max != 1 || !last.greedy)
    return std::nullopt;
  const Node& group = *last.children[0];
  if (group.kind != Node::Kind::Group || group.index <= 0) return std::nullopt;
  std::vector<const Node*> items;
  flattenSequence(*group.children[0], items);
  UnitSet units;
  for (const Node* item : items) {
    auto set = unitsOf(*item);
    if (!set) return std::nullopt;
    units.addSet(*set);
  }
  if (items.empty() || containsCapture(*group.children[0])) return std::nullopt;
  const auto& pieces = rule.replacement;
  if (pieces.empty() || pieces.back().kind != TemplatePiece::Kind::Group ||
      pieces.back().group != group.index) {
    return std::nullopt;
  }
  for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
    if (pieces[k].kind != TemplatePiece::Kind::Literal &&
        (pieces[k].kind != TemplatePiece::Kind::Group || pieces[k].group == group.index)) {
      return std::nullopt;
    }
  }
  auto starts = firstUnits(root);
  if (!starts || starts->intersects(units)) return std::nullopt;
  ParsedRule shorter{rule.number, rule.entry, {}, {}};
  shorter.pattern.root = std::make_unique<Node>();
  shorter.pattern.root->kind = Node::Kind::Sequence;
  for (std::size_t k = 0; k + 1 < root.children.size(); ++k)
    shorter.pattern.root->children.push_back(copyOf(*root.children[k]));
  shorter.pattern.captureCount = rule.pattern.captureCount;
  shorter.pattern.groupNames = rule.pattern.groupNames;
  shorter.replacement.assign(pieces.begin(), pieces.end() - 1);
  return shorter;
}

// The step of a rule that no table or collapse took: the first kind, in the
// order of StepKind, whose test the rule passes.
std::unique_ptr<Step> stepFor(const ParsedRule& original, Planning planning, bool shorten = true) {
  std::optional<ParsedRule> shorter;
  if (planning == Planning::Optimized && shorten) shorter = withoutClosingOptional(original);
  const ParsedRule& rule = shorter ? *shorter : original;
  const ParsedPattern& pattern = rule.pattern;
  std::unique_ptr<Step> step;
  StepKind kind = StepKind::Regex;
  auto choose = [&](StepKind chosen, std::unique_ptr<Step> built) {
    if (!built) return;
    kind = chosen;
    step = std::move(built);
  };
  if (planning == Planning::Optimized && !usesContext(rule.replacement)) {
    if (auto literal = literalPattern(pattern)) {
      choose(StepKind::Literal, literalStep(*literal, rule.replacement));
    } else if (auto run = unitRun(*pattern.root)) {
      choose(StepKind::Run, runStep(*run, rule.replacement));
    } else if (auto sequence = setSequence(pattern); sequence && fits(*sequence)) {
      choose(StepKind::SetSequence, setSequenceStep(*sequence, rule.replacement));
    } else if (auto runs = threeRuns(pattern)) {
      choose(StepKind::ThreeRuns, threeRunsStep(*runs, pattern.captureCount, rule.replacement));
    } else if (auto runBefore = runBeforeLiteral(pattern)) {
      choose(StepKind::RunBeforeLiteral, runBeforeLiteralStep(*runBefore, rule.replacement));
    } else if (auto parts = prefixRunSuffix(pattern); parts && fits(*parts)) {
      choose(StepKind::PrefixRunSuffix, prefixRunSuffixStep(std::move(*parts), rule.replacement));
    } else if (auto alternatives = fixedAlternatives(pattern, kMaxAlternatives);
               alternatives && fits(*alternatives)) {
      choose(StepKind::Alternatives,
             alternativesStep(std::move(*alternatives), pattern.captureCount, rule.replacement));
    }
  }
  if (!step && shorter) return stepFor(original, planning, false);  // no faster step for it
  if (!step && planning != Planning::Pcre2Only &&
      (planning == Planning::BacktrackerFirst || !linearUnderBacktracking(*pattern.root))) {
    choose(StepKind::Backtracker, backtrackerStep(rule));
  }
  if (!step) {
    try {
      choose(StepKind::Regex, regexStep(rule, planning == Planning::Optimized));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("rule " + std::to_string(rule.number) + " (" +
                                  narrow(rule.entry->from) + "): " + e.what());
    }
  }
  step->kind = kind;
  step->produces = literalUnits(rule.replacement);
  auto starts = firstUnits(*pattern.root);
  if (starts)
    step->starts = UnitPresence::maskOf(*starts);
  else
    step->starts.everything = true;
  step->required = requiredUnits(*pattern.root);
  return step;
}

}  // namespace

std::shared_ptr<const CompiledRules> compileRulesWith(std::span<const RuleEntry> entries,
                                                      Planning planning) {
  std::vector<ParsedRule> parsed;
  parsed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RuleEntry& entry = entries[i];
    ParsedRule rule{i + 1, &entry, {}, {}};
    try {
      rule.pattern = parsePattern(entry.from);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("rule " + std::to_string(i + 1) + " (" + narrow(entry.from) +
                                  "): " + e.what());
    }
    rule.replacement = parseTemplate(entry.to, rule.pattern.captureCount, rule.pattern.groupNames);
    parsed.push_back(std::move(rule));
  }

  auto compiled = std::make_shared<CompiledRules>();
  compiled->ruleCount = entries.size();
  // One-unit rules become tables and run-shrinking rules collapse steps:
  // consecutive ones together, and a later one joins an earlier group when
  // it commutes with every rule in between. Rules move only past rules they
  // commute with, so the result is that of the rules in their own order.
  enum class Kind { Other, Table, Collapse };
  struct PlanGroup {
    Kind kind;
    std::vector<const ParsedRule*> rules;
  };
  std::vector<PlanGroup> groups;
  std::vector<Footprint> footprints;
  footprints.reserve(parsed.size());
  for (const ParsedRule& rule : parsed) footprints.push_back(footprintOf(rule));
  auto commutesWithGroup = [&](const ParsedRule& rule, const PlanGroup& group) {
    return std::all_of(group.rules.begin(), group.rules.end(), [&](const ParsedRule* other) {
      return commute(footprints[rule.number - 1], footprints[other->number - 1]);
    });
  };
  // Units that cannot be in the text at a point of the list: a one-unit rule
  // replaces every unit of its set, so those units are gone after it until
  // some rule brings them back. A rule that needs a gone unit never matches.
  UnitSet gone;
  for (const ParsedRule& rule : parsed) {
    if (planning == Planning::Optimized) {
      const bool table = fitsTable(rule);
      const UnitSet& writes = footprints[rule.number - 1].writes;
      const bool dead = neverMatches(rule, gone);
      gone = gone.minus(writes);
      // A replacement that puts back the unit it replaced ($&, a group)
      // leaves the units of its set in the text.
      const bool putsBack = std::any_of(
          rule.replacement.begin(), rule.replacement.end(),
          [](const TemplatePiece& piece) { return piece.kind != TemplatePiece::Kind::Literal; });
      if (table && !putsBack) gone.addSet(wholeUnit(*rule.pattern.root)->set.minus(writes));
      if (dead) {
        compiled->deadRules.push_back(rule.number);
        continue;
      }
    }
    Kind kind = Kind::Other;
    if (planning == Planning::Optimized) {
      if (fitsTable(rule))
        kind = Kind::Table;
      else if (collapsedUnits(rule))
        kind = Kind::Collapse;
    }
    PlanGroup* target = nullptr;
    if (kind != Kind::Other) {
      for (std::size_t k = groups.size(); k-- > 0;) {
        if (groups[k].kind == kind) {
          target = &groups[k];
          break;
        }
        if (!commutesWithGroup(rule, groups[k])) break;
      }
    }
    if (target) {
      target->rules.push_back(&rule);
    } else if (kind == Kind::Other) {
      // Any other rule goes before the groups at the end that it commutes
      // with, so that they stay open for later rules to join.
      auto at = groups.end();
      while (at != groups.begin() && std::prev(at)->kind != Kind::Other &&
             commutesWithGroup(rule, *std::prev(at))) {
        --at;
      }
      groups.insert(at, {kind, {&rule}});
    } else {
      groups.push_back({kind, {&rule}});
    }
  }
  for (const PlanGroup& group : groups) {
    std::unique_ptr<Step> step;
    if (group.kind == Kind::Table) {
      // The table knows the units it maps: its starts are set already.
      step = tableStep(group.rules);
      step->kind = StepKind::Table;
    } else if (group.kind == Kind::Collapse) {
      step = collapseStep(group.rules);
      step->kind = StepKind::Collapse;
    } else {
      step = stepFor(*group.rules.front(), planning);
    }
    for (const ParsedRule* rule : group.rules) step->ruleNumbers.push_back(rule->number);
    compiled->steps.push_back(std::move(step));
  }
  return compiled;
}

}  // namespace detail

std::shared_ptr<const CompiledRules> compileRules(std::span<const RuleEntry> entries) {
  return detail::compileRulesWith(entries, detail::Planning::Optimized);
}

std::size_t ruleCount(const CompiledRules& rules) { return rules.ruleCount; }

}  // namespace vesko
