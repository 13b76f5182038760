// Internal header: the relationships between the parts of a package (its
// _rels members) and its content types, read and added to.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "package.h"

namespace vesko::xml {
class NodeBudget;
class Part;
}  // namespace vesko::xml

namespace vesko::package {

inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypesNamespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";

// An internal relationship of a part.
struct Relationship {
  std::string id, type, target;  // target resolved to a member name
};

// The folder of a part name with its last slash ("xl/" for "xl/workbook.xml"),
// empty for a part at the top.
std::string_view folderOf(std::string_view partName);

// The member that holds a part's relationships: "xl/_rels/workbook.xml.rels".
std::string relationshipsPartOf(std::string_view partName);

// Whether the relationship's type ends in "/" + kind, in any of its schemas.
bool hasType(const Relationship& r, std::string_view kind);

// Parses a member as XML, ill-formed UTF-8 replaced; throws ConversionError
// with invalidXmlMessage when it is not well-formed XML.
std::unique_ptr<xml::Part> parseMember(const Member& member, xml::NodeBudget& budget,
                                       const char* invalidXmlMessage);

// The internal relationships of a part ("" for the package's own); none when
// it has no relationships member.
std::vector<Relationship> relationshipsOf(Package& pkg, std::string_view partName,
                                          const char* invalidXmlMessage);

// Adds a relationship of this type from the part `source` to the member
// `target` under the first free id rId1, rId2, ...; nothing when the source
// has no relationships member.
void addRelationship(Package& pkg, std::string_view source, const std::string& type,
                     const std::string& target, const char* invalidXmlMessage);

// Declares the content type of a part in [Content_Types].xml, when the
// package has one.
void addContentType(Package& pkg, const std::string& partName, std::string_view contentType,
                    const char* invalidXmlMessage);

}  // namespace vesko::package
