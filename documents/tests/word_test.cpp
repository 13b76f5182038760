#include <gtest/gtest.h>

#include <set>

#include "office.h"
#include "vesko/engine.h"

namespace vesko {
namespace {

const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string kKa = "\xE1\x80\x80";  // U+1000
const std::string kRa = "\xE1\x80\xBC";  // U+103C
const std::string kE = "\xE1\x80\xB1";   // U+1031
const std::string kFonts =
    "<w:rFonts w:ascii=\"KarenKBC Unicode\" w:hAnsi=\"KarenKBC Unicode\" "
    "w:eastAsia=\"KarenKBC Unicode\" w:cs=\"KarenKBC Unicode\"/>";

std::string document(const std::string& body) {
  return "<w:document xmlns:w=\"" + kW + "\"><w:body>" + body + "</w:body></w:document>";
}

std::string converted(const std::string& text) {
  return "<w:t xml:space=\"preserve\">" + text + "</w:t>";
}

TEST(WordPart, ConvertsParagraphsAndSetsRunFonts) {
  struct Case {
    std::string name, fontId, in, out;
  } cases[] = {
      {"a run without properties gets them first", "knu", "<w:p><w:r><w:t>ju</w:t></w:r></w:p>",
       "<w:p><w:r><w:rPr>" + kFonts + "</w:rPr>" + converted(kKa + kRa) + "</w:r></w:p>"},
      {"theme fonts go, the hint and the rest stay", "knu",
       "<w:p><w:r><w:rPr><w:b/><w:rFonts w:asciiTheme=\"minorHAnsi\" w:ascii=\"KNU\" "
       "w:hint=\"eastAsia\" w:hAnsiTheme=\"minorHAnsi\" w:eastAsiaTheme=\"minorEastAsia\" "
       "w:cstheme=\"minorBidi\"/><w:sz w:val=\"28\"/></w:rPr><w:t xml:space=\"default\">u</w:t>"
       "</w:r></w:p>",
       "<w:p><w:r><w:rPr><w:b/><w:rFonts w:ascii=\"KarenKBC Unicode\" w:hint=\"eastAsia\" "
       "w:hAnsi=\"KarenKBC Unicode\" w:eastAsia=\"KarenKBC Unicode\" w:cs=\"KarenKBC Unicode\"/>"
       "<w:sz w:val=\"28\"/></w:rPr>" +
           converted(kKa) + "</w:r></w:p>"},
      {"run fonts go after the character style", "knu",
       "<w:p><w:r><w:rPr><w:rStyle w:val=\"Strong\"/><w:b/></w:rPr><w:t>u</w:t></w:r></w:p>",
       "<w:p><w:r><w:rPr><w:rStyle w:val=\"Strong\"/>" + kFonts + "<w:b/></w:rPr>" +
           converted(kKa) + "</w:r></w:p>"},
      {"every font converts the paragraph's runs together; a rule's match across runs goes to "
       "the run where it begins",
       "knu", "<w:p><w:r><w:t>j</w:t></w:r><w:r><w:t>u</w:t></w:r></w:p>",
       "<w:p><w:r><w:rPr>" + kFonts + "</w:rPr>" + converted(kKa + kRa) + "</w:r><w:r><w:rPr>" +
           kFonts + "</w:rPr><w:t xml:space=\"preserve\"/></w:r></w:p>"},
      {"KarenKBC converts the paragraph's runs together; an empty result stays", "karenkbc",
       "<w:p><w:r><w:t>j</w:t></w:r><w:r><w:t>u</w:t></w:r></w:p>",
       "<w:p><w:r><w:rPr>" + kFonts + "</w:rPr><w:t xml:space=\"preserve\"/></w:r><w:r><w:rPr>" +
           kFonts + "</w:rPr>" + converted(kKa + kRa) + "</w:r></w:p>"},
      {"a nested paragraph is converted on its own turn", "karenkbc",
       "<w:p><w:r><w:t>j</w:t></w:r><w:r><w:pict><w:txbxContent><w:p><w:r><w:t>u</w:t></w:r>"
       "</w:p></w:txbxContent></w:pict></w:r><w:r><w:t>u</w:t></w:r></w:p>",
       "<w:p><w:r><w:rPr>" + kFonts +
           "</w:rPr><w:t xml:space=\"preserve\"/></w:r><w:r><w:pict>"
           "<w:txbxContent><w:p><w:r><w:rPr>" +
           kFonts + "</w:rPr>" + converted(kKa) +
           "</w:r></w:p></w:txbxContent></w:pict></w:r><w:r><w:rPr>" + kFonts + "</w:rPr>" +
           converted(kKa + kRa) + "</w:r></w:p>"},
      {"a run with two texts is edited once per text, and a tab between them ends the group", "knu",
       "<w:p><w:r><w:t>j</w:t><w:tab/><w:t>u</w:t></w:r></w:p>",
       "<w:p><w:r><w:rPr>" + kFonts + "</w:rPr>" + converted(kRa) + "<w:tab/>" + converted(kKa) +
           "</w:r></w:p>"},
      {"a line break ends the group too; runs around it convert apart", "knu",
       "<w:p><w:r><w:t>j</w:t></w:r><w:r><w:br/></w:r><w:r><w:t>u</w:t></w:r></w:p>",
       "<w:p><w:r><w:rPr>" + kFonts + "</w:rPr>" + converted(kRa) + "</w:r><w:r><w:br/></w:r>" +
           "<w:r><w:rPr>" + kFonts + "</w:rPr>" + converted(kKa) + "</w:r></w:p>"},
      {"a text outside a run has no run fonts to set", "knu", "<w:p><w:t>u</w:t></w:p>",
       "<w:p>" + converted(kKa) + "</w:p>"},
      {"deleted text, field instructions and paragraph marks stay", "knu",
       "<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr><w:del><w:r><w:delText>u</w:delText></w:r>"
       "</w:del><w:r><w:instrText>PAGE u</w:instrText></w:r></w:p>",
       "<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr><w:del><w:r><w:delText>u</w:delText></w:r>"
       "</w:del><w:r><w:instrText>PAGE u</w:instrText></w:r></w:p>"},
      {"a text in a paragraph of another namespace belongs to none", "knu",
       "<w:p><w:r><w:t>u</w:t></w:r></w:p><a:p xmlns:a=\"A\"><w:r><w:t>u</w:t></w:r></a:p>",
       "<w:p><w:r><w:rPr>" + kFonts + "</w:rPr>" + converted(kKa) +
           "</w:r></w:p><a:p xmlns:a=\"A\"><w:r><w:t>u</w:t></w:r></a:p>"},
      {"Kp1 text shows in Kawthoolei", "kp1", "<w:p><w:r><w:t>au</w:t></w:r></w:p>",
       "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"Kawthoolei 1.2\" w:hAnsi=\"Kawthoolei 1.2\" "
       "w:eastAsia=\"Kawthoolei 1.2\" w:cs=\"Kawthoolei 1.2\"/></w:rPr>" +
           converted(kKa + kE) + "</w:r></w:p>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convertWordPart(document(c.in), {c.fontId}), document(c.out)) << c.name;
  }
}

TEST(WordPart, RunsShowTheDisplayFamilyOfTheFont) {
  const std::set<std::string> kawthoolei = {"kp1", "zawgyi", "wininnwa", "wwinburmese"};
  for (const FontRecord& font : fontRegistry()) {
    std::string family =
        kawthoolei.count(std::string(font.id)) ? "Kawthoolei 1.2" : "KarenKBC Unicode";
    std::string out = convertWordPart(document("<w:p><w:r><w:t>a</w:t></w:r></w:p>"), {font.id});
    EXPECT_NE(out.find("<w:rFonts w:ascii=\"" + family + "\" w:hAnsi=\"" + family +
                       "\" w:eastAsia=\"" + family + "\" w:cs=\"" + family + "\"/>"),
              std::string::npos)
        << font.id;
  }
}

TEST(WordPart, MatchesByNamespaceNeverByPrefix) {
  struct Case {
    std::string name, in, out;
  } cases[] = {
      {"another prefix for the W namespace",
       "<x:document xmlns:x=\"" + kW + "\"><x:p><x:r><x:t>u</x:t></x:r></x:p></x:document>",
       "<x:document xmlns:x=\"" + kW + "\"><x:p><x:r><w:rPr xmlns:w=\"" + kW + "\">" + kFonts +
           "</w:rPr><x:t xml:space=\"preserve\">" + kKa + "</x:t></x:r></x:p></x:document>"},
      {"the default namespace", "<document xmlns=\"" + kW + "\"><p><r><t>u</t></r></p></document>",
       "<document xmlns=\"" + kW + "\"><p><r><w:rPr xmlns:w=\"" + kW + "\">" + kFonts +
           "</w:rPr><t xml:space=\"preserve\">" + kKa + "</t></r></p></document>"},
      {"w bound to another namespace",
       "<w:document xmlns:w=\"urn:other\"><w:p><w:r><w:t>u</w:t></w:r></w:p></w:document>",
       "<w:document xmlns:w=\"urn:other\"><w:p><w:r><w:t>u</w:t></w:r></w:p></w:document>"},
      {"the Strict form has no Transitional W elements",
       "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body><w:p>"
       "<w:r><w:t>u</w:t></w:r></w:p></w:body></w:document>",
       "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body><w:p>"
       "<w:r><w:t>u</w:t></w:r></w:p></w:body></w:document>"},
  };
  for (const Case& c : cases) EXPECT_EQ(convertWordPart(c.in, {"knu"}), c.out) << c.name;
}

TEST(WordPart, InvalidXmlHasTheWordMessage) {
  for (const std::string& text : {std::string("<w:document"), std::string("<w:p/>"),
                                  document("<w:p><w:r><w:t>u</w:r></w:p>")}) {
    try {
      convertWordPart(text, {"knu"});
      ADD_FAILURE() << text;
    } catch (const ConversionError& e) {
      EXPECT_STREQ(e.what(), "The Word document contains invalid XML.");
    }
  }
}

TEST(WordPart, PartsAreSelectedByTheirExactNames) {
  for (const char* name :
       {"word/document.xml", "word/header.xml", "word/header1.xml", "word/footer12.xml",
        "word/footer.xml", "word/footnotes.xml", "word/endnotes.xml"}) {
    EXPECT_TRUE(isWordPart(name)) << name;
  }
  for (const char* name :
       {"word/comments.xml", "word/glossary/document.xml", "word/document2.xml",
        "word/Document.xml", "WORD/document.xml", "word/document.XML", "word/header1a.xml",
        "word/header-1.xml", "word/header\xEF\xBC\x91.xml", "xword/document.xml",
        "word/_rels/document.xml.rels", "word/charts/chart1.xml", "document.xml", "word/.xml"}) {
    EXPECT_FALSE(isWordPart(name)) << name;
  }
}

}  // namespace
}  // namespace vesko
