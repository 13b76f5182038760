/*
 * Runs whole .xlsx files through convertDocument and checks the zip that comes back. A Workbook
 * holds the parts as strings that a test may change; bytes() zips them, convert() converts and
 * unzips them into a Converted, and cell() reads values from a part parsed again. Tests share no
 * state, since each builds its own Workbook. The sample texts are made of the keys j and u, which
 * the knu font turns into U+103C and U+1000, so a cell that still reads "ju" was left alone.
 * Expected indices follow the order of the strings, fonts and formats in the fixture, so inserting
 * one there shifts them.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "fixtures.h"
#include "vesko/documents.h"

namespace vesko {
namespace {

using testing::Entry;
using testing::Progress;

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";
const std::string kKa = "\xE1\x80\x80";  // U+1000
const std::string kRa = "\xE1\x80\xBC";  // U+103C
const std::string kFamily = "KarenKBC Unicode";

// The type is appended to kRel, so "styles" gives a Type ending in /styles, which the test of a
// workbook without styles searches for. Arguments are pasted in unescaped and must hold no quotes
// or ampersands.
std::string relationship(const std::string& id, const std::string& type,
                         const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/" + type + "\" Target=\"" + target +
         "\"/>";
}

// Both arguments are raw XML. What is passed as after lands behind sheetData, and the r prefix is
// declared here because the hyperlink in sheet1 uses r:id.
std::string sheet(const std::string& rows, const std::string& after = "") {
  return "<worksheet xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheetData>" + rows +
         "</sheetData>" + after + "</worksheet>";
}

// A workbook with three worksheets (one hidden) and a chart sheet; its parts
// can be replaced or left out.
struct Workbook {
  // Only the xml extension is declared, with no entry for a single part, so a PartName for the
  // styles found in an output was added by the conversion.
  std::string contentTypes =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
  // One sheet and one defined name are called "ju", a text that would change if names were
  // converted. The ids skip rId3, which belongs to the shared strings.
  std::string workbook =
      "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
      "\"><sheets><sheet name=\"Legacy\" sheetId=\"1\" r:id=\"rId1\"/>"
      "<sheet name=\"ju\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
      "<sheet name=\"Chart\" sheetId=\"3\" r:id=\"rId4\"/>"
      "<sheet name=\"Third\" sheetId=\"4\" r:id=\"rId5\"/></sheets>"
      "<definedNames><definedName name=\"ju\">Legacy!$A$1</definedName></definedNames></workbook>";
  // Targets are relative to xl/, except that of rId5, which starts with a slash and so is resolved
  // from the root of the package.
  std::string relationships = "<Relationships xmlns=\"" + kPackageRel + "\">" +
                              relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
                              relationship("rId2", "worksheet", "worksheets/sheet2.xml") +
                              relationship("rId3", "sharedStrings", "sharedStrings.xml") +
                              relationship("rId4", "chartsheet", "chartsheets/sheet1.xml") +
                              relationship("rId5", "worksheet", "/xl/worksheets/sheet3.xml") +
                              relationship("rId6", "styles", "styles.xml") + "</Relationships>";
  // Cells refer to these items by position from 0. Items 0 and 4 hold the same text on purpose:
  // item 0 is used by converted cells and item 4 only by B1, which the merged range covers. Item 1
  // splits "ju" over two runs, the second without properties, and item 2 is used by both D2 and
  // E2.
  std::string sharedStrings =
      "<sst xmlns=\"" + kMain +
      "\" count=\"8\" uniqueCount=\"5\">"
      "<si><t>ju</t></si>"
      "<si><r><rPr><color rgb=\"FFFF0000\"/><rFont val=\"KNU\"/><scheme val=\"minor\"/></rPr>"
      "<t>j</t></r><r><t>u</t></r></si>"
      "<si><t>u</t></si>"
      "<si><t>_x000D_u</t></si>"
      "<si><t>ju</t></si></sst>";
  // Format 0 uses font 0 (Calibri with a theme scheme) and format 1 uses font 1 (KNU, bold, 12,
  // blue) with wrapped text. Cells name a format by its position in cellXfs, and formats name a
  // font by its position in fonts.
  std::string styles =
      "<styleSheet xmlns=\"" + kMain +
      "\"><fonts count=\"2\">"
      "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/><scheme "
      "val=\"minor\"/></font>"
      "<font><b/><sz val=\"12\"/><color rgb=\"FF0000FF\"/><name val=\"KNU\"/></font></fonts>"
      "<fills count=\"1\"><fill/></fills><borders count=\"1\"><border/></borders>"
      "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" applyFont=\"1\">"
      "<alignment wrapText=\"1\"/></xf></cellXfs></styleSheet>";
  // Row 1 has the merged range and a plain text value, row 2 the rich, numeric, formula and
  // split-string cells, row 3 inline strings, a boolean, an error and an escaped character, and
  // row 4 an empty formatted cell. The second cell of row 3 has no reference, so it must be found
  // by position. E2 shares its string with D2 but is hyperlinked.
  std::string sheet1 = sheet(
      "<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>4</v></c>"
      "<c r=\"C1\"/><c r=\"F1\" t=\"str\"><v>u</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\" s=\"1\"><v>42</v></c>"
      "<c r=\"C2\" t=\"str\"><f>IF(B2&gt;1,\"ju\",\"u\")</f><v>ju</v></c>"
      "<c r=\"D2\" t=\"s\"><v>2</v></c><c r=\"E2\" t=\"s\"><v>2</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>ju</t></is></c>"
      "<c t=\"inlineStr\"><is><r><t>j</t></r><r><rPr><i/></rPr><t>u</t></r></is></c>"
      "<c r=\"C3\" t=\"b\"><v>1</v></c><c r=\"D3\" t=\"e\"><v>#N/A</v></c>"
      "<c r=\"E3\" t=\"s\"><v>3</v></c></row>"
      "<row r=\"4\"><c r=\"A4\" s=\"1\"/></row>",
      "<mergeCells count=\"1\"><mergeCell ref=\"A1:C1\"/></mergeCells>"
      "<hyperlinks><hyperlink ref=\"E2\" r:id=\"rId1\"/></hyperlinks>"
      "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"A5\">"
      "<formula1>\"ju,u\"</formula1></dataValidation></dataValidations>"
      "<headerFooter><oddHeader>ju</oddHeader></headerFooter>");
  std::string sheet2 = sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>");
  std::string sheet3 = sheet("");
  std::string chartsheet = "<chartsheet xmlns=\"" + kMain + "\"/>";
  // When false, only the part is left out: relationship rId6 still names styles.xml and A1 still
  // asks for format 1.
  bool withStyles = true;

  // Zips the parts as they stand at the time of the call, so changes to the fields must come
  // first. The false on sheet2 stores it uncompressed, which lets a test check that each member's
  // method survives.
  std::string bytes() const {
    std::vector<Entry> entries = {
        {"[Content_Types].xml", contentTypes},
        {"_rels/.rels", "<Relationships xmlns=\"" + kPackageRel +
                            "\"><Relationship Id=\"rId1\" Type=\"" + kRel +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", workbook},
        {"xl/_rels/workbook.xml.rels", relationships},
        {"xl/sharedStrings.xml", sharedStrings},
        {"xl/worksheets/sheet1.xml", sheet1},
        {"xl/worksheets/sheet2.xml", sheet2, false},
        {"xl/worksheets/sheet3.xml", sheet3},
        {"xl/chartsheets/sheet1.xml", chartsheet},
        {"docProps/app.xml", "<Properties/>"},
    };
    if (withStyles) entries.emplace_back("xl/styles.xml", styles);
    return testing::makeZip(entries);
  }
};

struct Converted {
  testing::ReadZip zip;
  std::vector<int> progress;

  pugi::xml_document part(const std::string& name) const {
    pugi::xml_document doc;
    doc.load_string(zip.data(name).c_str());
    return doc;
  }
};

// The checks in here are EXPECT and not ASSERT, because ASSERT returns without a value and cannot
// be used in a function that returns one.
Converted convert(const Workbook& book, const std::string& fontId = "knu") {
  Progress progress;
  ConvertedDocument out = convertDocument(book.bytes(), "book.xlsx", fontId, progress.callback());
  EXPECT_EQ(out.contentType, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  return {testing::readZip(out.bytes), progress.values};
}

// The argument what is either "s", for the format attribute, or an XPath relative to the cell,
// such as "v" or "is/t". A missing cell, node or attribute gives an empty string, as pugixml's
// null handles do. Plain names like c work despite the default namespace because pugixml's XPath
// compares names as written.
std::string cell(const pugi::xml_document& sheet, const std::string& ref, const char* what) {
  pugi::xml_node c = sheet.select_node(("//c[@r='" + ref + "']").c_str()).node();
  if (std::string(what) == "s") return c.attribute("s").value();
  return c.select_node(what).node().text().get();
}

TEST(Workbook, ConvertsTextCellsAndNothingElse) {
  Workbook book;
  Converted out = convert(book);
  EXPECT_EQ(out.progress, (std::vector<int>{10, 42, 63, 85, 100}));
  pugi::xml_document s1 = out.part("xl/worksheets/sheet1.xml");
  pugi::xml_document sst = out.part("xl/sharedStrings.xml");
  // Shared string indices count from 0 and XPath positions from 1, so index "4" selects si[5]. An
  // empty index makes std::stoi throw, which fails the test.
  auto item = [&](const std::string& index) {
    return sst.select_node(("/sst/si[" + std::to_string(std::stoi(index) + 1) + "]").c_str())
        .node();
  };
  // The search goes to any depth, so it joins the runs of a rich item and also reads a plain one.
  auto itemText = [&](const std::string& index) {
    std::string text;
    for (pugi::xpath_node t : item(index).select_nodes(".//t")) text += t.node().text().get();
    return text;
  };

  // The merged range's top-left cell is converted once; the covered cell keeps its text.
  EXPECT_EQ(itemText(cell(s1, "A1", "v")), kKa + kRa);
  EXPECT_EQ(cell(s1, "B1", "v"), "4");
  EXPECT_EQ(itemText("4"), "ju");
  // A string used by a converted cell and a hyperlinked one is split between them.
  EXPECT_EQ(cell(s1, "E2", "v"), "2");
  EXPECT_EQ(itemText("2"), "u");
  // The fixture has items 0 to 4, so the converted copy of "u" is appended as item 5 while item 2
  // stays for E2. That raises uniqueCount to 6; count stays at 8 because a reference moved and
  // none was added.
  EXPECT_EQ(cell(s1, "D2", "v"), "5");
  EXPECT_EQ(itemText("5"), kKa);
  EXPECT_STREQ(sst.child("sst").attribute("uniqueCount").value(), "6");
  EXPECT_STREQ(sst.child("sst").attribute("count").value(), "8");
  // Rich text: every run converted and set in the display family; its other
  // properties stay and the theme scheme goes.
  EXPECT_EQ(cell(s1, "A2", "v"), "1");
  // Reading the first child also checks order: the colour still comes first in the run's
  // properties.
  EXPECT_EQ(item("1").select_node("r[1]/rPr").node().first_child().attribute("rgb").value(),
            std::string("FFFF0000"));
  EXPECT_EQ(item("1").select_node("r[1]/rPr/rFont").node().attribute("val").value(), kFamily);
  EXPECT_FALSE(item("1").select_node("r[1]/rPr/scheme"));
  // This run had no properties at all, so they had to be created to carry the font.
  EXPECT_EQ(item("1").select_node("r[2]/rPr/rFont").node().attribute("val").value(), kFamily);
  // Its runs "j" and "u" convert as one text: the medial ra moves behind the
  // consonant into the first run, where the rule's match begins.
  EXPECT_EQ(itemText("1"), kKa + kRa);
  // Escaped characters are not converted as text.
  EXPECT_EQ(itemText(cell(s1, "E3", "v")), "_x000D_" + kKa);
  // Inline strings, plain and rich, and a plain text value.
  EXPECT_EQ(cell(s1, "A3", "is/t"), kKa + kRa);
  // Selected by position because this cell has no r attribute. Its first run also began without
  // properties.
  EXPECT_EQ(s1.select_node("//row[@r='3']/c[2]/is")
                .node()
                .child("r")
                .child("rPr")
                .child("rFont")
                .attribute("val")
                .value(),
            kFamily);
  EXPECT_EQ(cell(s1, "F1", "v"), kKa);
  // Formulas, numbers, booleans, errors, headers and sheet names stay.
  EXPECT_EQ(cell(s1, "C2", "f"), "IF(B2>1,\"ju\",\"u\")");
  EXPECT_EQ(cell(s1, "C2", "v"), "ju");
  EXPECT_EQ(cell(s1, "B2", "v"), "42");
  EXPECT_EQ(cell(s1, "D3", "v"), "#N/A");
  EXPECT_EQ(s1.select_node("//oddHeader").node().text().get(), std::string("ju"));
  EXPECT_EQ(s1.select_node("//formula1").node().text().get(), std::string("\"ju,u\""));
  EXPECT_EQ(out.zip.data("xl/workbook.xml"), book.workbook);
  // The hidden worksheet is converted too, with the same item.
  EXPECT_EQ(cell(out.part("xl/worksheets/sheet2.xml"), "A1", "v"), "0");
  // Parts without converted text keep their contents; every member keeps its
  // compression (the stored sheet2 too, though it was replaced).
  const testing::ReadZip before = testing::readZip(book.bytes());
  for (const char* name :
       {"xl/worksheets/sheet3.xml", "xl/chartsheets/sheet1.xml", "docProps/app.xml"}) {
    EXPECT_EQ(out.zip.data(name), before.data(name)) << name;
  }
  for (const testing::ReadEntry& e : before.entries) {
    EXPECT_EQ(out.zip.find(e.name)->method, e.method) << e.name;
  }
}

TEST(Workbook, ConvertedCellsShowTheDisplayFamilyAndOthersKeepTheirFonts) {
  Converted out = convert(Workbook());
  pugi::xml_document s1 = out.part("xl/worksheets/sheet1.xml");
  pugi::xml_document styles = out.part("xl/styles.xml");
  // A cell without an s attribute uses format 0, so an empty index is read as "0". As with shared
  // strings, one is added for XPath.
  auto format = [&](const std::string& index) {
    return styles
        .select_node(
            ("//cellXfs/xf[" + std::to_string(std::stoi(index.empty() ? "0" : index) + 1) + "]")
                .c_str())
        .node();
  };
  auto font = [&](const std::string& index) {
    std::string fontId = format(index).attribute("fontId").value();
    return styles
        .select_node(("//fonts/font[" + std::to_string(std::stoi(fontId) + 1) + "]").c_str())
        .node();
  };
  // A1 shared its format with the number in B2: B2 keeps the legacy font.
  EXPECT_EQ(cell(s1, "B2", "s"), "1");
  EXPECT_STREQ(font("1").child("name").attribute("val").value(), "KNU");
  std::string a1 = cell(s1, "A1", "s");
  EXPECT_NE(a1, "1");
  EXPECT_STREQ(font(a1).child("name").attribute("val").value(), kFamily.c_str());
  EXPECT_STREQ(font(a1).child("sz").attribute("val").value(), "12");
  EXPECT_STREQ(font(a1).child("color").attribute("rgb").value(), "FF0000FF");
  EXPECT_TRUE(font(a1).child("b"));
  EXPECT_TRUE(format(a1).child("alignment"));  // the rest of the format stays
  // A cell without a format had the default font; its copy drops the theme scheme.
  std::string d2 = cell(s1, "D2", "s");
  EXPECT_STREQ(font(d2).child("name").attribute("val").value(), kFamily.c_str());
  EXPECT_STREQ(font(d2).child("sz").attribute("val").value(), "11");
  EXPECT_FALSE(font(d2).child("scheme"));
  EXPECT_TRUE(font("0").child("scheme"));
  // One copy per format: every other converted plain cell shares it.
  for (const char* ref : {"F1", "A3", "E3"}) EXPECT_EQ(cell(s1, ref, "s"), d2) << ref;
  // The copied format is shared between worksheets too, since they all refer to the same styles
  // part.
  EXPECT_EQ(cell(out.part("xl/worksheets/sheet2.xml"), "A1", "s"), d2);
  // Rich-text cells keep their own format; kept and empty cells too.
  for (const char* ref : {"A2", "B1", "E2", "C2", "A4"}) {
    // The expected format is read from a fresh fixture: "1" for A4 and an empty string for the
    // other four, so a format added to those would show up here.
    std::string before = cell(
        [] {
          pugi::xml_document d;
          d.load_string(Workbook().sheet1.c_str());
          return d;
        }(),
        ref, "s");
    EXPECT_EQ(cell(s1, ref, "s"), before) << ref;
  }
  // Two fonts and two formats at first, plus one copy of each for format 0 and for format 1, make
  // four of both.
  EXPECT_STREQ(styles.select_node("//fonts").node().attribute("count").value(), "4");
  EXPECT_STREQ(styles.select_node("//cellXfs").node().attribute("count").value(), "4");
}

TEST(Workbook, KarenKbcConvertsTheRunsOfACellTogether) {
  Converted out = convert(Workbook(), "karenkbc");
  pugi::xml_document sst = out.part("xl/sharedStrings.xml");
  pugi::xml_node rich = sst.select_node("/sst/si[2]").node();
  // With this font both characters end up in the second run and the first is left empty, so the
  // split between runs depends on the font's rules even where the joined text is the same.
  EXPECT_STREQ(rich.select_node("r[1]/t").node().text().get(), "");
  EXPECT_EQ(rich.select_node("r[2]/t").node().text().get(), kKa + kRa);
}

TEST(Workbook, AWorkbookWithoutStylesGetsThem) {
  Workbook book;
  book.withStyles = false;
  Converted out = convert(book);
  pugi::xml_document styles = out.part("xl/styles.xml");
  // Index 0 stays a plain format; the converted cells' font has only a name.
  pugi::xml_node fonts = styles.select_node("//fonts").node();
  EXPECT_STREQ(fonts.first_child().child("name").attribute("val").value(), "Calibri");
  std::string a1 = cell(out.part("xl/worksheets/sheet1.xml"), "A1", "s");
  // Format 1 here is the one made for converted cells, directly after the plain format 0. It does
  // not come from the input, whose format 1 was left out with the part.
  EXPECT_EQ(a1, "1");
  pugi::xml_node font = styles.select_node("//fonts/font[2]").node();
  EXPECT_EQ(font.child("name").attribute("val").value(), kFamily);
  EXPECT_EQ(std::distance(font.children().begin(), font.children().end()), 1);
  EXPECT_NE(out.zip.data("xl/_rels/workbook.xml.rels").find("/styles\" Target=\"styles.xml\""),
            std::string::npos);
  EXPECT_NE(out.zip.data("[Content_Types].xml").find("PartName=\"/xl/styles.xml\""),
            std::string::npos);
}

TEST(Workbook, FailuresHaveTheWorkbookMessages) {
  Workbook noWorkbook, badSheet, badStrings, sheetMissing;
  noWorkbook.workbook = "<other xmlns=\"" + kMain + "\"/>";
  badSheet.sheet2 = "<worksheet";
  badStrings.sharedStrings = "<sst><si></sst>";
  // With this single relationship, rId1 points to a part that the zip lacks and the workbook's
  // other sheet ids have no relationship at all.
  sheetMissing.relationships = "<Relationships xmlns=\"" + kPackageRel + "\">" +
                               relationship("rId1", "worksheet", "worksheets/none.xml") +
                               "</Relationships>";
  struct Case {
    std::string name;
    const Workbook& book;
    std::string message;
  } cases[] = {
      {"not a workbook", noWorkbook, "This is not a valid Excel workbook."},
      {"a worksheet is not well-formed", badSheet, "The Excel workbook contains invalid XML."},
      {"the shared strings are not well-formed", badStrings,
       "The Excel workbook contains invalid XML."},
      {"a worksheet is missing", sheetMissing, "This is not a valid Excel workbook."},
  };
  for (const Case& c : cases) {
    try {
      convertDocument(c.book.bytes(), "book.xlsx", "knu");
      // This is a non-fatal failure, so the remaining cases still run. An exception of another
      // type is not caught here and ends the test as failed.
      ADD_FAILURE() << c.name;
    } catch (const ConversionError& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace vesko
