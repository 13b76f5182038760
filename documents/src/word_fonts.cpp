// The font each run of a Word document is drawn in.
#include "word_fonts.h"

#include <unordered_set>

#include "messages.h"
#include "office.h"
#include "relationships.h"
#include "vesko/documents.h"
#include "xml.h"

namespace vesko::word {

namespace {

// Works out one font name for a run in two stages. Reading a package fills a table of theme fonts,
// then the document defaults and the styles, whose theme references are resolved against that
// table as they are read. Resolving a run starts from the fonts it names itself and fills the gaps
// from its character style, its paragraph style and the defaults, nearest first, since a value
// once set is not replaced. The run's characters are then counted by slot, and the fullest slot
// picks the name.
constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";

// The styles a chain may pass through before it is taken to loop.
constexpr int kMaxChain = 64;

// A w: attribute of an element, or nothing.
std::optional<std::string> wordAttribute(xml::Namespaces& namespaces, pugi::xml_node element,
                                         std::string_view local) {
  // The prefix is looked up instead of being compared with "w", since a document may bind another
  // prefix to the namespace. An unprefixed attribute belongs to no namespace in XML, so it is
  // passed over.
  for (pugi::xml_attribute a : element.attributes()) {
    xml::QName name = xml::splitName(a.name());
    if (name.local != local || name.prefix.empty()) continue;
    if (namespaces.lookup(element, name.prefix) == kW) return std::string(a.value());
  }
  return std::nullopt;
}

// An on/off property (w:cs, w:rtl): present and not switched off.
std::optional<bool> onOff(xml::Namespaces& namespaces, pugi::xml_node properties,
                          std::string_view local) {
  pugi::xml_node element = xml::firstChild(namespaces, properties, kW, local);
  if (!element) return std::nullopt;
  std::optional<std::string> value = wordAttribute(namespaces, element, "val");
  // An element without a val counts as on. Absent and switched off stay distinct results: an
  // explicit off stops inherit from taking an on from a style further out.
  return !(value && (*value == "0" || *value == "false" || *value == "off"));
}

// Fills the slots into holds nothing for from what `from` names.
void inherit(FontSpec& into, const FontSpec& from) {
  // What is already set wins, so callers must go from the nearest level to the furthest. Each slot
  // is filled separately: a run that names only ascii can still take eastAsia from its style.
  for (int s = 0; s < kSlots; ++s) {
    if (!into.names[s]) into.names[s] = from.names[s];
  }
  if (!into.hint) into.hint = from.hint;
  if (!into.complexScript) into.complexScript = from.complexScript;
}

// An East Asian character by Word's table: the CJK, kana, Hangul and
// full-width blocks and their neighbours.
bool isEastAsian(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x2FDF) ||
         (c >= 0x2FF0 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

// The Latin-1 characters that a run hinted East Asian draws in its East
// Asian font.
bool isEastAsianUnderHint(char32_t c) {
  switch (c) {
    case 0xA1:
    case 0xA4:
    case 0xA7:
    case 0xA8:
    case 0xAA:
    case 0xAD:
    case 0xAF:
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB6:
    case 0xB7:
    case 0xB8:
    case 0xB9:
    case 0xBA:
    case 0xBC:
    case 0xBD:
    case 0xBE:
    case 0xBF:
    case 0xD7:
    case 0xF7:
      return true;
    default:
      return c >= 0x2000 && c <= 0x2BFF;  // punctuation and symbols
  }
}

}  // namespace

// The order of the tests matters: ASCII is settled before the hint is looked at. U+00D7 goes to
// kEastAsia with the hint and to kHighAnsi without it. kComplex is not returned here; the caller
// deals with complex script first.
Slot slotOf(char32_t c, bool eastAsiaHint) {
  if (c <= 0x7F) return kAscii;
  if (isEastAsian(c)) return kEastAsia;
  if (eastAsiaHint && isEastAsianUnderHint(c)) return kEastAsia;
  return kHighAnsi;
}

// Reads one rPr, of a run, a style or the defaults, without following any style. Theme references
// become names here, through theme_, so a stored spec does not change if theme_ is filled later.
FontSpec Fonts::specOf(xml::Namespaces& namespaces, pugi::xml_node properties) const {
  FontSpec named;
  // Callers pass the result of a child lookup unchecked; a missing rPr gives an empty spec, which
  // inherit can fill completely.
  if (!properties) return named;
  if (pugi::xml_node fonts = xml::firstChild(namespaces, properties, kW, "rFonts")) {
    static constexpr std::array<std::string_view, kSlots> kNames = {"ascii", "hAnsi", "eastAsia",
                                                                    "cs"};
    static constexpr std::array<std::string_view, kSlots> kThemes = {"asciiTheme", "hAnsiTheme",
                                                                     "eastAsiaTheme", "cstheme"};
    for (int s = 0; s < kSlots; ++s) {
      // A theme font takes the place of the name beside it.
      if (std::optional<std::string> theme = wordAttribute(namespaces, fonts, kThemes[s])) {
        const bool major = theme->starts_with("major");
        // The index follows the layout of theme_: majorBidi gives 0 + 2 = 2, minorEastAsia 3 + 1 =
        // 4, and minorHAnsi 3 + 0 = 3, the minor Latin font.
        std::size_t script = theme->ends_with("EastAsia") ? 1 : theme->ends_with("Bidi") ? 2 : 0;
        if (theme->starts_with("major") || theme->starts_with("minor")) {
          const std::string& name = theme_[(major ? 0 : 3) + script];
          if (!name.empty()) {
            named.names[s] = name;
            continue;
          }
        }
      }
      // Also reached when the theme reference is unknown or its theme font is empty, so the plain
      // name still counts then.
      if (std::optional<std::string> name = wordAttribute(namespaces, fonts, kNames[s])) {
        named.names[s] = std::move(name);
      }
    }
    named.hint = wordAttribute(namespaces, fonts, "hint");
  }
  std::optional<bool> cs = onOff(namespaces, properties, "cs");
  std::optional<bool> rtl = onOff(namespaces, properties, "rtl");
  // Set as soon as either property is present, even if off: cs off with no rtl gives false, which
  // hides a true from a style, while neither leaves the value open to inheritance.
  if (cs || rtl) named.complexScript = cs.value_or(false) || rtl.value_or(false);
  return named;
}

void Fonts::applyStyleChain(std::string_view id, FontSpec& into) const {
  std::string current(id);
  // Styles based on each other in a circle would never reach an empty basedOn, so the step count
  // ends the walk. Repeated visits change nothing, as the slots are already filled.
  for (int step = 0; step < kMaxChain && !current.empty(); ++step) {
    auto found = styles_.find(current);
    // An unknown style ends the chain; what was gathered before it stays.
    if (found == styles_.end()) return;
    inherit(into, found->second.fonts);
    current = found->second.basedOn;
  }
}

Fonts Fonts::read(package::Package& pkg, std::string_view documentPart) {
  Fonts fonts;
  std::vector<package::Relationship> relationships;
  try {
    // The theme and styles parts are found through the document's relationships, not by fixed
    // names.
    relationships = package::relationshipsOf(pkg, documentPart, messages::kWordInvalidXml);
  } catch (const ConversionError&) {
    return fonts;  // damaged relationships: runs keep their own fonts only
  }
  auto partOf = [&](std::string_view kind) -> package::Member* {
    for (const package::Relationship& r : relationships) {
      if (package::hasType(r, kind)) return pkg.find(r.target);
    }
    return nullptr;
  };
  xml::NodeBudget budget;
  // The theme must come before the styles, because specOf looks up theme_ while the defaults and
  // styles are read.
  if (package::Member* theme = partOf("theme")) {
    try {
      std::unique_ptr<xml::Part> part =
          package::parseMember(*theme, budget, messages::kWordInvalidXml);
      xml::Namespaces& namespaces = part->namespaces();
      xml::walkElements(
          part->root(),
          [&](pugi::xml_node element, std::string_view ns, std::string_view local) {
            if (ns != kA || (local != "majorFont" && local != "minorFont")) return true;
            const std::size_t base = local == "majorFont" ? 0 : 3;
            static constexpr std::array<std::string_view, 3> kScripts = {"latin", "ea", "cs"};
            for (std::size_t k = 0; k < kScripts.size(); ++k) {
              if (pugi::xml_node f = xml::firstChild(namespaces, element, kA, kScripts[k])) {
                // The order latin, ea, cs matches the script offsets 0, 1, 2 in specOf; changing
                // one means changing the other.
                fonts.theme_[base + k] = f.attribute("typeface").value();
              }
            }
            return false;
          },
          [](pugi::xml_node) {});
    } catch (const ConversionError&) {
      // Drops a partly filled table, so theme references fall back to the names beside them. The
      // styles are still read.
      fonts.theme_ = {};
    }
  }
  if (package::Member* styles = partOf("styles")) {
    try {
      std::unique_ptr<xml::Part> part =
          package::parseMember(*styles, budget, messages::kWordInvalidXml);
      xml::Namespaces& namespaces = part->namespaces();
      pugi::xml_node root = part->root();
      if (pugi::xml_node defaults = xml::firstChild(namespaces, root, kW, "docDefaults")) {
        pugi::xml_node run = xml::firstChild(namespaces, defaults, kW, "rPrDefault");
        fonts.defaults_ = fonts.specOf(namespaces, xml::firstChild(namespaces, run, kW, "rPr"));
      }
      for (pugi::xml_node style = root.first_child(); style; style = style.next_sibling()) {
        if (style.type() != pugi::node_element || xml::localName(style) != "style" ||
            namespaces.of(style) != kW) {
          continue;
        }
        std::optional<std::string> id = wordAttribute(namespaces, style, "styleId");
        // Runs, paragraphs and basedOn refer to styles by id, so one without it could not be
        // reached.
        if (!id) continue;
        Style entry;
        if (pugi::xml_node based = xml::firstChild(namespaces, style, kW, "basedOn")) {
          entry.basedOn = wordAttribute(namespaces, based, "val").value_or("");
        }
        entry.fonts = fonts.specOf(namespaces, xml::firstChild(namespaces, style, kW, "rPr"));
        std::optional<std::string> type = wordAttribute(namespaces, style, "type");
        std::optional<bool> isDefault = onOff(namespaces, style, "default");
        std::optional<std::string> defaultAttribute = wordAttribute(namespaces, style, "default");
        if (type == "paragraph" && (defaultAttribute == "1" || defaultAttribute == "true" ||
                                    defaultAttribute == "on" || isDefault.value_or(false))) {
          fonts.defaultParagraphStyle_ = *id;
        }
        // emplace keeps the first entry when two styles share an id.
        fonts.styles_.emplace(*id, std::move(entry));
      }
    } catch (const ConversionError&) {
      // The three go together, so that no run resolves through half of a styles part. The theme
      // stays, for references in the runs themselves.
      fonts.styles_.clear();
      fonts.defaultParagraphStyle_.clear();
      fonts.defaults_ = {};
    }
  }
  return fonts;
}

std::string Fonts::runFont(xml::Namespaces& namespaces, pugi::xml_node run,
                           pugi::xml_node paragraph, std::string_view text) const {
  pugi::xml_node properties = xml::firstChild(namespaces, run, kW, "rPr");
  FontSpec named = specOf(namespaces, properties);
  if (pugi::xml_node style = xml::firstChild(namespaces, properties, kW, "rStyle")) {
    applyStyleChain(wordAttribute(namespaces, style, "val").value_or(""), named);
  }
  // The default paragraph style applies only when the paragraph names none; a named style replaces
  // it and is not layered over it.
  std::string paragraphStyle = defaultParagraphStyle_;
  if (paragraph) {
    pugi::xml_node paragraphProperties = xml::firstChild(namespaces, paragraph, kW, "pPr");
    if (pugi::xml_node style = xml::firstChild(namespaces, paragraphProperties, kW, "pStyle")) {
      paragraphStyle = wordAttribute(namespaces, style, "val").value_or(paragraphStyle);
    }
  }
  applyStyleChain(paragraphStyle, named);
  // The defaults are the outermost level, so they come last.
  inherit(named, defaults_);

  auto name = [&](Slot s) { return named.names[s].value_or(std::string()); };
  // Complex script puts the whole run in one slot, whatever its characters, so nothing is counted.
  if (named.complexScript.value_or(false)) return name(kComplex);
  if (name(kEastAsia) == "Times New Roman" && name(kAscii) == name(kHighAnsi)) {
    return name(kAscii);
  }
  const bool eastAsiaHint = named.hint == "eastAsia";
  std::array<std::size_t, kSlots> counts{};
  // nextCharacter moves i on, which is why the loop has no step of its own. Three ASCII letters
  // and five kana give the counts 3, 0, 5, 0, and so kEastAsia.
  for (std::size_t i = 0; i < text.size();) ++counts[slotOf(nextCharacter(text, i), eastAsiaHint)];
  Slot most = kAscii;
  for (int s = 0; s < kSlots; ++s) {
    // The strict comparison gives a tie to the earlier slot, and an empty text to kAscii.
    if (counts[s] > counts[most]) most = static_cast<Slot>(s);
  }
  // A slot that nothing names falls back to the others, ASCII first.
  std::string found = name(most);
  for (int s = 0; s < kSlots && found.empty(); ++s) found = name(static_cast<Slot>(s));
  return found;
}

}  // namespace vesko::word
