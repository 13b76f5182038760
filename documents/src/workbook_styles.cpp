// The styles of an Excel workbook: the cell formats and fonts that converted
// cells are given, in the workbook's styles part or in one made for it.
#include "workbook.h"

#include "vesko/documents.h"

namespace vesko::workbook {

namespace {

constexpr std::string_view kStylesContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";

// Only element children are counted, so whitespace text and comments between the entries do not
// inflate the number. Any count already stored is overwritten.
void setCount(pugi::xml_node list) {
  std::size_t n = 0;
  for (pugi::xml_node c : list.children()) n += c.type() == pugi::node_element ? 1 : 0;
  xml::setAttribute(list, "count", std::to_string(n));
}

}  // namespace

// The pair of old index and family is the cache key, so all cells that share a format and family
// share one copy. The styles part is loaded only on the first request, which lets a workbook with
// no converted cells pass through untouched.
std::string Styles::formatFor(std::uint64_t format, std::string_view family) {
  const std::pair<std::uint64_t, std::string> key{format, family};
  auto it = formatCopies_.find(key);
  if (it != formatCopies_.end()) return it->second;
  if (!xml_) load();
  // An index past the end of the list has no original, and neither has any index when the styles
  // part was just made: its entries say nothing about the formats the cells had. Both cases take
  // the branch that builds a plain format.
  pugi::xml_node original = format < xfs_.size() && !created_ ? xfs_[format] : pugi::xml_node();
  pugi::xml_node copy;
  std::uint64_t font = kNoFont;
  if (original) {
    budget_.takeForEdit(xml::countNodes(original) + 2);
    copy = cellFormats_.append_copy(original);
    // The old font index is read before fontId is overwritten below. A missing or unreadable
    // fontId counts as font 0.
    font = unsignedValue(original.attribute("fontId").value(), 0);
  } else {
    // With no original to copy, font stays kNoFont, and the new format points at entry 0 of the
    // number format, fill, border and cell style lists.
    budget_.takeForEdit(8);
    copy = xml::insertChild(xml_->namespaces(), cellFormats_, {}, "xf", ns_);
    for (const char* a : {"numFmtId", "fillId", "borderId", "xfId"}) {
      copy.append_attribute(a) = "0";
    }
  }
  xml::setAttribute(copy, "fontId", fontFor(font, family));
  xml::setAttribute(copy, "applyFont", "1");
  // xfs_ must stay in step with the xf elements of cellXfs, because a position in it is the index
  // a cell stores. With 3 formats loaded, the first copy lands at position 3 and "3" is returned.
  xfs_.push_back(copy);
  return formatCopies_[key] = std::to_string(xfs_.size() - 1);
}

// Nothing is written unless formatFor() loaded the part, since xml_ is still null until then.
void Styles::save() {
  if (!xml_) return;
  // The counts are set once here: counting after each copy would cost the
  // length of the list for every format copied.
  setCount(fonts_);
  setCount(cellFormats_);
  member_->data = xml_->serialise();
  member_->replaced = true;
}

// Runs once, before the first copy is made. It finds or creates the part, parses it, and fills
// fontList_ and xfs_ so that their positions equal the indexes used in the file.
void Styles::load() {
  for (const package::Relationship& r : relationships_) {
    // The assignment inside the condition is deliberate: a styles relationship whose target is not
    // in the package leaves member_ null, and the search goes on to the next one.
    if (package::hasType(r, "styles") && (member_ = pkg_.find(r.target))) break;
  }
  if (!member_) create();
  xml_ = parsePart(*member_, budget_);
  // From here on the namespace is the one the styles part itself uses, which may differ from the
  // workbook's. Lookups and new elements under the old one would not match its content.
  ns_ = xml_->namespaces().of(xml_->root());
  pugi::xml_node root = xml_->root();
  fonts_ = list(root, "fonts",
                {"fills", "borders", "cellStyleXfs", "cellXfs", "cellStyles", "dxfs", "tableStyles",
                 "colors", "extLst"});
  cellFormats_ = list(root, "cellXfs", {"cellStyles", "dxfs", "tableStyles", "colors", "extLst"});
  for (pugi::xml_node f : fonts_.children()) {
    if (f.type() == pugi::node_element && xml::localName(f) == "font") fontList_.push_back(f);
  }
  for (pugi::xml_node x : cellFormats_.children()) {
    if (x.type() == pugi::node_element && xml::localName(x) == "xf") xfs_.push_back(x);
  }
  // A list that had to be made starts with a plain entry, so that index 0,
  // which every other cell and format refers to, does not become a copy.
  if (fontList_.empty()) {
    xml::Namespaces& namespaces = xml_->namespaces();
    pugi::xml_node font = xml::insertChild(namespaces, fonts_, {}, "font", ns_);
    xml::insertChild(namespaces, font, {}, "sz", ns_).append_attribute("val") = "11";
    xml::insertChild(namespaces, font, {}, "name", ns_).append_attribute("val") = "Calibri";
    fontList_.push_back(font);
  }
  // The plain format refers to font 0, which exists by now because the font list was filled first.
  if (xfs_.empty()) {
    pugi::xml_node xf = xml::insertChild(xml_->namespaces(), cellFormats_, {}, "xf", ns_);
    for (const char* a : {"numFmtId", "fontId", "fillId", "borderId", "xfId"}) {
      xf.append_attribute(a) = "0";
    }
    xfs_.push_back(xf);
  }
}

// The child list `local` of the style sheet, made before the first of
// `followers` when it is missing.
pugi::xml_node Styles::list(pugi::xml_node root, std::string_view local,
                            std::initializer_list<std::string_view> followers) {
  // An existing list is used as it is. Otherwise the schema's fixed order of children matters: in
  // a style sheet holding numFmts, fills and cellXfs, a new fonts list goes before fills. If no
  // follower is present, before stays null.
  if (pugi::xml_node found = xml::firstChild(xml_->namespaces(), root, ns_, local)) return found;
  pugi::xml_node before;
  for (pugi::xml_node c = root.first_child(); c && !before; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    for (std::string_view f : followers) {
      if (xml::localName(c) == f) before = c;
    }
  }
  return xml::insertChild(xml_->namespaces(), root, before, local, ns_);
}

// Cached apart from the formats, so two formats that differ only in fill but use font 2 share one
// copy of it per family.
std::string Styles::fontFor(std::uint64_t font, std::string_view family) {
  const std::pair<std::uint64_t, std::string> key{font, family};
  auto it = fontCopies_.find(key);
  if (it != fontCopies_.end()) return it->second;
  xml::Namespaces& namespaces = xml_->namespaces();
  // kNoFont is the largest 64-bit value, so it can never be below the list size. It and any
  // out-of-range index therefore lead to a new font element instead of a copy.
  budget_.takeForEdit((font < fontList_.size() ? xml::countNodes(fontList_[font]) : 2) + 4);
  pugi::xml_node copy = font < fontList_.size()
                            ? fonts_.append_copy(fontList_[font])
                            : xml::insertChild(namespaces, fonts_, {}, "font", ns_);
  // Only the name is replaced, so a copied font keeps its size, weight and colour.
  pugi::xml_node name = xml::firstChild(namespaces, copy, ns_, "name");
  if (!name) name = xml::insertChild(namespaces, copy, {}, "name", ns_);
  xml::setAttribute(name, "val", family);
  // A theme font scheme would draw the cell in the theme's font whatever its name.
  xml::removeChildren(namespaces, copy, ns_, "scheme");
  fontList_.push_back(copy);
  return fontCopies_[key] = std::to_string(fontList_.size() - 1);
}

// A workbook without a styles part gets one, with its relationship and
// content type. Its cells had no font, so the copies have only a name.
void Styles::create() {
  // Tells formatFor() to ignore the indexes of the old cells, which cannot refer to this new part.
  created_ = true;
  std::string name;
  // The empty name forces a first pass. For a workbook in xl/ the names tried are xl/styles.xml,
  // xl/styles1.xml, xl/styles2.xml and so on, until one is not taken.
  for (int i = 0; name.empty() || pkg_.find(name); ++i) {
    name = std::string(package::folderOf(workbookName_)) + "styles" + (i ? std::to_string(i) : "") +
           ".xml";
  }
  const std::string ns(ns_);
  package::Member m;
  m.name = name;
  m.replaced = true;
  // Both fills are needed, as Excel reserves the first two entries for none and gray125. Each list
  // has an entry 0, so the zero indexes in the formats resolve.
  m.data = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet xmlns=\"" +
           ns +
           "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill>"
           "<patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border>"
           "<left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"1\"><xf numFmtId=\"0\" "
           "fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
           "</cellStyles></styleSheet>";
  pkg_.members.push_back(std::move(m));
  member_ = &pkg_.members.back();
  // The relationship's type in the schema of the workbook's own relationships.
  std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
  for (const package::Relationship& r : relationships_) {
    // "worksheet" has 9 letters: cutting them off keeps the prefix, and adding "styles" gives the
    // matching type. Without a worksheet relationship the default above stands.
    if (package::hasType(r, "worksheet")) type = r.type.substr(0, r.type.size() - 9) + "styles";
  }
  package::addRelationship(pkg_, workbookName_, type, name, messages::kWorkbookInvalidXml);
  package::addContentType(pkg_, name, kStylesContentType, messages::kWorkbookInvalidXml);
}

// A scheme takes precedence over the name, as it does when the cell is drawn. If the theme names
// no such font, or the scheme is neither major nor minor, the element's own name is used.
std::string fontNameOf(xml::Namespaces& namespaces, pugi::xml_node font, std::string_view ns,
                       const ThemeFonts& theme) {
  if (pugi::xml_node scheme = xml::firstChild(namespaces, font, ns, "scheme")) {
    std::string_view value = scheme.attribute("val").value();
    if (value == "major" && !theme.major.empty()) return theme.major;
    if (value == "minor" && !theme.minor.empty()) return theme.minor;
  }
  // Fonts in the styles part use name, while rich-text run properties use rFont.
  for (std::string_view local : {"name", "rFont"}) {
    if (pugi::xml_node name = xml::firstChild(namespaces, font, ns, local)) {
      return name.attribute("val").value();
    }
  }
  return {};
}

// Theme and styles are read in separate try blocks, so a damaged theme does not lose the cell
// fonts. The theme comes first because fontNameOf() needs it to resolve schemes.
CellFonts readCellFonts(package::Package& pkg,
                        const std::vector<package::Relationship>& relationships) {
  CellFonts fonts;
  xml::NodeBudget budget;
  auto member = [&](std::string_view kind) -> package::Member* {
    for (const package::Relationship& r : relationships) {
      if (package::hasType(r, kind)) return pkg.find(r.target);
    }
    return nullptr;
  };
  try {
    if (package::Member* theme = member("theme")) {
      constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
      std::unique_ptr<xml::Part> part = parsePart(*theme, budget);
      xml::walkElements(
          part->root(),
          [&](pugi::xml_node element, std::string_view ns, std::string_view local) {
            if (ns != kA || (local != "majorFont" && local != "minorFont")) return true;
            // If latin is missing, pugixml gives a null node whose attribute reads as an empty
            // string, which leaves that theme font unnamed.
            pugi::xml_node latin = xml::firstChild(part->namespaces(), element, kA, "latin");
            (local == "majorFont" ? fonts.theme.major : fonts.theme.minor) =
                latin.attribute("typeface").value();
            return false;
          },
          [](pugi::xml_node) {});
    }
  } catch (const ConversionError&) {
    // A theme that fails partway gives neither font, not just the one already read.
    fonts.theme = {};
  }
  try {
    package::Member* styles = member("styles");
    if (!styles) return fonts;
    std::unique_ptr<xml::Part> part = parsePart(*styles, budget);
    xml::Namespaces& namespaces = part->namespaces();
    const std::string_view ns = namespaces.of(part->root());
    std::vector<std::string> names;
    pugi::xml_node list = xml::firstChild(namespaces, part->root(), ns, "fonts");
    // A missing list is a null node without children, so the loop simply does nothing.
    for (pugi::xml_node f : list.children()) {
      if (f.type() == pugi::node_element && xml::localName(f) == "font") {
        names.push_back(fontNameOf(namespaces, f, ns, fonts.theme));
      }
    }
    list = xml::firstChild(namespaces, part->root(), ns, "cellXfs");
    for (pugi::xml_node x : list.children()) {
      if (x.type() != pugi::node_element || xml::localName(x) != "xf") continue;
      std::uint64_t font = unsignedValue(x.attribute("fontId").value(), 0);
      // An entry is added even when the font index is out of range, so that positions still match
      // the cells' format indexes. With 3 fonts, a fontId of 7 gives an empty name.
      fonts.formats.push_back(font < names.size() ? names[font] : std::string());
    }
  } catch (const ConversionError&) {
    // Drops names gathered before the failure but keeps the theme fonts.
    fonts.formats.clear();
  }
  return fonts;
}

}  // namespace vesko::workbook
