// libFuzzer target: the parts of a workbook, so that mutations reach the
// worksheet, shared string and style edits instead of the ZIP layer. The input
// holds up to four parts separated by NUL bytes (XML has none): a worksheet,
// the shared strings, the styles and the workbook; missing ones are left out
// or take a plain default. They are packed with the relationships that join
// them and converted as an .xlsx file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "package.h"
#include "vesko/documents.h"
#include "vesko/engine.h"

namespace {

const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string relationship(const std::string& id, const std::string& type,
                         const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/" + type + "\" Target=\"" + target +
         "\"/>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (std::size_t start = 0; parts.size() < 4;) {
    std::size_t end = std::min(input.find('\0', start), input.size());
    parts.emplace_back(input.substr(start, end - start));
    if (end == input.size()) break;
    start = end + 1;
  }
  parts.resize(4);
  if (parts[3].empty()) {
    parts[3] =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"" +
        kRel +
        "\"><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId1\"/></sheets></workbook>";
  }
  std::vector<std::pair<std::string, std::string>> members = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
       "relationships\">" +
           relationship("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>"},
      {"xl/workbook.xml", parts[3]},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
           (parts[1].empty() ? "" : relationship("rId2", "sharedStrings", "sharedStrings.xml")) +
           (parts[2].empty() ? "" : relationship("rId3", "styles", "styles.xml")) +
           "</Relationships>"},
      {"xl/worksheets/sheet1.xml", parts[0]},
  };
  if (!parts[1].empty()) members.emplace_back("xl/sharedStrings.xml", parts[1]);
  if (!parts[2].empty()) members.emplace_back("xl/styles.xml", parts[2]);
  vesko::package::Package pkg;
  for (auto& [name, text] : members) {
    vesko::package::Member m;
    m.name = name;
    m.data = text;
    m.deflated = false;  // stored: no time spent packing what is unpacked at once
    pkg.members.push_back(std::move(m));
  }
  std::string bytes = vesko::package::writePackage(std::move(pkg));

  // One byte picks the font, so that every font's pipeline is reached, joined runs included.
  const auto fonts = vesko::fontRegistry();
  const std::string_view font = size > 0 ? fonts[data[0] % fonts.size()].id : fonts.front().id;
  try {
    vesko::ConvertedDocument out = vesko::convertDocument(bytes, "fuzz.xlsx", font);
    vesko::package::readPackage(out.bytes, 64 * 1024 * 1024);
  } catch (const vesko::ConversionError&) {
  }
  return 0;
}
