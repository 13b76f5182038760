// A single rule applied alone: the matching and replacement semantics that
// every table relies on (ECMAScript's String.prototype.replace with a global
// RegExp, on UTF-16 code units).
#include <gtest/gtest.h>

#include <random>

#include "compiled_rules.h"
#include "notation.h"
#include "pattern.h"
#include "rules.h"
#include "search.h"
#include "vesko/engine.h"

namespace vesko {
namespace {

using testing::notation;
using testing::written;

// Patterns stay as written (\uXXXX is an escape of the pattern language).
std::u16string verbatim(std::string_view source) {
  return std::u16string(source.begin(), source.end());
}

// Every list gives on every text what PCRE2 gives rule by rule, with and
// without the wide vectors and the compressing ones.
void expectEveryVectorPathMatchesPcre2(const std::vector<std::vector<RuleEntry>>& lists,
                                       const std::vector<std::u16string>& texts) {
  for (bool wide : {false, true}) {
    detail::useWideVectors(wide);
    for (bool compressing : {true, false}) {
      detail::useWidestVectors(compressing);
      for (const auto& list : lists) {
        const auto optimized = detail::compileRulesWith(list, detail::Planning::Optimized);
        const auto pcre2 = detail::compileRulesWith(list, detail::Planning::Pcre2Only);
        for (const std::u16string& text : texts) {
          ASSERT_EQ(written(applyRules(*optimized, text)), written(applyRules(*pcre2, text)))
              << written(list.front().from) << " on " << written(text.substr(0, 40))
              << (wide ? "" : " (narrow vectors)") << (compressing ? "" : " (not compressing)");
        }
      }
    }
  }
  detail::useWidestVectors(true);
  detail::useWideVectors(true);
}

std::u16string applyOne(const std::u16string& from, const std::u16string& to,
                        const std::u16string& text,
                        detail::Planning planning = detail::Planning::Optimized) {
  RuleEntry rule{from, to};
  return applyRules(*detail::compileRulesWith({&rule, 1}, planning), text);
}

struct RuleCase {
  const char* from;  // pattern source, as in a table
  const char* to;    // template, table notation
  const char* input;
  const char* expected;
};

const RuleCase kRuleCases[] = {
    // A rule does not see its own replacements.
    {"(\\u102F|\\u1030)(\\u102D|\\u102E)", "$2$1", "\\u102F\\u102D\\u102D",
     "\\u102D\\u102F\\u102D"},
    // A capture inside a repetition keeps its last repetition.
    {"(?<one>[\\u103B\\u1060\\u103D\\u103E])+", "$<one>", "\\u1000\\u103B\\u103E",
     "\\u1000\\u103E"},
    // A group that took no part inserts nothing.
    {"(\\u1031)?([\\u1000-\\u1021\\u1040-\\u1049])(\\u103C)?\\u1064", "\\u1004\\u103A\\u1039$1$2$3",
     "\\u1000\\u1064", "\\u1004\\u103A\\u1039\\u1000"},
    // Parentheses inside brackets are members: one unit.
    {"(\\u101D)([()])", "\\u1040$2", "\\u101D(\\u101D)\\u101D", "\\u1040(\\u1040)\\u101D"},
    {"[\\u1062(\\u1062\\u103A)]", "x", "\\u1062\\u103A()", "xxxx"},
    // ^ and $ see only the ends of the whole text.
    {"^\\u1040(?=\\u102B)", "\\u101D", "\\u1040\\u102B\\u000A\\u1040\\u102B",
     "\\u101D\\u102B\\u000A\\u1040\\u102B"},
    {"([^\\u1040-\\u1049])\\u1040$", "$1\\u101D", "\\u1000\\u1040\\u000A", "\\u1000\\u1040\\u000A"},
    {"([^\\u1040-\\u1049])\\u1040$", "$1\\u101D", "\\u1000\\u1040", "\\u1000\\u101D"},
    // \uXXXX is a literal even for a syntax character.
    {"\\u002A\\u005B\\u0024\\u005C\\u0028", "x", "*[$\\u005C(", "x"},
    {"\\u0024", ".", "a$b$", "a.b."},
    // Annex B: \j in a class is j; ] { } outside a class are literal.
    {"[\\j\\u0160]", "x", "jJ\\u0160", "xJx"},
    {"[[]", "x", "[[]", "xx]"},
    {"{", "x", "a{b", "axb"},
    {"]", "x", "a]b", "axb"},
    // The dot excludes line terminators only.
    {"a.", "x", "ab a\\u000A a\\u000D a\\u2028 a\\u2029 a\\u0085",
     "x a\\u000A a\\u000D a\\u2028 a\\u2029 x"},
    // Negated classes match line breaks.
    {"[^a]", "x", "a\\u000A\\u000D", "axx"},
    // \f \n \r inside a class.
    {"[\\f\\n\\r]", "x", "\\u000C\\u000A\\u000D\\u0020", "xxx\\u0020"},
    // Back-references; one to a group that took no part matches the empty text.
    {"([\\u102D\\u102E])\\1+", "$1", "\\u102D\\u102D\\u102D\\u102E\\u102E\\u102D",
     "\\u102D\\u102E\\u102D"},
    {"(a)?\\1b", "x", "b ab aab", "x ax x"},
    // Lookahead and lookbehind see the text around the match.
    {"(?<![\\u1000-\\u1021])\\u1031([\\u1000-\\u1021])", "$1\\u1031",
     "\\u1031\\u1000\\u1031\\u1001", "\\u1000\\u1031\\u1031\\u1001"},
    {"\\u1040\\u102D(?!\\u0020?/)", "\\u101D\\u102D",
     "\\u1040\\u102D/\\u1040\\u102D\\u0020/\\u1040\\u102D",
     "\\u1040\\u102D/\\u1040\\u102D\\u0020/\\u101D\\u102D"},
    {"\\u1047((?=[\\u1000-\\u1021]\\u103A)|(?=[\\u102C-\\u1030]))", "\\u101B",
     "\\u1047\\u1000\\u103A \\u1047\\u102C \\u1047",
     "\\u101B\\u1000\\u103A \\u101B\\u102C \\u1047"},
    // Empty matches: the search moves on one unit after each.
    {"x*", "-", "abc", "-a-b-c-"},
    {"x*", "-", "xab", "--a-b-"},
    {"x*", "-", "", "-"},
    {"(?=b)", "-", "abab", "a-ba-b"},
    // Starts found near a unit every match holds, also where candidates overlap.
    {"(a)?[b-z](c)?Q", "<$1$2>", "bQ abQ bcQ abcQ QQ zQbQ aQ acQ",
     "<> <a> <c> <ac> QQ <><> aQ <a>"},
    // Alternatives are tried left to right; quantifiers are greedy.
    {"a|ab", "x", "ab", "xb"},
    {"\\u0020*\\u1053", "\\u1062", "a\\u0020\\u0020\\u1053", "a\\u1062"},
    // Fixed-length patterns of sets, searched by one or two of their units.
    {"([ab])x([c-e])", "$2$1", "axc bxf axe xaxd", "ca bxf ea xda"},
    {"(q|r)([st])", "$2$1", "qsrtqq rs", "sqtrqq sr"},
    {"[c-e]x[ab]yz", "-", "cxayz dxbyzexcyz", "- -excyz"},
    {"[acegikmoqs]x([b-d])", "$1", "axb bxb sxd", "b bxb d"},
    // Runs of a set, each written as one unit or none.
    {"[ab]+", "x", "aab c ba", "x c x"},
    {"[ab]+", "", "aab c ba", " c "},
    {"([ab])+", "$1$1", "aab c", "bb c"},
    // Fixed-length alternatives: optional parts, alternation, lookahead.
    {"(a)?([b-d])(e)?f", "<$1|$2|$3>", "af bf abf bef abef cf aef",
     "af <|b|> <a|b|> <|b|e> <a|b|e> <|c|> aef"},
    {"x(ab|a|abc)", "[$1]", "xabc xa xab xb", "[ab]c [a] [ab] xb"},
    {"a(?=b)", "x", "abac ab a", "xbac xb a"},
    {"a(?=c?b)", "x", "acb ab ac a", "xcb xb ac a"},
    {"a(b)??", "[$1]", "ab a", "[]b []"},
    {"ba|b", "x", "abba b", "axx x"},
    // Each alternative as long as its replacement: written where it stands.
    {"x(a)?(b)", "$2$1x", "xab xb xa xxab", "bax bx xa xbax"},
    {"Q([ab])([ab])?", "$1Q$2", "QaQab Qbb", "aQaQb bQb"},
    // One alternative that every other one implies, before them or after:
    // the first alternative that matches where it is found wins.
    {"(x)([ab])|(x)(a)", "<$1$2|$3$4>", "xa xb xc", "<xa|> <xb|> xc"},
    {"(x)(a)|(x)([ab])", "<$1$2|$3$4>", "xa xb xc", "<xa|> <|xb> xc"},
    {"Q(a)([bc])|Qa|Q(a)(c)(?=d)", "<$1$2|$3$4>", "Qab Qa Qacd Qb", "<ab|> <|> <ac|>d Qb"},
    // A later Q can start an earlier match than the first Q does.
    {"a[QR]aQ|Qa|Qz", "x", "aQaQ QaQ QzQ", "x xQ xQ"},
    {"(q)?r(?=s)", "<$1>", "qrs rs qr r qrqrs", "<q>s <>s qr r qr<q>s"},
    // ... ending in a greedy run, which a group around it ends with.
    {"([a-c])x([de]+)", "$2$1", "axdde bxe cx axdf", "ddea eb cx daf"},
    {"q[ab]*", "-", "qab qa q xqbbc", "- - - x-c"},
    {"(x[ab]+)", "<$1>", "xab xa x xbx", "<xab> <xa> x <xb>x"},
    {"a+()", "[$1]", "aa b", "[] b"},
    // Fixed units, a run that gives nothing back, fixed units.
    {"([a-c])([de]+)xy", "$2$1", "adexy bdxy cxy adex aeexyz", "dea db cxy adex eeaz"},
    {"([a-c][de]*)qx", "<$1>", "aqx adqx dqx bddqxqx", "<a> <ad> dqx <bdd>qx"},
    {"(q|r) +s", "$1s", "q  s r s  s qs", "qs rs  s qs"},
    // ... never starting inside the match before.
    {"([a-c])d+a", "<$1>", "adadda", "<a>dda"},
    // Three runs, the middle one sharing no unit with the others.
    {"([ab])*([cd])+([ab])+", "$1$3$2", "xabcdbax ccab dda cd", "xbadx bc ad cd"},
    {"([ab])*([cd])+([ab])+", "<$1|$2|$3>", "aacxbcaa c a", "aacx<b|c|a> c a"},
    {"a*[cd]+[ab]+", "-", "bacab cdcd aacbcb", "b- cdcd --"},
    // A run before a fixed text: the whole run goes with each occurrence,
    // back to the end of the match before; other runs stay.
    {"\\u0020*\\u1053", "\\u1062", "\\u1053\\u0020\\u0020\\u1053\\u0020b\\u0020\\u1053\\u0020",
     "\\u1062\\u1062\\u0020b\\u1062\\u0020"},
    {"a*ba", "x", "aababa aaa ba", "xx aaa x"},
    {"[ab]*c", "x", "abxabcc", "abxxx"},
    // Template forms of ECMAScript beyond the tables' own.
    {"(b)", "[$$|$&|$`|$'|$2|$0|$<x>]", "abc", "a[$|b|a|c|$2|$0|$<x>]c"},
    {"(?<x>b)", "[$<x>|$<y>|$<x]", "abc", "a[b||$<x]c"},
    {"(b)(c)", "$12", "abcd", "ab2d"},
};

TEST(Rules, SingleRuleSemanticsOnEveryPath) {
  using detail::Planning;
  for (bool wide : {true, false}) {
    detail::useWideVectors(wide);
    for (Planning planning :
         {Planning::Optimized, Planning::Pcre2Only, Planning::BacktrackerFirst}) {
      for (const RuleCase& c : kRuleCases) {
        std::u16string out =
            applyOne(verbatim(c.from), notation(c.to), notation(c.input), planning);
        EXPECT_EQ(written(out), written(notation(c.expected)))
            << c.from << " => " << c.to << " on " << c.input << " (path " << int(planning)
            << (wide ? ")" : ", narrow vectors)");
      }
    }
  }
  detail::useWideVectors(true);
}

TEST(Rules, SearchAroundACommonUnitGivesTheSameMatches) {
  // Q is in every match and is no start unit, so matches are looked for
  // around each Q; with Q everywhere the search gives way to a plain one part
  // of the way through the text. Both parts must find the same matches.
  std::u16string text;
  for (int i = 0; i < 300; ++i) text += (i % 37 == 5) ? u"abQ" : (i % 41 == 7 ? u"bcQ" : u"Q");
  const std::u16string from = u"(a)?[b-z](c)?Q", to = u"<$1$2>";
  EXPECT_EQ(written(applyOne(from, to, text)),
            written(applyOne(from, to, text, detail::Planning::Pcre2Only)));
  EXPECT_NE(applyOne(from, to, text), text);
}

TEST(Rules, FewUnitsGiveTheSameOnSparseAndDenseStretches) {
  // Tables and runs of a few units skip from one to the next while they are
  // far apart and take every unit once they prove close: removed, replaced
  // by one unit, or by more, the result must not show where it changed over.
  // Where the change comes depends on the text: one each way of lining up.
  std::vector<std::u16string> texts;
  for (int phase = 0; phase < 3; ++phase) {
    std::u16string text;
    for (int i = 0; i < 2000; ++i) text += (i % 97 == 3) ? u'x' : u'.';
    for (int i = phase; i < 600; ++i) text += (i % 3 != 2) ? u'x' : (i % 5 == 0 ? u'y' : u'-');
    for (int i = 0; i < 500; ++i) text += (i % 61 == 0) ? u'y' : u'.';
    texts.push_back(text);
  }
  const std::pair<std::u16string, std::u16string> rules[] = {
      {u"x", u""},
      {u"[xy]", u""},
      {u"x", u"z"},
      {u"[xy]", u"z"},
      {u"x", u"abc"},
      {u"x", u"abcde"},
      // Runs of a few units that become their last unit: only runs of two
      // or more change anything.
      {u"([xy])+", u"$1"},
      {u"([x-])+", u"$1"}};
  for (bool wide : {true, false}) {
    detail::useWideVectors(wide);
    for (const auto& [from, to] : rules) {
      for (const std::u16string& text : texts) {
        EXPECT_EQ(written(applyOne(from, to, text)),
                  written(applyOne(from, to, text, detail::Planning::Pcre2Only)))
            << written(from) << " => " << written(to) << (wide ? "" : " (narrow vectors)");
      }
    }
  }
  // A table of a few units, each replaced by a unit of its own, with every
  // width of vectors.
  const RuleEntry table[] = {{u"x", u"p"}, {u"y", u"q"}, {u"-", u"x"}};
  const auto optimized = detail::compileRulesWith(table, detail::Planning::Optimized);
  const auto pcre2 = detail::compileRulesWith(table, detail::Planning::Pcre2Only);
  for (const auto& [wide, widest] : {std::pair{true, true}, {true, false}, {false, false}}) {
    detail::useWideVectors(wide);
    detail::useWidestVectors(widest);
    for (const std::u16string& text : texts) {
      EXPECT_EQ(written(applyRules(*optimized, text)), written(applyRules(*pcre2, text)))
          << "x => p, y => q, - => x" << (wide ? "" : " (narrow vectors)")
          << (widest ? "" : " (no widest vectors)");
    }
  }
  detail::useWideVectors(true);
  detail::useWidestVectors(true);
}

TEST(Rules, ManyAtATimeGivesWhatOneAtATimeGives) {
  // Tables map many units at a time up to each unit that goes or becomes
  // several, and pairs of units are rewritten many matches at a time; runs
  // of matches that touch (a pair whose sets overlap), and matches across
  // the blocks those take, must come out as a global replacement leaves them.
  // Each text is shifted by one to sixteen units, one for each way a block
  // can line up.
  std::vector<std::u16string> texts;
  for (int shift = 1; shift <= 16; ++shift) {
    std::u16string text(std::size_t(shift), u'.');
    for (int i = 0; i < 900; ++i) {
      const int run = 1 + (i * 7) % 23;  // runs of 1 to 23 units, odd and even
      text += i % 3 == 0 ? std::u16string(std::size_t(run), u'x') : u"ab";
      text += i % 5 == 0 ? u"w" : (i % 7 == 0 ? u"y" : (i % 2 ? u"." : u"c"));
    }
    texts.push_back(text);
  }
  const std::vector<std::vector<RuleEntry>> lists = {
      // One table: x and a become one unit, y goes, w becomes two.
      {{u"x", u"z"}, {u"a", u"b"}, {u"y", u""}, {u"w", u"pq"}},
      {{u"[xa]", u"z"}, {u"y", u""}},
      {{u"[xa]", u"z"}, {u"w", u"pqr"}},
      // Pairs: swapped, overlapping sets, fixed units in either place.
      {{u"([ab])([ab])", u"$2$1"}},
      {{u"([x.])([xc])", u"$2$1"}},
      {{u"(x)([xc])", u"q$1"}},
      {{u"([ab])x", u"$1$1"}},
  };
  expectEveryVectorPathMatchesPcre2(lists, texts);
}

TEST(Rules, AClosingOptionalGroupPutBackAtTheEndMayBeLeftWhereItStands) {
  // A rule whose last part is an optional group that its replacement puts
  // back at the end runs as the rule without it, when no match can begin
  // with the group's units. Where one can, or the group is used elsewhere,
  // the whole rule must run. Matches touch and overlap in the texts, which
  // are shifted for every way a block of sixteen can line up.
  struct Case {
    std::u16string from, to;
    bool shortened;  // runs as the rule without its closing group
  };
  const Case cases[] = {
      {u"x([a-c])([a-c])?", u"$1x$2", true},
      {u"x([a-c])(yz)?", u"$1x$2", true},
      {u"x(y)?", u"$1", true},
      {u"x(?:[a-c])(?<n>[a-c])?", u"q$<n>", true},
      // The group's units can begin a match: "xax" taken whole leaves the
      // next x alone.
      {u"x([a-c])([a-cx])?", u"$1x$2", false},
      // The group is not put back at the end, or is put back twice.
      {u"x([a-c])([a-c])?", u"$2$1x", false},
      {u"x([a-c])([a-c])?", u"$1x$2$2", false},
      {u"x([a-c])([a-c])?", u"$1x$2$&", false},
      // A match may begin with the group's units.
      {u"(x)?([a-c])([a-c])?", u"$2$1$3", false},
  };
  std::mt19937 rng(7);
  const std::u16string alphabet = u"xxabcyz.";
  std::vector<std::u16string> texts;
  for (int n = 0; n < 400; ++n) {
    std::u16string text;
    for (int i = std::uniform_int_distribution<int>(0, 30)(rng); i > 0; --i)
      text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    texts.push_back(text);
  }
  for (int shift = 0; shift < 16; ++shift) {
    std::u16string text(std::size_t(shift), u'.');
    for (int i = 0; i < 300; ++i) text += i % 4 == 0 ? u"xaxb" : (i % 3 == 0 ? u"xyz" : u"xab");
    texts.push_back(text);
  }
  for (bool wide : {true, false}) {
    detail::useWideVectors(wide);
    for (const Case& c : cases) {
      const RuleEntry rule{c.from, c.to};
      const auto optimized = detail::compileRulesWith({&rule, 1}, detail::Planning::Optimized);
      const auto pcre2 = detail::compileRulesWith({&rule, 1}, detail::Planning::Pcre2Only);
      EXPECT_EQ(optimized->steps.front()->kind != detail::StepKind::Alternatives, c.shortened)
          << written(c.from) << " => " << written(c.to);
      for (const std::u16string& text : texts) {
        ASSERT_EQ(written(applyRules(*optimized, text)), written(applyRules(*pcre2, text)))
            << written(c.from) << " => " << written(c.to) << " on " << written(text)
            << (wide ? "" : " (narrow vectors)");
      }
    }
  }
  detail::useWideVectors(true);
}

TEST(Rules, ARuleIsLeftOutOnlyWhereTheUnitsItNeedsAreGone) {
  // A one-unit rule replaces the units of its set, and a later rule that
  // needs one of them never matches; unless the replacement puts the unit
  // back ($&, a group).
  struct Case {
    std::vector<RuleEntry> rules;
    std::vector<std::size_t> leftOut;
  };
  const Case cases[] = {
      {{{u"[a-c]", u"x"}, {u"b", u"y"}}, {2}},
      {{{u"[a-c]", u"$&$&"}, {u"b", u"y"}}, {}},
      {{{u"([a-c])", u"<$1>"}, {u"b", u"y"}}, {}},
      {{{u"[a-c]", u"x$&"}, {u"xb", u"y"}}, {}},
  };
  for (const Case& c : cases) {
    const auto optimized = detail::compileRulesWith(c.rules, detail::Planning::Optimized);
    const auto pcre2 = detail::compileRulesWith(c.rules, detail::Planning::Pcre2Only);
    EXPECT_EQ(optimized->deadRules, c.leftOut) << written(c.rules.front().to);
    for (const std::u16string text : {u"abcb", u"bb", u"xbd"}) {
      EXPECT_EQ(written(applyRules(*optimized, text)), written(applyRules(*pcre2, text)))
          << written(c.rules.front().to) << " on " << written(text);
    }
  }
}

TEST(Rules, TablesGiveTheSameWhicheverVectorsMapThem) {
  // A table maps sixteen or 32 units at a time into none, one or two each,
  // looked up by their page; a unit that becomes more stops that, as does one
  // on a page far from the others, and units on pages the table leaves alone
  // stay. Every way of mapping must give what PCRE2 gives, at every
  // alignment.
  const std::vector<std::vector<RuleEntry>> lists = {
      {{u"x", u"z"},
       {u"a", u""},
       {u"w", u"pq"},
       {u"y", u"pqr"},
       {u"\u00E9", u"\u1000\u1001"},
       {u"\u2018", u"c"},
       {u"\u1000", u"\u1002x"},
       {u"\u1005", u"\uFFFF"}},
      // At most one unit each: written where the text stands.
      {{u"[xb]", u"z"}, {u"a", u""}, {u"\u2019", u""}, {u"\u1000", u"\u1001"}},
      // Units on more pages than are looked up by permutation.
      {{u"x", u"pq"},
       {u"\u0101", u""},
       {u"\u1000", u"ab"},
       {u"\u2018", u"c"},
       {u"\u3000", u"de"},
       {u"y", u"pqr"}},
      // A page of units that each become two, then one that becomes many.
      {{u"[\u1000-\u10FF]", u"$&$&"}, {u"\u1050", u"long text"}},
  };
  std::vector<std::u16string> texts;
  const std::u16string pieces[] = {
      u"x",      u"a",      u"w", u"y",  u"\u00E9", u"\u2018", u"\u2019", u"\u1000", u"\u1005",
      u"\u1050", u"\uFFFF", u"b", u"..", u"\u1010", u"\u2020", u"q",      u"\u0101", u"\u3000"};
  std::mt19937 rng(3);
  for (int shift = 0; shift < 32; ++shift) {
    std::u16string text(std::size_t(shift), u'.');
    for (int i = 0; i < 600; ++i) {
      // Stretches of one kind of unit, then of every kind mixed.
      const std::size_t pick =
          std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng);
      const int times = i % 40 < 20 ? 1 : std::uniform_int_distribution<int>(1, 40)(rng);
      for (int k = 0; k < times; ++k) text += pieces[pick];
    }
    texts.push_back(text);
  }
  expectEveryVectorPathMatchesPcre2(lists, texts);
}

TEST(Rules, ListAppliesRulesInOrderEachSeeingTheLastOutput) {
  // Under KNU, < becomes \u1087 (rule 72) and then a comma (rule 87).
  EXPECT_EQ(convertText(u"<", "knu"), u",");
  // One-unit rules in a row, each working on the output of those before.
  const RuleEntry chain[] = {
      {u"a", u"b"}, {u"b", u"c"}, {u"c", u"a$&"}, {u"[xa]", u"yy"}, {u"y", u"$&z"}};
  EXPECT_EQ(applyRules(*compileRules(chain), u"abcx"), u"yzyzcyzyzcyzyzcyzyz");
  // Runs of one unit shrink rule after rule, also where a run of one unit
  // separates runs of another.
  const RuleEntry runs[] = {
      {u"a+", u"a"}, {u"b+", u"$&"}, {u"(b)+", u"$1"}, {u"c+", u"c"}, {u"([de])\\1+", u"$1"}};
  EXPECT_EQ(applyRules(*compileRules(runs), u"aabbaaccbccddeeedxdd"), u"abacbcdedxd");
}

TEST(Rules, DotTakesASurrogatePairWhole) {
  // U+1F600 after a backslash under KNU's rule 62 (\\(.) => $1\u103C\u102F).
  std::u16string emoji = u"\U0001F600";
  EXPECT_EQ(applyOne(u"\\\\(.)", u"$1\u103C\u102F", u"\\" + emoji), emoji + u"\u103C\u102F");
  EXPECT_EQ(convertText(u"\\" + emoji, "knu"), emoji + u"\u103C\u102F");
}

TEST(Rules, PatternsOutsideTheGrammarAreRefused) {
  const char16_t* bad[] = {u"(",        u"a)",         u"[a",     u"*a",
                           u"a**",      u"\\",         u"[z-a]",  u"(?<n>a)(?<n>b)",
                           u"(?<1a>x)", u"(?:(a)|b)+", u"a{2,1}", u"(?<=a)+"};
  for (const char16_t* pattern : bad) {
    RuleEntry rule{pattern, u""};
    EXPECT_THROW(compileRules({&rule, 1}), std::invalid_argument) << written(pattern);
  }
}

TEST(Rules, RefusalNamesTheRule) {
  const RuleEntry rules[] = {{u"a", u"b"}, {u"(", u"c"}};
  try {
    compileRules(rules);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("rule 2"), std::string::npos) << e.what();
  }
}

TEST(Rules, ReachingAMatchLimitIsAnErrorNotAResult) {
  auto rule = detail::RegexRule::fromEntry({u"(a|aa)+$", u"x"});
  std::u16string text(24, u'a');
  text += u'b';
  detail::TextBuffer out;
  detail::MatchLimits tight{1000, 1000};
  EXPECT_THROW(rule->replaceAll(text, out, tight), EngineError);
  // With the engine's own limits the same search completes and finds nothing.
  EXPECT_FALSE(rule->replaceAll(text, out));
}

// The buffers of a conversion keep their units as they grow past the size
// where long texts get memory of their own, which grows in place, and as they
// are swapped and moved.
TEST(TextBuffers, KeepTheirUnitsAsTheyGrowSwapAndMove) {
  // A unit for every position, so that any unit lost or moved shows.
  auto unitAt = [](std::size_t i) { return char16_t(0x1000 + i % 4093); };
  auto holds = [&](const detail::TextBuffer& buffer, std::size_t size) {
    if (buffer.size() != size) return false;
    for (std::size_t i = 0; i < size; ++i) {
      if (buffer.data()[i] != unitAt(i)) return false;
    }
    return true;
  };
  struct Case {
    std::vector<std::size_t> sizes;  // grown to each in turn
  } cases[] = {
      {{10, 1000, 100000}},         // small all along
      {{100, 600000}},              // small, then long
      {{600000, 700000, 3000000}},  // long, growing in place
  };
  for (const Case& c : cases) {
    detail::TextBuffer buffer;
    for (std::size_t size : c.sizes) {
      while (buffer.size() < size) buffer.push_back(unitAt(buffer.size()));
      ASSERT_TRUE(holds(buffer, size)) << size;
      const std::size_t written = buffer.size();
      buffer.resizeForOverwrite(written * 2 + 1);
      for (std::size_t i = written; i < buffer.size(); ++i) buffer.data()[i] = unitAt(i);
      ASSERT_TRUE(holds(buffer, written * 2 + 1)) << size;
      buffer.resizeForOverwrite(size);
    }
    detail::TextBuffer other(u"ab");
    const std::size_t size = buffer.size();
    buffer.swap(other);
    EXPECT_EQ(buffer.view(), u"ab");
    EXPECT_TRUE(holds(other, size));
    detail::TextBuffer moved(std::move(other));
    EXPECT_TRUE(holds(moved, size));
    buffer = std::move(moved);
    EXPECT_TRUE(holds(buffer, size));
  }
}

TEST(Rules, ConvertWithMapMapsCodePointsThenAppliesZawgyiRules) {
  const MapEntry map[] = {{U'a', u"\u1031"}, {U'u', u"\u1000"}, {U'\U0001F600', u"!"}};
  EXPECT_EQ(convertWithMap(u"au", map), u"\u1000\u1031");
  EXPECT_EQ(convertWithMap(u"\U0001F600\u200B", map), u"!");
  EXPECT_EQ(convertWithMap(u"xyz", map), u"xyz");
  // Every code point is mapped once, from the text as it was; pairs pass.
  const MapEntry units[] = {{U'a', u"b"}, {U'b', u"c"}, {U'c', u"\u1031"}};
  EXPECT_EQ(convertWithMap(u"abx\U0001F600", units), u"bcx\U0001F600");
}

}  // namespace
}  // namespace vesko
