// The optional steps of a document conversion that act on its text: only the
// paragraphs that look like Zawgyi, and the vowel-order repair.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "fixtures.h"
#include "office.h"
#include "vesko/engine.h"
#include "vesko/order.h"

namespace vesko {
namespace {

const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";

// "Myanmar" in Zawgyi, split where a formatting change might split it, and
// in Unicode.
const std::string kZawgyiStart = "\xE1\x80\xBB\xE1\x80\x99";                        // U+103B U+1019
const std::string kZawgyiEnd = "\xE1\x80\x94\xE1\x80\xB9\xE1\x80\x99\xE1\x80\xAC";  // U+1014 ...
const std::string kZawgyi = kZawgyiStart + kZawgyiEnd;
const std::string kUnicode =
    "\xE1\x80\x99\xE1\x80\xBC\xE1\x80\x94\xE1\x80\xBA\xE1\x80\x99\xE1\x80\xAC";

// One paragraph per list of runs, in Word's or PowerPoint's markup.
std::string wordPart(const std::vector<std::vector<std::string>>& paragraphs) {
  std::string body;
  for (const auto& runs : paragraphs) {
    body += "<w:p>";
    for (const std::string& r : runs) body += "<w:r><w:t>" + r + "</w:t></w:r>";
    body += "</w:p>";
  }
  return "<w:document xmlns:w=\"" + kW + "\"><w:body>" + body + "</w:body></w:document>";
}

std::string slidePart(const std::vector<std::vector<std::string>>& paragraphs) {
  std::string body;
  for (const auto& runs : paragraphs) {
    body += "<a:p>";
    for (const std::string& r : runs) body += "<a:r><a:t>" + r + "</a:t></a:r>";
    body += "</a:p>";
  }
  return "<p:sld xmlns:a=\"" + kA +
         "\" xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:txBody>" +
         body + "</p:txBody></p:sld>";
}

struct Markup {
  const char* name;
  std::string (*make)(const std::vector<std::vector<std::string>>&);
  std::string (*convert)(std::string, const TextConversion&);
  const char* paragraph;  // the paragraph element's qualified name
  const char* text;       // the text element's
};
const Markup kMarkups[] = {
    {"word", wordPart, convertWordPart, "w:p", "w:t"},
    {"presentation", slidePart, convertPresentationPart, "a:p", "a:t"},
};

// The paragraphs of a part: each as its serialised markup and its texts.
struct Paragraph {
  std::string markup;
  std::vector<std::string> texts;
};
std::vector<Paragraph> paragraphsOf(const std::string& part, const Markup& m) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(part.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  std::vector<Paragraph> out;
  for (pugi::xpath_node p : doc.select_nodes((std::string("//") + m.paragraph).c_str())) {
    Paragraph paragraph;
    std::ostringstream markup;
    p.node().print(markup, "", pugi::format_raw);
    paragraph.markup = markup.str();
    for (pugi::xpath_node t : p.node().select_nodes((std::string(".//") + m.text).c_str())) {
      paragraph.texts.emplace_back(t.node().text().get());
    }
    out.push_back(std::move(paragraph));
  }
  return out;
}

TEST(IfZawgyi, OnlyParagraphsThatLookLikeZawgyiConvertAndTheRestStayAsTheyWere) {
  const std::vector<std::vector<std::string>> paragraphs = {
      {kZawgyiStart, kZawgyiEnd},  // one word over two runs: judged and converted as one
      {kUnicode},
      {"Times New Roman text"},
      {kZawgyi + " and English"},
  };
  const std::string joined = convertText(std::string_view(kZawgyi), "zawgyi");
  for (const Markup& m : kMarkups) {
    const std::string in = m.make(paragraphs);
    std::vector<Paragraph> before = paragraphsOf(in, m);
    std::vector<Paragraph> after = paragraphsOf(m.convert(in, {"zawgyi", false, true}), m);
    ASSERT_EQ(after.size(), 4U) << m.name;
    EXPECT_EQ(after[0].texts[0] + after[0].texts[1], joined) << m.name;
    EXPECT_NE(after[0].markup.find(std::string(displayFontFor("zawgyi"))), std::string::npos)
        << m.name;  // the display font is set
    EXPECT_EQ(after[1].markup, before[1].markup) << m.name;
    EXPECT_EQ(after[2].markup, before[2].markup) << m.name;
    EXPECT_EQ(after[3].texts[0], joined + " and English") << m.name;

    // Without the option every paragraph converts, as before.
    std::vector<Paragraph> all = paragraphsOf(m.convert(in, {"zawgyi"}), m);
    EXPECT_NE(all[1].texts[0], kUnicode) << m.name;
  }
}

TEST(FixOrder, RepairsEachParagraphAsOneTextAndKeepsEveryRunsLength) {
  // KNU gives U+1031 for "a" and U+1000 for "u": "ju au" converts to
  // U+1000 U+103C, a space, U+1031 U+1000. Cut after "a", the vowel sign and
  // its consonant lie in different runs.
  const std::string ka = "\xE1\x80\x80", ra = "\xE1\x80\xBC", e = "\xE1\x80\xB1";
  struct Case {
    std::vector<std::string> runs;
    std::vector<std::string> fixed;
  } cases[] = {
      {{"ju au"}, {ka + ra + " " + ka + e}},
      {{"ju a", "u"}, {ka + ra + " " + ka, e}},
      // The runs convert as one text: "ju" gives U+1000 U+103C to the first.
      {{"j", "u", " ", "au"}, {ka + ra, "", " ", ka + e}},
      {{"English"}, {convertText(std::string_view("English"), "knu")}},
  };
  for (const Markup& m : kMarkups) {
    for (const Case& c : cases) {
      const std::string in = m.make({c.runs});
      std::vector<Paragraph> fixed = paragraphsOf(m.convert(in, {"knu", true}), m);
      ASSERT_EQ(fixed.size(), 1U);
      EXPECT_EQ(fixed[0].texts, c.fixed) << m.name << ": " << c.runs[0];
      if (c.runs.size() > 1) continue;
      std::vector<Paragraph> plain = paragraphsOf(m.convert(in, {"knu"}), m);
      EXPECT_EQ(plain[0].texts[0], convertText(std::string_view(c.runs[0]), "knu"))
          << m.name << ": without the option the order stays as converted";
    }
  }
}

// A workbook of one worksheet whose cells hold the given shared strings, in
// order, each in a cell of its own, and one string cell.
std::string workbook(const std::vector<std::string>& strings, const std::string& value) {
  std::string items, cells;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    items += "<si><t>" + strings[i] + "</t></si>";
    cells += "<c r=\"A" + std::to_string(i + 1) + "\" s=\"0\" t=\"s\"><v>" + std::to_string(i) +
             "</v></c>";
  }
  cells += "<c r=\"B1\" t=\"str\"><v>" + value + "</v></c>";
  return testing::makeZip({
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels", "<Relationships xmlns=\"" + kPackageRel +
                          "\"><Relationship Id=\"rId1\" Type=\"" + kRel +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                              "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"" + kPackageRel + "\"><Relationship Id=\"rId1\" Type=\"" + kRel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
           kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", "<sst xmlns=\"" + kMain + "\">" + items + "</sst>"},
      {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + kMain + "\"><sheetData><row r=\"1\">" +
                                       cells + "</row></sheetData></worksheet>"},
  });
}

TEST(IfZawgyi, WorkbookCellsAndTextFilesConvertOnlyWhatLooksLikeZawgyi) {
  ConversionOptions options;
  options.ifZawgyi = true;
  const std::string converted = convertText(std::string_view(kZawgyi), "zawgyi");

  testing::ReadZip book =
      testing::readZip(convertDocument(workbook({kZawgyi, kUnicode, "English"}, kZawgyi),
                                       "book.xlsx", "zawgyi", {}, options)
                           .bytes);
  pugi::xml_document strings, sheet;
  strings.load_string(book.data("xl/sharedStrings.xml").c_str());
  sheet.load_string(book.data("xl/worksheets/sheet1.xml").c_str());
  pugi::xpath_node_set items = strings.select_nodes("//*[local-name()='si']");
  ASSERT_EQ(items.size(), 3U);
  EXPECT_EQ(std::string(items[0].node().child("t").text().get()), converted);
  EXPECT_EQ(std::string(items[1].node().child("t").text().get()), kUnicode);
  EXPECT_EQ(std::string(items[2].node().child("t").text().get()), "English");
  auto cell = [&](const char* ref) {
    return sheet.select_node((std::string("//*[@r='") + ref + "']").c_str()).node();
  };
  EXPECT_STRNE(cell("A1").attribute("s").value(), "0");  // a format in the display font
  EXPECT_STREQ(cell("A2").attribute("s").value(), "0");  // kept as it was
  EXPECT_STREQ(cell("A3").attribute("s").value(), "0");
  EXPECT_EQ(std::string(cell("B1").child("v").text().get()), converted);

  const std::string text = kZawgyi + "\n" + kUnicode + "\nEnglish\n" + kZawgyi;
  EXPECT_EQ(convertDocument(text, "mixed.txt", "zawgyi", {}, options).bytes,
            converted + "\n" + kUnicode + "\nEnglish\n" + converted);
}

TEST(TextSteps, TextFilesRepairOrderAndOnlyMyanmarFontsTellZawgyi) {
  ConversionOptions fix;
  fix.fixOrder = true;
  EXPECT_EQ(convertDocument("ju au\nau", "notes.txt", "knu", {}, fix).bytes,
            fixVowelOrder(convertText(std::string_view("ju au\nau"), "knu")));
  EXPECT_NE(convertDocument("au", "notes.txt", "knu", {}, fix).bytes,
            convertDocument("au", "notes.txt", "knu").bytes);

  ConversionOptions ifZawgyi;
  ifZawgyi.ifZawgyi = true;
  for (const FontRecord& font : fontRegistry()) {
    if (font.keys == KeyKind::Myanmar) {
      EXPECT_NO_THROW(convertDocument("x", "notes.txt", font.id, {}, ifZawgyi)) << font.id;
      continue;
    }
    try {
      convertDocument("x", "notes.txt", font.id, {}, ifZawgyi);
      ADD_FAILURE() << font.id << ": no failure";
    } catch (const ConversionError& e) {
      EXPECT_STREQ(e.what(),
                   "Only text typed in Myanmar code points, such as Zawgyi, can be told from "
                   "Unicode.");
    }
  }
}

TEST(Hints, TheConvertedDocumentSaysWhetherItsTextFitsTheFont) {
  ConversionOptions fix;
  fix.fixOrder = true;
  struct Case {
    const char* what;
    std::string text;
    const char* font;
    ConversionOptions options;
    TextHint hint;
  } cases[] = {
      {"keys", "ju", "knu", {}, TextHint::None},
      {"vowel sign in front", "ju au", "knu", {}, TextHint::VowelsBeforeConsonants},
      {"repaired", "ju au", "knu", fix, TextHint::None},
      {"Zawgyi under KNU", kZawgyi, "knu", {}, TextHint::LooksZawgyi},
      {"Unicode under Zawgyi", kUnicode, "zawgyi", {}, TextHint::AlreadyUnicode},
      {"keys under Zawgyi", "ju au", "zawgyi", {}, TextHint::NoMyanmarLetters},
  };
  for (const Case& c : cases) {
    const std::string docx = testing::makeZip({{"word/document.xml", wordPart({{c.text}})}});
    EXPECT_EQ(convertDocument(c.text, "a.txt", c.font, {}, c.options).hint, c.hint) << c.what;
    EXPECT_EQ(convertDocument(docx, "a.docx", c.font, {}, c.options).hint, c.hint) << c.what;
  }
}

}  // namespace
}  // namespace vesko
