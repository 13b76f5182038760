#include <gtest/gtest.h>

#include <ctime>

#include "fixtures.h"
#include "vesko/documents.h"

namespace vesko {
namespace {

using testing::Entry;
using testing::makeZip;
using testing::Progress;
using testing::readZip;

const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
const std::string kKa = "\xE1\x80\x80";  // U+1000

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

std::string wordPart(const std::string& text) {
  return kDeclaration + "\r\n<w:document xmlns:w=\"" + kW + "\"><w:body><w:p><w:r><w:t>" + text +
         "</w:t></w:r></w:p></w:body></w:document>";
}

std::string slidePart(const std::string& paragraph) {
  return "<p:sld xmlns:a=\"" + kA + "\" xmlns:p=\"P\"><p:txBody>" + paragraph +
         "</p:txBody></p:sld>";
}

// Rewrites a 16- or 32-bit field of every local and central header.
std::string patchHeaders(std::string zip, std::size_t localOffset, std::size_t centralOffset,
                         std::uint32_t value, int bytes) {
  auto put = [&](std::size_t at) {
    for (int i = 0; i < bytes; ++i) zip[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  for (auto [signature, offset] : {std::pair{std::string("PK\3\4"), localOffset},
                                   std::pair{std::string("PK\1\2"), centralOffset}}) {
    for (std::size_t at = zip.find(signature); at != std::string::npos;
         at = zip.find(signature, at + 4)) {
      put(at + offset);
    }
  }
  return zip;
}

std::string failure(const std::string& bytes, const std::string& name,
                    ConversionOptions options = {}, std::vector<int>* progress = nullptr) {
  Progress p;
  try {
    convertDocument(bytes, name, "knu", p.callback(), options);
  } catch (const ConversionError& e) {
    if (progress) *progress = p.values;
    return e.what();
  }
  return "no failure";
}

TEST(WordPackage, RewritesSelectedPartsAndKeepsEachMembersCompression) {
  const std::string image("\x89PNG\r\n\x1a\n\0\0binary", 16);
  std::vector<Entry> entries = {
      {"[Content_Types].xml", "<Types/>"},
      {"word/footer1.xml", wordPart("u"), true, 1704067200, "footer comment"},
      {"word/document.xml", wordPart("u"), false},
      {"word/media/image1.png", image, false, 1600000000},
      {"word/styles.xml", "<w:styles/>", true, 1500000000, "styles comment"},
      {"word/Header1.xml", wordPart("u")},  // differs only in letter case: not selected
      {"word/comments.xml", wordPart("u")},
  };
  std::string input = makeZip(entries, "archive comment");
  const std::time_t start = std::time(nullptr);
  Progress progress;
  ConvertedDocument out = convertDocument(input, "report.docx", "knu", progress.callback());

  EXPECT_EQ(out.contentType,
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(progress.values, (std::vector<int>{10, 53, 85, 100}));
  testing::ReadZip before = readZip(input), after = readZip(out.bytes);
  ASSERT_EQ(after.entries.size(), before.entries.size());
  EXPECT_EQ(after.comment, "archive comment");
  for (std::size_t i = 0; i < after.entries.size(); ++i) {
    const testing::ReadEntry &a = after.entries[i], &b = before.entries[i];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.method, b.method) << a.name;
    EXPECT_EQ(a.comment, b.comment) << a.name;
    bool selected = a.name == "word/footer1.xml" || a.name == "word/document.xml";
    if (selected) {
      EXPECT_GE(a.modified + 2, start) << a.name;
      EXPECT_EQ(a.data, kDeclaration + "<w:document xmlns:w=\"" + kW +
                            "\"><w:body><w:p><w:r><w:rPr><w:rFonts w:ascii=\"KarenKBC Unicode\" "
                            "w:hAnsi=\"KarenKBC Unicode\" w:eastAsia=\"KarenKBC Unicode\" "
                            "w:cs=\"KarenKBC Unicode\"/></w:rPr><w:t xml:space=\"preserve\">" +
                            kKa + "</w:t></w:r></w:p></w:body></w:document>");
    } else {
      EXPECT_EQ(a.data, b.data) << a.name;
      EXPECT_EQ(a.modified, b.modified) << a.name;
    }
  }
}

TEST(WordPackage, EveryPartIsRewrittenEvenWithoutText) {
  // Parts decode with U+FFFD for bad bytes; a byte-order mark goes.
  std::string input = makeZip({
      {"word/document.xml",
       "\xEF\xBB\xBF<w:document xmlns:w=\"" + kW + "\"><w:body/></w:document>"},
      {"word/header.xml",
       "<w:hdr xmlns:w=\"" + kW + "\"><w:p><w:r><w:t>\xFF</w:t></w:r></w:p></w:hdr>"},
  });
  testing::ReadZip out = readZip(convertDocument(input, "a.docx", "knu").bytes);
  EXPECT_EQ(out.data("word/document.xml"),
            "<w:document xmlns:w=\"" + kW + "\"><w:body/></w:document>");
  EXPECT_NE(out.data("word/header.xml").find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(PresentationPackage, ReplacesOnlyPartsWhoseTextChanged) {
  const std::string noText = "\xEF\xBB\xBF<p:sldLayout xmlns:a='" + kA +
                             "' xmlns:p='P'><a:p><a:endParaRPr/></a:p>\xFF</p:sldLayout>";
  std::vector<Entry> entries = {
      {"ppt/presentation.xml", "<p:presentation xmlns:p='P'/>", true, 1500000000},
      {"ppt/slides/slide1.xml", slidePart("<a:p><a:r><a:t>u</a:t></a:r></a:p>")},
      {"ppt/slideLayouts/slideLayout1.xml", noText, true, 1500000000},
      {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
      {"ppt/theme/theme1.xml", "<a:theme xmlns:a='" + kA + "'/>", false, 1500000000},
      {"docProps/app.xml", "<Properties/>"},
  };
  std::string input = makeZip(entries);
  Progress progress;
  ConvertedDocument out = convertDocument(input, "deck.PPTX", "knu", progress.callback());
  EXPECT_EQ(out.contentType,
            "application/vnd.openxmlformats-officedocument.presentationml.presentation");
  EXPECT_EQ(progress.values, (std::vector<int>{10, 36, 53, 69, 85, 100}));
  testing::ReadZip before = readZip(input), after = readZip(out.bytes);
  for (std::size_t i = 0; i < after.entries.size(); ++i) {
    const testing::ReadEntry &a = after.entries[i], &b = before.entries[i];
    EXPECT_EQ(a.method, b.method) << a.name;
    if (a.name == "ppt/slides/slide1.xml") {
      EXPECT_NE(a.data.find(kKa), std::string::npos);
    } else {
      EXPECT_EQ(a.data, b.data) << a.name;  // byte for byte, the bad byte and the mark included
      EXPECT_EQ(a.modified, b.modified) << a.name;
    }
  }
}

TEST(Packages, FailuresNameTheirCause) {
  std::string word = makeZip({{"word/document.xml", wordPart("u")}});
  std::string stored = makeZip({{"word/document.xml", wordPart("u"), false}});
  std::string spaces = makeZip(
      {{"word/document.xml", wordPart("u")}, {"word/spaces.txt", std::string(100000, ' ')}});
  std::string spacesFirst = makeZip(
      {{"word/spaces.txt", std::string(100000, ' ')}, {"word/document.xml", wordPart("u")}});
  // libzip will not write two members of one name, so the second is renamed in place.
  std::string twice = makeZip({{"word/document.xml", wordPart("u")},
                               {"word/aaaaaaaa.xml", "1"},
                               {"word/bbbbbbbb.xml", "2"}});
  for (std::size_t at; (at = twice.find("bbbbbbbb")) != std::string::npos;) {
    twice.replace(at, 8, "aaaaaaaa");
  }
  // Extra fields beyond what any writer puts in a header.
  testing::Entry packed("word/media/packed.bin", "x");
  packed.emptyExtraFields = 65;
  std::string manyFields = makeZip({{"word/document.xml", wordPart("u")}, packed});
  // One letter of the text changed after the checksum was recorded.
  std::string flipped = stored;
  flipped[flipped.find(">u<") + 1] = 'v';
  ConversionOptions small;
  small.maxUnpackedBytes = 50000;
  struct Case {
    std::string name, bytes, fileName;
    ConversionOptions options;
    std::string message;
  } cases[] = {
      {"not an archive",
       "PK but not really",
       "a.docx",
       {},
       "This file is damaged or is not an Office document."},
      {"truncated archive",
       word.substr(0, word.size() / 2),
       "a.docx",
       {},
       "This file is damaged or is not an Office document."},
      {"password-protected (OLE) file",
       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'),
       "a.xlsx",
       {},
       "This file is protected with a password or saved in an older Office format."},
      {"bzip2 member",
       patchHeaders(word, 8, 10, 12, 2),
       "a.docx",
       {},
       "This file uses a compression method that is not supported."},
      {"encrypted member",
       patchHeaders(stored, 6, 8, 1, 2),
       "a.docx",
       {},
       "This file is protected with a password."},
      {"packed size past the archive's end",
       patchHeaders(word, 18, 20, 0xFF000000, 4),
       "a.docx",
       {},
       "This file is damaged or is not an Office document."},
      {"corrupt DEFLATE data",
       patchHeaders(stored, 8, 10, 8, 2),
       "a.docx",
       {},
       "This file is damaged or is not an Office document."},
      {"wrong checksum",
       patchHeaders(word, 14, 16, 0x12345678, 4),
       "a.docx",
       {},
       "This file is damaged and cannot be converted."},
      {"stored data changed",
       flipped,
       "a.docx",
       {},
       "This file is damaged and cannot be converted."},
      {"unpacked size other than recorded",
       patchHeaders(word, 22, 24, 3, 4),
       "a.docx",
       {},
       "This file is damaged and cannot be converted."},
      {"a header packed with extra fields",
       manyFields,
       "a.docx",
       {},
       "This file is damaged and cannot be converted."},
      {"past the unpacked bound", spaces, "a.docx", small,
       "This file is too large to convert once unpacked."},
      // The archive claims a tiny size; the bound holds while inflating.
      {"past the bound, sizes understated", patchHeaders(spacesFirst, 22, 24, 10, 4), "a.docx",
       small, "This file is too large to convert once unpacked."},
      {"two members with one name",
       twice,
       "a.docx",
       {},
       "This file is damaged: two of its parts have the same name."},
      {"Word main part missing",
       makeZip({{"word/Document.xml", wordPart("u")}}),
       "a.docx",
       {},
       "This is not a valid Word document."},
      {"Word main part is a folder",
       makeZip({{"word/document.xml/", ""}}),
       "a.docx",
       {},
       "This is not a valid Word document."},
      {"Word part not well-formed",
       makeZip({{"word/document.xml", wordPart("u")}, {"word/footer2.xml", "<w:ftr"}}),
       "a.docx",
       {},
       "The Word document contains invalid XML."},
      {"PowerPoint main part missing",
       makeZip({{"ppt/slides/slide1.xml", slidePart("")}}),
       "a.pptx",
       {},
       "This is not a valid PowerPoint presentation."},
      {"PowerPoint part without text not well-formed",
       makeZip({{"ppt/presentation.xml", "<p/>"}, {"ppt/theme/theme1.xml", "<a:theme"}}),
       "a.pptx",
       {},
       "The PowerPoint presentation contains invalid XML."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure(c.bytes, c.fileName, c.options), c.message) << c.name;

  // A missing main part is found before any part is read.
  std::vector<int> progress;
  failure(makeZip({{"word/header1.xml", "<not well-formed"}}), "a.docx", {}, &progress);
  EXPECT_EQ(progress, std::vector<int>{10});
}

}  // namespace
}  // namespace vesko
