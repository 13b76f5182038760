// Internal header: what the Excel converter's files share: the parsing of
// its parts, its numbers, and the cell formats and fonts made for converted
// cells.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "messages.h"
#include "package.h"
#include "relationships.h"
#include "xml.h"

namespace vesko::workbook {

// A part of the workbook parsed as XML; throws ConversionError when it is not
// well-formed.
inline std::unique_ptr<xml::Part> parsePart(const package::Member& member,
                                            xml::NodeBudget& budget) {
  return package::parseMember(member, budget, messages::kWorkbookInvalidXml);
}

// The unsigned number an attribute holds, or fallback when it holds none.
std::uint64_t unsignedValue(const char* text, std::uint64_t fallback);

// The cell formats and fonts of the workbook, with the copies made for
// converted cells: a copy of the cell's format whose font is a copy of its
// font with the display family as its name. The formats of other cells stay,
// so a cell that keeps its legacy text keeps its legacy font.
class Styles {
 public:
  Styles(package::Package& pkg, xml::NodeBudget& budget, std::string workbookName,
         const std::vector<package::Relationship>& relationships, std::string_view ns)
      : pkg_(pkg),
        budget_(budget),
        workbookName_(std::move(workbookName)),
        relationships_(relationships),
        ns_(ns) {}

  // The index of the format for a converted cell whose format was `format`.
  // The font copy is named family.
  std::string formatFor(std::uint64_t format, std::string_view family);

  // Writes the styles part back when a format was made.
  void save();

 private:
  static constexpr std::uint64_t kNoFont = ~0ULL;

  void load();
  pugi::xml_node list(pugi::xml_node root, std::string_view local,
                      std::initializer_list<std::string_view> followers);
  std::string fontFor(std::uint64_t font, std::string_view family);
  void create();

  package::Package& pkg_;
  xml::NodeBudget& budget_;
  std::string workbookName_;
  const std::vector<package::Relationship>& relationships_;
  std::string_view ns_;
  package::Member* member_ = nullptr;
  std::unique_ptr<xml::Part> xml_;
  bool created_ = false;
  pugi::xml_node fonts_, cellFormats_;
  std::vector<pugi::xml_node> fontList_, xfs_;
  std::map<std::pair<std::uint64_t, std::string>, std::string, std::less<>> formatCopies_,
      fontCopies_;
};

// The workbook's theme fonts: major and minor Latin.
struct ThemeFonts {
  std::string major, minor;
};

// The name of the font that a font element (of the styles, or a rich-text
// run's properties) sets: its name, or for a theme scheme the theme's font.
std::string fontNameOf(xml::Namespaces& namespaces, pugi::xml_node font, std::string_view ns,
                       const ThemeFonts& theme);

// The font name of each cell format of the workbook (empty where none is
// named), and its theme fonts. A missing or damaged styles or theme part
// gives none.
struct CellFonts {
  std::vector<std::string> formats;
  ThemeFonts theme;
  const std::string& of(std::uint64_t format) const {
    static const std::string kNone;
    return format < formats.size() ? formats[format] : kNone;
  }
};
CellFonts readCellFonts(package::Package& pkg,
                        const std::vector<package::Relationship>& relationships);

}  // namespace vesko::workbook
