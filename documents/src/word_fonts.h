// Internal header: the font each run of a Word document is drawn in, resolved
// as Word resolves it: the run's own fonts, its character style, its
// paragraph's style (or the default paragraph style), each with the styles it
// is based on, the document defaults, and theme fonts through the theme part.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "package.h"

namespace pugi {
class xml_node;
}
namespace vesko::xml {
class Namespaces;
}

namespace vesko::word {

// The four fonts of a run, in the order of w:rFonts: ascii, hAnsi,
// eastAsia, cs.
enum Slot { kAscii, kHighAnsi, kEastAsia, kComplex, kSlots };

// What one level of the style hierarchy says of a run's fonts.
struct FontSpec {
  std::array<std::optional<std::string>, kSlots> names;
  std::optional<std::string> hint;    // w:hint: "eastAsia", "cs" or "default"
  std::optional<bool> complexScript;  // w:cs or w:rtl: every character in the cs font
};

class Fonts {
 public:
  Fonts() = default;

  // Reads the styles and the theme of the main document part's package.
  // Missing or damaged parts are left out: runs then resolve through what is
  // left, down to their own fonts.
  static Fonts read(package::Package& pkg, std::string_view documentPart);

  // The name of the font most of a run's characters are drawn in, or empty
  // when nothing in the hierarchy names one. text is the run's UTF-8 text.
  std::string runFont(xml::Namespaces& namespaces, pugi::xml_node run, pugi::xml_node paragraph,
                      std::string_view text) const;

 private:
  struct Style {
    std::string basedOn;
    FontSpec fonts;
  };
  FontSpec specOf(xml::Namespaces& namespaces, pugi::xml_node properties) const;
  void applyStyleChain(std::string_view id, FontSpec& into) const;

  std::unordered_map<std::string, Style> styles_;
  std::string defaultParagraphStyle_;
  FontSpec defaults_;
  // The theme's fonts: major latin, east Asian, complex; then minor.
  std::array<std::string, 6> theme_;
};

// The slot Word draws a character in (ignoring a run's cs and rtl), by its
// code point and the run's hint.
Slot slotOf(char32_t c, bool eastAsiaHint);

}  // namespace vesko::word
