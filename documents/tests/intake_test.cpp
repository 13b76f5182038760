/*
 * Checks the decisions made around a conversion: whether a name and size are accepted, what the
 * output is called, how progress is numbered, and how plain text converts or fails. Tables hold
 * the inputs with their expected results. Tests that watch progress give each row a fresh
 * Progress, so its recorded values show how far the call got before it returned or threw.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "office.h"
#include "vesko/documents.h"

namespace vesko {
namespace {

using testing::Progress;

// The input "ju" converts to kKa + kRa: the j is typed before the consonant, while U+103C is
// stored after it.
const std::string kKa = "\xE1\x80\x80";  // U+1000
const std::string kRa = "\xE1\x80\xBC";  // U+103C
const std::string kExtension =
    "Choose a Word (.docx), Excel (.xlsx), PowerPoint (.pptx), or TXT (.txt) file.";
const std::string kSize = "Please choose a file smaller than 5 MB.";
const std::string kEmpty = "This file is empty.";

TEST(ValidateFile, NameThenSizeThenEmptiness) {
  struct Case {
    std::string name;
    std::uint64_t size;
    std::optional<std::string> message;
  } cases[] = {
      {"report.docx", 1, std::nullopt},
      {"NOTES.TXT", 76, std::nullopt},
      {"Deck.PpTx", 10, std::nullopt},
      {"book.xlsx", 5242880, std::nullopt},  // exactly the limit
      {".txt", 3, std::nullopt},
      {"book.xlsx", 5242881, kSize},
      {"notes.doc", 0, kExtension},  // the name is tested first
      {"big.doc", 5242881, kExtension},
      {"notes.txt", 0, kEmpty},
      {"report.docx.zip", 10, kExtension},
      {"report.docx ", 10, kExtension},
      {"docx", 10, kExtension},
      {"report.xlsm", 10, kExtension},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateFile(c.name, c.size), c.message) << c.name << " " << c.size;
  }
}

TEST(ValidateFile, ARaisedLimitNamesItself) {
  ConversionOptions options;
  options.maxInputBytes = 50 * 1024 * 1024;
  EXPECT_EQ(validateFile("a.docx", 6 * 1024 * 1024, options), std::nullopt);
  EXPECT_EQ(validateFile("a.docx", 50 * 1024 * 1024 + 1, options),
            "Please choose a file smaller than 50 MB.");
  // 1000 bytes is no whole number of megabytes, so the message counts in bytes; the 50 MB limit
  // above is named in megabytes.
  options.maxInputBytes = 1000;
  EXPECT_EQ(validateFile("a.docx", 1001, options), "Please choose a file smaller than 1000 bytes.");
}

// The name is split at its last dot and needs at least one character after it. "a..b" gives "a." +
// "-unicode" + ".b"; ".txt" has an empty stem and still gets the suffix; "ends in a dot." stays as
// it is.
TEST(OutputFileName, InsertsBeforeTheLastExtension) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report.docx", "report-unicode.docx"},
      {"minutes.2024.final.DOCX", "minutes.2024.final-unicode.DOCX"},
      {"NOTES.TXT", "NOTES-unicode.TXT"},
      {".txt", "-unicode.txt"},
      {"a..b", "a.-unicode.b"},
      {"no extension", "no extension"},
      {"ends in a dot.", "ends in a dot."},
  };
  for (const Case& c : cases) EXPECT_EQ(outputFileName(c.in), c.out) << c.in;
}

// The values are 20 + 65 * k / n with halves rounded up: the first of two members gives 52.5, so
// 53, and the last of n gives 85.
TEST(MemberProgress, RoundsHalvesUpAndEndsAt85) {
  std::vector<std::vector<int>> expected = {{85}, {53, 85}, {42, 63, 85}, {36, 53, 69, 85}};
  for (std::size_t n = 1; n <= expected.size(); ++n) {
    std::vector<int> values;
    for (std::size_t k = 1; k <= n; ++k) values.push_back(memberProgress(k, n));
    EXPECT_EQ(values, expected[n - 1]) << n;
  }
  // Beyond 65 members some must share a value, so p may equal the one before it but must not fall
  // below it.
  for (std::size_t n = 1; n <= 300; ++n) {
    int last = 20;
    for (std::size_t k = 1; k <= n; ++k) {
      int p = memberProgress(k, n);
      EXPECT_GE(p, last);
      last = p;
    }
    EXPECT_EQ(last, 85);
  }
}

TEST(TextFiles, ConvertWholeWithoutByteOrderMark) {
  struct Case {
    std::string name, bytes, converted;
  } cases[] = {
      {"notes.txt", "ju", kKa + kRa},
      {"NOTES.TXT", "ju\nju", kKa + kRa + "\n" + kKa + kRa},
      {"bom.txt", "\xEF\xBB\xBFju", kKa + kRa},  // the mark goes and is not written back
      {"two-boms.txt", "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},  // only the first is a mark
      {"empty-after-bom.txt", "\xEF\xBB\xBF", ""},
  };
  for (const Case& c : cases) {
    Progress progress;
    ConvertedDocument out = convertDocument(c.bytes, c.name, "knu", progress.callback());
    EXPECT_EQ(out.bytes, c.converted) << c.name;
    EXPECT_EQ(out.contentType, "text/plain;charset=utf-8");
    EXPECT_EQ(progress.values, (std::vector<int>{10, 100}));
  }
}

TEST(TextFiles, InvalidUtf8FailsAfterTheFirstProgress) {
  // The first case passes its length, since a plain literal would end at the first NUL byte.
  const std::string cases[] = {
      std::string("\xFF\xFEj\0u\0", 6),  // UTF-16 with its byte-order mark
      "ju\xE1\x80",                      // a sequence cut off at the end
      "j\x80u",                          // a stray continuation byte
      "\xED\xA0\x80",                    // an encoded surrogate
      "\xC0\xAF",                        // an overlong form
      "\xF4\x90\x80\x80",                // past U+10FFFF
  };
  for (const std::string& bytes : cases) {
    Progress progress;
    try {
      convertDocument(bytes, "bad.txt", "knu", progress.callback());
      ADD_FAILURE() << "no failure";
    } catch (const ConversionError& e) {
      EXPECT_STREQ(e.what(), "This text file is not valid UTF-8.");
    }
    EXPECT_EQ(progress.values, std::vector<int>{10});
  }
}

TEST(ConvertDocument, FailuresCarryTheirMessages) {
  // A readable archive with the Word main part: the pptx and xlsx rows get past the archive checks
  // and fail for lack of their own main part.
  std::string docx = testing::makeZip({{"word/document.xml", "<w:document/>"}});
  struct Case {
    std::string name, bytes, fontId, message;
    // An empty list means the call failed before it reported 10: the name, the size and the font
    // are tested by then, the bytes of the package after it.
    std::vector<int> progress;
  } cases[] = {
      {"notes.doc", "ju", "knu", kExtension, {}},
      {"empty.txt", "", "knu", kEmpty, {}},
      {"notes.txt", "ju", "arial", "This font is not known.", {}},
      // The format comes from the name alone.
      {"text.docx", "just text", "knu", "This file is damaged or is not an Office document.", {10}},
      {"word.pptx", docx, "knu", "This is not a valid PowerPoint presentation.", {10}},
      {"word.xlsx", docx, "knu", "This is not a valid Excel workbook.", {10}},
  };
  for (const Case& c : cases) {
    Progress progress;
    try {
      convertDocument(c.bytes, c.name, c.fontId, progress.callback());
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const ConversionError& e) {
      // The expected message is a std::string, so EXPECT_EQ compares text; between two plain char
      // pointers it would compare addresses.
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
    EXPECT_EQ(progress.values, c.progress) << c.name;
  }
}

TEST(ConvertDocument, TheSizeLimitComesFromTheOptions) {
  ConversionOptions options;
  options.maxInputBytes = 2;
  EXPECT_EQ(convertDocument("ju", "two.txt", "knu", {}, options).bytes, kKa + kRa);
  try {
    convertDocument("juj", "three.txt", "knu", {}, options);
    ADD_FAILURE() << "no failure";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "Please choose a file smaller than 2 bytes.");
  }
}

}  // namespace
}  // namespace vesko
