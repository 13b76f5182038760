// The hostile packages of hostile.h, at a small size: each converts, with its
// text converted where the shape put it, so that what the benchmarks time is
// the conversion of the shape and not an early failure.
#include "hostile.h"

#include <gtest/gtest.h>

#include <functional>
#include <pugixml.hpp>
#include <set>

#include "vesko/documents.h"

namespace vesko {
namespace {

// The expected results for the KNU text of the packages: "u" becomes kKa, and "ju" becomes kKa
// followed by kRa, so the sign typed first ends up second.
const std::string kKa = "\xE1\x80\x80";  // U+1000
const std::string kRa = "\xE1\x80\xBC";  // U+103C
const std::string kFamily = "KarenKBC Unicode";

struct Converted {
  testing::ReadZip zip;

  // Parses the part anew on each call and hands the document to the caller, who must keep it alive
  // while using its nodes.
  pugi::xml_document part(const std::string& name) const {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(zip.data(name).c_str())) << name;
    return doc;
  }
};

Converted convert(const std::string& bytes, const char* fileName) {
  // No scope is passed: the Word runs tested here name no font, so the expected results rest on
  // the default options converting them as KNU.
  return {testing::readZip(convertDocument(bytes, fileName, "knu").bytes)};
}

// The texts of the nodes the query selects, in document order.
std::vector<std::string> texts(const pugi::xml_document& doc, const char* query) {
  std::vector<std::string> out;
  // text() reads text that is a direct child of the node. For the deep cases this demands that the
  // converted text stands in w:t or t itself. An element without text yields an empty string
  // instead of dropping out of the list.
  for (const pugi::xpath_node& n : doc.select_nodes(query)) out.push_back(n.node().text().get());
  return out;
}

std::vector<std::string> times(std::size_t n, const std::string& text) {
  return std::vector<std::string>(n, text);
}

TEST(HostilePackages, ConvertTheTextWhereTheShapePutsIt) {
  // The merged-rows query names A40 and B40, the last row, so it has to change with n.
  constexpr std::size_t n = 40;
  const std::string ju = kKa + kRa;
  // For the cases where n empty elements come before the one with text: 40 empty strings, then the
  // converted word.
  std::vector<std::string> emptyThenJu = times(n, "");
  emptyThenJu.push_back(ju);
  struct Case {
    const char* name;
    std::string bytes;
    const char* fileName;
    const char* member;
    const char* query;
    std::vector<std::string> texts;
  } cases[] = {
      // The text of a deep element is the text of its descendants.
      {"text n elements deep", hostile::deepText(n), "h.docx", "word/document.xml", "//w:t", {ju}},
      {"a run at every level", hostile::deepParagraph(n), "h.docx", "word/document.xml",
       "//w:r[w:rPr/w:rFonts/@w:ascii='KarenKBC Unicode']/w:t", times(n, ju)},
      {"a prefix declared at every level", hostile::namespacedParagraph(n), "h.docx",
       "word/document.xml", "//w:r[w:rPr/w:rFonts/@w:ascii='KarenKBC Unicode']/w:t", times(n, ju)},
      {"empty paragraphs", hostile::emptyParagraphs(n), "h.docx", "word/document.xml",
       "//w:p[not(*)] | //w:t", emptyThenJu},
      {"empty elements in a paragraph", hostile::emptyElements(n), "h.docx", "word/document.xml",
       "//w:p/a | //w:t", emptyThenJu},
      {"empty runs", hostile::emptyRuns(n), "h.docx", "word/document.xml",
       "//w:r[w:rPr/w:rFonts/@w:ascii='KarenKBC Unicode']/w:t", emptyThenJu},
      {"many attributes between runs and their prefix", hostile::runsBelowManyAttributes(n, n),
       "h.docx", "word/document.xml", "//w:r[w:rPr/w:rFonts/@w:ascii='KarenKBC Unicode']/w:t",
       times(n, ju)},
      {"shared string n elements deep",
       hostile::deepSharedString(n),
       "h.xlsx",
       "xl/sharedStrings.xml",
       "//si/t",
       {ju}},
      {"shared string with a prefix declared at every level",
       hostile::namespacedSharedString(n),
       "h.xlsx",
       "xl/sharedStrings.xml",
       "//si/t",
       {hostile::repeat(kKa, n)}},
      // A merged range's top-left cell converts; the cells under it do not.
      {"whole rows merged",
       hostile::largeMerges(n),
       "h.xlsx",
       "xl/worksheets/sheet1.xml",
       "//c[@r='A1' or @r='B1' or @r='A40' or @r='B40']//t",
       {ju, "u", ju, "u"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Converted out = convert(c.bytes, c.fileName);
    EXPECT_EQ(texts(out.part(c.member), c.query), c.texts);
  }
}

TEST(HostilePackages, EachOfManyFormatsGetsItsOwnCopy) {
  constexpr std::size_t n = 40;
  Converted out = convert(hostile::manyStyles(n), "h.xlsx");
  pugi::xml_document sheet = out.part("xl/worksheets/sheet1.xml");
  pugi::xml_document styles = out.part("xl/styles.xml");
  pugi::xpath_node_set formats = styles.select_nodes("//cellXfs/xf");
  pugi::xpath_node_set fonts = styles.select_nodes("//fonts/font");
  // The n originals stay and n copies are added, so 40 formats become 80. ASSERT stops the test
  // here, as the loop indexes into both sets.
  ASSERT_EQ(formats.size(), 2 * n);
  ASSERT_EQ(fonts.size(), 2 * n);
  EXPECT_EQ(styles.select_node("//cellXfs/@count").attribute().as_uint(), 2 * n);
  EXPECT_EQ(styles.select_node("//fonts/@count").attribute().as_uint(), 2 * n);
  std::set<std::size_t> used;
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    pugi::xml_node cell =
        sheet.select_node(("//c[@r='A" + std::to_string(i + 1) + "']").c_str()).node();
    EXPECT_EQ(std::string(cell.select_node("is/t").node().text().get()), kKa + kRa);
    // A missing s reads as 0, which fails the check against n just like a cell left in its old
    // format: the copies must hold the indexes 40 to 79.
    std::size_t format = cell.attribute("s").as_uint();
    ASSERT_GE(format, n);
    ASSERT_LT(format, 2 * n);
    used.insert(format);
    // The copy's font is a copy of font i (its size tells) with the display family.
    pugi::xml_node font = fonts[formats[format].node().attribute("fontId").as_uint()].node();
    EXPECT_EQ(std::string(font.child("name").attribute("val").value()), kFamily);
    EXPECT_EQ(font.child("sz").attribute("val").as_uint(), 8 + i % 20);
  }
  // Sizes repeat after 20 fonts (i = 0 and i = 20 both give 8), so the size check alone would miss
  // two such cells sharing a copy; n distinct formats rule that out.
  EXPECT_EQ(used.size(), n);
}

TEST(HostilePackages, ADeclaredSizeOtherThanTheRealOneFails) {
  // One size is above the limit and is refused as too large. The other two lie on either side of
  // the few hundred bytes the part really holds, a million above and 3 below, and both are
  // reported as damage.
  struct Case {
    std::uint32_t declared;
    const char* message;
  } cases[] = {
      {static_cast<std::uint32_t>(kMaxUnpackedBytes + 1),
       "This file is too large to convert once unpacked."},
      {1000000, "This file is damaged and cannot be converted."},
      {3, "This file is damaged and cannot be converted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    try {
      convertDocument(hostile::inflatedSize(c.declared), "h.docx", "knu");
      ADD_FAILURE() << "converted";
    } catch (const ConversionError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace vesko
