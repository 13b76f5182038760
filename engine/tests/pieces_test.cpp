// A long text goes through a rule list a piece at a time, each step cutting
// what reaches it where it may: the result is the one the whole text gets,
// for every rule list, cut into pieces of any size.
#include <gtest/gtest.h>

#include <random>

#include "compiled_rules.h"
#include "cut_points.h"
#include "font_tables.h"
#include "notation.h"
#include "pattern.h"
#include "table_units.h"

namespace vesko::detail {
namespace {

using testing::notation;
using testing::written;

TEST(CutPoints, RefuseEveryCutAMatchCouldSpan) {
  struct Case {
    const char* pattern;
    const char* before;
    const char* after;
    bool allowed;
  };
  const Case cases[] = {
      // What a match takes.
      {"ab", "a", "b", false},
      {"ab", "b", "a", true},
      {"ab", "a", "a", true},
      {"a[xy]+b", "x", "y", false},
      {"a[xy]+b", "y", "b", false},
      {"a[xy]+b", "b", "a", true},
      {"a(x|yz)?b", "a", "b", false},
      {"a(x|yz)?b", "y", "z", false},
      {"a(x|yz)?b", "z", "b", false},
      {"a(x|yz)?b", "x", "z", true},
      {"([^\\u0020])c", " ", "c", true},
      {"([^\\u0020])c", "d", "c", false},
      // What its lookarounds read, on either side, asserted or refused.
      {"a(?=b)", "a", "b", false},
      {"a(?!b)", "a", "b", false},
      {"a(?![bc]d)", "c", "d", false},
      {"(?<=b)a", "b", "a", false},
      {"(?<!b)a", "b", "a", false},
      {"(?<!b)a", "c", "a", true},
      // Anchors must not find the edge of a piece.
      {"^a", "z", "a", false},
      {"^a", "a", "z", true},
      {"a$", "a", "z", false},
      {"a$", "z", "a", true},
      // A back-reference may repeat any text.
      {"(a)x\\1", "x", "q", false},
      // A surrogate pair stays whole.
      {"z", "\\uD83D", "\\uDE00", false},
      {"z", "\\uDE00", "\\uD83D", true},
      // Matches that can be empty would match on both sides of any cut.
      {"a*", "x", "y", false},
      {"(?=a)", "x", "y", false},
      {"$", "x", "y", false},
  };
  for (const Case& c : cases) {
    CutPoints cuts = cutPointsOf(parsePattern(notation(c.pattern)), false);
    EXPECT_EQ(cuts.allows(notation(c.before)[0], notation(c.after)[0]), c.allowed)
        << c.pattern << " between " << c.before << " and " << c.after;
  }
  // A replacement with the text around the match sees every cut.
  EXPECT_FALSE(cutPointsOf(parsePattern(u"a"), true).allows(u'x', u'y'));
}

TEST(CutPoints, StepsOfSeveralRulesCutOnlyBetweenUnitsNoneReads) {
  // Each rule alone allows the cut between b and c; but the first can turn
  // the b before a cut into an a, and the second sees a before c.
  const CutPoints rules[] = {cutPointsOf(parsePattern(u"xb"), false),
                             cutPointsOf(parsePattern(u"ac"), false)};
  for (const CutPoints& rule : rules) EXPECT_TRUE(rule.allows(u'b', u'c'));
  CutPoints both = cutPointsOfRules(rules);
  EXPECT_FALSE(both.allows(u'b', u'c'));
  EXPECT_FALSE(both.allows(u'q', u'a'));
  EXPECT_TRUE(both.allows(u'q', u'r'));
  // Rules of one unit each allow a cut anywhere.
  const CutPoints units[] = {cutPointsOf(parsePattern(u"a"), false),
                             cutPointsOf(parsePattern(u"[bc]"), false)};
  EXPECT_TRUE(cutPointsOfRules(units).anywhere());
}

// Words of the units a list names, with spaces, line breaks and a few other
// units between them, about `units` long.
std::u16string wordsFor(std::span<const RuleEntry> rules, std::size_t units, std::mt19937& rng) {
  const std::u16string named = namedUnits(rules);
  const std::u16string extras[] = {u" ", u"\n", u"\r\n", u"\u200B", u"\U0001F600", u"/", u"  "};
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  std::u16string text;
  while (text.size() < units) {
    for (std::size_t n = 3 + pick(6); n > 0; --n) text += named[pick(named.size())];
    text += pick(8) == 0 ? extras[pick(std::size(extras))] : u" ";
  }
  return text;
}

TEST(Pieces, EveryListGivesTheWholeTextsResultWhateverThePieces) {
  std::mt19937 rng(7);
  for (const TableSection& section : tableSections) {
    if (section.isMap) continue;
    for (Planning planning : {Planning::Optimized, Planning::Pcre2Only}) {
      auto rules = compileRulesWith(section.rules, planning);
      for (int n = 0; n < 4; ++n) {
        const std::u16string text = wordsFor(section.rules, 3000, rng);
        TextBuffer whole(text);
        applyRulesTo(*rules, whole);  // short enough to go through whole
        for (std::size_t pieceUnits : {1, 5, 64, 701}) {
          TextBuffer pieced(text);
          applyRulesInPieces(*rules, pieced, pieceUnits);
          ASSERT_EQ(written(pieced.view()), written(whole.view()))
              << section.name << " in pieces of " << pieceUnits << " on " << written(text);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vesko::detail
