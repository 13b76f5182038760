// The shared test documents: real files written by office programs, files
// typed in legacy fonts, and malformed inputs. They are read where they stand.
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures.h"
#include "vesko/documents.h"
#include "xml.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using testing::corpusDir;
using testing::Progress;
using testing::readFile;

// The corpus sits beside the repository wherever the tests run; a missing
// corpus is a failure, never a silent skip.
#define REQUIRE_CORPUS()                     \
  ASSERT_TRUE(fs::is_directory(corpusDir())) \
      << "the shared test corpus is missing: expected it at " << corpusDir()

// Picks the source font from the start of the file name, matching case exactly. A file with
// neither prefix counts as "knu", so the documents under office/ are converted with that font too.
std::string fontFor(const fs::path& file) {
  std::string name = file.filename().string();
  if (name.starts_with("karenkbc")) return "karenkbc";
  if (name.starts_with("zawgyi")) return "zawgyi";
  return "knu";
}

// Lists the files directly inside the four folders; anything in a deeper folder is left out. A
// missing folder makes directory_iterator throw, so callers run REQUIRE_CORPUS first.
std::vector<fs::path> validDocuments() {
  std::vector<fs::path> files;
  for (const char* dir : {"office/docx", "office/pptx", "office/xlsx", "made"}) {
    for (const fs::directory_entry& e : fs::directory_iterator(corpusDir() / dir)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
  }
  // Directory iteration has no fixed order; sorting makes every run take the files in the same
  // sequence.
  std::sort(files.begin(), files.end());
  return files;
}

// Runs each document through convertDocument and checks what must hold whatever its content: the
// progress reported, the list of members and their compression methods. The ASSERT checks end the
// whole test at the first file that breaks one, while the EXPECT checks let it go on.
TEST(Corpus, EveryValidDocumentConverts) {
  REQUIRE_CORPUS();
  for (const fs::path& file : validDocuments()) {
    // Adds the file name to every failure reported in this pass of the loop, since most checks
    // below do not name it.
    SCOPED_TRACE(file.filename().string());
    std::string input = readFile(file);
    std::string extension = file.extension().string();
    Progress progress;
    // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its own,
    // and the result is needed afterwards.
    ConvertedDocument out;
    ASSERT_NO_THROW(
        out = convertDocument(input, file.filename().string(), fontFor(file), progress.callback()));
    // Guards front() and back(), which are undefined on an empty vector. Two is the least
    // possible: a text file reports just 10 and 100.
    ASSERT_GE(progress.values.size(), 2u);
    EXPECT_EQ(progress.values.front(), 10);
    EXPECT_EQ(progress.values.back(), 100);
    // Equal neighbours pass here; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    // A text file is not a ZIP archive, so readZip would throw on it.
    if (extension == ".txt") continue;

    testing::ReadZip before = testing::readZip(input), after = testing::readZip(out.bytes);
    // Conversion may add members but not drop any. This also keeps after.entries[i] in range in
    // the loop below, which pairs members by position: the original ones must keep their order,
    // with additions after them.
    ASSERT_GE(after.entries.size(), before.entries.size());
    for (std::size_t i = 0; i < before.entries.size(); ++i) {
      const testing::ReadEntry& a = after.entries[i];
      EXPECT_EQ(a.name, before.entries[i].name);
      EXPECT_EQ(a.method, before.entries[i].method) << a.name;
      // Every XML member that was written anew is still well-formed.
      if (a.data != before.entries[i].data && a.name.ends_with(".xml")) {
        EXPECT_NE(xml::Part::parse(a.data), nullptr) << a.name;
      }
    }
  }
}

// What must stay as it was, member by member.
TEST(Corpus, WhatIsNotTextStaysUnchanged) {
  REQUIRE_CORPUS();
  struct Case {
    std::string file;
    std::vector<std::string> unchanged, changed;
  } cases[] = {
      {"office/docx/pydocx-comments-rich-para.docx",
       {"word/comments.xml", "word/styles.xml"},
       {"word/document.xml"}},
      {"office/docx/poi-Bug54849-footnotes-endnotes-sdt.docx",
       {"word/glossary/document.xml"},
       {"word/document.xml", "word/footnotes.xml", "word/endnotes.xml"}},
      {"office/pptx/pypptx-shp-shapes-chart-smartart.pptx",
       {"ppt/embeddings/Microsoft_Excel_Sheet1.xlsx", "ppt/media/image1.png"},
       {"ppt/charts/chart1.xml", "ppt/diagrams/data1.xml"}},
      {"office/pptx/poi-SampleShow-notes.pptx",
       {"ppt/presentation.xml", "docProps/app.xml"},
       {"ppt/notesSlides/notesSlide1.xml", "ppt/slides/slide1.xml"}},
      {"malformed/truncated-styles-xml.docx", {"word/styles.xml"}, {"word/document.xml"}},
      {"made/knu-legacy.xlsx",
       {"xl/comments1.xml", "xl/workbook.xml"},
       {"xl/sharedStrings.xml", "xl/styles.xml"}},
  };
  // The file under malformed/ belongs here because its conversion must succeed: its
  // word/styles.xml has to come out as it went in, while the document part is still converted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path path = corpusDir() / c.file;
    std::string input = readFile(path);
    testing::ReadZip before = testing::readZip(input);
    testing::ReadZip after =
        testing::readZip(convertDocument(input, path.filename().string(), "knu").bytes);
    for (const std::string& name : c.unchanged) {
      // Catches a member name that the corpus file does not have, before the comparisons rely on
      // it.
      ASSERT_TRUE(before.find(name)) << name;
      // data() throws when the converted package has lost the member, so the find() calls below
      // cannot return null.
      EXPECT_EQ(after.data(name), before.data(name)) << name;
      // Copied as it was packed, never compressed again.
      EXPECT_EQ(after.find(name)->packed, before.find(name)->packed) << name;
      EXPECT_EQ(after.find(name)->crc, before.find(name)->crc) << name;
    }
    // Without this half, a conversion that returned its input untouched would pass the test.
    for (const std::string& name : c.changed)
      EXPECT_NE(after.data(name), before.data(name)) << name;
  }
}

TEST(Corpus, StrictDocumentsKeepTheirText) {
  REQUIRE_CORPUS();
  // No element is in a Transitional namespace: the presentation stays byte
  // for byte; the Word parts are written again with the same text.
  std::string deck = readFile(corpusDir() / "office/pptx/oxsdk-strict-strike.pptx");
  testing::ReadZip before = testing::readZip(deck);
  testing::ReadZip after = testing::readZip(convertDocument(deck, "strict.pptx", "knu").bytes);
  // Compares unpacked data by position, so a reordered member would show up as a difference too.
  for (std::size_t i = 0; i < before.entries.size(); ++i) {
    EXPECT_EQ(after.entries[i].data, before.entries[i].data) << before.entries[i].name;
  }
  std::string doc = readFile(corpusDir() / "office/docx/oxsdk-strict-endnotes.docx");
  testing::ReadZip words = testing::readZip(convertDocument(doc, "strict.docx", "knu").bytes);
  // The name of the Unicode font must not appear in the document part, which would show that its
  // runs had been converted.
  EXPECT_EQ(words.data("word/document.xml").find("KarenKBC Unicode"), std::string::npos);
  EXPECT_EQ(words.data("word/document.xml").substr(0, 5), "<?xml");  // the byte-order mark went
}

// Pins the exact sequence for each file. The expected values fit 10 at the start, then 20 + 65 * k
// / n rounded after part k of n, then 100. With three parts that gives 41.7, 63.3 and 85, so 42,
// 63, 85; with two it gives 52.5 and 85, so 53, 85. A text file has no steps between 10 and 100.
TEST(Corpus, ProgressCountsTheSelectedParts) {
  REQUIRE_CORPUS();
  struct Case {
    std::string file;
    std::vector<int> progress;
  } cases[] = {
      // Nine selected parts: three headers, three footers, the document, the notes.
      {"office/docx/pydocx-hdr-header-footer.docx", {10, 27, 34, 42, 49, 56, 63, 71, 78, 85, 100}},
      {"made/knu-legacy.docx", {10, 42, 63, 85, 100}},  // document, header1, footer1
      {"made/karenkbc-split-runs.docx", {10, 53, 85, 100}},
      {"made/knu-legacy.xlsx", {10, 53, 85, 100}},  // two worksheets
      {"made/knu-sample.txt", {10, 100}},
  };
  for (const Case& c : cases) {
    Progress progress;
    convertDocument(readFile(corpusDir() / c.file), fs::path(c.file).filename().string(), "knu",
                    progress.callback());
    // Compares the whole vector, so a missing, extra or repeated report fails as well as a wrong
    // number.
    EXPECT_EQ(progress.values, c.progress) << c.file;
  }
}

// Each input must fail with ConversionError and exactly the message in its row. Changing the
// wording of a message means changing it here too.
TEST(Corpus, MalformedInputsFailWithTheirMessages) {
  REQUIRE_CORPUS();
  const std::string damaged = "This file is damaged or is not an Office document.";
  const std::string notUtf8 = "This text file is not valid UTF-8.";
  const std::string tooLarge = "This file is too large to convert once unpacked.";
  struct Case {
    std::string file, message;
  } cases[] = {
      {"calamine-pass-protected.xlsx",
       "This file is protected with a password or saved in an older Office format."},
      {"text-named.docx", damaged},
      {"not-a-zip.xlsx", damaged},
      {"empty.docx", "This file is empty."},
      {"empty.txt", "This file is empty."},
      {"no-document-xml.docx", "This is not a valid Word document."},
      {"wrong-case-document-xml.docx", "This is not a valid Word document."},
      {"no-presentation-xml.pptx", "This is not a valid PowerPoint presentation."},
      {"no-workbook-xml.xlsx", "This is not a valid Excel workbook."},
      {"truncated-document-xml.docx", "The Word document contains invalid XML."},
      {"truncated-theme-xml.pptx", "The PowerPoint presentation contains invalid XML."},
      {"bzip2-member.docx", "This file uses a compression method that is not supported."},
      {"encrypted-document-member.docx", "This file is protected with a password."},
      {"encrypted-all-members.docx", "This file is protected with a password."},
      {"zip-bomb-document-xml.docx", tooLarge},
      {"zip-bomb-extra-member.docx", tooLarge},
      {"utf16le-bom.txt", notUtf8},
      {"utf8-truncated-last-char.txt", notUtf8},
      {"utf8-stray-continuation.txt", notUtf8},
      {"utf8-encoded-surrogate.txt", notUtf8},
      {"utf8-overlong.txt", notUtf8},
  };
  for (const Case& c : cases) {
    Progress progress;
    try {
      convertDocument(readFile(corpusDir() / "malformed" / c.file), c.file, "knu",
                      progress.callback());
      // Records the failure without leaving the loop, so the remaining rows are still tried. An
      // exception of another type is not caught below and ends the test.
      ADD_FAILURE() << c.file << ": no failure";
    } catch (const ConversionError& e) {
      // c.message is a std::string, so this compares the characters; two plain char pointers would
      // be compared by address.
      EXPECT_EQ(e.what(), c.message) << c.file;
    }
    // A failing conversion may already have reported some progress, but must not have ended on
    // 100. The empty() test comes first because back() needs an element.
    EXPECT_TRUE(progress.values.empty() || progress.values.back() != 100) << c.file;
  }
}

TEST(Corpus, AByteOrderMarkIsRemovedFromTextFiles) {
  REQUIRE_CORPUS();
  std::string withMark = readFile(corpusDir() / "malformed/utf8-bom.txt");
  // Makes sure the file really starts with the three bytes of the mark; otherwise substr(3) below
  // would cut off text.
  ASSERT_EQ(withMark.substr(0, 3), "\xEF\xBB\xBF");
  std::string out = convertDocument(withMark, "bom.txt", "knu").bytes;
  // The same text with and without the mark must convert to the same bytes.
  EXPECT_EQ(out, convertDocument(withMark.substr(3), "plain.txt", "knu").bytes);
  // Needed beside the comparison above, which would still hold if a mark were written to both
  // outputs.
  EXPECT_NE(out.substr(0, 3), "\xEF\xBB\xBF");
}

}  // namespace
}  // namespace vesko
