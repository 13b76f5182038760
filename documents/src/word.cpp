// Word documents: the text of the main document, headers, footers, footnotes
// and endnotes, converted paragraph by paragraph.
#include <array>
#include <optional>
#include <unordered_set>

#include "messages.h"
#include "office.h"
#include "package.h"
#include "vesko/engine.h"
#include "word_fonts.h"
#include "xml.h"

namespace vesko {

namespace {

constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kWordContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

bool isDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// ^word/(document|header\d*|footer\d*|footnotes|endnotes)\.xml$, letter case exact.
bool isWordPart(std::string_view name) {
  constexpr std::string_view kFolder = "word/", kSuffix = ".xml";
  if (!name.starts_with(kFolder) || !name.ends_with(kSuffix)) return false;
  std::string_view stem = name.substr(kFolder.size());
  if (stem.size() < kSuffix.size()) return false;
  stem.remove_suffix(kSuffix.size());
  if (stem == "document" || stem == "footnotes" || stem == "endnotes") return true;
  for (std::string_view kind : {"header", "footer"}) {
    if (stem.starts_with(kind) && isDigits(stem.substr(kind.size()))) return true;
  }
  return false;
}

void setRunFonts(xml::Namespaces& namespaces, pugi::xml_node run, std::string_view family) {
  pugi::xml_node properties = xml::firstChildByLocalName(run, "rPr");
  if (!properties) {
    properties = xml::insertElement(namespaces, run, run.first_child(), "w", "rPr", kW);
  }
  pugi::xml_node fonts = xml::firstChildByLocalName(properties, "rFonts");
  if (!fonts) {
    // Run fonts come right after the character style, the one property that
    // precedes them in the schema's order.
    pugi::xml_node before = properties.first_child();
    while (before && before.type() != pugi::node_element) before = before.next_sibling();
    if (before && xml::localName(before) == "rStyle") before = before.next_sibling();
    fonts = xml::insertElement(namespaces, properties, before, "w", "rFonts", kW);
  }
  xml::AttributeEditor attributes(namespaces, fonts, kW, "w");
  static constexpr std::array<std::string_view, 4> kFonts = {"ascii", "hAnsi", "eastAsia", "cs"};
  attributes.set(kFonts, family);
  // A theme font overrides the named font beside it, so the theme references
  // go; the hint and every other attribute stay.
  static constexpr std::array<std::string_view, 4> kThemes = {"asciiTheme", "hAnsiTheme",
                                                              "eastAsiaTheme", "cstheme"};
  attributes.remove(kThemes);
}

std::string convertWordPart(std::string partText, const TextConversion& how) {
  static const word::Fonts kNoStyles;
  return convertWordPart(std::move(partText), how, kNoStyles);
}

std::string convertWordPart(std::string partText, const TextConversion& how,
                            const word::Fonts& fonts) {
  std::string out;
  convertWordPart(std::move(partText), how, fonts,
                  [&out](std::string_view bytes) { out += bytes; });
  return out;
}

bool convertWordPart(std::string partText, const TextConversion& how, const word::Fonts& fonts,
                     const TextSink& write) {
  xml::NodeBudget budget;
  std::unique_ptr<xml::Part> part = xml::Part::parse(std::move(partText), budget);
  if (!part) throw ConversionError(messages::kWordInvalidXml);

  // Every paragraph with its own text elements, collected before any change.
  // A text element belongs to its nearest enclosing element named p, in any
  // namespace; one inside a paragraph of another namespace belongs to none.
  // A paragraph's text elements fall into groups that convert as one text:
  // a tab or a line break ends a group, so that no key sequence reaches
  // across the space a reader sees there.
  struct Paragraph {
    pugi::xml_node element;
    std::vector<std::vector<pugi::xml_node>> groups{1};
  };
  std::vector<Paragraph> paragraphs;
  std::vector<int> nearest{-1};  // per open element: index of the paragraph it lies in
  xml::walkElements(
      part->root(),
      [&](pugi::xml_node element, std::string_view ns, std::string_view local) {
        int paragraph = nearest.back();
        if (local == "p") {
          paragraph = -1;
          if (ns == kW) {
            paragraph = static_cast<int>(paragraphs.size());
            paragraphs.push_back({element});
          }
        } else if (local == "t" && ns == kW && paragraph >= 0) {
          // Its text is all that is in it, so nothing inside is visited.
          paragraphs[static_cast<std::size_t>(paragraph)].groups.back().push_back(element);
          nearest.push_back(paragraph);
          return false;
        } else if (ns == kW && paragraph >= 0 &&
                   (local == "tab" || local == "ptab" || local == "br" || local == "cr")) {
          auto& groups = paragraphs[static_cast<std::size_t>(paragraph)].groups;
          if (!groups.back().empty()) groups.emplace_back();
        }
        nearest.push_back(paragraph);
        return true;
      },
      [&](pugi::xml_node) { nearest.pop_back(); });

  xml::Namespaces& namespaces = part->namespaces();
  std::vector<std::string> texts;
  std::vector<const FontRecord*> runFonts;
  const FontRecord* chosen = findFont(how.fontId);
  std::unordered_set<const void*> runsDone;  // a run with several text elements is set once
  std::size_t elementCount = 0;
  for (const Paragraph& paragraph : paragraphs) {
    for (const auto& group : paragraph.groups) elementCount += group.size();
  }
  runsDone.reserve(elementCount);
  // The text before each paragraph is written once the paragraphs before it
  // are converted: the edits of a paragraph stay inside it.
  std::optional<xml::PartWriter> writer;
  if (!how.tally) writer.emplace(*part, write);
  for (const Paragraph& paragraph : paragraphs) {
    if (writer) writer->writeBefore(paragraph.element);
    for (const std::vector<pugi::xml_node>& elements : paragraph.groups) {
      if (elements.empty()) continue;
      texts.clear();
      for (pugi::xml_node t : elements) texts.push_back(xml::textContent(t));
      runFonts.assign(elements.size(), chosen);
      if (how.readsFonts()) {
        for (std::size_t i = 0; i < elements.size(); ++i) {
          pugi::xml_node run = elements[i].parent();
          std::string name = run.type() == pugi::node_element && xml::localName(run) == "r"
                                 ? fonts.runFont(namespaces, run, paragraph.element, texts[i])
                                 : std::string();
          if (how.tally) (*how.tally)[name] += countCharacters(texts[i]);
          runFonts[i] = how.fontFor(name);
        }
        if (how.tally) continue;
      }
      std::vector<ConvertedRun> converted = convertParagraph(texts, runFonts, how);
      texts.clear();  // each text is held once at a time: a long one is large
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!converted[i].font) continue;
        // The text and xml:space, and the properties, fonts, four font
        // attributes and two namespace declarations that a run may need.
        budget.takeForEdit(2 + 8);
        pugi::xml_node t = elements[i];
        xml::setTextContent(namespaces, t, converted[i].text);
        std::string().swap(converted[i].text);
        xml::preserveSpace(t);
        pugi::xml_node parent = t.parent();
        if (parent.type() == pugi::node_element && xml::localName(parent) == "r" &&
            runsDone.insert(parent.internal_object()).second) {
          setRunFonts(namespaces, parent, converted[i].font->displayFont);
        }
      }
    }
  }
  if (how.tally) return false;
  writer->finish();
  return true;
}

ConvertedDocument convertWordDocument(std::string_view bytes, const TextConversion& how,
                                      const ProgressCallback& progress,
                                      std::uint64_t maxUnpackedBytes) {
  word::Fonts fonts;
  PackageFormat format{
      "word/document.xml",
      messages::kWordMissing,
      messages::kWordInvalidXml,
      kWordContentType,
      isWordPart,
      [&how, &fonts](std::string& text, std::string_view /*memberName*/, const TextSink& write) {
        // A scan counts, and leaves the part as it is.
        return convertWordPart(how.tally ? text : std::move(text), how, fonts, write);
      },
      [&how, &fonts](package::Package& pkg) {
        if (how.readsFonts()) fonts = word::Fonts::read(pkg, "word/document.xml");
      },
      how.tally == nullptr,
  };
  return rewritePackage(bytes, format, progress, maxUnpackedBytes);
}

}  // namespace vesko
