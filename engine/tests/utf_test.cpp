#include <gtest/gtest.h>

#include "search.h"
#include "utf_buffer.h"
#include "vesko/utf.h"

namespace vesko {
namespace {

TEST(Utf8, ValidTextRoundTrips) {
  const std::string texts[] = {"",
                               "abc",
                               "\xE1\x80\x80\xE1\x80\xBC",
                               "\xC2\xA0",
                               "\xEF\xBB\xBF",
                               "\xF0\x9F\x98\x80",
                               "\xF4\x8F\xBF\xBF",
                               "\xEE\x80\x80"};
  for (const auto& text : texts) {
    auto decoded = decodeUtf8(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(encodeUtf8(*decoded), text);
  }
  EXPECT_EQ(*decodeUtf8("\xF0\x9F\x98\x80"), u"\U0001F600");
}

TEST(Utf8, InvalidSequencesReportTheirOffset) {
  struct Case {
    std::string bytes;
    std::size_t offset;
  } cases[] = {
      {"ab\x80", 2},            // stray continuation byte
      {"a\xC0\x80", 1},         // overlong
      {"a\xE0\x80\x80", 1},     // overlong
      {"\xF0\x80\x80\x80", 0},  // overlong
      {"ab\xED\xA0\x80", 2},    // encoded surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"abc\xE1\x80", 3},       // truncated at the end
      {"\xE1\x80x", 0},         // truncated before ASCII
      {"\xFF", 0},
      {std::string("a\0\xFE", 3), 2},
  };
  for (const auto& c : cases) {
    std::size_t offset = 999;
    EXPECT_FALSE(decodeUtf8(c.bytes, &offset));
    EXPECT_EQ(offset, c.offset);
  }
}

TEST(Utf8, LoneSurrogatesEncodeAsReplacementCharacter) {
  EXPECT_EQ(encodeUtf8(std::u16string(1, char16_t(0xD800)) + u"a"),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(encodeUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(Utf8, LongTextsRoundTripPieceByPiece) {
  // Long texts take the counted, eight-at-a-time paths: every form of every
  // length, in runs and mixed, must come out as its short pieces do.
  const std::u16string pieces[] = {u"a",      u" ",      u"\u00E9", u"\u07FF",
                                   u"\u0800", u"\u1000", u"\uFFFF", u"\U0001F600"};
  std::u16string text;
  std::string expected;
  std::uint32_t state = 1;
  while (text.size() < 300000) {
    state = state * 1103515245U + 12345U;
    const std::u16string& piece = pieces[(state >> 16) % std::size(pieces)];
    for (int k = int((state >> 8) % 9); k >= 0; --k) {
      text += piece;
      expected += encodeUtf8(piece);
    }
  }
  EXPECT_EQ(encodeUtf8(text), expected);
  EXPECT_EQ(decodeUtf8(expected), text);
  // In pieces, as a long conversion's output is written.
  std::string joined;
  detail::encodeUtf8InPieces(text + char16_t(0xDC00) + u"a",
                             [&](std::string_view piece) { joined += piece; });
  EXPECT_EQ(joined, expected + "\xEF\xBF\xBD" + "a");
  // A lone surrogate in a long text still becomes U+FFFD.
  EXPECT_EQ(encodeUtf8(text + char16_t(0xD800) + u"a"), expected + "\xEF\xBF\xBD" + "a");
}

TEST(Utf8, EncodingManyUnitsAtATimeGivesWhatOneAtATimeGives) {
  // The wide encoder takes blocks of ASCII and three-byte units and leaves
  // any block with another form to the narrow one: each form, lone
  // surrogates included, at every place of a block and at the end of the
  // text, must come out as the narrow encoder writes it.
  const std::u16string forms[] = {u"a",
                                  u" ",
                                  u"\u007F",
                                  u"\u0080",
                                  u"\u07FF",
                                  u"\u0800",
                                  u"\u1000",
                                  u"\u104A",
                                  u"\uD7FF",
                                  u"\uE000",
                                  u"\uFFFF",
                                  std::u16string(1, char16_t(0xD800)),
                                  std::u16string(1, char16_t(0xDBFF)),
                                  std::u16string(1, char16_t(0xDC00)),
                                  std::u16string(1, char16_t(0xDFFF)),
                                  u"\U0001F600"};
  std::uint32_t state = 11;
  auto next = [&] {
    state = state * 1103515245U + 12345U;
    return state >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    // Mostly Myanmar and spaces, as converted text is, with one other form
    // or a few.
    std::u16string text;
    const std::size_t length = next() % 40;
    while (text.size() < length) {
      const unsigned pick = next() % 16;
      text += pick < 9 ? u"\u1000" : pick < 12 ? u" " : forms[next() % std::size(forms)];
    }
    detail::useWideVectors(false);
    const std::string narrow = encodeUtf8(text);
    detail::useWideVectors(true);
    EXPECT_EQ(encodeUtf8(text), narrow) << "round " << round;
    std::string pieces;
    detail::encodeUtf8InPieces(text, [&](std::string_view piece) { pieces += piece; });
    EXPECT_EQ(pieces, narrow) << "round " << round;
  }
  // A long text is encoded into memory counted for its UTF-8 form: mostly
  // ASCII, where the wide encoder writes least of what it stores.
  std::u16string text;
  while (text.size() < 100000) text += next() % 50 == 0 ? u"\u1000" : u"ab ";
  detail::useWideVectors(false);
  const std::string narrow = encodeUtf8(text);
  detail::useWideVectors(true);
  EXPECT_EQ(encodeUtf8(text), narrow);
}

TEST(Utf8, EncodingSixteenUnitsAtATimeGivesWhatOneAtATimeGives) {
  // Where the processor can, long texts are encoded sixteen units at a time
  // into one, two or three bytes each, up to a block with a surrogate and
  // short of the end: every form at every place of a block, blocks of one
  // form and of mixed ones, with and without those vectors.
  const std::u16string forms[] = {u"a",
                                  u"\u007F",
                                  u"\u0080",
                                  u"\u00E9",
                                  u"\u07FF",
                                  u"\u0800",
                                  u"\u1000",
                                  u"\uFFFF",
                                  u"\U0001F600",
                                  std::u16string(1, char16_t(0xD800)),
                                  std::u16string(1, char16_t(0xDC00))};
  std::uint32_t state = 5;
  auto next = [&] {
    state = state * 1103515245U + 12345U;
    return state >> 8;
  };
  for (int round = 0; round < 200; ++round) {
    std::u16string text;
    const std::size_t length = 100 + next() % 400;
    const unsigned rare = 1 + round % 40;  // how seldom a form other than Myanmar comes
    while (text.size() < length) {
      text += next() % rare == 0 ? forms[next() % std::size(forms)] : u"\u1000";
    }
    detail::useWideVectors(false);
    const std::string narrow = encodeUtf8(text);
    detail::useWideVectors(true);
    for (bool compressing : {true, false}) {
      detail::useWidestVectors(compressing);
      EXPECT_EQ(encodeUtf8(text), narrow) << "round " << round << (compressing ? "" : " (eight)");
      std::string pieces;
      detail::encodeUtf8InPieces(text, [&](std::string_view piece) { pieces += piece; });
      EXPECT_EQ(pieces, narrow) << "round " << round << (compressing ? "" : " (eight)");
    }
    detail::useWidestVectors(true);
  }
}

TEST(Utf8, LongTextsDecodeAsCharacterByCharacter) {
  // Long texts are decoded many bytes at a time where the processor allows:
  // valid or not, every mix of forms must give what the decoder that takes
  // one character at a time gives, the same units or the same error offset.
  const std::string valid[] = {"a",
                               " ",
                               "\xC2\xA0",
                               "\xDF\xBF",
                               "\xE0\xA0\x80",
                               "\xE1\x80\x80",
                               "\xE1\x82\x9F",
                               "\xED\x9F\xBF",
                               "\xEE\x80\x80",
                               "\xEF\xBF\xBF",
                               "\xF0\x9F\x98\x80"};
  const std::string invalid[] = {"\x80",         "\xBF",         "\xC0\x80",     "\xC1\xBF",
                                 "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF5\x80\x80\x80",
                                 "\xFF",         "\xC2",         "\xE1\x80",     "\xE1\x80\xC0"};
  std::uint32_t state = 7;
  auto next = [&] {
    state = state * 1103515245U + 12345U;
    return state >> 8;
  };
  for (int round = 0; round < 800; ++round) {
    std::string text;
    const std::size_t length = 200 + next() % 700;
    // Mostly one or two forms, as real texts are, with runs of ASCII.
    const std::string& common = valid[next() % std::size(valid)];
    while (text.size() < length) {
      const unsigned pick = next() % 10;
      text += pick < 5   ? common
              : pick < 7 ? std::string(next() % 20, 'x')
                         : valid[next() % std::size(valid)];
    }
    if (round % 2 == 1) {
      // One bad form anywhere, at the end included.
      const std::size_t at = next() % (text.size() + 1);
      text.insert(at, invalid[next() % std::size(invalid)]);
    }
    std::size_t narrowOffset = 0;
    detail::useWideVectors(false);
    const auto narrow = decodeUtf8(text, &narrowOffset);
    detail::useWideVectors(true);
    if (narrow) {
      EXPECT_EQ(encodeUtf8(*narrow), text) << "round " << round;
    }
    // With and without the widest vectors, where the processor has them.
    for (const bool widest : {true, false}) {
      std::size_t wideOffset = 0;
      detail::useWidestVectors(widest);
      const auto wide = decodeUtf8(text, &wideOffset);
      detail::useWidestVectors(true);
      ASSERT_EQ(wide.has_value(), narrow.has_value()) << "round " << round << " widest " << widest;
      if (narrow) {
        EXPECT_EQ(*wide, *narrow) << "round " << round << " widest " << widest;
      } else {
        EXPECT_EQ(wideOffset, narrowOffset) << "round " << round << " widest " << widest;
      }
    }
  }
}

// Each malformed sequence, as long as it could still have become a character,
// is one U+FFFD; a byte that could not is one on its own.
TEST(Utf8Lossy, MalformedSequencesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string decoded;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\xE1\x80\x80\xF0\x9F\x98\x80", "\xE1\x80\x80\xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBF"
       "abc",
       "abc"},                             // a byte-order mark at the start goes
      {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},  // elsewhere it is a character
      {"a\x80"
       "b",
       "a" + r + "b"},                      // stray continuation byte
      {"\xC0\x80", r + r},                  // overlong: neither byte can start one
      {"\xE0\x80\x80", r + r + r},          // overlong
      {"\xED\xA0\x80", r + r + r},          // encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xE1\x80", r},                      // truncated at the end
      {"\xE1\x80x", r + "x"},               // truncated before ASCII
      {"\xF0\x9F\x98"
       "\xE1\x80\x80",
       r + "\xE1\x80\x80"},
      {"\xFF\xFE", r + r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.decoded) << c.bytes;
    EXPECT_EQ(isPlainUtf8(c.bytes), c.decoded == c.bytes) << c.bytes;
  }
}

// ASCII is skipped eight bytes at a time: a bad byte is found wherever it
// falls in or after such a block.
TEST(Utf8Lossy, ABadByteIsFoundAtEveryPlaceInALongText) {
  const std::string ascii(40, 'a');
  for (std::size_t at = 0; at < ascii.size(); ++at) {
    std::string bytes = ascii;
    bytes[at] = '\xFF';
    std::string expected = ascii.substr(0, at) + "\xEF\xBF\xBD" + ascii.substr(at + 1);
    EXPECT_EQ(decodeUtf8Lossy(bytes), expected) << at;
    EXPECT_FALSE(isPlainUtf8(bytes)) << at;
    EXPECT_TRUE(isPlainUtf8(ascii.substr(0, at) + "\xE1\x80\x80" + ascii.substr(at))) << at;
  }
}

}  // namespace
}  // namespace vesko
