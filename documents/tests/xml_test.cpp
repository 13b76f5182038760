/*
 * Tests the XML layer that document parts pass through: parsing into a Part, looking up and
 * editing names through its Namespaces, and writing it back whole or in pieces. Text that is not
 * well-formed makes Part::parse return null, while a part that breaks a limit on depth or node
 * count makes it throw ConversionError with a message for the user. Most edits are checked by
 * comparing the serialised text exactly, so quoting, attribute order and the place of each
 * namespace declaration all count.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "vesko/documents.h"
#include "xml.h"

namespace vesko::xml {
namespace {

TEST(XmlParse, RejectsWhatIsNotWellFormedWithNamespaces) {
  // Several cases differ from an accepted one in a single detail. Attributes p:x and q:x clash
  // here because both prefixes stand for the same namespace u; bound to u and v they are accepted
  // below. The xml prefix may be declared only with its own namespace, and an XML declaration must
  // be the very first thing in the text, so even one space before it is refused.
  const std::string cases[] = {
      "",
      "text",
      "<a>",
      "<a></b>",
      "<a/><b/>",
      "<a/>text",
      "text<a/>",
      "<a b='1' b='2'/>",
      "<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>",
      "<p:a/>",
      "<a p:b='1'/>",
      "<a:b:c xmlns:a='u'/>",
      "<a: xmlns:a='u'/>",
      "<a xmlns:p=''/>",
      "<a xmlns:xml='http://example.org/'/>",
      "<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>",
      "<a xmlns='http://www.w3.org/2000/xmlns/'/>",
      "<a xmlns:xmlns='u'/>",
      "<xmlns:a/>",
      "<a>&foo;</a>",
      "<a>&amp</a>",
      "<a>& b</a>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a>&#x110000;</a>",
      "<a>&#x;</a>",
      "<a>&#12a;</a>",
      "<a b='&foo;'/>",
      "<a b='<'/>",
      "<a>\x01</a>",
      "<a>\xEF\xBF\xBE</a>",
      "<a>]]></a>",
      "<a><!-- -- --></a>",
      "<a><!-- x ---></a>",
      " <?xml version='1.0'?><a/>",
      "<a><?xml x?></a>",
      "<a><![CDATA[x</a>",
      // Office parts carry no document type declaration; nothing is loaded
      // or expanded.
      "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
      "<!DOCTYPE a SYSTEM 'http://example.org/a.dtd'><a>&ext;</a>",
      "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>",
      "<!DOCTYPE a><a/>",
      "<a><!ELEMENT a ANY></a>",
  };
  for (const std::string& text : cases) EXPECT_EQ(Part::parse(text), nullptr) << text;
}

TEST(XmlParse, AcceptsWellFormedDocuments) {
  // These lie just inside the rules: the xml prefix used without a declaration or declared with
  // its proper namespace, a default namespace undone with an empty value, a > inside an attribute
  // value, and ]]> in text with its last character escaped.
  const std::string cases[] = {
      "<?xml version='1.0' encoding='UTF-8'?>\n<a/>\n",
      "<a>&amp;&lt;&gt;&quot;&apos;&#x1000;&#4096;&#x1F600;</a>",
      "<a><![CDATA[<&]]></a>",
      "<!-- c --><a/><!-- d -->",
      "<?pi x?><a/>",
      "<a xmlns='u'><b xmlns=''/></a>",
      "<a xml:space='preserve'/>",
      "<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>",
      "<a b='x>y' c=\"'\"/>",
      "<a>]]&gt;</a>",
      "<p:a xmlns:p='u' xmlns:q='v' p:x='1' q:x='2' x='3'/>",
  };
  for (const std::string& text : cases) EXPECT_NE(Part::parse(text), nullptr) << text;
}

TEST(XmlSerialise, KeepsEveryNamespaceDeclarationWhereItStood) {
  struct Case {
    // The output is normalised in small ways: attributes come out in double quotes, and the line
    // break after the XML declaration is dropped.
    std::string in, out;
  } cases[] = {
      // mc:Ignorable names w14 only in an attribute value; its declaration stays.
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<w:document xmlns:w=\"W\" xmlns:w14=\"W14\" xmlns:mc=\"MC\" mc:Ignorable=\"w14\">"
       "<w:body><w:p><w:r xmlns:x=\"X\"><w:t xml:space=\"preserve\"> a </w:t></w:r></w:p>"
       "<w:p/></w:body></w:document>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
       "<w:document xmlns:w=\"W\" xmlns:w14=\"W14\" xmlns:mc=\"MC\" mc:Ignorable=\"w14\">"
       "<w:body><w:p><w:r xmlns:x=\"X\"><w:t xml:space=\"preserve\"> a </w:t></w:r></w:p>"
       "<w:p/></w:body></w:document>"},
      // Text is escaped as XML needs; whitespace between elements stays.
      {"<a b='&quot;&lt;&amp;'>\n  <c>&lt;&amp;&gt;</c>\n</a>",
       "<a b=\"&quot;&lt;&amp;\">\n  <c>&lt;&amp;&gt;</c>\n</a>"},
      // The part is written as UTF-8, whatever its declaration said.
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"},
      {"<!--c--><a><![CDATA[x<y]]><?pi data?></a>", "<!--c--><a><![CDATA[x<y]]><?pi data?></a>"},
  };
  for (const Case& c : cases) {
    auto part = Part::parse(c.in);
    ASSERT_NE(part, nullptr) << c.in;
    EXPECT_EQ(part->serialise(), c.out);
  }
}

// Written a piece at a time, before any node of the document in order, a
// part reads as it does written at once; and edits after the node last
// written before still show.
TEST(XmlSerialise, APartWrittenInPiecesReadsAsOneWrittenAtOnce) {
  // The first part covers a declaration with another encoding, comments outside the root, escaped
  // tabs and line breaks in an attribute, CDATA and a processing instruction. The second has
  // whitespace between elements, and in the third the root is also the last element, so nothing
  // stands before it.
  const std::string parts[] = {
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<!--c--><w:document xmlns:w=\"W\" "
      "a=\"&quot;&lt;&amp;&#9;&#10;\"><w:body><w:p><w:r xmlns:x=\"X\"><w:t "
      "xml:space=\"preserve\"> a &amp; b </w:t></w:r></w:p><w:p/><w:p><w:r/></w:p>"
      "<x:sect xmlns:x=\"X\"><![CDATA[x<y]]><?pi data?></x:sect></w:body></w:document><!--d-->",
      "<a>\n  <b><c><d/></c></b>\n  <e>text</e></a>",
      "<a/>",
  };
  for (const std::string& text : parts) {
    SCOPED_TRACE(text);
    // Before every node, before every other node, and only at the end.
    for (std::size_t every : {1, 2, 1000}) {
      auto whole = Part::parse(text);
      auto pieces = Part::parse(text);
      ASSERT_NE(whole, nullptr);
      std::vector<pugi::xml_node> nodes;
      // Lists the nodes in document order without recursion: down to the first child, otherwise on
      // to the next sibling, climbing until there is one. The climb ends at the document node,
      // which has neither sibling nor parent, so n becomes null.
      for (pugi::xml_node n = pieces->root().parent().first_child(); n;) {
        nodes.push_back(n);
        if (n.first_child()) {
          n = n.first_child();
          continue;
        }
        while (n && !n.next_sibling()) n = n.parent();
        if (n) n = n.next_sibling();
      }
      std::string written;
      PartWriter writer(*pieces, [&](std::string_view bytes) { written += bytes; });
      // The last element changes after the nodes before it are written.
      auto lastElement = [](Part& part) {
        pugi::xml_node last = part.root();
        while (last.last_child() && last.last_child().type() == pugi::node_element) {
          last = last.last_child();
        }
        return last;
      };
      // Adds an attribute and a text, so both the start tag and the content must be written after
      // the edit. The text is escaped on output, so it adds no < of its own.
      auto edit = [](pugi::xml_node last) {
        last.append_attribute("z").set_value("1");
        last.append_child(pugi::node_pcdata).set_value("<new>");
      };
      // The whole part is edited before it is written and the other one halfway through, yet both
      // must give the same text.
      edit(lastElement(*whole));
      const pugi::xml_node last = lastElement(*pieces);
      const std::size_t lastAt =
          static_cast<std::size_t>(std::find(nodes.begin(), nodes.end(), last) - nodes.begin());
      for (std::size_t k = 0; k < lastAt; k += every) writer.writeBefore(nodes[k]);
      // Called for every step size, so that everything up to the last element is out before that
      // element changes, even where the loop skipped nodes.
      writer.writeBefore(last);
      const std::size_t writtenBefore = written.size();
      edit(last);
      writer.finish();
      EXPECT_EQ(written, whole->serialise()) << "every " << every;
      // Everything before the last element was written before it changed.
      EXPECT_EQ(writtenBefore, written.rfind('<', written.find("z=\"1\"")));
    }
  }
}

using Change = void (*)(Namespaces& namespaces, pugi::xml_node root);

// Returns a fixed text for input that does not parse, so a mistyped case shows up as a mismatch
// and does not dereference null.
std::string edit(const std::string& in, Change change) {
  auto part = Part::parse(in);
  if (!part) return "not well-formed";
  change(part->namespaces(), part->root());
  return part->serialise();
}

TEST(XmlEdit, NewNamesAreDeclaredWhereTheirPrefixIsNotBound) {
  struct Case {
    std::string in;
    Change change;
    std::string out;
  } cases[] = {
      {"<w:r xmlns:w='W'/>",
       [](Namespaces& n, pugi::xml_node r) { insertElement(n, r, {}, "w", "rPr", "W"); },
       "<w:r xmlns:w=\"W\"><w:rPr/></w:r>"},
      {"<x:r xmlns:x='W'><x:t/></x:r>",
       [](Namespaces& n, pugi::xml_node r) {
         insertElement(n, r, r.first_child(), "w", "rPr", "W");
       },
       "<x:r xmlns:x=\"W\"><w:rPr xmlns:w=\"W\"/><x:t/></x:r>"},
      {"<w:r xmlns:w='OTHER'/>",
       [](Namespaces& n, pugi::xml_node r) { insertElement(n, r, {}, "w", "rPr", "W"); },
       "<w:r xmlns:w=\"OTHER\"><w:rPr xmlns:w=\"W\"/></w:r>"},
      // An existing attribute keeps its place and prefix.
      {"<x:f xmlns:x='W' x:ascii='Old' x:hint='eastAsia'/>",
       [](Namespaces& n, pugi::xml_node f) { AttributeEditor(n, f, "W", "w").set("ascii", "New"); },
       "<x:f xmlns:x=\"W\" x:ascii=\"New\" x:hint=\"eastAsia\"/>"},
      {"<w:f xmlns:w='W'/>",
       [](Namespaces& n, pugi::xml_node f) { AttributeEditor(n, f, "W", "w").set("cs", "F"); },
       "<w:f xmlns:w=\"W\" w:cs=\"F\"/>"},
      {"<f/>",
       [](Namespaces& n, pugi::xml_node f) { AttributeEditor(n, f, "W", "w").set("cs", "F"); },
       "<f xmlns:w=\"W\" w:cs=\"F\"/>"},
      // Where w means something else, another prefix of W in scope is used,
      // or a new one is declared.
      {"<x:a xmlns:x='W'><w:f xmlns:w='OTHER' w:cs='keep'/></x:a>",
       [](Namespaces& n, pugi::xml_node a) {
         // The existing w:cs belongs to OTHER and is a different attribute, so it is kept.
         // Attributes borrow the prefix x from the parent, whereas a new element keeps the prefix
         // asked for and declares it on itself, as in the second case.
         AttributeEditor(n, a.first_child(), "W", "w").set("cs", "F");
       },
       "<x:a xmlns:x=\"W\"><w:f xmlns:w=\"OTHER\" w:cs=\"keep\" x:cs=\"F\"/></x:a>"},
      {"<w:f xmlns:w='OTHER'/>",
       [](Namespaces& n, pugi::xml_node f) { AttributeEditor(n, f, "W", "w").set("cs", "F"); },
       "<w:f xmlns:w=\"OTHER\" xmlns:ns0=\"W\" ns0:cs=\"F\"/>"},
      {"<f typeface='+mn-lt' pitchFamily='2'/>",
       [](Namespaces&, pugi::xml_node f) { setAttribute(f, "typeface", "F"); },
       "<f typeface=\"F\" pitchFamily=\"2\"/>"},
      {"<w:f xmlns:w='W' w:asciiTheme='minorHAnsi' w:hint='cs'/>",
       [](Namespaces& n, pugi::xml_node f) {
         AttributeEditor(n, f, "W", "w").remove("asciiTheme");
       },
       "<w:f xmlns:w=\"W\" w:hint=\"cs\"/>"},
  };
  for (const Case& c : cases) EXPECT_EQ(edit(c.in, c.change), c.out) << c.in;
}

TEST(XmlEdit, TextContentIsAllTheTextBelow) {
  auto part = Part::parse("<t>a<![CDATA[<b>]]><x>c<y>d</y></x>e</t>");
  ASSERT_NE(part, nullptr);
  // Text and CDATA are joined in document order at every depth: a, then the literal <b>, then c, d
  // and e.
  EXPECT_EQ(textContent(part->root()), "a<b>cde");
  setTextContent(part->namespaces(), part->root(), "z&");
  EXPECT_EQ(part->serialise(), "<t>z&amp;</t>");
  // Setting an empty text leaves no text node behind, which is why the element is written
  // self-closed.
  setTextContent(part->namespaces(), part->root(), "");
  EXPECT_EQ(part->serialise(), "<t/>");
}

TEST(XmlWalk, ResolvesNamesWithTheDeclarationsInScope) {
  auto part = Part::parse(
      "<a xmlns='D' xmlns:p='P'><p:b><c xmlns='E'/><p:d xmlns:p='Q'/></p:b><e xmlns=''/></a>");
  ASSERT_NE(part, nullptr);
  std::string seen;
  int open = 0;
  // The first callback runs on entering an element and the second on leaving it, so open returns
  // to 0 only if the calls pair up. A declaration on an element already applies to that element's
  // own name: c is in E, p:d in Q, and e in no namespace.
  walkElements(
      part->root(),
      [&](pugi::xml_node, std::string_view ns, std::string_view local) {
        seen += '{';
        seen += ns;
        seen += '}';
        seen += local;
        seen += ' ';
        ++open;
        return true;
      },
      [&](pugi::xml_node) { --open; });
  EXPECT_EQ(seen, "{D}a {P}b {E}c {Q}d {}e ");
  EXPECT_EQ(open, 0);
}

// Wraps inner in depth levels of the same element; nested(2, "x") gives <a><a>x</a></a>.
std::string nested(int depth, std::string_view inner = "") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  text += inner;
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

TEST(XmlLimits, PartsNestedDeeperThanTheLimitAreRefused) {
  // kMaxDepth levels parse; one more is refused with its message, and a
  // self-closing element counts as a level.
  EXPECT_NE(Part::parse(nested(kMaxDepth)), nullptr);
  for (const std::string& text :
       {nested(kMaxDepth + 1), nested(kMaxDepth, "<b/>"), nested(1000000)}) {
    try {
      Part::parse(text);
      // Each level takes seven bytes, three for the start tag and four for the end tag, so the
      // size divided by seven gives the depth.
      ADD_FAILURE() << "parsed a part " << text.size() / 7 << " levels deep";
    } catch (const ConversionError& e) {
      EXPECT_STREQ(e.what(), "This file's XML is nested too deeply to convert.");
    }
  }
}

TEST(XmlLimits, PartsShareOneBoundOnTheirNodes) {
  // <r a="1">x</r> is an element, an attribute and a text.
  std::string part = "<d>";
  for (int i = 0; i < 100; ++i) part += "<r a='1'>x</r>";
  part += "</d>";
  // Each r counts three nodes, so 100 of them make 300, and the document node and d bring one
  // parse to 302. The budget is used up across calls: two parses spend all 604, and even the tiny
  // part that follows is refused.
  NodeBudget budget(2 * 302);  // the document, its element, 300 nodes below: twice
  EXPECT_NE(Part::parse(part, budget), nullptr);
  EXPECT_NE(Part::parse(part, budget), nullptr);
  try {
    Part::parse("<d/>", budget);
    ADD_FAILURE() << "parsed past the bound";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "This file is too large to convert once unpacked.");
  }
}

TEST(XmlEdit, DeepContentIsReplacedWithoutRecursion) {
  // The outer t is a level too, so the whole part is exactly as deep as the limit allows.
  auto part = Part::parse("<t>" + nested(kMaxDepth - 1, "x") + "</t>");
  ASSERT_NE(part, nullptr);
  setTextContent(part->namespaces(), part->root(), "y");
  EXPECT_EQ(part->serialise(), "<t>y</t>");
}

TEST(XmlNamespaces, LookupsFollowDeclarationsAddedAndRemoved) {
  // Long walks are remembered; a declaration made or removed later must
  // still be seen by the next lookup.
  auto part = Part::parse("<r xmlns:w='W'>" + nested(100, "<w:t xmlns:w='V'/><w:u/>") + "</r>");
  ASSERT_NE(part, nullptr);
  Namespaces& namespaces = part->namespaces();
  pugi::xml_node a = part->root().first_child();
  // Descends to the innermost a, the one whose first child, w:t, has no children. From there the
  // declaration of w on the root is a hundred levels up.
  pugi::xml_node deepest = a;
  while (deepest.first_child().first_child()) deepest = deepest.first_child();
  pugi::xml_node t = deepest.first_child(), u = t.next_sibling();
  EXPECT_EQ(namespaces.of(t), "V");
  // This finds W on the root, while its sibling t has its own declaration. The failed lookup of x
  // that follows matters as well: a remembered miss must give way once x is declared.
  EXPECT_EQ(namespaces.of(u), "W");
  EXPECT_EQ(namespaces.lookup(u, "x"), std::nullopt);
  namespaces.declare(a, "x", "X");
  EXPECT_EQ(namespaces.lookup(u, "x"), "X");
  // This declaration on the outermost a hides the root's W for everything below it.
  namespaces.declare(a, "w", "Z");
  EXPECT_EQ(namespaces.of(u), "Z");
  // Removing a takes its declarations of x and w along, so w means W again at the root and the new
  // element needs no declaration of its own.
  removeNode(namespaces, a);
  pugi::xml_node added = insertElement(namespaces, part->root(), {}, "w", "v", "W");
  EXPECT_EQ(namespaces.of(added), "W");
  EXPECT_EQ(part->serialise(), "<r xmlns:w=\"W\"><w:v/></r>");
}

}  // namespace
}  // namespace vesko::xml
