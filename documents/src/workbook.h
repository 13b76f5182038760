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
         const std::vector<package::Relationship>& relationships, std::string_view ns,
         std::string family)
      : pkg_(pkg),
        budget_(budget),
        workbookName_(std::move(workbookName)),
        relationships_(relationships),
        ns_(ns),
        family_(std::move(family)) {}

  // The index of the format for a converted cell whose format was `format`.
  std::string formatFor(std::uint64_t format);

  // Writes the styles part back when a format was made.
  void save();

 private:
  static constexpr std::uint64_t kNoFont = ~0ULL;

  void load();
  pugi::xml_node list(pugi::xml_node root, std::string_view local,
                      std::initializer_list<std::string_view> followers);
  std::string fontFor(std::uint64_t font);
  void create();

  package::Package& pkg_;
  xml::NodeBudget& budget_;
  std::string workbookName_;
  const std::vector<package::Relationship>& relationships_;
  std::string_view ns_;
  std::string family_;
  package::Member* member_ = nullptr;
  std::unique_ptr<xml::Part> xml_;
  bool created_ = false;
  pugi::xml_node fonts_, cellFormats_;
  std::vector<pugi::xml_node> fontList_, xfs_;
  std::map<std::uint64_t, std::string> formatCopies_, fontCopies_;
};

}  // namespace vesko::workbook
