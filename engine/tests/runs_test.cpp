// convertRuns under every font of the registry: the runs of a paragraph
// convert as one text, each run keeping the output of its own input; a list
// of one run converts like the text; and the UTF-8 form gives what the UTF-16
// one gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

#include "bench_text.h"
#include "font_tables.h"
#include "notation.h"
#include "pattern.h"
#include "stages.h"
#include "table_units.h"
#include "tracked_runs.h"
#include "vesko/engine.h"
#include "vesko/utf.h"

namespace vesko {
namespace {

using testing::written;

// The units a font's first stage reacts to, and a few it does not.
std::u16string unitsOf(const FontRecord& font) {
  const detail::TableSection& first = *font.pipeline->stages.front().section;
  std::u16string units =
      first.isMap ? detail::namedUnits(first.map) : detail::namedUnits(first.rules);
  return units + u" \u1000\u1031\u103C\n";
}

// Lists of zero to five runs of zero to six units, an astral character
// among them.
std::vector<std::vector<std::u16string>> runListsFor(const FontRecord& font, std::mt19937& rng) {
  const std::u16string units = unitsOf(font);
  std::vector<std::vector<std::u16string>> lists;
  for (int n = 0; n < 1500; ++n) {
    std::vector<std::u16string> runs(std::uniform_int_distribution<std::size_t>(0, 5)(rng));
    for (auto& run : runs) {
      for (int i = std::uniform_int_distribution<int>(0, 6)(rng); i > 0; --i) {
        if (std::uniform_int_distribution<int>(0, 30)(rng) == 0) {
          run += u"\U0001F600";
        } else {
          run += units[std::uniform_int_distribution<std::size_t>(0, units.size() - 1)(rng)];
        }
      }
    }
    lists.push_back(runs);
  }
  return lists;
}

// The runs joined, and the runs' outputs joined.
std::pair<std::u16string, std::u16string> joinedOf(const std::vector<std::u16string>& runs,
                                                   const std::vector<std::u16string>& out) {
  std::u16string in, converted;
  for (const auto& run : runs) in += run;
  for (const auto& run : out) converted += run;
  return {in, converted};
}

TEST(Runs, EveryFontConvertsRunsAsOneText) {
  std::mt19937 rng(11);
  for (const FontRecord& font : fontRegistry()) {
    for (const auto& runs : runListsFor(font, rng)) {
      const std::vector<std::u16string> out = convertRuns(runs, font.id);
      ASSERT_EQ(out.size(), runs.size()) << font.id;
      const auto [joined, outJoined] = joinedOf(runs, out);
      ASSERT_EQ(written(outJoined), written(convertText(joined, font.id)))
          << font.id << ": " << written(joined);
      for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].empty()) {
          ASSERT_TRUE(out[i].empty()) << font.id << ": an empty run gets output";
        }
      }
      if (!runs.empty()) {
        ASSERT_EQ(written(convertRuns({joined}, font.id).front()),
                  written(convertText(joined, font.id)))
            << font.id << ": one run " << written(joined);
      }
      std::vector<std::string> utf8Runs;
      for (const auto& run : runs) utf8Runs.push_back(encodeUtf8(run));
      const std::vector<std::string> utf8Out = convertRuns(utf8Runs, font.id);
      ASSERT_EQ(utf8Out.size(), out.size()) << font.id;
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(utf8Out[i], encodeUtf8(out[i])) << font.id << ": UTF-8 run " << i;
      }
    }
  }
}

// Realistic text of every font cut into runs at random places, as a word
// processor cuts words for marks a reader never sees.
TEST(Runs, RealisticTextCutAnywhereConvertsAsTheJoinedText) {
  std::mt19937 rng(5);
  for (const FontRecord& font : fontRegistry()) {
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
      const std::u16string text = bench::realisticText(font.id, 60, seed);
      std::vector<std::size_t> cuts(std::uniform_int_distribution<std::size_t>(1, 6)(rng));
      for (auto& cut : cuts) cut = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
      std::sort(cuts.begin(), cuts.end());
      std::vector<std::u16string> runs;
      std::size_t start = 0;
      for (std::size_t cut : cuts) {
        runs.push_back(text.substr(start, cut - start));
        start = cut;
      }
      runs.push_back(text.substr(start));
      const std::vector<std::u16string> out = convertRuns(runs, font.id);
      ASSERT_EQ(out.size(), runs.size()) << font.id;
      ASSERT_EQ(written(joinedOf(runs, out).second), written(convertText(text, font.id)))
          << font.id << ": " << written(text);
    }
  }
}

// Whether a pattern can match or look at a space, or at the edges of the
// text, where a run cut after a space would see something else alone.
bool seesSpaceOrEdges(const detail::Node& node) {
  using Kind = detail::Node::Kind;
  switch (node.kind) {
    case Kind::Unit:
      if (node.unit == u' ') return true;
      break;
    case Kind::Set:
      if (node.set.contains(u' ')) return true;
      break;
    case Kind::Dot:
    case Kind::Start:
    case Kind::End:
      return true;
    default:
      break;
  }
  return std::any_of(node.children.begin(), node.children.end(),
                     [](const auto& child) { return seesSpaceOrEdges(*child); });
}

// A font none of whose stages can match a space or tell it from the edge of
// the text: no match ever holds a space, so none crosses a cut made right
// after one, and the text after the cut converts as it would alone.
bool spacesSeparate(const FontRecord& font) {
  for (const detail::Stage& stage : font.pipeline->stages) {
    const detail::TableSection& section = *stage.section;
    if (stage.kind == detail::StageKind::RunMap) return false;  // its own tests cover it
    if (section.isMap) {
      if (std::any_of(section.map.begin(), section.map.end(),
                      [](const MapEntry& e) { return e.key == U' '; })) {
        return false;
      }
      continue;
    }
    for (const RuleEntry& rule : section.rules) {
      if (seesSpaceOrEdges(*detail::parsePattern(rule.from).root)) return false;
    }
  }
  return true;
}

// Where no match crosses a cut, each run gets the conversion of its own text:
// realistic text cut after some of its spaces, under each font whose rules
// never see a space.
TEST(Runs, CutsNoMatchCrossesKeepEachRunsOwnConversion) {
  std::mt19937 rng(3);
  std::vector<std::string_view> checked;
  for (const FontRecord& font : fontRegistry()) {
    if (!spacesSeparate(font)) continue;
    checked.push_back(font.id);
    for (std::uint32_t seed = 1; seed <= 100; ++seed) {
      const std::u16string text = bench::realisticText(font.id, 80, seed);
      std::vector<std::u16string> runs(1);
      for (char16_t c : text) {
        runs.back() += c;
        if (c == u' ' && std::uniform_int_distribution<int>(0, 1)(rng) == 0) runs.emplace_back();
      }
      const std::vector<std::u16string> out = convertRuns(runs, font.id);
      ASSERT_EQ(out.size(), runs.size()) << font.id;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        ASSERT_EQ(written(out[i]), written(convertText(runs[i], font.id)))
            << font.id << ": run " << i << " " << written(runs[i]);
      }
    }
  }
  // The test of the rules is strict (a rule that could match a space in some
  // text excludes its font); it still leaves several fonts to check.
  EXPECT_GE(checked.size(), 3U) << ::testing::PrintToString(checked);
}

std::vector<std::u16string> runList(std::initializer_list<const char*> written) {
  std::vector<std::u16string> out;
  for (const char* w : written) out.push_back(testing::notation(w));
  return out;
}

// Each kind of cut under KNU, whose rule "&S" gives one letter where "&" and
// "S" alone give two, and whose medial ra moves behind the consonant after it.
TEST(Runs, EachKindOfCutGivesTheReplacementToTheRunWhereItsMatchBegins) {
  const std::string head = "\\u1000\\u103C \\u1031\\u1000 \\u1041\\u101D ";
  const std::string tail = " \\u1037\\u102D";
  struct Case {
    const char* what;
    std::vector<std::u16string> input, expected;
  } cases[] = {
      {"one run", runList({"ju au 10 &S hhdd"}), runList({(head + "\\u1061" + tail).c_str()})},
      {"a cut inside &S", runList({"ju au 10 &", "S hhdd"}),
       runList({(head + "\\u1061").c_str(), tail.c_str()})},
      {"a cut at the start of &S", runList({"ju au 10 ", "&S hhdd"}),
       runList({head.c_str(), ("\\u1061" + tail).c_str()})},
      {"a cut at the end of &S", runList({"ju au 10 &S", " hhdd"}),
       runList({(head + "\\u1061").c_str(), tail.c_str()})},
      {"an empty run inside &S", runList({"ju au 10 &", "", "S hhdd"}),
       runList({(head + "\\u1061").c_str(), "", tail.c_str()})},
      {"a medial ra moved behind the next run's consonant", runList({"j", "u"}),
       runList({"\\u1000\\u103C", ""})},
      {"empty runs around", runList({"", "ju", "", "u", ""}),
       runList({"", "\\u1000\\u103C", "", "\\u1000", ""})},
  };
  for (const auto& c : cases) {
    const std::vector<std::u16string> out = convertRuns(c.input, "knu");
    ASSERT_EQ(out.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(written(out[i]), written(c.expected[i])) << c.what << ": run " << i;
    }
    std::vector<std::string> utf8;
    for (const auto& run : c.input) utf8.push_back(encodeUtf8(run));
    const std::vector<std::string> utf8Out = convertRuns(utf8, "knu");
    ASSERT_EQ(utf8Out.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(utf8Out[i], encodeUtf8(c.expected[i])) << c.what << ": UTF-8 run " << i;
    }
  }
}

// One rule's global replacement and where it moves the ends of the runs.
TEST(Runs, OneReplacementMovesTheEndsOfTheRuns) {
  struct Case {
    const char16_t* from;
    const char16_t* to;
    const char16_t* text;
    std::vector<std::size_t> ends;
    const char16_t* expectedText;
    std::vector<std::size_t> expectedEnds;
  } cases[] = {
      // An end inside a match goes to the end of its replacement.
      {u"bc", u"X", u"abcd", {2, 4}, u"aXd", {2, 3}},
      {u"abc", u"", u"abcd", {1, 2, 4}, u"d", {0, 0, 1}},
      {u"ab", u"XYZ", u"abab", {1, 3, 4}, u"XYZXYZ", {3, 6, 6}},
      // An end at a match's start stays before it, one at its end after it.
      {u"b", u"XY", u"ab", {1, 2}, u"aXY", {1, 3}},
      {u"a", u"XY", u"ab", {1, 2}, u"XYb", {2, 3}},
      // An empty match at an end gives its replacement to the run after it.
      {u"(?=b)", u"-", u"ab", {1, 2}, u"a-b", {1, 3}},
      // Several ends at one place stay together: an empty run stays empty.
      {u"bc", u"X", u"abcd", {2, 2, 4}, u"aXd", {2, 2, 3}},
      {u"c", u"XY", u"abcd", {2, 2, 4}, u"abXYd", {2, 2, 5}},
      // Text that no match touches keeps its ends; templates count whole.
      {u"d", u"$`", u"abcd", {1, 2, 4}, u"abcabc", {1, 2, 6}},
      {u"(b)(c)", u"$2$1", u"abcd", {2, 4}, u"acbd", {3, 4}},
      {u"z", u"Q", u"abcd", {1, 4}, u"abcd", {1, 4}},
  };
  for (const auto& c : cases) {
    const detail::RunText out =
        detail::replaceTracked({c.from, c.to}, {std::u16string(c.text), c.ends});
    EXPECT_EQ(written(out.text), written(c.expectedText)) << written(c.from);
    EXPECT_EQ(out.ends, c.expectedEnds) << written(c.from) << " on " << written(c.text);
  }
}

// The vowel-sign-E loop settles in one pass; the ends move as they would
// pass by pass.
TEST(Runs, TheVowelSignELoopMovesEndsAsPassByPass) {
  const RuleEntry& loop = detail::findSection("kp1LoopRule")->rules.front();
  ASSERT_TRUE(detail::isVowelSignELoop(loop));
  const std::u16string alphabet = u"\u1000\u1001\u1031\u1031 a";
  std::mt19937 rng(9);
  for (int n = 0; n < 5000; ++n) {
    detail::RunText in;
    for (int i = std::uniform_int_distribution<int>(0, 12)(rng); i > 0; --i) {
      in.text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    }
    for (int i = std::uniform_int_distribution<int>(0, 4)(rng); i > 0; --i) {
      in.ends.push_back(std::uniform_int_distribution<std::size_t>(0, in.text.size())(rng));
    }
    in.ends.push_back(in.text.size());
    std::sort(in.ends.begin(), in.ends.end());
    const detail::RunText fast = detail::repeatTracked(loop, in);
    const detail::RunText slow = detail::repeatTrackedPassByPass(loop, in);
    ASSERT_EQ(written(fast.text), written(slow.text)) << written(in.text);
    ASSERT_EQ(fast.ends, slow.ends) << written(in.text);
  }
}

TEST(Runs, UnknownFontsAndInvalidUtf8AreRefused) {
  EXPECT_THROW(convertRuns(std::vector<std::u16string>{u"ju"}, "nope"), UnknownFontError);
  EXPECT_THROW(convertRuns(std::vector<std::string>{"ju"}, "nope"), UnknownFontError);
  for (const FontRecord& font : fontRegistry()) {
    try {
      convertRuns(std::vector<std::string>{"ju", "u\xFF"}, font.id);
      ADD_FAILURE() << font.id << ": no error";
    } catch (const InvalidUtf8Error& e) {
      EXPECT_EQ(e.offset(), 1U) << font.id;
    }
    // A paragraph whose text is all in one run, among empty ones.
    try {
      convertRuns(std::vector<std::string>{"", "u\xFF", ""}, font.id);
      ADD_FAILURE() << font.id << ": no error for one run";
    } catch (const InvalidUtf8Error& e) {
      EXPECT_EQ(e.offset(), 1U) << font.id;
    }
  }
}

}  // namespace
}  // namespace vesko
