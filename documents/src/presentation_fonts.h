// Internal header: the font each run of a PowerPoint part is drawn in,
// resolved as PowerPoint resolves it: the run's own fonts, the list styles of
// its shape, of the placeholder it stands for on the slide layout and the
// slide master, the master's text styles, the presentation's default text
// style, and theme fonts (+mj-lt, +mn-ea and the rest) through the theme.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package.h"

namespace pugi {
class xml_node;
}
namespace vesko::xml {
class Namespaces;
}

namespace vesko::drawing {

// The four fonts of DrawingML run properties.
enum Slot { kLatin, kEastAsian, kComplex, kSymbol, kSlots };

// What one level of the hierarchy says of a run's fonts.
using FontSpec = std::array<std::optional<std::string>, kSlots>;

// The nine list levels of a list style.
using ListStyle = std::array<FontSpec, 9>;

// A placeholder of a layout or master: what it matches by and its list style.
struct Placeholder {
  std::string type;  // "body" when the ph element names none
  std::string index;
  ListStyle levels;
};

// What a slide layout or master adds.
struct Layer {
  std::vector<Placeholder> placeholders;
  std::optional<std::array<ListStyle, 3>> textStyles;  // a master's title, body, other
};

// The layouts and masters read so far, by part name, with their themes.
struct LayerCache {
  std::map<std::string, std::shared_ptr<const Layer>> layers;
  std::map<std::string, std::array<std::string, 6>> themes;  // by master
  std::optional<ListStyle> defaultTextStyle;
};

class Fonts {
 public:
  // Reads the presentation's default text style, and for the part `partName`
  // its layout, master and theme. Missing or damaged parts are left out.
  static Fonts read(package::Package& pkg, std::string_view partName, LayerCache& cache);

  // The name of the font most of a run's characters are drawn in, or empty.
  std::string runFont(xml::Namespaces& namespaces, pugi::xml_node run, pugi::xml_node paragraph,
                      std::string_view text) const;

 private:
  std::vector<std::shared_ptr<const Layer>> layers_;  // the layout, then the master
  ListStyle defaultTextStyle_;
  std::array<std::string, 6> theme_;  // major latin, ea, cs; minor latin, ea, cs
};

// The slot DrawingML draws a character in, by its code point.
Slot slotOf(char32_t c);

}  // namespace vesko::drawing
