// The font each run of a PowerPoint part is drawn in.
#include "presentation_fonts.h"

#include "messages.h"
#include "office.h"
#include "relationships.h"
#include "vesko/documents.h"
#include "xml.h"

namespace vesko::drawing {

namespace {

constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
// Indexed by Slot, so the order must match that enum. readTheme takes the first three entries as
// latin, ea and cs, which is how its result is laid out.
constexpr std::array<std::string_view, kSlots> kSlotNames = {"latin", "ea", "cs", "sym"};

// A slot stays unset when its element or the typeface attribute is absent. An attribute that is
// present but empty sets the slot to an empty string, which inherit then treats as named and does
// not fill.
FontSpec specOf(xml::Namespaces& namespaces, pugi::xml_node properties) {
  FontSpec named;
  if (!properties) return named;
  for (int s = 0; s < kSlots; ++s) {
    pugi::xml_node font = xml::firstChild(namespaces, properties, kA, kSlotNames[s]);
    if (font && font.attribute("typeface")) named[s] = font.attribute("typeface").value();
  }
  return named;
}

// Index 0 holds lvl1pPr and index 8 holds lvl9pPr. Without a list element all nine levels come
// back unset, so callers can pass on whatever their lookup found.
ListStyle listStyleOf(xml::Namespaces& namespaces, pugi::xml_node list) {
  ListStyle levels;
  if (!list) return levels;
  for (int level = 0; level < 9; ++level) {
    const std::string name = "lvl" + std::to_string(level + 1) + "pPr";
    pugi::xml_node properties = xml::firstChild(namespaces, list, kA, name);
    levels[level] = specOf(namespaces, xml::firstChild(namespaces, properties, kA, "defRPr"));
  }
  return levels;
}

// Fills only the slots still unset. Sources must therefore be applied from the nearest to the
// farthest: once a slot is named, no later call changes it.
void inherit(FontSpec& into, const FontSpec& from) {
  for (int s = 0; s < kSlots; ++s) {
    if (!into[s]) into[s] = from[s];
  }
}

// The placeholder a shape stands for: its ph element, found under its
// non-visual properties.
pugi::xml_node placeholderOf(pugi::xml_node shape) {
  // The wrapper's name differs by kind of shape, such as nvSpPr or nvPicPr, so it is matched by
  // its nv...Pr form. A null node comes back when no wrapper holds a ph.
  for (pugi::xml_node properties = shape.first_child(); properties;
       properties = properties.next_sibling()) {
    if (properties.type() != pugi::node_element) continue;
    std::string_view local = xml::localName(properties);
    if (!local.starts_with("nv") || !local.ends_with("Pr")) continue;
    pugi::xml_node nv = xml::firstChildByLocalName(properties, "nvPr");
    if (pugi::xml_node ph = xml::firstChildByLocalName(nv, "ph")) return ph;
  }
  return {};
}

std::string typeOf(pugi::xml_node ph) {
  std::string type = ph.attribute("type").value();
  return type.empty() ? "body" : type;
}

// A layout's or master's placeholders and, for a master, its text styles.
Layer readLayer(package::Package& pkg, const std::string& name, xml::NodeBudget& budget) {
  Layer layer;
  package::Member* member = pkg.find(name);
  if (!member) return layer;
  std::unique_ptr<xml::Part> part =
      package::parseMember(*member, budget, messages::kPresentationInvalidXml);
  xml::Namespaces& namespaces = part->namespaces();
  xml::walkElements(
      part->root(),
      [&](pugi::xml_node element, std::string_view, std::string_view local) {
        if (local == "txStyles") {
          // The order title, body, other is the one runFont picks its index from.
          std::array<ListStyle, 3> styles;
          static constexpr std::array<std::string_view, 3> kStyles = {"titleStyle", "bodyStyle",
                                                                      "otherStyle"};
          for (std::size_t k = 0; k < kStyles.size(); ++k) {
            styles[k] = listStyleOf(namespaces, xml::firstChildByLocalName(element, kStyles[k]));
          }
          layer.textStyles = styles;
          return false;
        }
        // Other elements are walked into, so shapes nested in groups are found too. A shape itself
        // is not entered, and one without a ph is passed over because nothing can match it.
        if (local != "sp") return true;
        if (pugi::xml_node ph = placeholderOf(element)) {
          pugi::xml_node body = xml::firstChildByLocalName(element, "txBody");
          layer.placeholders.push_back(
              {typeOf(ph), ph.attribute("idx").value(),
               listStyleOf(namespaces, xml::firstChild(namespaces, body, kA, "lstStyle"))});
        }
        return false;
      },
      [](pugi::xml_node) {});
  return layer;
}

// The target of a part's first relationship of a kind, or empty.
std::string related(package::Package& pkg, std::string_view partName, std::string_view kind) {
  // Takes the first match in the order of the relationships member. Damaged relationships throw
  // ConversionError, which Fonts::read catches.
  for (const package::Relationship& r :
       package::relationshipsOf(pkg, partName, messages::kPresentationInvalidXml)) {
    if (package::hasType(r, kind)) return r.target;
  }
  return {};
}

// Tries idx first, whatever the type, then the type, then the near type. A ctrTitle whose idx
// matches nothing and whose type the master lacks thus ends at the master's title. Within each
// pass the first placeholder listed wins, and null means the layer adds nothing through
// placeholders.
const Placeholder* matching(const Layer& layer, const std::string& type, const std::string& index) {
  if (!index.empty()) {
    for (const Placeholder& p : layer.placeholders) {
      if (p.index == index) return &p;
    }
  }
  for (const Placeholder& p : layer.placeholders) {
    if (p.type == type) return &p;
  }
  // A title slide's centred title and subtitle stand for the master's title and body.
  const std::string near = type == "ctrTitle" ? "title" : type == "subTitle" ? "body" : "";
  for (const Placeholder& p : layer.placeholders) {
    if (!near.empty() && p.type == near) return &p;
  }
  return nullptr;
}

}  // namespace

// The ranges are tested in order, and whatever none of them takes is East Asian. U+0041 is Latin,
// U+1000 (Myanmar) complex script, U+F0B7 symbol, and U+4E00 falls through to East Asian.
Slot slotOf(char32_t c) {
  if (c <= 0x058F) return kLatin;
  if ((c >= 0x0590 && c <= 0x074F) || (c >= 0x0780 && c <= 0x07BF) ||
      (c >= 0x0900 && c <= 0x109F) || (c >= 0xFB1D && c <= 0xFDFF) ||
      (c >= 0xFE70 && c <= 0xFEFE)) {
    return kComplex;
  }
  if ((c >= 0x10A0 && c <= 0x10FF) || (c >= 0x1200 && c <= 0x137F) ||
      (c >= 0x13A0 && c <= 0x177F) || (c >= 0x1D00 && c <= 0x1D7F) ||
      (c >= 0x1E00 && c <= 0x1FFF) || (c >= 0x2000 && c <= 0x2BFF)) {
    return kLatin;
  }
  if (c >= 0xF000 && c <= 0xF0FF) return kSymbol;
  return kEastAsian;
}

namespace {

// Returns major latin, ea, cs in 0 to 2 and minor in 3 to 5. Fonts the theme does not name, or a
// theme that is not there, leave empty strings.
std::array<std::string, 6> readTheme(package::Package& pkg, const std::string& master,
                                     xml::NodeBudget& budget) {
  std::array<std::string, 6> theme;
  std::string name = related(pkg, master, "theme");
  package::Member* member = name.empty() ? nullptr : pkg.find(name);
  if (!member) return theme;
  std::unique_ptr<xml::Part> part =
      package::parseMember(*member, budget, messages::kPresentationInvalidXml);
  xml::walkElements(
      part->root(),
      [&](pugi::xml_node element, std::string_view ns, std::string_view local) {
        if (ns != kA || (local != "majorFont" && local != "minorFont")) return true;
        const std::size_t base = local == "majorFont" ? 0 : 3;
        for (std::size_t k = 0; k < 3; ++k) {
          pugi::xml_node f = xml::firstChild(part->namespaces(), element, kA, kSlotNames[k]);
          if (f) theme[base + k] = f.attribute("typeface").value();
        }
        return false;
      },
      [](pugi::xml_node) {});
  return theme;
}

}  // namespace

Fonts Fonts::read(package::Package& pkg, std::string_view partName, LayerCache& cache) {
  Fonts fonts;
  xml::NodeBudget budget;
  // Read once per cache, so a cache must serve a single package. The value is set before parsing,
  // and again on failure, so a missing or damaged presentation part leaves an empty style and is
  // not parsed again.
  if (!cache.defaultTextStyle) {
    cache.defaultTextStyle.emplace();
    try {
      if (package::Member* presentation = pkg.find("ppt/presentation.xml")) {
        std::unique_ptr<xml::Part> part =
            package::parseMember(*presentation, budget, messages::kPresentationInvalidXml);
        cache.defaultTextStyle = listStyleOf(
            part->namespaces(), xml::firstChildByLocalName(part->root(), "defaultTextStyle"));
      }
    } catch (const ConversionError&) {
      cache.defaultTextStyle.emplace();
    }
  }
  fonts.defaultTextStyle_ = *cache.defaultTextStyle;
  // Appends a layer to this part's list, reading it only the first time its name comes up. A layer
  // that cannot be parsed is cached as an empty one, so damage costs its fonts but does not stop
  // the conversion.
  auto layer = [&](const std::string& name) {
    auto found = cache.layers.find(name);
    if (found == cache.layers.end()) {
      std::shared_ptr<const Layer> read;
      try {
        read = std::make_shared<const Layer>(readLayer(pkg, name, budget));
      } catch (const ConversionError&) {
        read = std::make_shared<const Layer>();
      }
      found = cache.layers.emplace(name, std::move(read)).first;
    }
    fonts.layers_.push_back(found->second);
  };
  try {
    std::string layout = related(pkg, partName, "slideLayout");
    // A slide reaches its master through its layout; a part without a layout is asked for a master
    // directly, then for a notes master.
    std::string master = related(pkg, layout.empty() ? partName : layout, "slideMaster");
    if (master.empty()) master = related(pkg, partName, "notesMaster");
    // A master that no relationship led to stands as its own, so its text styles and theme still
    // apply to the text in it.
    if (master.empty() && partName.find("Master") != std::string_view::npos) {
      master = partName;
    }
    // The layout must go in before the master, since runFont lets the earlier layer win.
    if (!layout.empty()) layer(layout);
    if (!master.empty()) {
      layer(master);
      auto theme = cache.themes.find(master);
      if (theme == cache.themes.end()) {
        std::array<std::string, 6> read;
        try {
          read = readTheme(pkg, master, budget);
        } catch (const ConversionError&) {
          read = {};
        }
        theme = cache.themes.emplace(master, read).first;
      }
      fonts.theme_ = theme->second;
    }
  } catch (const ConversionError&) {
    // Damaged relationships: the run's own fonts and the defaults decide.
  }
  return fonts;
}

// Gathers the four slots from the nearest source to the farthest, picks the slot most characters
// of the text fall in, and resolves a theme reference last.
std::string Fonts::runFont(xml::Namespaces& namespaces, pugi::xml_node run,
                           pugi::xml_node paragraph, std::string_view text) const {
  FontSpec named = specOf(namespaces, xml::firstChild(namespaces, run, kA, "rPr"));
  pugi::xml_node paragraphProperties = xml::firstChild(namespaces, paragraph, kA, "pPr");
  // lvl counts from 0, so lvl="1" reads the entry made from lvl2pPr. A missing lvl or one outside
  // 0 to 8 counts as the first level, which keeps the index within the nine.
  int level = paragraphProperties.attribute("lvl").as_int(0);
  if (level < 0 || level > 8) level = 0;
  pugi::xml_node body = paragraph.parent();
  inherit(named, listStyleOf(namespaces, xml::firstChild(namespaces, body, kA, "lstStyle"))[level]);
  // The text body's parent is the shape. Where that parent has no placeholder, as with a table
  // cell, only the "other" text style and the default style follow.
  pugi::xml_node ph = placeholderOf(body.parent());
  const std::string type = ph ? typeOf(ph) : std::string();
  const std::string index = ph ? ph.attribute("idx").value() : "";
  for (const std::shared_ptr<const Layer>& shared : layers_) {
    const Layer& layer = *shared;
    // The matching placeholder goes before the text styles of the same layer because it is the
    // more specific of the two.
    if (ph) {
      if (const Placeholder* p = matching(layer, type, index)) inherit(named, p->levels[level]);
    }
    if (layer.textStyles) {
      // Title and ctrTitle take the title style; every other placeholder type, subTitle included,
      // takes the body style.
      const std::size_t which = !ph ? 2 : (type == "title" || type == "ctrTitle") ? 0 : 1;
      inherit(named, (*layer.textStyles)[which][level]);
    }
  }
  inherit(named, defaultTextStyle_[level]);

  std::array<std::size_t, kSlots> counts{};
  for (std::size_t i = 0; i < text.size();) ++counts[slotOf(nextCharacter(text, i))];
  // Only a strictly larger count moves the choice, so a tie goes to the earlier slot: two Latin
  // and two Myanmar letters give Latin. Empty text gives Latin as well.
  Slot most = kLatin;
  for (int s = 0; s < kSlots; ++s) {
    if (counts[s] > counts[most]) most = static_cast<Slot>(s);
  }
  // A slot that nothing names falls back to the Latin font, then to any:
  // a run whose Myanmar text names only its Latin font is drawn in it where
  // the complex script font is missing.
  std::string name = named[most].value_or(std::string());
  for (int s = 0; s < kSlots && name.empty(); ++s) name = named[s].value_or(std::string());
  // Theme fonts: +mj-lt, +mn-ea, +mj-cs and so on.
  if (name.size() == 6 && name[0] == '+' && name[3] == '-') {
    // For "+mn-ea" the base is 3 and k is 1, so the name is theme_[4], the minor East Asian font.
    // Where the theme names none, the result is empty.
    const std::size_t base = name.compare(1, 2, "mj") == 0 ? 0 : 3;
    const std::string script = name.substr(4);
    const std::size_t k = script == "ea" ? 1 : script == "cs" ? 2 : 0;
    name = theme_[base + k];
  }
  return name;
}

}  // namespace vesko::drawing
