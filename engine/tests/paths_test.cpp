// The optimised plan of every rule list gives exactly what applying its rules
// one by one on PCRE2 gives, and what the backtracker gives where it can run
// them; and no rule is left on an engine that could take quadratic time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "backtracker.h"
#include "compiled_rules.h"
#include "font_tables.h"
#include "notation.h"
#include "search.h"
#include "table_units.h"

namespace vesko::detail {
namespace {

using testing::written;

struct NamedList {
  std::string_view name;
  std::span<const RuleEntry> rules;
};

// Every rule list of every table file.
std::vector<NamedList> ruleLists() {
  std::vector<NamedList> lists;
  for (const TableSection& section : tableSections) {
    if (!section.isMap) lists.push_back({section.name, section.rules});
  }
  return lists;
}

const std::vector<NamedList> kLists = ruleLists();

std::u16string repeat(std::u16string_view unit, std::size_t times) {
  std::u16string s;
  for (std::size_t i = 0; i < times; ++i) s += unit;
  return s;
}

// Texts made of the units a list names, with spaces, line breaks, a
// zero-width space, surrogate pairs, and long runs of single units.
std::vector<std::u16string> textsFor(const NamedList& list, std::mt19937& rng) {
  std::u16string named = namedUnits(list.rules);
  const std::u16string extras[] = {u" ", u"\n", u"\r", u"\u200B", u"\U0001F600", u"a", u"/"};
  std::vector<std::u16string> texts;
  for (int n = 0; n < 1500; ++n) {
    std::u16string text;
    int length = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < length; ++i) {
      int pick = std::uniform_int_distribution<int>(0, 9)(rng);
      if (pick < 7) {
        text += named[std::uniform_int_distribution<std::size_t>(0, named.size() - 1)(rng)];
      } else if (pick < 9) {
        text += char16_t(std::uniform_int_distribution<int>(0x1000, 0x109F)(rng));
      } else {
        text += extras[std::uniform_int_distribution<std::size_t>(0, std::size(extras) - 1)(rng)];
      }
    }
    texts.push_back(text);
  }
  // Long texts where the units a list names are first far apart, then close
  // together, and the other way round: the scans that skip between them
  // must hand over to the ones that take every unit without a seam.
  auto namedUnit = [&] {
    return named[std::uniform_int_distribution<std::size_t>(0, named.size() - 1)(rng)];
  };
  for (int n = 0; n < 4; ++n) {
    std::u16string sparse, dense;
    for (int i = 0; i < 3000; ++i) {
      sparse += std::uniform_int_distribution<int>(0, 99)(rng) == 0 ? namedUnit() : u' ';
      dense += std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? u' ' : namedUnit();
    }
    texts.push_back(n % 2 == 0 ? sparse + dense : dense + sparse);
  }
  // Long runs, where rules that backtrack would rescan.
  for (char16_t unit : named) {
    texts.push_back(repeat(std::u16string(1, unit), 200));
    std::u16string run = u"\u1000";
    run += repeat(std::u16string(1, unit), 150);
    run += u"\u1037";
    texts.push_back(run);
  }
  return texts;
}

TEST(RulePaths, OptimizedPlanEqualsRuleByRuleOnPcre2AndOnTheBacktracker) {
  for (bool wide : {true, false}) {
    // The searches with the widest vectors the processor has, and without.
    useWideVectors(wide);
    std::mt19937 rng(31);
    for (const NamedList& list : kLists) {
      auto optimized = compileRulesWith(list.rules, Planning::Optimized);
      auto pcre2 = compileRulesWith(list.rules, Planning::Pcre2Only);
      auto backtracker = compileRulesWith(list.rules, Planning::BacktrackerFirst);
      for (const std::u16string& text : textsFor(list, rng)) {
        std::u16string expected = applyRules(*pcre2, text);
        ASSERT_EQ(written(applyRules(*optimized, text)), written(expected))
            << list.name << " on " << written(text) << (wide ? "" : " (narrow vectors)");
        if (!wide) continue;
        ASSERT_EQ(written(applyRules(*backtracker, text)), written(expected))
            << list.name << " on " << written(text);
      }
    }
  }
  useWideVectors(true);
}

TEST(RulePaths, OptimizedPlanEqualsRuleByRuleWithoutTheWidestVectors) {
  // Where the processor has AVX-512, searches take 32 start positions at a
  // time, tables map 32 units and the encoder sixteen: the paths of sixteen
  // and eight positions must give the same without them.
  useWidestVectors(false);
  std::mt19937 rng(37);
  for (const NamedList& list : kLists) {
    auto optimized = compileRulesWith(list.rules, Planning::Optimized);
    auto pcre2 = compileRulesWith(list.rules, Planning::Pcre2Only);
    for (const std::u16string& text : textsFor(list, rng)) {
      ASSERT_EQ(written(applyRules(*optimized, text)), written(applyRules(*pcre2, text)))
          << list.name << " on " << written(text);
    }
  }
  useWidestVectors(true);
}

TEST(RulePaths, NoRuleIsLeftWhereMatchingCouldTakeQuadraticTime) {
  for (const NamedList& list : kLists) {
    auto optimized = compileRulesWith(list.rules, Planning::Optimized);
    for (const auto& step : optimized->steps) {
      if (step->kind != StepKind::Regex) continue;
      std::size_t number = step->ruleNumbers.front();
      EXPECT_TRUE(linearUnderBacktracking(*parsePattern(list.rules[number - 1].from).root))
          << list.name << " rule " << number;
    }
  }
}

TEST(RulePaths, RulesThatWouldRescanRunsRunOnALinearPath) {
  // Each pattern that would make plain backtracking rescan long runs has a
  // scan of its own.
  const std::map<std::string, std::set<std::size_t>> expected = {
      {"newKarenRules", {87}},
      {"sawKanyawRules", {76}},
      {"kbtsRules", {119, 120, 121, 122, 123, 124, 125}},
  };
  std::map<std::string, std::set<std::size_t>> found;
  for (const NamedList& list : kLists) {
    auto optimized = compileRulesWith(list.rules, Planning::Optimized);
    for (const auto& step : optimized->steps) {
      if (step->kind == StepKind::ThreeRuns || step->kind == StepKind::RunBeforeLiteral) {
        found[std::string(list.name)].insert(step->ruleNumbers.front());
      }
      EXPECT_NE(step->kind, StepKind::Backtracker)
          << list.name << " rule " << step->ruleNumbers.front();
    }
  }
  EXPECT_EQ(found, expected);
  // Such a pattern without a scan of its own goes to the backtracker.
  const RuleEntry sharedUnit[] = {{u"a[bc]+[cd]+e", u"x"}};
  EXPECT_EQ(compileRulesWith(sharedUnit, Planning::Optimized)->steps.front()->kind,
            StepKind::Backtracker);
}

TEST(RulePaths, PlansUseEveryKindOfStepAndCoverEveryRuleOnce) {
  std::set<StepKind> kinds;
  for (const NamedList& list : kLists) {
    auto optimized = compileRulesWith(list.rules, Planning::Optimized);
    std::vector<std::size_t> covered = optimized->deadRules;
    for (const auto& step : optimized->steps) {
      kinds.insert(step->kind);
      covered.insert(covered.end(), step->ruleNumbers.begin(), step->ruleNumbers.end());
    }
    std::vector<std::size_t> all(list.rules.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i + 1;
    std::sort(covered.begin(), covered.end());
    EXPECT_EQ(covered, all) << list.name;
  }
  EXPECT_EQ(kinds, (std::set<StepKind>{
                       StepKind::Table, StepKind::Collapse, StepKind::Literal, StepKind::Run,
                       StepKind::RunBeforeLiteral, StepKind::SetSequence, StepKind::Alternatives,
                       StepKind::PrefixRunSuffix, StepKind::ThreeRuns, StepKind::Regex}));
}

TEST(Backtracker, LinearityAnalysis) {
  struct Case {
    const char16_t* pattern;
    bool linear;
  } cases[] = {
      {u"abc", true},
      {u"a+", true},
      {u"([\\u102D\\u102E])\\1+", true},
      {u"([\\u1000-\\u1021])\\u1031([\\u103B-\\u103E]+)", true},
      {u"([\\u1000-\\u1021][\\u103B-\\u103E]*)\\u101D\\u103A\\u1031", true},
      {u"\\u0020*\\u1053", false},
      {u"([ab])*([cd])+([ab])+", false},
      {u"a[bc]+[cd]+e", false},  // two runs that share a unit
      {u"(a|b+)c", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linearUnderBacktracking(*parsePattern(c.pattern).root), c.linear)
        << written(c.pattern);
  }
}

TEST(Backtracker, RefusesWhatItCannotMatch) {
  for (const char16_t* pattern : {u"(a)\\1", u"(?=(a))a", u"(?<=a+)b", u"(a*)*b", u"(?<=.)b"}) {
    EXPECT_EQ(Backtracker::compile(parsePattern(pattern)), nullptr) << written(pattern);
  }
  EXPECT_NE(Backtracker::compile(parsePattern(u"(?<![a-z])x(?=y|z)")), nullptr);
}

}  // namespace
}  // namespace vesko::detail
