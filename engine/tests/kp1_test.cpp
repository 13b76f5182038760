// The Kp1 vowel-sign-E loop: the one-pass fixed point equals the loop run
// pass by pass, on generated texts and on the long families that make the
// pass-by-pass loop slow.
#include <gtest/gtest.h>

#include <random>

#include "font_tables.h"
#include "notation.h"
#include "stages.h"

namespace vesko::detail {
namespace {

using testing::written;

TEST(Kp1Loop, OnePassEqualsPassByPassOnGeneratedTexts) {
  // Consonants, vowel signs E and characters that stop a block, including
  // the edges of the consonant range and a surrogate pair.
  const std::u16string alphabet[] = {u"\u1031", u"\u1031", u"\u1031",    u"\u1000", u"\u1021",
                                     u"\u1010", u"\u1022", u"\u0FFF",    u"\u103C", u" ",
                                     u"\n",     u"a",      u"\U0001F600"};
  std::mt19937 rng(20261215);
  for (int n = 0; n < 20000; ++n) {
    std::u16string text;
    int length = std::uniform_int_distribution<int>(0, 24)(rng);
    for (int i = 0; i < length; ++i) {
      text += alphabet[std::uniform_int_distribution<std::size_t>(0, std::size(alphabet) - 1)(rng)];
    }
    ASSERT_EQ(written(moveVowelSignE(text)), written(moveVowelSignEPassByPass(text)))
        << "input " << written(text);
  }
}

TEST(Kp1Loop, OnePassEqualsPassByPassOnLongFamilies) {
  auto repeat = [](std::u16string_view unit, int times) {
    std::u16string s;
    for (int i = 0; i < times; ++i) s += unit;
    return s;
  };
  const std::u16string families[] = {
      repeat(u"\u1031\u1000", 300),                     // "au" typed many times
      repeat(u"\u1031", 300) + u"\u1000",               // many Es before one consonant
      repeat(u"\u1031", 200) + repeat(u"\u1000", 200),  // a run of Es, then of consonants
      repeat(u"\u1031\u1031\u1000", 150),
      repeat(u"\u1031\u1000\u1001 ", 100),
  };
  for (const auto& text : families) {
    EXPECT_EQ(moveVowelSignE(text), moveVowelSignEPassByPass(text)) << written(text.substr(0, 12));
  }
}

TEST(Kp1Loop, KnownShapes) {
  struct Case {
    const char16_t* input;
    const char16_t* expected;
  } cases[] = {
      {u"\u1031\u1000", u"\u1000\u1031"},
      {u"\u1031\u1031\u1000", u"\u1000\u1031\u1031"},
      {u"\u1000\u1031\u1000", u"\u1000\u1031\u1000"},
      {u"\u1031\u1031\u1000\u1001", u"\u1000\u1031\u1001\u1031"},
      {u"\u1031\u1000\u1031\u1001", u"\u1000\u1031\u1001\u1031"},
      {u"\u1031 \u1000", u"\u1031 \u1000"},
      {u"\u1031", u"\u1031"},
  };
  for (const auto& c : cases) EXPECT_EQ(moveVowelSignE(c.input), c.expected) << written(c.input);
}

TEST(Kp1Loop, TheTableRepeatsTheRuleThatTheOnePassFormComputes) {
  // Were the table's loop rule edited, the repeat stage would fall back to
  // the pass-by-pass loop: correct, but quadratic on long runs of Es.
  const FontRecord* kp1 = findFont("kp1");
  ASSERT_NE(kp1, nullptr);
  std::size_t repeats = 0;
  for (const Stage& stage : kp1->pipeline->stages) {
    if (stage.kind != StageKind::Repeat) continue;
    ++repeats;
    EXPECT_TRUE(isVowelSignELoop(stage.section->rules.front())) << stage.section->name;
  }
  EXPECT_EQ(repeats, 1U);
}

TEST(RepeatStage, AnyOtherRuleRepeatsUntilItMatchesNowhere) {
  struct Case {
    RuleEntry rule;
    const char16_t* input;
    const char16_t* expected;
  } cases[] = {
      {{u"ba", u"ab"}, u"bbaab", u"aabbb"},  // each pass moves every a one b further left
      {{u"(x)y", u"$1"}, u"xyyyz", u"xz"},
      {{u"q", u"r"}, u"abc", u"abc"},  // no match: the text stays
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(isVowelSignELoop(c.rule));
    EXPECT_EQ(written(repeatStage(c.rule)->convert(c.input)), written(c.expected))
        << written(c.rule.from);
  }
}

}  // namespace
}  // namespace vesko::detail
