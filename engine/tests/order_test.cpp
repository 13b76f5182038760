#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bench_text.h"
#include "notation.h"  // written(), for readable failures
#include "vesko/engine.h"
#include "vesko/order.h"
#include "vesko/utf.h"

namespace vesko {
namespace {

using testing::written;

TEST(VowelOrder, MovesSignsBehindTheirConsonant) {
  struct Case {
    std::u16string_view text, expected;
  } cases[] = {
      {u"\u1031\u1000", u"\u1000\u1031"},
      {u"\u103C\u1000", u"\u1000\u103C"},
      {u"\u1031\u103C\u1000\u103D", u"\u1000\u103C\u103D\u1031"},
      {u"\u103C\u1031\u1000", u"\u1000\u103C\u1031"},
      // A medial ra takes its place among the medials; E goes after all.
      {u"\u103C\u1000\u103B\u103D", u"\u1000\u103B\u103C\u103D"},
      {u"\u1031\u1000\u103B\u103D\u103E", u"\u1000\u103B\u103D\u103E\u1031"},
      // Stacked consonants stay with the consonant on top.
      {u"\u1031\u1019\u1039\u1018", u"\u1019\u1039\u1018\u1031"},
      {u"\u1031\u103C\u1000\u1039\u1000\u1039\u1001\u103E",
       u"\u1000\u1039\u1000\u1039\u1001\u103C\u103E\u1031"},
      {u"\u1031\u1000\u1039", u"\u1000\u1031\u1039"},
      // Decided on what is written so far: a moved E does not hold the next.
      {u"\u1031\u1000\u1031\u1000", u"\u1000\u1031\u1000\u1031"},
      {u"\u1031\u1031\u1000", u"\u1000\u1031\u1031"},
      {u"\u1031\u1000\u102C\u1031\u1001\u102C", u"\u1000\u1031\u102C\u1001\u1031\u102C"},
      {u"x \u1031\u1000 \u103C\u1000", u"x \u1000\u1031 \u1000\u103C"},
      {u"\u1000\u103C \u1031\u1000", u"\u1000\u103C \u1000\u1031"},
      // Consonants of the other scripts of the block.
      {u"\u1031\u1061", u"\u1061\u1031"},
      {u"\u1031\u105A", u"\u105A\u1031"},
      {u"\u1031\u1075\u103C", u"\u1075\u103C\u1031"},
      {u"\u1031\uA9E7", u"\uA9E7\u1031"},
      {u"\u1031\uAA73", u"\uAA73\u1031"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(fixVowelOrder(c.text)), written(c.expected)) << written(c.text);
  }
}

TEST(VowelOrder, LeavesOtherTextAsItIs) {
  const std::u16string_view texts[] = {
      u"", u"plain text, no Myanmar",
      // Unicode as it should be stored.
      u"\u1000\u1031\u1000", u"\u1000\u103C\u1031\u102C\u1004\u103A\u1038",
      u"\u1019\u1039\u1018\u1031\u102C\u1000\u103C", u"\u1000\u103B\u103C\u103D\u103E\u1031\u1000",
      u"\u1000\u105E\u1031\u1000",  // after a Mon medial
      // Nothing to move behind.
      u"\u1031", u"\u103C", u"\u1031 \u1000",
      u"\u1031\u1023",  // an independent vowel
      u"\u1031\uAA70",  // a modifier letter
      u"\u1031\u1040",  // a digit
  };
  for (std::u16string_view text : texts) {
    EXPECT_EQ(written(fixVowelOrder(text)), written(text));
  }
}

TEST(VowelOrder, Utf8EntryPoint) {
  EXPECT_EQ(fixVowelOrder(std::string_view("a\xE1\x80\xB1\xE1\x80\x80")),
            "a\xE1\x80\x80\xE1\x80\xB1");
  try {
    fixVowelOrder(std::string_view("ab\xE1\x80"));
    FAIL() << "truncated UTF-8 accepted";
  } catch (const InvalidUtf8Error& e) {
    EXPECT_EQ(e.offset(), 2U);
  }
}

// The letters a syllable starts with and the medials, written apart from the
// engine's own list so that either can catch a slip in the other.
bool startsSyllable(char16_t c) {
  static constexpr char16_t kRanges[][2] = {
      {u'\u1000', u'\u1021'}, {u'\u103F', u'\u103F'}, {u'\u1050', u'\u1051'},
      {u'\u105A', u'\u105D'}, {u'\u1061', u'\u1061'}, {u'\u1065', u'\u1066'},
      {u'\u106E', u'\u1070'}, {u'\u1075', u'\u1081'}, {u'\u108E', u'\u108E'},
      {u'\uA9E0', u'\uA9E4'}, {u'\uA9E7', u'\uA9EF'}, {u'\uA9FA', u'\uA9FE'},
      {u'\uAA60', u'\uAA6F'}, {u'\uAA71', u'\uAA73'}};
  return std::ranges::any_of(kRanges, [c](const auto& r) { return c >= r[0] && c <= r[1]; });
}

bool holdsSigns(char16_t c) {
  return startsSyllable(c) || (c >= u'\u103B' && c <= u'\u103E') ||
         (c >= u'\u105E' && c <= u'\u1060') || c == u'\u1082';
}

// How many runs of vowel signs E and medials ra stand before a consonant
// without a consonant or medial in front of them.
std::size_t misplacedSigns(std::u16string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != u'\u1031' && text[i] != u'\u103C') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && (text[i] == u'\u1031' || text[i] == u'\u103C')) ++i;
    const bool held = start > 0 && holdsSigns(text[start - 1]);
    if (!held && i < text.size() && startsSyllable(text[i])) ++count;
  }
  return count;
}

TEST(VowelOrder, RepairsTheTextOfEveryFont) {
  std::size_t repairedFonts = 0;
  for (const FontRecord& font : fontRegistry()) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      const std::u16string converted =
          convertText(bench::realisticText(font.id, 4000, seed), font.id);
      const std::u16string fixed = fixVowelOrder(converted);
      SCOPED_TRACE(std::string(font.id) + " seed " + std::to_string(seed));
      EXPECT_EQ(misplacedSigns(fixed), 0U) << written(fixed);
      EXPECT_EQ(fixVowelOrder(fixed), fixed);
      // Only the order changes.
      std::u16string sortedIn = converted, sortedOut = fixed;
      std::ranges::sort(sortedIn);
      std::ranges::sort(sortedOut);
      EXPECT_EQ(sortedIn, sortedOut);
      if (seed == 1 && misplacedSigns(converted) > 0) ++repairedFonts;
    }
  }
  // The fonts that keep signs where they were typed give something to repair.
  EXPECT_GE(repairedFonts, 4U);
}

TEST(VowelOrder, LeavesUnicodeBurmeseUnchanged) {
  const std::filesystem::path dir = std::filesystem::path(VESKO_CORPUS_DIR) / "text/zawgyi";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "the test corpus is missing: " << dir;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().find("unicode") == std::string::npos) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << entry.path();
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto text = decodeUtf8(bytes);
    ASSERT_TRUE(text) << entry.path() << " is not UTF-8";
    EXPECT_EQ(fixVowelOrder(*text), *text) << entry.path();
    ++files;
  }
  EXPECT_GE(files, 2U) << "no Unicode Burmese texts in " << dir;
}

}  // namespace
}  // namespace vesko
