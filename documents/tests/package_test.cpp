/*
 * Converts Office packages built in memory and reads the results back, to check which members are
 * rewritten, which keep their bytes, times and compression, and which message a bad package fails
 * with. makeZip builds the inputs, patchHeaders damages some of them, and readZip opens the
 * output, which is compared with the input member by member at the same index, so the order of
 * members is checked too. The last tests leave the conversion out and drive writePackage and
 * Deflater directly; there the deflater is finished before the package is moved into writePackage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "fixtures.h"
#include "package.h"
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

// A Word part with one run. The line break after the declaration does not survive a conversion:
// the output expected in the first Word test has the root element directly after the declaration.
std::string wordPart(const std::string& text) {
  return kDeclaration + "\r\n<w:document xmlns:w=\"" + kW + "\"><w:body><w:p><w:r><w:t>" + text +
         "</w:t></w:r></w:p></w:body></w:document>";
}

// The p prefix is bound to the made-up namespace "P", and the slide's text is still converted; the
// a prefix has the real DrawingML namespace.
std::string slidePart(const std::string& paragraph) {
  return "<p:sld xmlns:a=\"" + kA + "\" xmlns:p=\"P\"><p:txBody>" + paragraph +
         "</p:txBody></p:sld>";
}

// Rewrites a 16- or 32-bit field of every local and central header.
std::string patchHeaders(std::string zip, std::size_t localOffset, std::size_t centralOffset,
                         std::uint32_t value, int bytes) {
  // ZIP fields are little-endian, so the lowest byte goes first: 12 written as two bytes becomes
  // 0C 00.
  auto put = [&](std::size_t at) {
    for (int i = 0; i < bytes; ++i) zip[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  // A central header has one more two-byte field near its start than a local one, so the same
  // field lies two bytes further on: the method is at 8 in the local header and at 10 in the
  // central one. Both copies are changed, so that they still agree with each other.
  for (auto [signature, offset] : {std::pair{std::string("PK\3\4"), localOffset},
                                   std::pair{std::string("PK\1\2"), centralOffset}}) {
    // The search runs over the raw bytes, member data included, so an input must not hold a
    // signature inside its data. It resumes four bytes on, past the signature just found.
    for (std::size_t at = zip.find(signature); at != std::string::npos;
         at = zip.find(signature, at + 4)) {
      put(at + offset);
    }
  }
  return zip;
}

// Returns the message of the ConversionError, or "no failure" when the conversion succeeds, which
// then shows up as a mismatch in the caller's comparison. An exception of another type passes
// through to the test framework. The progress vector is filled on failure alone.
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
  // The length is given because the bytes contain NULs: 8 of signature, 2 NULs and 6 of "binary"
  // make 16.
  const std::string image("\x89PNG\r\n\x1a\n\0\0binary", 16);
  // The rows mix stored and deflated members, set times and comments, and put the footer before
  // the main part, so that a change of order, method or comment in the output is noticed.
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
  // Taken before the conversion, as the lower bound for the times of rewritten members.
  const std::time_t start = std::time(nullptr);
  Progress progress;
  ConvertedDocument out = convertDocument(input, "report.docx", "knu", progress.callback());

  EXPECT_EQ(out.contentType,
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  // Two members are selected, so 20 + 65 * k / 2 gives 53 and 85 between the fixed 10 and 100.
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
      // ZIP header times count in steps of two seconds, so a member written at second 7 may read
      // back as second 6. Without the 2 this check would fail now and then.
      EXPECT_GE(a.modified + 2, start) << a.name;
      // The whole part is compared, since a rewrite does more than convert the text: it adds run
      // properties with the font in four attributes, and xml:space="preserve" on the text element.
      EXPECT_EQ(a.data, kDeclaration + "<w:document xmlns:w=\"" + kW +
                            "\"><w:body><w:p><w:r><w:rPr><w:rFonts w:ascii=\"KarenKBC Unicode\" "
                            "w:hAnsi=\"KarenKBC Unicode\" w:eastAsia=\"KarenKBC Unicode\" "
                            "w:cs=\"KarenKBC Unicode\"/></w:rPr><w:t xml:space=\"preserve\">" +
                            kKa + "</w:t></w:r></w:p></w:body></w:document>");
    } else {
      // The times of both sides were read from archives, so they carry the same rounding and can
      // be compared exactly.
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
  // There is no text to convert here; the missing byte-order mark is what shows that the part was
  // written anew.
  EXPECT_EQ(out.data("word/document.xml"),
            "<w:document xmlns:w=\"" + kW + "\"><w:body/></w:document>");
  // EF BF BD is U+FFFD in UTF-8, which stands in for the lone FF byte of the input.
  EXPECT_NE(out.data("word/header.xml").find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(PresentationPackage, ReplacesOnlyPartsWhoseTextChanged) {
  // The byte-order mark and the bad FF byte would both change if this part were written anew, as
  // the Word test above shows, so finding them in the output proves that the original bytes were
  // kept.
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
  // Four of the six members count towards progress, giving 36.25, 52.5, 68.75 and 85 before
  // rounding. A counted part adds its step even when its text did not change and it is not
  // replaced.
  EXPECT_EQ(progress.values, (std::vector<int>{10, 36, 53, 69, 85, 100}));
  testing::ReadZip before = readZip(input), after = readZip(out.bytes);
  for (std::size_t i = 0; i < after.entries.size(); ++i) {
    const testing::ReadEntry &a = after.entries[i], &b = before.entries[i];
    EXPECT_EQ(a.method, b.method) << a.name;
    if (a.name == "ppt/slides/slide1.xml") {
      EXPECT_NE(a.data.find(kKa), std::string::npos);
    } else {
      // The time must stay as well: a part without changed text keeps its old one, unlike in a
      // Word package, where each selected part gets a new one.
      EXPECT_EQ(a.data, b.data) << a.name;  // byte for byte, the bad byte and the mark included
      EXPECT_EQ(a.modified, b.modified) << a.name;
    }
  }
}

TEST(Packages, FailuresNameTheirCause) {
  std::string word = makeZip({{"word/document.xml", wordPart("u")}});
  // Stored, so the XML stands in the archive as plain bytes. The rows below rely on this: the text
  // can be found and changed in place, and data labelled as DEFLATE is really no such stream.
  std::string stored = makeZip({{"word/document.xml", wordPart("u"), false}});
  // 100,000 spaces deflate to very little, so these archives are small while their unpacked size
  // is twice the bound of 50,000 set below.
  std::string spaces = makeZip(
      {{"word/document.xml", wordPart("u")}, {"word/spaces.txt", std::string(100000, ' ')}});
  // The order matters for the row with understated sizes. Patching gives both members a wrong
  // size, and a wrong size is an error of its own, so the member that passes the bound comes
  // before document.xml.
  std::string spacesFirst = makeZip(
      {{"word/spaces.txt", std::string(100000, ' ')}, {"word/document.xml", wordPart("u")}});
  // libzip will not write two members of one name, so the second is renamed in place.
  std::string twice = makeZip({{"word/document.xml", wordPart("u")},
                               {"word/aaaaaaaa.xml", "1"},
                               {"word/bbbbbbbb.xml", "2"}});
  // A name stands in the local header and again in the central directory, hence the loop. The new
  // name has the same length, so the offsets recorded in the archive stay right.
  for (std::size_t at; (at = twice.find("bbbbbbbb")) != std::string::npos;) {
    twice.replace(at, 8, "aaaaaaaa");
  }
  // Extra fields beyond what any writer puts in a header.
  testing::Entry packed("word/media/packed.bin", "x");
  packed.emptyExtraFields = 65;
  std::string manyFields = makeZip({{"word/document.xml", wordPart("u")}, packed});
  // One letter of the text changed after the checksum was recorded.
  std::string flipped = stored;
  // The + 1 steps over the ">" to the letter. Putting one letter for another keeps the sizes
  // right, so the checksum is left as the thing that disagrees.
  flipped[flipped.find(">u<") + 1] = 'v';
  ConversionOptions small;
  small.maxUnpackedBytes = 50000;
  // The offsets passed to patchHeaders are those of the ZIP format, local then central: flags 6
  // and 8, method 8 and 10, CRC-32 14 and 16, packed size 18 and 20, unpacked size 22 and 24.
  // Method 12 is bzip2 and method 8 DEFLATE; bit 0 of the flags marks an encrypted member.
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
  // The returned message is ignored. Should the conversion succeed, progress would stay empty and
  // the next check would fail.
  failure(makeZip({{"word/header1.xml", "<not well-formed"}}), "a.docx", {}, &progress);
  EXPECT_EQ(progress, std::vector<int>{10});
}

// A workbook of two worksheets, each with one text cell, whose members can be
// stored or deflated.
std::vector<Entry> workbookEntries(bool secondSheetDeflated) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string packageRel = "http://schemas.openxmlformats.org/package/2006/relationships";
  // Builds one relationship element. Targets are relative to the folder of the part that owns the
  // relationships, so "worksheets/sheet1.xml" of the workbook means xl/worksheets/sheet1.xml.
  auto relationship = [&](const std::string& id, const std::string& type,
                          const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + rel + "/" + type + "\" Target=\"" + target +
           "\"/>";
  };
  // An inline string keeps the text in the cell itself, so the workbook needs no shared strings
  // part.
  auto sheet = [&](const std::string& text) {
    return "<worksheet xmlns=\"" + main +
           "\"><sheetData><row r=\"1\"><c r=\"A1\" "
           "t=\"inlineStr\"><is><t>" +
           text + "</t></is></c></row></sheetData></worksheet>";
  };
  // The sheets are reached by way of the relationships: r:id "rId2" in the workbook leads to
  // sheet2.xml. The cells name no style, so they use cellXfs entry 0 and through it font 0, KNU.
  // That font is why the test below expects both sheets and styles.xml to be replaced.
  return {
      {"[Content_Types].xml", "<Types/>"},
      {"_rels/.rels", "<Relationships xmlns=\"" + packageRel + "\">" +
                          relationship("rId1", "officeDocument", "xl/workbook.xml") +
                          "</Relationships>"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
           "\"><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
           "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>",
       false},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"" + packageRel + "\">" +
           relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
           relationship("rId2", "worksheet", "worksheets/sheet2.xml") +
           relationship("rId3", "styles", "styles.xml") + "</Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet("u")},
      {"xl/worksheets/sheet2.xml", sheet("u"), secondSheetDeflated},
      {"xl/styles.xml", "<styleSheet xmlns=\"" + main +
                            "\"><fonts count=\"1\"><font><name val=\"KNU\"/></font></fonts>"
                            "<cellXfs count=\"1\"><xf fontId=\"0\"/></cellXfs></styleSheet>"},
      {"docProps/thumbnail.jpeg", std::string(3000, '\xFF') + "jpeg", false},
      {"docProps/app.xml", "<Properties>" + std::string(2000, 'p') + "</Properties>"},
  };
}

// Each member is written as it came, stored or deflated; one the conversion
// left alone keeps its packed bytes and CRC-32, one it replaced is packed
// anew and reads back, with libzip and with readPackage, as converted.
TEST(PackageCompression, MembersKeepTheirCompressionAndUntouchedOnesTheirPackedBytes) {
  // The same image goes in once stored and once deflated, so both ways of copying an untouched
  // member are covered. Its long run of one byte packs well, which makes the two forms clearly
  // different.
  const std::string image = "\x89PNG\r\n\x1a\n" + std::string(4000, '\x7F');
  struct Case {
    std::string name, fileName;
    std::vector<Entry> entries;
    // The members the conversion writes anew, each with what it then holds.
    std::vector<std::pair<std::string, std::string>> replaced;
  } cases[] = {
      {"Word",
       "a.docx",
       {{"[Content_Types].xml", "<Types/>" + std::string(500, ' ')},
        {"word/document.xml", wordPart("u")},
        {"word/footer1.xml", wordPart("ju"), false},
        {"word/media/image1.png", image, false},
        {"word/media/image2.png", image},
        {"word/styles.xml", "<w:styles/>", false}},
       {{"word/document.xml", kKa}, {"word/footer1.xml", kKa}}},
      {"PowerPoint",
       "a.pptx",
       {{"ppt/presentation.xml", "<p:presentation xmlns:p='P'/>"},
        {"ppt/slides/slide1.xml", slidePart("<a:p><a:r><a:t>u</a:t></a:r></a:p>")},
        {"ppt/slides/slide2.xml", slidePart("<a:p><a:r><a:t>ju</a:t></a:r></a:p>"), false},
        {"ppt/theme/theme1.xml", "<a:theme xmlns:a='" + kA + "'/>", false},
        {"ppt/slides/slide3.xml", slidePart("<a:p><a:endParaRPr/></a:p>")},
        {"ppt/media/image1.png", image}},
       {{"ppt/slides/slide1.xml", kKa}, {"ppt/slides/slide2.xml", kKa}}},
      {"Excel, a stored sheet",
       "a.xlsx",
       workbookEntries(false),
       {{"xl/worksheets/sheet1.xml", kKa},
        {"xl/worksheets/sheet2.xml", kKa},
        {"xl/styles.xml", "KarenKBC Unicode"}}},
      {"Excel, every sheet deflated",
       "a.xlsx",
       workbookEntries(true),
       {{"xl/worksheets/sheet1.xml", kKa},
        {"xl/worksheets/sheet2.xml", kKa},
        {"xl/styles.xml", "KarenKBC Unicode"}}},
  };
  // SCOPED_TRACE adds the row's name to each failure inside the loop, where member names repeat
  // between rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = makeZip(c.entries);
    const std::string output = convertDocument(input, c.fileName, "knu").bytes;
    const testing::ReadZip before = readZip(input), after = readZip(output);
    package::Package read = package::readPackage(output, kMaxUnpackedBytes);
    // ASSERT stops the test here, because the loop below uses one index for the input, the output
    // and the entries.
    ASSERT_EQ(after.entries.size(), before.entries.size());
    ASSERT_EQ(read.members.size(), before.entries.size());
    for (std::size_t i = 0; i < before.entries.size(); ++i) {
      const testing::ReadEntry &a = after.entries[i], &b = before.entries[i];
      ASSERT_EQ(a.name, b.name);
      EXPECT_EQ(a.method, c.entries[i].deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE) << a.name;
      // Two independent readers must agree on the unpacked bytes: libzip through readZip, and the
      // package's own reader.
      EXPECT_EQ(read.members[i].data, a.data) << a.name;
      // The list holds just the members that must change; a member that is not found in it must
      // come through untouched. slide3.xml is such a case, a slide without text.
      auto replaced = std::find_if(c.replaced.begin(), c.replaced.end(),
                                   [&](const auto& r) { return r.first == a.name; });
      if (replaced != c.replaced.end()) {
        EXPECT_NE(a.data.find(replaced->second), std::string::npos) << a.name;
        EXPECT_NE(a.packed, b.packed) << a.name;
      } else {
        // Equal packed bytes are a stronger check than equal data: deflating the same data again
        // could give another stream that unpacks to the same bytes.
        EXPECT_EQ(a.packed, b.packed) << a.name;
        EXPECT_EQ(a.crc, b.crc) << a.name;
        EXPECT_EQ(a.data, b.data) << a.name;
      }
    }
  }
}

// A text-heavy document, whose text is a few times larger once converted and
// given the display font in every run, stays about as small as it came:
// written stored, it would be many times larger.
TEST(PackageCompression, AConvertedTextHeavyDocumentStaysCompact) {
  // The seed is fixed, so the engine yields the same sequence on each run. How a distribution maps
  // it to values is left to the standard library, so the text may differ between platforms; the
  // size checks below are ratios and do not depend on the exact text.
  std::mt19937 random(7);
  const std::string keys = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Both ends of the range are included, hence size() - 1 for an index; words have 1 to 6 keys.
  std::uniform_int_distribution<std::size_t> key(0, keys.size() - 1), length(1, 6);
  std::string body;
  // Each paragraph takes about 55 bytes: 33 of tags, 9 of fixed text and three random words with
  // their spaces, some 13. The body comes to about 1.1 MB.
  for (int p = 0; p < 20000; ++p) {
    body += "<w:p><w:r><w:t>ju au 10 ";
    for (int w = 0; w < 3; ++w) {
      for (std::size_t n = length(random); n > 0; --n) body += keys[key(random)];
      body += ' ';
    }
    body += "</w:t></w:r></w:p>";
  }
  const std::string input =
      makeZip({{"[Content_Types].xml", "<Types/>"},
               {"word/document.xml", kDeclaration + "<w:document xmlns:w=\"" + kW + "\"><w:body>" +
                                         body + "</w:body></w:document>"}});
  const std::string output = convertDocument(input, "long.docx", "knu").bytes;
  const std::string converted = readZip(output).data("word/document.xml");
  // Makes sure that the unpacked part really grew, without which the limit on the packed size
  // below would prove little.
  EXPECT_GT(converted.size(), 2 * body.size());
  EXPECT_EQ(converted.find("ju au"), std::string::npos);
  // Both sizes are of whole packed archives, so the output may be at most 1.6 times the input
  // although its text more than doubled.
  EXPECT_LE(static_cast<double>(output.size()), 1.6 * static_cast<double>(input.size()))
      << input.size() << " bytes became " << output.size();
}

// Members of several megabytes are deflated in pieces whose streams are
// joined into one. Whatever blocks the pieces end with (compressed text, the
// stored blocks of bytes that do not compress, a run of one byte), the
// member reads back whole, deflated, beside small members and stored ones.
TEST(PackageCompression, LargeMembersAreDeflatedInPiecesThatReadBackWhole) {
  std::mt19937 random(11);
  auto text = [&](std::size_t size) {
    const std::string keys = "abcdefghij klmnopqrstuvwxyz<>/=\"";
    std::uniform_int_distribution<std::size_t> key(0, keys.size() - 1);
    std::string s(size, ' ');
    for (char& c : s) c = keys[key(random)];
    return s;
  };
  auto noise = [&](std::size_t size) {
    // The distribution is over int because the standard does not define it for character types.
    // All 256 values are equally likely, so these bytes hardly compress.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(size, ' ');
    for (char& c : s) c = static_cast<char>(byte(random));
    return s;
  };
  struct Case {
    std::string name, data;
    bool deflated;
  } cases[] = {
      {"text.xml", text(9'000'001), true},
      {"small.xml", text(1000), true},
      {"noise.bin", noise(5'000'003), true},
      {"one-byte.xml", std::string(6'000'000, 'a'), true},
      {"text then noise.bin", text(3'000'000) + noise(3'000'000), true},
      {"stored.xml", text(5'000'000), false},
      {"empty.xml", "", true},
  };
  package::Package pkg;
  for (const Case& c : cases) {
    package::Member m;
    m.name = c.name;
    m.data = c.data;
    m.deflated = c.deflated;
    // The data was set by hand and did not come out of an archive, so there are no earlier packed
    // bytes to copy.
    m.replaced = true;
    pkg.members.push_back(std::move(m));
  }
  const std::string written = package::writePackage(std::move(pkg));
  // Read with the package's own reader as well, which checks each CRC-32.
  package::Package back = package::readPackage(written, kMaxUnpackedBytes);
  ASSERT_EQ(back.members.size(), std::size(cases));
  const testing::ReadZip read = readZip(written);
  ASSERT_EQ(read.entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const testing::ReadEntry& e = read.entries[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, cases[i].name);
    EXPECT_EQ(e.method, cases[i].deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE);
    // EXPECT_TRUE on a comparison, not EXPECT_EQ, so that a failure prints a size and not
    // megabytes of data.
    EXPECT_TRUE(e.data == cases[i].data) << e.data.size() << " bytes read back";
    EXPECT_TRUE(back.members[i].data == cases[i].data);
  }
}

// Members handed to a Deflater while others are still being made are packed
// by the time writePackage copies them, whichever thread took each: every
// one reads back whole and deflated, and one not handed over (stored, or
// left out) is written as it would be without it.
TEST(PackageCompression, MembersDeflatedWhileOthersConvertReadBackWhole) {
  package::Package pkg;
  // Sizes run from 1 byte for member 0, which is just "0", to 38,885 for member 39: 39 * 997 plus
  // two digits. Members of such uneven size take unequal time to deflate.
  for (int i = 0; i < 40; ++i) {
    package::Member m;
    m.name = "part" + std::to_string(i) + ".xml";
    m.data = std::string(static_cast<std::size_t>(i) * 997, static_cast<char>('a' + i % 26)) +
             std::to_string(i);
    // Members 3, 10, 17, 24, 31 and 38 are to be stored.
    m.deflated = i % 7 != 3;
    m.replaced = true;
    pkg.members.push_back(std::move(m));
  }
  std::vector<std::string> expected;
  // Copied now, because the package is moved into writePackage before the results are compared.
  for (const package::Member& m : pkg.members) expected.push_back(m.data);
  {
    package::Deflater deflater;
    // The vector is complete before the first start; adding members now could move the ones being
    // deflated. Each fifth member is held back, which gives the combinations: 3 is stored and
    // handed over, 4 is deflated and held back, 24 is stored and held back.
    for (std::size_t i = 0; i < pkg.members.size(); ++i) {
      if (i % 5 != 4) deflater.start(pkg.members[i]);
    }
    // Waits for the packing to end; the members must not be moved while it is still going on.
    deflater.finish();
  }
  const testing::ReadZip read = readZip(package::writePackage(std::move(pkg)));
  ASSERT_EQ(read.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(read.entries[i].name);
    EXPECT_EQ(read.entries[i].method, i % 7 != 3 ? ZIP_CM_DEFLATE : ZIP_CM_STORE);
    EXPECT_EQ(read.entries[i].data, expected[i]);
  }
}

// Members written through streams are cut into blocks deflated one by one
// (here of a kilobyte, so that many join) and joined into one stream with
// one CRC-32: each reads back whole, whatever the sizes of the writes, the
// number of blocks (none full, an exact number, many), the bytes where the
// blocks are cut, and other streams written between them.
TEST(PackageCompression, MembersWrittenThroughStreamsReadBackWhole) {
  std::mt19937 random(5);
  // Both ends of the range count, so 20 gives the letters a to u, and 255 - 'a' gives byte values
  // from 97 to 255.
  auto bytes = [&](std::size_t size, int range) {
    std::uniform_int_distribution<int> byte(0, range);
    std::string s(size, ' ');
    for (char& c : s) c = static_cast<char>('a' + byte(random));
    return s;
  };
  // With blocks of 1000 bytes these are: nothing, part of one block, exactly one, exactly three,
  // exactly 25, and 17 blocks with one byte over. The last case also changes from text to wider
  // bytes to a run of one byte.
  const std::string cases[] = {
      "",
      "x",
      std::string(1000, 'a'),
      std::string(3000, 'b'),
      bytes(25'000, 20),
      bytes(5000, 20) + bytes(5000, 255 - 'a') + std::string(7001, 'c'),
  };
  package::Package pkg;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    package::Member m;
    // The name is all that is set; the data arrives through the stream, and the member still comes
    // out deflated, as checked below.
    m.name = "part" + std::to_string(i) + ".xml";
    pkg.members.push_back(std::move(m));
  }
  {
    package::Deflater deflater(1000);
    std::vector<package::Deflater::Stream*> streams;
    // The streams belong to the deflater, so these pointers are used inside this scope alone. The
    // members are all in the vector by now, and it does not grow while the streams are open.
    for (package::Member& m : pkg.members) streams.push_back(&deflater.open(m));
    // Each stream in writes of 1, 2, 3... bytes, the streams in turn.
    std::vector<std::size_t> at(std::size(cases), 0);
    // Round n writes n bytes to each stream, so n * (n + 1) / 2 have gone in after it: 990 after
    // round 44, and the write of 45 then crosses the first block's end. The longest case needs 224
    // rounds. left starts above zero to enter the loop, and is then counted afresh in each round.
    for (std::size_t n = 1, left = std::size(cases); left > 0; ++n) {
      left = 0;
      for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A stream whose text is used up still gets an empty write in the later rounds, which must
        // add nothing to it. substr at exactly the end is allowed and gives an empty view.
        const std::string_view rest = std::string_view(cases[i]).substr(at[i]);
        streams[i]->write(rest.substr(0, n));
        at[i] += std::min(n, rest.size());
        if (at[i] < cases[i].size()) ++left;
      }
    }
    // Each stream is closed before finish, so that its last, partly filled block is handed over
    // too.
    for (package::Deflater::Stream* s : streams) s->close();
    deflater.finish();
  }
  const std::string written = package::writePackage(std::move(pkg));
  package::Package back = package::readPackage(written, kMaxUnpackedBytes);  // checks each CRC-32
  const testing::ReadZip read = readZip(written);
  ASSERT_EQ(read.entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(read.entries[i].name);
    // This holds for the empty member as well: it is written as a deflated member with no data.
    EXPECT_EQ(read.entries[i].method, ZIP_CM_DEFLATE);
    EXPECT_TRUE(read.entries[i].data == cases[i]) << read.entries[i].data.size() << " bytes";
    EXPECT_TRUE(back.members[i].data == cases[i]);
  }
}

}  // namespace
}  // namespace vesko
