#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "vesko/detect.h"
#include "vesko/engine.h"
#include "vesko/utf.h"

namespace vesko {
namespace {

const std::filesystem::path kZawgyiDir = std::filesystem::path(VESKO_CORPUS_DIR) / "text/zawgyi";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ZawgyiProbability, TellsTheEncodings) {
  struct Case {
    std::u16string_view text;
    bool zawgyi;
  } cases[] = {
      // "human rights" in both: E typed first, Zawgyi's medials and killer.
      {u"\u101C\u1030\u1094\u1021\u1001\u103C\u1004\u1037\u1039\u1031\u101B\u1038", true},
      {u"\u101C\u1030\u1037\u1021\u1001\u103D\u1004\u1037\u103A\u1021\u101B\u1031\u1038", false},
      // "Myanmar": medial ra before the consonant against after it.
      {u"\u103B\u1019\u1014\u1039\u1019\u102C", true},
      {u"\u1019\u103C\u1014\u103A\u1019\u102C", false},
      // Kinzi: Zawgyi's one glyph against Unicode's asat and virama.
      {u"\u101E\u1004\u1039\u1076\u102C\u1014", true},
      {u"\u1005\u1004\u103A\u1039\u1000\u102C\u1015\u1030", false},
      // A killer after the dot below, and a vowel sign E starting a word.
      {u"\u1000\u103A\u1004\u1037\u1039\u101E\u102D", true},
      {u"\u1000 \u1031\u1000\u102C", true},
      // Shan and Sgaw Karen letters where Zawgyi keeps glyph forms.
      {u"\u1076\u1030\u1038\u1081\u102D\u102F\u107C\u103A", false},
      {u"\u1010\u1062\u103A\u1000\u1005\u102E\u1063\u103A", false},
  };
  for (const auto& c : cases) {
    const auto p = zawgyiProbability(c.text);
    ASSERT_TRUE(p) << encodeUtf8(c.text);
    EXPECT_EQ(*p > 0.95, c.zawgyi) << encodeUtf8(c.text) << ": " << *p;
    EXPECT_EQ(*p < 0.05, !c.zawgyi) << encodeUtf8(c.text) << ": " << *p;
  }
}

TEST(ZawgyiProbability, OnlyMyanmarLettersCount) {
  // No Myanmar letters: digits and section marks alone decide nothing.
  for (std::u16string_view text :
       {u"", u"plain text", u"\u1045\u1042\u1040", u"\u104A\u104B 12", u"\U0001F600 emoji"}) {
    EXPECT_FALSE(zawgyiProbability(text)) << encodeUtf8(text);
  }
  // Text around the Myanmar words changes nothing.
  const std::u16string zawgyi = u"\u1018\u1002\u1064\u101C\u102C\u1038\u1031\u1012\u101B\u103C";
  const std::u16string unicode = u"\u1005\u1004\u103A\u1039\u1000\u102C\u1015\u1030";
  for (const std::u16string& word : {zawgyi, unicode}) {
    const auto alone = zawgyiProbability(word);
    ASSERT_TRUE(alone);
    EXPECT_DOUBLE_EQ(*zawgyiProbability(u"mixed with " + word + u" text"), *alone);
  }
  // A Zawgyi word and a Unicode word: the text leans to neither for certain.
  const auto both = zawgyiProbability(zawgyi + u" " + unicode);
  ASSERT_TRUE(both);
  EXPECT_GT(*both, *zawgyiProbability(unicode));
  EXPECT_LT(*both, *zawgyiProbability(zawgyi));
}

TEST(ZawgyiProbability, Utf8GivesTheSameAndRejectsBadBytes) {
  const std::u16string text = u"\u1019\u103C\u1014\u103A\u1019\u102C \u103B\u1019\u1014\u1039";
  EXPECT_EQ(zawgyiProbability(encodeUtf8(text)), zawgyiProbability(text));
  EXPECT_FALSE(zawgyiProbability(std::string_view("ascii")));
  EXPECT_THROW(zawgyiProbability(std::string_view("\xE1\x80")), InvalidUtf8Error);
}

// The parallel texts, whole and line by line.
TEST(ZawgyiProbability, ParallelCorpusTexts) {
  ASSERT_TRUE(std::filesystem::is_directory(kZawgyiDir))
      << "the test corpus is missing: " << kZawgyiDir;
  const std::pair<const char*, const char*> pairs[] = {
      {"udhr_mya_unicode_src.txt", "udhr_mya_zawgyi_out.txt"},
      {"mmgov_unicode_out.txt", "mmgov_zawgyi_src.txt"}};
  for (const auto& [unicodeName, zawgyiName] : pairs) {
    const std::string unicode = readFile(kZawgyiDir / unicodeName);
    const std::string zawgyi = readFile(kZawgyiDir / zawgyiName);
    EXPECT_LT(zawgyiProbability(std::string_view(unicode)).value_or(1), 1e-6) << unicodeName;
    EXPECT_GT(zawgyiProbability(std::string_view(zawgyi)).value_or(0), 1 - 1e-6) << zawgyiName;
    std::istringstream unicodeLines(unicode), zawgyiLines(zawgyi);
    std::string u, z;
    int lines = 0, wrong = 0;
    while (std::getline(unicodeLines, u) && std::getline(zawgyiLines, z)) {
      if (u == z || !zawgyiProbability(std::string_view(u))) continue;
      ++lines;
      wrong += *zawgyiProbability(std::string_view(u)) >= 0.5;
      wrong += zawgyiProbability(std::string_view(z)).value_or(0) <= 0.5;
    }
    EXPECT_GE(lines, 50) << unicodeName;
    EXPECT_LE(wrong, lines / 50) << unicodeName;
  }
}

// Another detector's probabilities for short strings: where it is sure, so
// is this one, on the same side.
TEST(ZawgyiProbability, AgreesWhereAnotherDetectorIsSure) {
  std::istringstream lines(readFile(kZawgyiDir / "compatibility.tsv"));
  std::string line;
  int compared = 0;
  while (std::getline(lines, line)) {
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string value = line.substr(0, tab);
    const std::string text = line.substr(tab + 1);
    const auto p = zawgyiProbability(std::string_view(text));
    if (value == "-Infinity") {
      EXPECT_FALSE(p) << text;
      continue;
    }
    const double theirs = std::stod(value);
    if (theirs >= 0.05 && theirs <= 0.95) continue;
    ++compared;
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(*p > 0.5, theirs > 0.95) << text << ": " << *p << " against " << theirs;
  }
  EXPECT_GE(compared, 30);
}

}  // namespace
}  // namespace vesko
