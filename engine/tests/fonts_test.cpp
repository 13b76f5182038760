// Whole conversions per font: the documented behaviour of every converter.
#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "notation.h"
#include "vesko/engine.h"
#include "vesko/order.h"
#include "vesko/utf.h"

namespace vesko {
namespace {

using testing::notation;
using testing::written;

struct FontCase {
  const char* font;
  const char* input;     // table notation
  const char* expected;  // table notation
};

const FontCase kCases[] = {
    // KNU
    {"knu", "ju", "\\u1000\\u103C"},
    {"knu", "\\u005Cu", "\\u1000\\u103C\\u102F"},
    {"knu", "\\u005Cub", "\\u1000\\u103C\\u102F\\u1018"},
    {"knu", "\\u005C\\u000A", "\\u005C\\u000A"},
    {"knu", "u\\u005C", "\\u1000\\u005C"},
    {"knu", "au", "\\u1031\\u1000"},
    {"knu", "10", "\\u1041\\u101D"},
    {"knu", "&S", "\\u1061"},
    {"knu", "yS", "\\u1066"},
    {"knu", "%S", "\\u101B\\u103E"},
    {"knu", "hhdd", "\\u1037\\u102D"},
    {"knu", "I", "."},
    {"knu", "$", "."},
    {"knu", "<", ","},
    {"knu", "=", "-"},
    {"knu", ".", "\\u1063\\u103A"},
    {"knu", "A", "\\u0020"},
    {"knu", "!^n", "!^\\u100A"},
    {"knu", "!#()/:?@TW]^~\"`\\u0020\\u00E9", "!#()/:?@TW]^~\"`\\u0020\\u00E9"},
    // NewKaren
    {"newkaren", "7S", "\\u1061"},
    {"newkaren", "7", "\\u1047"},
    {"newkaren", "S", "\\u103E"},
    {"newkaren", "ju", "\\u1000\\u103C"},
    {"newkaren", "su", "\\u1000\\u103B"},
    {"newkaren", "Gu", "\\u1000\\u103D"},
    {"newkaren", "|u", "\\u103B\\u1000\\u103D"},
    {"newkaren", "e\\u0020h", "\\u1014\\u1037"},
    {"newkaren", "e\\u0020\\u0020h", "\\u1014\\u1037"},
    {"newkaren", "&\\u0020h", "\\u101B\\u0020\\u1037"},
    {"newkaren", "r\\u0020h", "\\u1019\\u0020\\u1037"},
    {"newkaren", "udk", "\\u1000\\u102F\\u102D"},
    {"newkaren", "udS", "\\u1000\\u103E\\u102D"},
    {"newkaren", "udSk", "\\u1000\\u102F\\u102D"},
    {"newkaren", "&", "\\u101B"},
    {"newkaren", "\\u0152", "\\u1037"},
    {"newkaren", "$", "."},
    {"newkaren", ".", "\\u1063"},
    {"newkaren", "O^", "O^"},
    // Saw Kanyaw
    {"sawkanyaw", "7S", "\\u1061"},
    {"sawkanyaw", "7", "\\u101B"},
    {"sawkanyaw", "&", "\\u1047"},
    {"sawkanyaw", "0", "\\u101D"},
    {"sawkanyaw", "ju", "\\u1000\\u103C"},
    {"sawkanyaw", "su", "\\u1000\\u103B"},
    {"sawkanyaw", "u\\u0020k", "\\u0020\\u1000\\u102F"},
    {"sawkanyaw", "u\\u0020u", "\\u0020\\u1000\\u1000"},
    {"sawkanyaw", "u@", "\\u0020\\u1000\\u1037\\u103B"},
    {"sawkanyaw", "uW", "\\u0020\\u1000\\u103B\\u103E"},
    {"sawkanyaw", "uSk", "\\u1000\\u102F"},
    {"sawkanyaw", "ukh", "\\u1000\\u1037"},
    {"sawkanyaw", "|", "\\u102F"},
    {"sawkanyaw", "yS", "\\u1015\\u103E"},
    {"sawkanyaw", "ySI", "\\u1066\\u1062\\u103A"},
    {"sawkanyaw", "e\\u0020h", "\\u0020\\u1014\\u1037"},
    {"sawkanyaw", "Y", "\\u1014\\u1037\\u1063\\u103A\\u101C\\u102E\\u1064."},
    // Sawcfcr
    {"sawcfcr", "7", "\\u0020\\u1047"},
    {"sawcfcr", "u7", "\\u0020\\u1000\\u1047"},
    {"sawcfcr", "&", "\\u1047"},
    {"sawcfcr", "]", "\\u0020\\u1086"},
    {"sawcfcr", "}", "\\u0020\\u1086"},
    {"sawcfcr", "ju", "\\u1000\\u103C"},
    {"sawcfcr", "~u", "\\u1000\\u103C"},
    {"sawcfcr", "u\\u0020k", "\\u0020\\u1000\\u102F"},
    {"sawcfcr", "yS", "\\u1066"},
    {"sawcfcr", "uSk", "\\u1000\\u103E\\u102F"},
    {"sawcfcr", "ukh", "\\u1000\\u102F\\u1037"},
    {"sawcfcr", "u|", "\\u1000|"},
    // YDN_pkn
    {"ydn", "1d", "\\u1065\\u102D"},
    {"ydn", "0d", "\\u101D\\u102D"},
    {"ydn", "0(", "\\u1040("},
    {"ydn", "O(", "\\u1041("},
    {"ydn", "yS", "\\u1066"},
    {"ydn", "&S", "\\u1061"},
    {"ydn", "ju", "\\u1000\\u103C"},
    {"ydn", "Fu", "\\u1000\\u1060"},
    {"ydn", "jFu", "\\u103C\\u1000\\u1060"},
    {"ydn", "udFQ", "\\u1000\\u1060\\u102D\\u1069"},
    {"ydn", "ukjQ", "\\u1000\\u103C\\u102F\\u1069"},
    {"ydn", "udF", "\\u1000\\u102D\\u1060"},
    {"ydn", "Tk", "\\u102F\\u1069\\u1037"},
    {"ydn", "A", "\\u1017\\u0020"},
    {"ydn", "Au", "\\u1017\\u0020\\u1000"},
    {"ydn", "\\u201C", "/"},
    {"ydn", "<", ","},
    // KBTS
    {"kbts", "\\u1052", "\\u1014\\u1037\\u1063\\u103A\\u101C\\u102E\\u1064\\u1089"},
    {"kbts", "\\u1000\\u0020\\u1053", "\\u1000\\u1062\\u103A"},
    {"kbts", "\\u1000\\u0020\\u0020\\u1054", "\\u1000\\u1062"},
    {"kbts", "\\u1000\\u1055\\u1055", "\\u1000\\u1060"},
    {"kbts", "\\u1015\\u103D", "\\u1066"},
    {"kbts", "\\u101B\\u103D", "\\u1061"},
    {"kbts", "\\u101B\\u103C", "\\u1061"},
    {"kbts", "\\u107E\\u1000", "\\u1000\\u103C"},
    {"kbts", "\\u1031\\u107E\\u1000", "\\u1000\\u103C\\u1031"},
    {"kbts", "\\u1041\\u1064", "\\u1041\\u1064"},
    {"kbts", "\\u103B\\u1000\\u1064", "\\u103C\\u1004\\u103A\\u1039\\u1000"},
    {"kbts", "\\u1047\\u1000\\u1039", "\\u1047\\u1000\\u103A"},
    {"kbts", "\\u1047\\u102C", "\\u101B\\u102C"},
    {"kbts", "\\u1000\\u0020\\u0020\\u1037", "\\u1000\\u1037"},
    // Sawmu
    {"sawmu", "ju", "\\u1000\\u103C"},
    {"sawmu", "Mu", "\\u1000\\u103C"},
    {"sawmu", "su", "\\u103B\\u1000"},
    {"sawmu", "jsu", "\\u103C\\u103B\\u1000"},
    {"sawmu", "7W", "\\u1061"},
    {"sawmu", "&S", "\\u1061"},
    {"sawmu", "yS", "\\u1066"},
    {"sawmu", "0123456789", "0123456789"},
    {"sawmu", ",", "\\u1087"},
    {"sawmu", "<", "\\u101A"},
    {"sawmu", "kd", "\\u102F\\u102D"},
    // Sbo
    {"sbo", "|S", "\\u1061"},
    {"sbo", "|", "\\u101B"},
    {"sbo", "\\u005C", "\\u101B"},
    {"sbo", "uj", "\\u1000\\u103C"},
    {"sbo", "ju", "\\u103C\\u1000"},
    {"sbo", "Vud", "\\u1000\\u103C\\u102D"},
    {"sbo", "VudO", "\\u1000\\u103C\\u102D\\u1063\\u103A"},
    {"sbo", "Vu;d", "\\u1000\\u103C\\u102D\\u1038"},
    {"sbo", "VuOd", "\\u103C\\u1000\\u1063\\u103A\\u102D"},
    {"sbo", "uSG", "\\u1000\\u103D"},
    {"sbo", "u#", "\\u1000\\u103E"},
    {"sbo", "uks", "\\u1000\\u103B\\u102F"},
    {"sbo", "us\\u0020k", "\\u1000\\u103B\\u102F"},
    {"sbo", "0d", "\\u101D\\u102D"},
    {"sbo", "0(", "\\u1040("},
    {"sbo", "0", "\\u1040"},
    {"sbo", "Q", "\\u201C"},
    {"sbo", "W", "\\u201D"},
    {"sbo", "!", "\\u2018"},
    {"sbo", "?", "/"},
    {"sbo", "yS", "\\u1066"},
    {"sbo", "yG", "\\u1015\\u103D"},
    // Zwekabin
    {"zwekabin", "\\u1000\\u103A", "\\u1000\\u103B"},
    {"zwekabin", "\\u1000\\u103B", "\\u1000\\u103C"},
    {"zwekabin", "\\u1000\\u103C", "\\u1000\\u103D"},
    {"zwekabin", "\\u1000\\u103D", "\\u1000\\u103E"},
    {"zwekabin", "\\u1000\\u1039", "\\u1000\\u103A"},
    {"zwekabin", "\\u107E\\u1000", "\\u103C\\u1000"},
    {"zwekabin", "\\u1031\\u1000", "\\u1031\\u1000"},
    {"zwekabin", "\\u1019\\u1036\\u103D", "\\u1019\\u103E\\u1036"},
    {"zwekabin", "\\u1008", "\\u1062"},
    {"zwekabin", "\\u103F", "\\u1062"},
    {"zwekabin", "\\u1022", "\\u1063"},
    {"zwekabin", "\\u106F", "\\u1064"},
    {"zwekabin", "\\u109C", "\\u1060"},
    {"zwekabin", "\\u1015\\u103D", "\\u1066"},
    {"zwekabin", "\\u1041\\u1039", "\\u1041\\u103A"},
    // Kp1
    {"kp1", "au", "\\u1000\\u1031"},
    {"kp1", "aau", "\\u1000\\u1031\\u1031"},
    {"kp1", "uau", "\\u1000\\u1031\\u1000"},
    {"kp1", "u\\u0020au", "\\u1000\\u0020\\u1000\\u1031"},
    {"kp1", "a", "\\u1031"},
    {"kp1", "ajw", "\\u1010\\u103C\\u1031"},
    {"kp1", "ajwd", "\\u1010\\u103C\\u1031\\u102D"},
    {"kp1", "CS", "\\u1070"},
    {"kp1", "[S", "\\u106F"},
    {"kp1", "aCS", "\\u1003\\u103E\\u1031"},
    {"kp1", "zGa", "\\u1016\\u1031\\u102B"},
    {"kp1", "yGa", "\\u1015\\u103D\\u1031"},
    {"kp1", "tSsfyD", "\\u1021\\u103E\\u103A\\u1015\\u103C\\u102E"},
    {"kp1", "ufSsyD", "\\u1000\\u103E\\u103A\\u1015\\u103C\\u102E"},
    {"kp1", "10", "\\u1041\\u101D"},
    {"kp1", "0m", "\\u101D\\u102C"},
    {"kp1", "(x)", "(\\u1011)"},
    {"kp1", "_", "-"},
    {"kp1", "}", "+"},
    {"kp1", "\\u00BB", "x"},
    {"kp1", "\\u2018\\u2019\\u201C\\u201D", "''\"\""},
    {"kp1", "\\u00E1", "\\u2605"},
    {"kp1", "uhhh", "\\u1000\\u1037"},
    // Zawgyi
    {"zawgyi", "\\u1031\\u1000", "\\u1000\\u1031"},
    {"zawgyi", "\\u1031\\u107E\\u1000", "\\u1000\\u103C\\u1031"},
    {"zawgyi", "\\u1000\\u103A", "\\u1000\\u103B"},
    {"zawgyi", "\\u1000\\u1039", "\\u1000\\u103A"},
    {"zawgyi", "\\u1000\\u103C\\u1031", "\\u1000\\u103D\\u1031"},
    {"zawgyi", "\\u1000\\u1060", "\\u1000\\u1039\\u1000"},
    {"zawgyi", "\\u1031\\u1000\\u1064", "\\u1004\\u103A\\u1039\\u1000\\u1031"},
    {"zawgyi", "\\u1047\\u102C", "\\u101B\\u102C"},
    {"zawgyi", "\\u1047", "\\u1047"},
    {"zawgyi", "\\u1041\\u1047", "\\u1041\\u1047"},
    {"zawgyi", "\\u1040\\u102B", "\\u101D\\u102B"},
    {"zawgyi", "\\u1000\\u1040", "\\u1000\\u101D"},
    {"zawgyi", "\\u1000\\u1040\\u104B", "\\u1000\\u101D\\u104B"},
    {"zawgyi", "\\u1000\\u1040\\u0020\\u1000", "\\u1000\\u1040\\u0020\\u1000"},
    {"zawgyi", "\\u1040\\u1041", "\\u1040\\u1041"},
    {"zawgyi", "\\u1040\\u102D", "\\u101D\\u102D"},
    {"zawgyi", "\\u1040\\u102D/", "\\u1040\\u102D/"},
    {"zawgyi", "\\u1041\\u1040\\u102B\\u1038", "\\u1041\\u101D\\u102B\\u1038"},
    {"zawgyi", "\\u1044\\u1004\\u1039\\u1038", "\\u104E\\u1004\\u103A\\u1038"},
    {"zawgyi", "\\u104E", "\\u104E\\u1004\\u103A\\u1038"},
    {"zawgyi", "\\u1005\\u103A", "\\u1008"},
    {"zawgyi", "\\u1025\\u1039", "\\u1009\\u103A"},
    {"zawgyi", "\\u200B\\u1000", "\\u1000"},
    {"zawgyi", "\\u102D\\u102D", "\\u102D"},
    {"zawgyi", "\\u1000\\u0020\\u1037", "\\u1000\\u1037"},
    {"zawgyi", "Hello,\\u200B world!\\u000A", "Hello, world!\\u000A"},
    // WinInnwa and Wwin_Burmese
    {"wininnwa", "au", "\\u1000\\u1031"},
    {"wwinburmese", "au", "\\u1000\\u1031"},
    {"wininnwa", "ju", "\\u1000\\u103C"},
    {"wwinburmese", "ju", "\\u1000\\u103C"},
    {"wininnwa", "aju", "\\u1000\\u103C\\u1031"},
    {"wwinburmese", "aju", "\\u1000\\u103C\\u1031"},
    {"wininnwa", "10", "\\u1041\\u1040"},
    {"wwinburmese", "10", "\\u1041\\u1040"},
    {"wininnwa", "0m", "\\u101D\\u102C"},
    {"wwinburmese", "0m", "\\u101D\\u102C"},
    {"wininnwa", "7m", "\\u101B\\u102C"},
    {"wwinburmese", "7m", "\\u101B\\u102C"},
    {"wininnwa", "uF", "\\u1004\\u103A\\u1039\\u1000"},
    {"wwinburmese", "uF", "\\u1004\\u103A\\u1039\\u1000"},
    {"wininnwa", "Fu", "\\u1064\\u1000"},
    {"wwinburmese", "Fu", "\\u1064\\u1000"},
    {"wininnwa", "uR", "\\u1000\\u103B\\u103D"},
    {"wininnwa", "uQ", "\\u1000\\u103B\\u103E"},
    {"wwinburmese", "uR", "\\u1000\\u1039\\u1019"},
    {"wwinburmese", "uQ", "\\u1000\\u1039\\u1001"},
    {"wininnwa", "\\u00AB\\u00BB", "[]"},
    {"wininnwa", "^", "/"},
    {"wwinburmese", "^", "\\u1009"},
    {"wwinburmese", "\\u00AB\\u00BB", "\\u00AB\\u00BB"},
    {"wininnwa", "\\u0FFF\\u00EC", "\\u0FFF\\u00EC"},
    {"wwinburmese", "\\u0FFF\\u00EC", "\\u0FFF\\u00EC"},
    // KarenKBC on one run
    {"karenkbc", "=", "\\u201C"},
    {"karenkbc", "==", "\\u201C"},
    {"karenkbc", "===", "\\u201C\\u201C"},
    {"karenkbc", "++", "\\u201D"},
    {"karenkbc", "+=", "\\u201D\\u201C"},
    {"karenkbc", "ju", "\\u1000\\u103C"},
    {"karenkbc", "jX", "\\u1012\\u103C\\u102E\\u1038"},
    {"karenkbc", "jm", "\\u1065\\u103C\\u103A"},
    {"karenkbc", "j1", "\\u103C\\u1041"},
    {"karenkbc", "jI", "\\u103C\\u1062\\u103A"},
    {"karenkbc", "j0", "\\u101D\\u103C"},
    {"karenkbc", "jT", "\\u103F\\u103C"},
    {"karenkbc", "jju", "\\u103C\\u1000\\u103C"},
    {"karenkbc", "\\u103C\\u1000", "\\u1000\\u103C"},
    {"karenkbc", "\\u1000\\u103C", "\\u1000\\u103C"},
};

TEST(Fonts, ConvertDocumentedExamples) {
  for (const FontCase& c : kCases) {
    std::u16string out = convertText(notation(c.input), c.font);
    EXPECT_EQ(written(out), written(notation(c.expected))) << c.font << ": " << c.input;
  }
}

TEST(Fonts, EmptyTextStaysEmptyUnderEveryFont) {
  for (const FontRecord& font : fontRegistry()) {
    EXPECT_EQ(convertText(std::u16string(), font.id), u"") << font.id;
    EXPECT_EQ(font.convert(u""), u"") << font.id;
  }
}

TEST(Fonts, RegistryListsTheFourteenFontsInOrder) {
  const std::pair<const char*, const char*> expected[] = {
      {"knu", "KNU"},
      {"newkaren", "NewKaren"},
      {"sawkanyaw", "Saw Kanyaw"},
      {"sawcfcr", "Sawcfcr"},
      {"ydn", "YDN_pkn"},
      {"kbts", "KBTS"},
      {"sawmu", "Sawmu"},
      {"sbo", "Sbo"},
      {"zwekabin", "Zwekabin"},
      {"kp1", "Kp1 (East Poe Karen)"},
      {"wininnwa", "WinInnwa"},
      {"wwinburmese", "Wwin_Burmese"},
      {"zawgyi", "Zawgyi"},
      {"karenkbc", "KarenKBC"},
  };
  auto registry = fontRegistry();
  ASSERT_EQ(registry.size(), std::size(expected));
  for (std::size_t i = 0; i < registry.size(); ++i) {
    EXPECT_EQ(registry[i].id, expected[i].first);
    EXPECT_EQ(registry[i].name, expected[i].second);
  }
}

TEST(Fonts, UnknownIdFailsNamingTheIdWithoutFallingBack) {
  for (const char* id : {"", "KNU", "knu ", "unicode", "myanmar3"}) {
    try {
      convertText(u"ju", id);
      ADD_FAILURE() << "no error for \"" << id << "\"";
    } catch (const UnknownFontError& e) {
      EXPECT_EQ(e.fontId(), id);
      EXPECT_NE(std::string(e.what()).find("\"" + std::string(id) + "\""), std::string::npos);
    }
  }
  EXPECT_THROW(convertText(std::string("ju"), "nope"), UnknownFontError);
}

TEST(Fonts, DisplayFontFamily) {
  for (const FontRecord& font : fontRegistry()) {
    bool burmese = font.id == "kp1" || font.id == "zawgyi" || font.id == "wininnwa" ||
                   font.id == "wwinburmese";
    EXPECT_EQ(displayFontFor(font.id), burmese ? "Kawthoolei 1.2" : "KarenKBC Unicode") << font.id;
  }
  EXPECT_EQ(displayFontFor("not-a-font"), "KarenKBC Unicode");
  EXPECT_EQ(displayFontFor(""), "KarenKBC Unicode");
}

TEST(Fonts, DocumentFontNamesFindTheirFontAlone) {
  // The fonts whose manifests list a name, compared as documents spell it,
  // in any case.
  auto carrying = [](std::string_view name) {
    auto lower = [](std::string_view text) {
      std::string out(text);
      for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
      return out;
    };
    std::vector<std::string_view> ids;
    for (const FontRecord& font : fontRegistry()) {
      for (std::string_view documentFont : font.documentFonts) {
        if (lower(documentFont) == lower(name)) ids.push_back(font.id);
      }
    }
    return ids;
  };
  const std::pair<const char*, const char*> rows[] = {
      {"KNU", "knu"},
      {"Zawgyi-One", "zawgyi"},
      {"Zawgyi1", "zawgyi"},
      {"Win Innwa", "wininnwa"},
      {"WinInnwa", "wininnwa"},
      {"winInnwa", "wininnwa"},
      {"Wwin_Burmese", "wwinburmese"},
      {"KarenKBC", "karenkbc"},
      {"Saw Kanyaw", "sawkanyaw"},
  };
  for (const auto& [name, id] : rows) {
    EXPECT_EQ(carrying(name), std::vector<std::string_view>{id}) << name;
  }
  for (const FontRecord& font : fontRegistry()) {
    EXPECT_FALSE(font.documentFonts.empty()) << font.id << " cannot be found in documents";
    // Text shown in a Unicode display font is converted already.
    EXPECT_TRUE(carrying(font.displayFont).empty()) << font.displayFont;
  }
}

TEST(Fonts, DocumentNamesMatchLooselyButNeverByPrefix) {
  const std::pair<const char*, const char*> rows[] = {
      {"KNU", "knu"},
      {"knu ", "knu"},
      {"Knu", "knu"},
      {"KNU 2.0", "knu"},
      {"KNU v3", "knu"},
      {"KNU-1.2.3", "knu"},
      {"Kp1", "kp1"},  // the digit is part of the name, not a version
      {"Zawgyi One", "zawgyi"},
      {"zawgyi_one", "zawgyi"},
      {"Zawgyi1", "zawgyi"},
      {"win innwa", "wininnwa"},
      {"W-win Burmese", "wwinburmese"},
      {"Saw-Kanyaw", "sawkanyaw"},
      {"YDN pkn", "ydn"},
      // No match: prefixes, other words, display fonts, empty names.
      {"KN", nullptr},
      {"KNU Bold", nullptr},
      {"KNUU", nullptr},
      {"Kp", nullptr},
      {"Kp 1", nullptr},  // a lone number is a version: "Kp", which names no font
      {"Zawgyi", nullptr},
      {"KarenKBC Unicode", nullptr},
      {"Kawthoolei 1.2", nullptr},
      {"Times New Roman", nullptr},
      {"", nullptr},
      {"2.0", nullptr},
  };
  for (const auto& [name, id] : rows) {
    const FontRecord* font = findFontByDocumentName(name);
    EXPECT_EQ(font ? font->id : std::string_view("(none)"), id ? id : "(none)") << name;
  }
  for (const FontRecord& font : fontRegistry()) {
    EXPECT_EQ(findFontByDocumentName(font.displayFont), nullptr) << font.displayFont;
    for (std::string_view name : font.documentFonts) {
      EXPECT_EQ(findFontByDocumentName(name), &font) << name;
    }
  }
}

TEST(Fonts, Utf8EntryPointConvertsAndRejectsInvalidInput) {
  EXPECT_EQ(convertText(std::string("ju"), "knu"), "\xE1\x80\x80\xE1\x80\xBC");
  try {
    convertText(std::string("ju\xFFu"), "knu");
    FAIL() << "no error";
  } catch (const InvalidUtf8Error& e) {
    EXPECT_EQ(e.offset(), 2U);
  }
  EXPECT_THROW(convertText(std::string("\xE1\x80"), "kp1"), std::invalid_argument);
}

TEST(Fonts, Utf8EntryPointInPiecesGivesTheWholeResult) {
  // Long enough for many pieces, with pairs at every possible cut.
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += (i % 3 == 0) ? "ju \xF0\x9F\x98\x80" : "au\xF0\x9F\x98\x80";
  for (const char* font : {"knu", "kp1", "karenkbc", "wininnwa"}) {
    std::string joined;
    std::size_t pieces = 0;
    convertText(text, font, [&](std::string_view piece) {
      joined += piece;
      ++pieces;
      EXPECT_TRUE(decodeUtf8(piece)) << font << ": a piece cuts a character";
    });
    EXPECT_EQ(joined, convertText(text, font)) << font;
    EXPECT_GT(pieces, 1U) << font;
  }
  bool written = false;
  EXPECT_THROW(convertText(std::string("ju\xFF"), "knu", [&](std::string_view) { written = true; }),
               InvalidUtf8Error);
  EXPECT_FALSE(written);
}

TEST(Fonts, TextHandedOverIsFreedAndConvertsTheSame) {
  // Long enough for the buffers of long texts, short, and empty.
  std::string longText;
  while (longText.size() < (std::size_t(3) << 20)) longText += "ju au \xF0\x9F\x98\x80 kd; ";
  for (const std::string& text : {longText, std::string("ju"), std::string()}) {
    for (const char* font : {"knu", "zwekabin", "karenkbc", "zawgyi"}) {
      std::string handedOver = text, converted, repaired;
      convertText(std::move(handedOver), font, [&](std::string_view piece) { converted += piece; });
      EXPECT_EQ(converted, convertText(std::string_view(text), font)) << font;
      EXPECT_EQ(handedOver.capacity(), std::string().capacity()) << font << ": not freed";
      handedOver = text;
      convertTextFixingVowelOrder(std::move(handedOver), font,
                                  [&](std::string_view piece) { repaired += piece; });
      EXPECT_EQ(repaired, fixVowelOrder(std::string_view(converted))) << font;
      EXPECT_EQ(handedOver.capacity(), std::string().capacity()) << font << ": not freed";
    }
  }
  // Invalid text is left to the caller, and nothing is written.
  for (const bool repair : {false, true}) {
    std::string bad = "ju\xFF";
    bool written = false;
    auto write = [&](std::string_view) { written = true; };
    try {
      if (repair) {
        convertTextFixingVowelOrder(std::move(bad), "knu", write);
      } else {
        convertText(std::move(bad), "knu", write);
      }
      ADD_FAILURE() << "invalid UTF-8 accepted";
    } catch (const InvalidUtf8Error& e) {
      EXPECT_EQ(e.offset(), 2U);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(bad, "ju\xFF");  // NOLINT(bugprone-use-after-move): it is left as it was
  }
}

TEST(Fonts, Utf8EntryPointEqualsTheUtf16One) {
  // The UTF-8 entry point converts in buffers of its own; on the documented
  // examples and on texts made of each font's example units, one after
  // another on the same thread, it gives what the UTF-16 entry point gives.
  std::mt19937 rng(7);
  for (const FontRecord& font : fontRegistry()) {
    std::u16string units = u" ";
    std::vector<std::u16string> texts = {u"\U0001F600 \U0001F600"};
    for (const FontCase& c : kCases) {
      if (c.font != font.id) continue;
      texts.push_back(notation(c.input));
      units += texts.back();
    }
    for (std::size_t length : {1, 30, 5000}) {
      std::u16string text;
      std::uniform_int_distribution<std::size_t> pick(0, units.size() - 1);
      while (text.size() < length) text += units[pick(rng)];
      texts.push_back(text);
    }
    for (const std::u16string& text : texts) {
      EXPECT_EQ(convertText(encodeUtf8(text), font.id), encodeUtf8(convertText(text, font.id)))
          << font.id << ": " << written(text);
    }
  }
}

}  // namespace
}  // namespace vesko
