#include "vesko/hint.h"

#include <gtest/gtest.h>

#include <set>

#include "vesko/utf.h"

namespace vesko {
namespace {

// "Myanmar" in Zawgyi and in Unicode.
const std::u16string kZawgyi = u"\u103B\u1019\u1014\u1039\u1019\u102C";
const std::u16string kUnicode = u"\u1019\u103C\u1014\u103A\u1019\u102C";

TEST(TextHint, SaysWhenTheTextDoesNotFitTheFont) {
  struct Case {
    const char* font;
    std::u16string source;
    TextHint hint;
  } cases[] = {
      // Keyboard fonts: Myanmar text that outnumbers the keys.
      {"knu", u"u", TextHint::None},
      {"knu", kZawgyi, TextHint::LooksZawgyi},
      {"knu", kUnicode, TextHint::AlreadyUnicode},
      {"wininnwa", kZawgyi + u" " + kZawgyi, TextHint::LooksZawgyi},
      {"karenkbc", kUnicode + u"\n" + kUnicode, TextHint::AlreadyUnicode},
      {"knu", u"uvw xyz " + kUnicode, TextHint::None},  // one Myanmar word among keys
      // The Burmese font of Myanmar code points.
      {"zawgyi", kZawgyi, TextHint::None},
      {"zawgyi", kUnicode, TextHint::AlreadyUnicode},
      {"zawgyi", u"ju au", TextHint::NoMyanmarLetters},
      {"zawgyi", u"\u00C9t\u00E9", TextHint::NoMyanmarLetters},
      {"zawgyi", u"", TextHint::None},
      {"zawgyi", u"12 - 34", TextHint::None},  // no letters at all
      // Karen fonts of Myanmar code points never hear of Zawgyi or Unicode.
      {"kbts", kUnicode, TextHint::None},
      {"zwekabin", kUnicode, TextHint::None},
      {"kbts", u"hello", TextHint::NoMyanmarLetters},
      {"zwekabin", u"hello", TextHint::NoMyanmarLetters},
      // A text that fits: the converted text's vowel order decides.
      {"knu", u"ju au", TextHint::VowelsBeforeConsonants},
      {"knu", u"ju", TextHint::None},
  };
  for (const Case& c : cases) {
    const FontRecord* font = findFont(c.font);
    ASSERT_NE(font, nullptr) << c.font;
    std::u16string converted = convertText(c.source, c.font);
    EXPECT_EQ(textHint(c.source, converted, *font), c.hint)
        << c.font << ": " << encodeUtf8(c.source);
  }
}

TEST(TextHint, TheSourceComesBeforeTheVowelOrder) {
  // Unicode with a vowel sign E typed in front (as KNU leaves it) is still
  // Unicode first.
  const std::u16string text = u"\u1031\u1000" + kUnicode + kUnicode;
  EXPECT_EQ(textHint(text, text, *findFont("zawgyi")), TextHint::AlreadyUnicode);
  EXPECT_EQ(textHint(u"", text, *findFont("knu")), TextHint::VowelsBeforeConsonants);
}

TEST(TextHint, EveryHintHasItsOwnSentenceAndName) {
  std::set<std::string_view> messages, names;
  for (TextHint hint : {TextHint::AlreadyUnicode, TextHint::LooksZawgyi, TextHint::NoMyanmarLetters,
                        TextHint::VowelsBeforeConsonants}) {
    EXPECT_TRUE(messages.insert(hintMessage(hint)).second);
    EXPECT_TRUE(names.insert(hintName(hint)).second);
    EXPECT_FALSE(hintName(hint).empty());
  }
  EXPECT_EQ(hintMessage(TextHint::None), "");
  EXPECT_EQ(hintMessage(TextHint::AlreadyUnicode), "This text already looks like Unicode.");
  EXPECT_EQ(hintMessage(TextHint::LooksZawgyi), "This text looks like Zawgyi: choose Zawgyi.");
}

}  // namespace
}  // namespace vesko
