// PowerPoint presentations: the DrawingML paragraphs of every XML part under
// ppt/, converted run group by run group.
#include <array>
#include <unordered_set>

#include <map>

#include "messages.h"
#include "office.h"
#include "package.h"
#include "presentation_fonts.h"
#include "vesko/engine.h"
#include "xml.h"

namespace vesko {

namespace {

constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kPresentationContentType =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// The children of run properties from the Latin font on, in schema order.
constexpr std::array<std::string_view, 8> kFontOrder = {
    "latin", "ea", "cs", "sym", "hlinkClick", "hlinkMouseOver", "rtl", "extLst"};

std::size_t fontOrderOf(std::string_view local) {
  for (std::size_t i = 0; i < kFontOrder.size(); ++i) {
    if (kFontOrder[i] == local) return i;
  }
  return kFontOrder.size();  // not in the list: never counts as later
}

bool isLineTerminator(std::string_view s, std::size_t i) {
  // "." in the member pattern stops at LF, CR, U+2028 and U+2029.
  return s[i] == '\n' || s[i] == '\r' ||
         (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size() &&
          (s[i + 2] == '\xA8' || s[i + 2] == '\xA9'));
}

// A paragraph's run groups; the last one is open.
struct Paragraph {
  std::vector<std::vector<pugi::xml_node>> groups{1};
  void endGroup() {
    if (!groups.back().empty()) groups.emplace_back();
  }
};

}  // namespace

// ^ppt/.*\.xml$, letter case exact.
bool isPresentationPart(std::string_view name) {
  constexpr std::string_view kFolder = "ppt/", kSuffix = ".xml";
  if (name.size() < kFolder.size() + kSuffix.size() || !name.starts_with(kFolder) ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  for (std::size_t i = kFolder.size(); i < name.size() - kSuffix.size(); ++i) {
    if (isLineTerminator(name, i)) return false;
  }
  return true;
}

void setRunTypefaces(xml::Namespaces& namespaces, pugi::xml_node run, std::string_view family) {
  pugi::xml_node properties = xml::firstChild(namespaces, run, kA, "rPr");
  if (!properties) {
    properties = xml::insertElement(namespaces, run, run.first_child(), "a", "rPr", kA);
  }
  // The children that matter, read once: for each font, the first drawing
  // element of its name and the first one that comes later in the font
  // order. A font inserted below is neither for the fonts after it.
  constexpr std::size_t kFonts = 3;  // latin, ea, cs
  std::array<pugi::xml_node, kFonts> found, before;
  for (pugi::xml_node c = properties.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::size_t order = fontOrderOf(xml::localName(c));
    if (order >= kFontOrder.size() || namespaces.of(c) != kA) continue;
    if (order < kFonts && !found[order]) found[order] = c;
    for (std::size_t f = 0; f < kFonts && f < order; ++f) {
      if (!before[f]) before[f] = c;
    }
  }
  for (std::size_t f = 0; f < kFonts; ++f) {
    pugi::xml_node font = found[f];
    if (!font) font = xml::insertElement(namespaces, properties, before[f], "a", kFontOrder[f], kA);
    xml::setAttribute(font, "typeface", family);
  }
}

std::string convertPresentationPart(std::string partText, const TextConversion& how) {
  static const drawing::Fonts kNoLayers;
  return convertPresentationPart(std::move(partText), how, kNoLayers);
}

std::string convertPresentationPart(std::string partText, const TextConversion& how,
                                    const drawing::Fonts& fonts) {
  std::unique_ptr<xml::Part> part = editPresentationPart(partText, how, fonts);
  if (!part) return partText;
  return part->serialise();
}

std::unique_ptr<xml::Part> editPresentationPart(const std::string& partText,
                                                const TextConversion& how,
                                                const drawing::Fonts& fonts) {
  // The text is parsed in place, so a copy stays for a part that does not change.
  xml::NodeBudget budget;
  std::unique_ptr<xml::Part> part = xml::Part::parse(partText, budget);
  if (!part) throw ConversionError(messages::kPresentationInvalidXml);

  // Paragraphs and their run groups, collected before any change. A run group
  // is a run of consecutive runs and text fields among a paragraph's element
  // children; any other element child ends it.
  enum class Role { other, paragraph, run };
  struct Open {
    Role role;
    std::size_t paragraph;
  };
  std::vector<Paragraph> paragraphs;
  std::vector<Open> open{{Role::other, 0}};
  xml::walkElements(
      part->root(),
      [&](pugi::xml_node element, std::string_view ns, std::string_view local) {
        const Open parent = open.back();
        Open self{Role::other, 0};
        const bool drawing = ns == kA;
        if (parent.role == Role::paragraph) {
          if (drawing && (local == "r" || local == "fld")) {
            self = {Role::run, parent.paragraph};
          } else {
            paragraphs[parent.paragraph].endGroup();
          }
        } else if (parent.role == Role::run && drawing && local == "t") {
          // Its text is all that is in it, so nothing inside is visited.
          paragraphs[parent.paragraph].groups.back().push_back(element);
          open.push_back(self);
          return false;
        }
        if (drawing && local == "p") {
          self = {Role::paragraph, paragraphs.size()};
          paragraphs.emplace_back();
        }
        open.push_back(self);
        return true;
      },
      [&](pugi::xml_node) { open.pop_back(); });

  xml::Namespaces& namespaces = part->namespaces();
  bool changed = false;
  std::vector<std::string> texts;
  std::vector<const FontRecord*> runFonts;
  const FontRecord* chosen = findFont(how.fontId);
  std::unordered_set<const void*> runsDone;  // a run with several text elements is set once
  for (const Paragraph& paragraph : paragraphs) {
    for (const std::vector<pugi::xml_node>& group : paragraph.groups) {
      if (group.empty()) continue;
      texts.clear();
      for (pugi::xml_node t : group) texts.push_back(xml::textContent(t));
      runFonts.assign(group.size(), chosen);
      if (how.readsFonts()) {
        for (std::size_t i = 0; i < group.size(); ++i) {
          pugi::xml_node run = group[i].parent();
          std::string name = fonts.runFont(namespaces, run, run.parent(), texts[i]);
          if (how.tally) (*how.tally)[name] += countCharacters(texts[i]);
          runFonts[i] = how.fontFor(name);
        }
        if (how.tally) continue;
      }
      std::vector<ConvertedRun> converted = convertParagraph(texts, runFonts, how);
      texts.clear();  // each text is held once at a time: a long one is large
      for (std::size_t i = 0; i < group.size(); ++i) {
        if (!converted[i].font) continue;
        changed = true;
        // The text and xml:space, and the properties, three fonts, their
        // typefaces and four namespace declarations that a run may need.
        budget.takeForEdit(2 + 11);
        xml::setTextContent(namespaces, group[i], converted[i].text);
        std::string().swap(converted[i].text);
        xml::preserveSpace(group[i]);
        pugi::xml_node run = group[i].parent();
        if (runsDone.insert(run.internal_object()).second) {
          setRunTypefaces(namespaces, run, converted[i].font->displayFont);
        }
      }
    }
  }
  if (!changed) return nullptr;
  return part;
}

ConvertedDocument convertPresentation(std::string_view bytes, const TextConversion& how,
                                      const ProgressCallback& progress,
                                      std::uint64_t maxUnpackedBytes) {
  std::map<std::string, drawing::Fonts> fonts;
  PackageFormat format{
      "ppt/presentation.xml",
      messages::kPresentationMissing,
      messages::kPresentationInvalidXml,
      kPresentationContentType,
      isPresentationPart,
      [&](std::string& text, std::string_view memberName, const TextSink& write) {
        auto found = fonts.find(std::string(memberName));
        static const drawing::Fonts kNoLayers;
        std::unique_ptr<xml::Part> part =
            editPresentationPart(text, how, found == fonts.end() ? kNoLayers : found->second);
        if (!part) return false;
        part->serialise(write);
        return true;
      },
      // Every part's fonts are read before any part changes: a master's
      // text converts too, and the slides after it must still see its fonts.
      [&](package::Package& pkg) {
        if (!how.readsFonts()) return;
        drawing::LayerCache cache;
        for (const package::Member& m : pkg.members) {
          if (!m.isDirectory && isPresentationPart(m.name)) {
            fonts.emplace(m.name, drawing::Fonts::read(pkg, m.name, cache));
          }
        }
      },
      how.tally == nullptr,
      true,
  };
  return rewritePackage(bytes, format, progress, maxUnpackedBytes);
}

}  // namespace vesko
