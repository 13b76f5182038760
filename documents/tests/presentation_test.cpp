#include <gtest/gtest.h>

#include "office.h"

namespace vesko {
namespace {

const std::string kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
const std::string kKa = "\xE1\x80\x80";  // U+1000
const std::string kRa = "\xE1\x80\xBC";  // U+103C
const std::string kFamily = "KarenKBC Unicode";
const std::string kTypefaces = "<a:latin typeface=\"" + kFamily + "\"/><a:ea typeface=\"" +
                               kFamily + "\"/><a:cs typeface=\"" + kFamily + "\"/>";
const std::string kNewProperties = "<a:rPr>" + kTypefaces + "</a:rPr>";

std::string slide(const std::string& body) {
  return "<p:sld xmlns:a=\"" + kA +
         "\" xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
         "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><p:txBody>" +
         body + "</p:txBody></p:sld>";
}

std::string run(const std::string& text) { return "<a:r><a:t>" + text + "</a:t></a:r>"; }
std::string converted(const std::string& text) {
  std::string t = text.empty() ? "<a:t xml:space=\"preserve\"/>"
                               : "<a:t xml:space=\"preserve\">" + text + "</a:t>";
  return "<a:r>" + kNewProperties + t + "</a:r>";
}

TEST(PresentationPart, RunGroupsEndAtAnyOtherElementChild) {
  struct Case {
    std::string name, in, out;
  } cases[] = {
      {"a line break splits the group", run("j") + "<a:br/>" + run("u"),
       converted(kRa) + "<a:br/>" + converted(kKa)},
      {"a text field belongs to the group",
       run("j") + "<a:fld id=\"{1}\" type=\"slidenum\"><a:t>u</a:t></a:fld>",
       converted("") + "<a:fld id=\"{1}\" type=\"slidenum\">" + kNewProperties +
           "<a:t xml:space=\"preserve\">" + kKa + kRa + "</a:t></a:fld>"},
      {"alternate content splits the group",
       run("j") + "<mc:AlternateContent><mc:Fallback/></mc:AlternateContent>" + run("u"),
       converted(kRa) + "<mc:AlternateContent><mc:Fallback/></mc:AlternateContent>" +
           converted(kKa)},
      {"comments, spaces and runs without text do not",
       run("j") + "<!-- c -->\n <a:r><a:rPr b=\"1\"/></a:r>" + run("u"),
       converted("") + "<!-- c -->\n <a:r><a:rPr b=\"1\"/></a:r>" + converted(kKa + kRa)},
      {"paragraph and end properties stay",
       "<a:pPr><a:defRPr/></a:pPr>" + run("j") + "<a:endParaRPr lang=\"en\"/>",
       "<a:pPr><a:defRPr/></a:pPr>" + converted(kRa) + "<a:endParaRPr lang=\"en\"/>"},
      {"only the run's own text elements count",
       "<a:r><a:extLst><a:t>u</a:t></a:extLst><a:t>u</a:t></a:r>",
       "<a:r>" + kNewProperties + "<a:extLst><a:t>u</a:t></a:extLst><a:t xml:space=\"preserve\">" +
           kKa + "</a:t></a:r>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convertPresentationPart(slide("<a:p>" + c.in + "</a:p>"), {"karenkbc"}),
              slide("<a:p>" + c.out + "</a:p>"))
        << c.name;
  }
}

TEST(PresentationPart, TypefacesAreSetInSchemaOrder) {
  struct Case {
    std::string name, properties, out;
  } cases[] = {
      {"after fills, before the hyperlink",
       "<a:rPr lang=\"en-US\" b=\"1\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>"
       "<a:hlinkClick r:id=\"rId2\" xmlns:r=\"R\"/></a:rPr>",
       "<a:rPr lang=\"en-US\" b=\"1\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>" +
           kTypefaces + "<a:hlinkClick r:id=\"rId2\" xmlns:r=\"R\"/></a:rPr>"},
      {"a theme typeface is replaced, the other attributes stay",
       "<a:rPr><a:latin typeface=\"+mn-lt\" panose=\"020F0502020204030204\" pitchFamily=\"34\"/>"
       "<a:sym typeface=\"Wingdings\"/></a:rPr>",
       "<a:rPr><a:latin typeface=\"" + kFamily +
           "\" panose=\"020F0502020204030204\" pitchFamily=\"34\"/><a:ea typeface=\"" + kFamily +
           "\"/><a:cs typeface=\"" + kFamily + "\"/><a:sym typeface=\"Wingdings\"/></a:rPr>"},
      {"children of other namespaces are never the insertion point",
       "<a:rPr><x:late xmlns:x=\"X\"/><a:cs typeface=\"Old\"/></a:rPr>",
       "<a:rPr><x:late xmlns:x=\"X\"/><a:latin typeface=\"" + kFamily + "\"/><a:ea typeface=\"" +
           kFamily + "\"/><a:cs typeface=\"" + kFamily + "\"/></a:rPr>"},
  };
  for (const Case& c : cases) {
    std::string in = "<a:p><a:r>" + c.properties + "<a:t>u</a:t></a:r></a:p>";
    std::string out =
        "<a:p><a:r>" + c.out + "<a:t xml:space=\"preserve\">" + kKa + "</a:t></a:r></a:p>";
    EXPECT_EQ(convertPresentationPart(slide(in), {"knu"}), slide(out)) << c.name;
  }
}

TEST(PresentationPart, PartsWithoutRunTextStayCharacterForCharacter) {
  const std::string cases[] = {
      // Paragraphs with properties only, written in a way a serialiser would change.
      "<?xml version='1.0'?>\r\n<p:sld xmlns:a='" + kA +
          "' xmlns:p='P'>\r\n  <a:p><a:pPr algn='ctr' ></a:pPr><a:endParaRPr/></a:p>\r\n</p:sld>",
      "<p:sld xmlns:a='http://purl.oclc.org/ooxml/drawingml/main' xmlns:p='P'><a:p><a:r><a:t>u"
      "</a:t></a:r></a:p></p:sld>",
      "<c:chartSpace xmlns:c='C'><c:v>u</c:v></c:chartSpace>",
  };
  for (const std::string& text : cases) EXPECT_EQ(convertPresentationPart(text, {"knu"}), text);
}

TEST(PresentationPart, InvalidXmlHasThePowerPointMessage) {
  try {
    convertPresentationPart("<p:sld xmlns:p='P'><a:p/></p:sld>", {"knu"});
    ADD_FAILURE();
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "The PowerPoint presentation contains invalid XML.");
  }
}

TEST(PresentationPart, EveryXmlPartUnderPptIsSelected) {
  for (const char* name : {"ppt/presentation.xml", "ppt/slides/slide1.xml", "ppt/theme/theme1.xml",
                           "ppt/charts/chart1.xml", "ppt/.xml", "ppt/a/b/c/d.xml"}) {
    EXPECT_TRUE(isPresentationPart(name)) << name;
  }
  for (const char* name :
       {"ppt/slides/_rels/slide1.xml.rels", "ppt/media/image1.png", "ppt/embeddings/book.xlsx",
        "PPT/presentation.xml", "ppt/presentation.XML", "docProps/app.xml", "ppt.xml",
        "pptx/slide.xml", "ppt/a\nb.xml", "ppt/a\rb.xml",
        "ppt/a\xE2\x80\xA8"
        "b.xml"}) {
    EXPECT_FALSE(isPresentationPart(name)) << name;
  }
}

}  // namespace
}  // namespace vesko
