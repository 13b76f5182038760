/*
 * Reads the links between the parts of a package and adds new ones. Targets are turned into member
 * names on reading, so callers can pass them straight to Package::find, and cut back to relative
 * paths on adding. Everything is parsed through parseMember, so damaged XML surfaces as a
 * ConversionError with the caller's message. Each addition rewrites the whole member and marks it
 * replaced; nothing is kept between calls, so a later call sees what an earlier one added.
 */
#include "relationships.h"

#include <algorithm>
#include <unordered_set>

#include "vesko/documents.h"
#include "vesko/utf.h"
#include "xml.h"

namespace vesko::package {

namespace {

// The member name a relationship target points to, from the part that holds it.
std::string resolveTarget(std::string_view source, std::string_view target) {
  // A leading slash means from the package root, otherwise the source's folder is the start. From
  // ppt/slides/slide1.xml, "../slideLayouts/a.xml" becomes ppt/slideLayouts/a.xml.
  std::string path = target.starts_with('/') ? std::string(target.substr(1))
                                             : std::string(folderOf(source)) + std::string(target);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    // Capping at the path's length keeps a failed find from wrapping to 0 at end + 1, which would
    // restart the loop.
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string segment = path.substr(start, end - start);
    if (segment == "..") {
      // A ".." above the root is dropped rather than kept in the name.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string resolved;
  for (const std::string& s : segments) resolved += (resolved.empty() ? "" : "/") + s;
  return resolved;
}

}  // namespace

std::string_view folderOf(std::string_view partName) {
  std::size_t slash = partName.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : partName.substr(0, slash + 1);
}

// An empty part name gives "_rels/.rels", the package's own relationships.
std::string relationshipsPartOf(std::string_view partName) {
  std::size_t slash = partName.rfind('/');
  std::string_view file = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
  return std::string(folderOf(partName)) + "_rels/" + std::string(file) + ".rels";
}

// The slash is required so that "theme" does not match a type ending in "mytheme"; the strict size
// test keeps its index in range.
bool hasType(const Relationship& r, std::string_view kind) {
  return r.type.size() > kind.size() && r.type.ends_with(kind) &&
         r.type[r.type.size() - kind.size() - 1] == '/';
}

std::unique_ptr<xml::Part> parseMember(const Member& member, xml::NodeBudget& budget,
                                       const char* invalidXmlMessage) {
  std::unique_ptr<xml::Part> part = xml::Part::parse(decodeUtf8Lossy(member.data), budget);
  if (!part) throw ConversionError(invalidXmlMessage);
  return part;
}

std::vector<Relationship> relationshipsOf(Package& pkg, std::string_view partName,
                                          const char* invalidXmlMessage) {
  std::vector<Relationship> result;
  Member* member = pkg.find(relationshipsPartOf(partName));
  if (!member) return result;
  xml::NodeBudget budget;
  std::unique_ptr<xml::Part> rels = parseMember(*member, budget, invalidXmlMessage);
  for (pugi::xml_node r = rels->root().first_child(); r; r = r.next_sibling()) {
    // External targets lie outside the package, so they have no member name to resolve to.
    if (r.type() != pugi::node_element || xml::localName(r) != "Relationship" ||
        rels->namespaces().of(r) != kRelationshipsNamespace ||
        std::string_view(r.attribute("TargetMode").value()) == "External") {
      continue;
    }
    result.push_back({r.attribute("Id").value(), r.attribute("Type").value(),
                      resolveTarget(partName, r.attribute("Target").value())});
  }
  return result;
}

void addRelationship(Package& pkg, std::string_view source, const std::string& type,
                     const std::string& target, const char* invalidXmlMessage) {
  Member* rels = pkg.find(relationshipsPartOf(source));
  if (!rels) return;
  xml::NodeBudget budget;
  std::unique_ptr<xml::Part> part = parseMember(*rels, budget, invalidXmlMessage);
  // These views point into the parsed tree, so they hold only while part lives and the ids stay
  // unchanged.
  std::unordered_set<std::string_view> taken;
  for (pugi::xml_node r : part->root().children()) taken.insert(r.attribute("Id").value());
  std::string id;
  // With rId1 and rId3 taken, the second pass stops at rId2.
  for (int i = 1; id.empty() || taken.contains(id); ++i) id = "rId" + std::to_string(i);
  pugi::xml_node r = xml::insertChild(part->namespaces(), part->root(), {}, "Relationship",
                                      kRelationshipsNamespace);
  r.append_attribute("Id") = id.c_str();
  r.append_attribute("Type") = type.c_str();
  // Only the folder's length is cut off, so the target must lie in the source's folder or below
  // it: word/a.xml from word/document.xml is written as "a.xml".
  r.append_attribute("Target") = target.substr(folderOf(source).size()).c_str();
  rels->data = part->serialise();
  rels->replaced = true;
}

void addContentType(Package& pkg, const std::string& partName, std::string_view contentType,
                    const char* invalidXmlMessage) {
  Member* types = pkg.find("[Content_Types].xml");
  if (!types) return;
  xml::NodeBudget budget;
  std::unique_ptr<xml::Part> part = parseMember(*types, budget, invalidXmlMessage);
  // No check is made for an Override already there, so call this once per part. PartName needs the
  // leading slash that member names lack.
  pugi::xml_node o =
      xml::insertChild(part->namespaces(), part->root(), {}, "Override", kContentTypesNamespace);
  o.append_attribute("PartName") = ("/" + partName).c_str();
  o.append_attribute("ContentType") = std::string(contentType).c_str();
  types->data = part->serialise();
  types->replaced = true;
}

}  // namespace vesko::package
