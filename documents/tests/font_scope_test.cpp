// Documents that mix fonts: only the text set in a legacy font converts, each
// with its own font's conversion, and the fonts a document uses are counted.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>

#include "fixtures.h"
#include "vesko/documents.h"
#include "vesko/engine.h"

namespace vesko {
namespace {

const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
const std::string kP = "http://schemas.openxmlformats.org/presentationml/2006/main";
const std::string kS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";
// Six code points of three UTF-8 bytes each, which is why the scan test counts 6 characters for
// Zawgyi-One and not 18.
const std::string kZawgyi =
    "\xE1\x80\xBB\xE1\x80\x99\xE1\x80\x94\xE1\x80\xB9\xE1\x80\x99\xE1\x80\xAC";

// Builds a .rels part from entries of id, type and target. The type is the last segment alone:
// "styles" becomes kRel + "/styles". Values go in unescaped.
std::string relationships(const std::vector<std::array<std::string, 3>>& entries) {
  std::string out = "<Relationships xmlns=\"" + kPackageRel + "\">";
  for (const auto& [id, type, target] : entries) {
    out += "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/" + type + "\" Target=\"" + target +
           "\"/>";
  }
  return out + "</Relationships>";
}

std::string theme(const std::string& major, const std::string& minor) {
  return "<a:theme xmlns:a=\"" + kA + "\"><a:themeElements><a:fontScheme name=\"f\">" +
         "<a:majorFont><a:latin typeface=\"" + major + "\"/><a:ea typeface=\"\"/>" +
         "<a:cs typeface=\"\"/></a:majorFont><a:minorFont><a:latin typeface=\"" + minor +
         "\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont>" +
         "</a:fontScheme></a:themeElements></a:theme>";
}

// The text of each run (w:r, a:r) or cell string, in document order, with
// the markup of the run.
struct RunText {
  std::string text, markup;
};
std::vector<RunText> runsOf(const std::string& part, const char* run, const char* text) {
  pugi::xml_document doc;
  // parse_ws_pcdata keeps text nodes made of white space alone, which parse_default drops; without
  // it a run that lost such text would look unchanged.
  EXPECT_TRUE(doc.load_string(part.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  std::vector<RunText> out;
  for (pugi::xpath_node r : doc.select_nodes((std::string("//") + run).c_str())) {
    std::ostringstream markup;
    r.node().print(markup, "", pugi::format_raw);
    std::string all;
    for (pugi::xpath_node t : r.node().select_nodes((std::string(".//") + text).c_str())) {
      all += t.node().text().get();
    }
    out.push_back({all, markup.str()});
  }
  return out;
}

// The expected values come from the library's own convertText, so these tests check which text
// converts and by which font's rules, not whether the conversion itself is right.
std::string converted(const std::string& text, const char* font) {
  return convertText(std::string_view(text), font);
}

// A conversion of a mixed document: the font and scope, and each run's
// expected text (empty: the run stays byte for byte).
struct ScopeCase {
  const char* font;
  FontScope scope;
  // One entry per run, in the order runsOf returns them. As an empty entry means an untouched run,
  // a case cannot expect a run to turn into empty text.
  std::vector<std::string> texts;
};

// Converts the package `in` as the case says and checks every run of `part`
// against it; returns the runs as converted.
std::vector<RunText> expectRuns(const std::string& in, const char* name, const char* part,
                                const char* run, const char* text, const ScopeCase& c) {
  const std::vector<RunText> before = runsOf(testing::readZip(in).data(part), run, text);
  ConversionOptions options;
  options.scope = c.scope;
  const std::vector<RunText> after = runsOf(
      testing::readZip(convertDocument(in, name, c.font, {}, options).bytes).data(part), run, text);
  // A wrong number of runs is reported here without stopping; the loop is therefore bounded by all
  // three lists, so that the runs they share are still compared.
  EXPECT_EQ(after.size(), c.texts.size()) << c.font;
  for (std::size_t i = 0; i < after.size() && i < c.texts.size() && i < before.size(); ++i) {
    if (c.texts[i].empty()) {
      // Markup and not text alone: a run outside the scope must keep its font properties as well.
      EXPECT_EQ(after[i].markup, before[i].markup) << c.font << " run " << i;
    } else {
      EXPECT_EQ(after[i].text, c.texts[i]) << c.font << " run " << i;
    }
  }
  return after;
}

// ---- Word -----------------------------------------------------------------

std::string wordRun(const std::string& fonts, const std::string& text) {
  // fonts holds the attributes of w:rFonts as written. When it is empty the run gets no w:rPr at
  // all, so its font has to come from the paragraph's style or the document defaults.
  // xml:space="preserve" marks the leading space of " English" as text to keep.
  return "<w:r>" + (fonts.empty() ? "" : "<w:rPr><w:rFonts " + fonts + "/></w:rPr>") +
         "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

// Runs in KNU by name, by a paragraph style based on another and a loosely
// spelled name, by a theme font; English in Times New Roman and in the
// document's default theme font; Burmese in Zawgyi-One.
std::string wordDocument() {
  // Six runs, and the cases below depend on their order: 0 KNU by name, 1 Times New Roman, 2 no
  // font of its own under the style KnuBody, 3 the theme's major font, 4 Zawgyi-One, 5 nothing but
  // the document defaults.
  const std::string body =
      "<w:p>" + wordRun("w:ascii=\"KNU\" w:hAnsi=\"KNU\"", "ju au") +
      wordRun("w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\"", " English") + "</w:p>" +
      "<w:p><w:pPr><w:pStyle w:val=\"KnuBody\"/></w:pPr>" + wordRun("", "ju") + "</w:p>" + "<w:p>" +
      wordRun("w:asciiTheme=\"majorAscii\" w:hAnsiTheme=\"majorHAnsi\"", "au") + "</w:p>" +
      "<w:p>" + wordRun("w:ascii=\"Zawgyi-One\" w:hAnsi=\"Zawgyi-One\"", kZawgyi) + "</w:p>" +
      "<w:p>" + wordRun("", "Default English") + "</w:p>";
  // Run 2 takes two steps: KnuBody sets no font and is based on KnuBase, which names "knu 2.0".
  // Run 5 names no style, and the default style Normal sets no font either, so it falls to
  // minorAscii of the document defaults, which is Calibri in the theme.
  const std::string styles =
      "<w:styles xmlns:w=\"" + kW +
      "\"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorAscii\" "
      "w:hAnsiTheme=\"minorHAnsi\"/></w:rPr></w:rPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"/>"
      "<w:style w:type=\"paragraph\" w:styleId=\"KnuBase\"><w:rPr><w:rFonts w:ascii=\"knu 2.0\" "
      "w:hAnsi=\"knu 2.0\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"KnuBody\"><w:basedOn w:val=\"KnuBase\"/>"
      "</w:style></w:styles>";
  return testing::makeZip({
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"word/document.xml",
       "<w:document xmlns:w=\"" + kW + "\"><w:body>" + body + "</w:body></w:document>"},
      {"word/_rels/document.xml.rels",
       relationships({{"rId1", "styles", "styles.xml"}, {"rId2", "theme", "theme/theme1.xml"}})},
      {"word/styles.xml", styles},
      {"word/theme/theme1.xml", theme("KNU", "Calibri")},
  });
}

TEST(FontScope, WordConvertsOnlyTheTextOfLegacyFonts) {
  const std::string z = converted(kZawgyi, "zawgyi");
  // With "knu" under ChosenFont, runs 0, 2 and 3 convert although they reach the font by three
  // routes; the Zawgyi run stays. EachFont adds run 4 with the Zawgyi conversion. All ignores the
  // fonts and puts even the English and the Zawgyi text through the KNU conversion.
  const ScopeCase cases[] = {
      {"knu",
       FontScope::ChosenFont,
       {converted("ju au", "knu"), "", converted("ju", "knu"), converted("au", "knu"), "", ""}},
      {"auto",
       FontScope::EachFont,
       {converted("ju au", "knu"), "", converted("ju", "knu"), converted("au", "knu"), z, ""}},
      {"zawgyi", FontScope::ChosenFont, {"", "", "", "", z, ""}},
      {"knu",
       FontScope::All,
       {converted("ju au", "knu"), converted(" English", "knu"), converted("ju", "knu"),
        converted("au", "knu"), converted(kZawgyi, "knu"), converted("Default English", "knu")}},
  };
  for (const ScopeCase& c : cases) {
    const std::vector<RunText> after =
        expectRuns(wordDocument(), "mixed.docx", "word/document.xml", "w:r", "w:t", c);
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (c.texts[i].empty()) continue;
      // A converted run must name the display font of c.font. Under EachFont c.font is "auto", one
      // value for the whole document, so the Zawgyi run, index 4, has its family spelled out here.
      const std::string family = i == 4 && c.scope == FontScope::EachFont
                                     ? "Kawthoolei 1.2"
                                     : std::string(displayFontFor(c.font));
      EXPECT_NE(after[i].markup.find(family), std::string::npos)
          << c.font << " run " << i << ": " << after[i].markup;
    }
  }
}

TEST(FontScope, ScanCountsTheCharactersOfEveryFontAsTheDocumentNamesIt) {
  std::vector<FontUse> uses = scanDocument(wordDocument(), "mixed.docx");
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> seen;
  for (const FontUse& use : uses) {
    // use.font is null for a font that is not a known legacy font; "-" stands for that in the
    // comparison.
    seen.emplace_back(use.name, use.font ? std::string(use.font->id) : "-", use.characters);
  }
  // Spaces count as characters. KNU has 7: 5 from "ju au" by name and 2 from "au" through the
  // theme. "knu 2.0" keeps its own entry with 2, though it maps to the same id. The order is
  // compared too, here from the largest count to the smallest.
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, std::string, std::uint64_t>>{
                      {"Calibri", "-", 15},
                      {"Times New Roman", "-", 8},
                      {"KNU", "knu", 7},
                      {"Zawgyi-One", "zawgyi", 6},
                      {"knu 2.0", "knu", 2},
                  }));
}

// ---- PowerPoint -----------------------------------------------------------

std::string presentation() {
  auto run = [](const std::string& font, const std::string& text) {
    return "<a:r><a:rPr lang=\"en-US\">" +
           (font.empty() ? "" : "<a:latin typeface=\"" + font + "\"/>") + "</a:rPr><a:t>" + text +
           "</a:t></a:r>";
  };
  // Five runs in order: 0 KNU, 1 Arial, 2 without a font in a text box, 3 without a font in a
  // placeholder, 4 Zawgyi-One. Runs 2 and 3 have the same kind of markup; the shape around them
  // decides that one resolves to Sbo and the other to Knu.
  const std::string slide =
      "<p:sld xmlns:a=\"" + kA + "\" xmlns:p=\"" + kP + "\"><p:cSld><p:spTree>" +
      // A text box: its own runs' fonts, else the presentation's default.
      "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"t\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/>"
      "</p:nvSpPr><p:txBody><a:bodyPr/><a:p>" +
      run("KNU", "ju au") + run("Arial", " English") + "</a:p><a:p>" + run("", "au") +
      "</a:p></p:txBody></p:sp>" +
      // A body placeholder: the master's body style names a theme font.
      "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"b\"/><p:cNvSpPr/><p:nvPr><p:ph idx=\"1\"/>"
      "</p:nvPr></p:nvSpPr><p:txBody><a:bodyPr/><a:p>" +
      run("", "ju") + run("Zawgyi-One", kZawgyi) + "</a:p></p:txBody></p:sp>" +
      "</p:spTree></p:cSld></p:sld>";
  // +mj-lt refers to the theme's major latin font, which is "Knu" here, so run 3 is legacy text
  // although neither slide nor master spells the name.
  const std::string master =
      "<p:sldMaster xmlns:a=\"" + kA + "\" xmlns:p=\"" + kP +
      "\"><p:cSld><p:spTree/></p:cSld><p:txStyles><p:titleStyle/><p:bodyStyle><a:lvl1pPr>"
      "<a:defRPr><a:latin typeface=\"+mj-lt\"/></a:defRPr></a:lvl1pPr></p:bodyStyle>"
      "<p:otherStyle/></p:txStyles></p:sldMaster>";
  // The slide reaches its theme through three relationship parts: slide to layout, layout to
  // master, master to theme. The layout sets no font, so the lookup for the placeholder has to go
  // on to the master.
  return testing::makeZip({
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"ppt/presentation.xml",
       "<p:presentation xmlns:a=\"" + kA + "\" xmlns:p=\"" + kP +
           "\"><p:defaultTextStyle><a:lvl1pPr><a:defRPr><a:latin typeface=\"Sbo\"/></a:defRPr>"
           "</a:lvl1pPr></p:defaultTextStyle></p:presentation>"},
      {"ppt/slides/slide1.xml", slide},
      {"ppt/slides/_rels/slide1.xml.rels",
       relationships({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"}})},
      {"ppt/slideLayouts/slideLayout1.xml", "<p:sldLayout xmlns:a=\"" + kA + "\" xmlns:p=\"" + kP +
                                                "\"><p:cSld><p:spTree/></p:cSld></p:sldLayout>"},
      {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
       relationships({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}})},
      {"ppt/slideMasters/slideMaster1.xml", master},
      {"ppt/slideMasters/_rels/slideMaster1.xml.rels",
       relationships({{"rId1", "theme", "../theme/theme1.xml"}})},
      {"ppt/theme/theme1.xml", theme("Knu", "Arial")},
  });
}

TEST(FontScope, PowerPointResolvesThroughMastersDefaultsAndTheme) {
  // The first two cases tell the runs without fonts apart: "knu" converts run 3 and leaves run 2,
  // "sbo" does the reverse. "auto" then converts both in one pass, each by its own rules, and the
  // Arial run stays.
  const ScopeCase cases[] = {
      {"knu",
       FontScope::ChosenFont,
       {converted("ju au", "knu"), "", "", converted("ju", "knu"), ""}},
      {"sbo", FontScope::ChosenFont, {"", "", converted("au", "sbo"), "", ""}},
      {"auto",
       FontScope::EachFont,
       {converted("ju au", "knu"), "", converted("au", "sbo"), converted("ju", "knu"),
        converted(kZawgyi, "zawgyi")}},
  };
  for (const ScopeCase& c : cases) {
    expectRuns(presentation(), "mixed.pptx", "ppt/slides/slide1.xml", "a:r", "a:t", c);
  }
}

// ---- Excel ----------------------------------------------------------------

std::string workbook() {
  const std::string strings =
      "<sst xmlns=\"" + kS +
      "\"><si><t>ju</t></si><si><r><rPr><rFont val=\"Zawgyi-One\"/></rPr><t>" + kZawgyi +
      "</t></r><r><t>au</t></r></si></sst>";
  // A1 and B1 share "ju": A1 is set in KNU, B1 in Calibri. C1 is a rich
  // string: a Zawgyi run, and a run in the cell's KNU.
  const std::string sheet =
      "<worksheet xmlns=\"" + kS +
      "\"><sheetData><row r=\"1\"><c r=\"A1\" s=\"1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\">"
      "<v>0</v></c><c r=\"C1\" s=\"1\" t=\"s\"><v>1</v></c><c r=\"D1\" s=\"2\" t=\"str\"><v>au</v>"
      "</c></row></sheetData></worksheet>";
  // A cell's s picks an entry of cellXfs, whose fontId picks the font: A1 and C1 have s=1 and thus
  // KNU, B1 has no s and takes format 0, Calibri. D1 has s=2, Cambria by name, but scheme major
  // puts the theme's major font, Sbo, in its place.
  const std::string styles =
      "<styleSheet xmlns=\"" + kS +
      "\"><fonts count=\"3\"><font><name val=\"Calibri\"/></font><font><name val=\"KNU\"/></font>"
      "<font><name val=\"Cambria\"/><scheme val=\"major\"/></font></fonts>"
      "<cellXfs count=\"3\"><xf fontId=\"0\"/><xf fontId=\"1\"/><xf fontId=\"2\"/></cellXfs>"
      "</styleSheet>";
  return testing::makeZip({
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels", relationships({{"rId1", "officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml", "<workbook xmlns=\"" + kS + "\" xmlns:r=\"" + kRel +
                              "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", relationships({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                                    {"rId2", "sharedStrings", "sharedStrings.xml"},
                                                    {"rId3", "styles", "styles.xml"},
                                                    {"rId4", "theme", "theme/theme1.xml"}})},
      {"xl/sharedStrings.xml", strings},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/styles.xml", styles},
      {"xl/theme/theme1.xml", theme("Sbo", "Calibri")},
  });
}

TEST(FontScope, ExcelCellsFollowTheirFormatsFontAndRunsTheirOwn) {
  ConversionOptions options;
  options.scope = FontScope::EachFont;
  testing::ReadZip out =
      testing::readZip(convertDocument(workbook(), "book.xlsx", "auto", {}, options).bytes);
  pugi::xml_document strings, sheet;
  strings.load_string(out.data("xl/sharedStrings.xml").c_str());
  sheet.load_string(out.data("xl/worksheets/sheet1.xml").c_str());
  auto cell = [&](const char* ref) {
    return sheet.select_node((std::string("//*[@r='") + ref + "']").c_str()).node();
  };
  // Follows the cell's v to the shared string it points at after the conversion instead of
  // assuming an index, since A1 is expected to move to another item. The texts of a rich item's
  // runs are joined into one string.
  auto item = [&](const char* ref) {
    std::size_t index = std::stoul(cell(ref).child("v").text().get());
    pugi::xpath_node_set items = strings.select_nodes("//*[local-name()='si']");
    EXPECT_LT(index, items.size());
    std::string text;
    for (pugi::xpath_node t : items[index].node().select_nodes(".//*[local-name()='t']")) {
      text += t.node().text().get();
    }
    return text;
  };
  EXPECT_EQ(item("A1"), converted("ju", "knu"));  // a new item for the KNU cell
  EXPECT_EQ(item("B1"), "ju");                    // the Calibri cell keeps the original
  // A missing attribute reads as an empty value, so this checks that B1 still has no s and stays
  // in format 0.
  EXPECT_STREQ(cell("B1").attribute("s").value(), "");
  EXPECT_EQ(item("C1"), converted(kZawgyi, "zawgyi") + converted("au", "knu"));
  EXPECT_EQ(std::string(cell("D1").child("v").text().get()), converted("au", "sbo"));  // theme
}

TEST(FontScope, TextFilesAndDocumentsWithoutLegacyFonts) {
  ConversionOptions each;
  each.scope = FontScope::EachFont;
  ConversionOptions chosen;
  chosen.scope = FontScope::ChosenFont;
  // A text file names no font, yet ChosenFont converts all of it: the font passed in is taken as
  // the font of the whole text.
  EXPECT_EQ(convertDocument("ju", "a.txt", "knu", {}, chosen).bytes, converted("ju", "knu"));
  EXPECT_TRUE(scanDocument("ju", "a.txt").empty());
  const std::string english =
      testing::makeZip({{"word/document.xml", "<w:document xmlns:w=\"" + kW + "\"><w:body><w:p>" +
                                                  wordRun("w:ascii=\"Arial\"", "English") +
                                                  "</w:p></w:body></w:document>"}});
  // With "auto" the font must come from the document itself. Neither input gives one, so the
  // conversion has to throw, and the message differs by reason: no font names at all, or no known
  // legacy font among them.
  struct Case {
    std::string bytes;
    const char* name;
    const char* message;
  } cases[] = {
      {"ju", "a.txt", "A text file does not name its font: choose the font it was typed in."},
      {english, "a.docx",
       "This file has no text set in a known legacy font: choose the font it was typed in."},
  };
  for (const Case& c : cases) {
    try {
      convertDocument(c.bytes, c.name, "auto", {}, each);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const ConversionError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Under the chosen font, a document without it converts to itself.
  const std::vector<RunText> kept =
      runsOf(testing::readZip(convertDocument(english, "a.docx", "knu", {}, chosen).bytes)
                 .data("word/document.xml"),
             "w:r", "w:t");
  // Unlike "auto", a font chosen by name does not throw when nothing matches; the document comes
  // back with its text as it was.
  EXPECT_EQ(kept[0].text, "English");
}

}  // namespace
}  // namespace vesko
