// Hostile Office packages: files whose shape, not their size, makes careless
// code slow or greedy. Each is built in memory at a chosen size n, so that
// the tests and the benchmarks can grow it; every one is a package that
// converts, with KNU text ("ju" and "u") in the place the shape attacks.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"

namespace vesko::hostile {

inline const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const std::string kRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// ---- Word -----------------------------------------------------------------------

// A .docx whose main document has this body.
inline std::string wordPackage(const std::string& body) {
  return testing::makeZip({
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"word/document.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"" +
           kW + "\"><w:body>" + body + "</w:body></w:document>"},
  });
}

// a. A text element whose text lies n elements deep:
// <w:t><x><x>...ju</x></x></w:t>.
inline std::string deepText(std::size_t n) {
  return wordPackage("<w:p><w:r><w:t>" + repeat("<x>", n) + "ju" + repeat("</x>", n) +
                     "</w:t></w:r></w:p>");
}

// a. A paragraph nested n elements deep, with a run at every level:
// <w:p><x><w:r><w:t>ju</w:t></w:r><x><w:r>...</x></x></w:p>.
inline std::string deepParagraph(std::size_t n) {
  return wordPackage("<w:p>" + repeat("<x><w:r><w:t>ju</w:t></w:r>", n) + repeat("</x>", n) +
                     "</w:p>");
}

// b. A paragraph in which each of n nested levels declares a prefix of its
// own and holds a run, whose w: prefix is bound outside all of them:
// <w:p><a1:e xmlns:a1="urn:1"><w:r>...<a2:e xmlns:a2="urn:2"><w:r>...
inline std::string namespacedParagraph(std::size_t n) {
  std::string body = "<w:p>";
  for (std::size_t k = 1; k <= n; ++k) {
    std::string prefix = "a" + std::to_string(k);
    body += "<" + prefix + ":e xmlns:" + prefix + "=\"urn:" + std::to_string(k) +
            "\"><w:r><w:t>ju</w:t></w:r>";
  }
  for (std::size_t k = n; k >= 1; --k) body += "</a" + std::to_string(k) + ":e>";
  return wordPackage(body + "</w:p>");
}

// b. n runs in a paragraph that lies inside an element of `attributes`
// attributes, between the runs and the declaration of their prefix.
inline std::string runsBelowManyAttributes(std::size_t attributes, std::size_t n) {
  std::string open = "<x";
  for (std::size_t k = 0; k < attributes; ++k) open += " a" + std::to_string(k) + "=\"\"";
  return wordPackage(open + "><w:p>" + repeat("<w:r><w:t>ju</w:t></w:r>", n) + "</w:p></x>");
}

// b. A run whose font element holds n font attributes, each under a prefix
// of its own that the element declares: the attributes the conversion sets
// must each be told apart from n look-alikes.
inline std::string prefixedFontAttributes(std::size_t n) {
  std::string fonts = "<w:rFonts";
  for (std::size_t k = 0; k < n; ++k) {
    fonts += " xmlns:p" + std::to_string(k) + "=\"urn:" + std::to_string(k) + "\"";
  }
  for (std::size_t k = 0; k < n; ++k) fonts += " p" + std::to_string(k) + ":ascii=\"F\"";
  return wordPackage("<w:p><w:r><w:rPr>" + fonts + "/></w:rPr><w:t>ju</w:t></w:r></w:p>");
}

// b. n runs at the bottom of `levels` nested elements that each declare a
// prefix of their own, all below the declaration of the runs' w: prefix.
inline std::string runsUnderDeclarations(std::size_t levels, std::size_t n) {
  std::string open, close;
  for (std::size_t k = 1; k <= levels; ++k) {
    std::string prefix = "a" + std::to_string(k);
    open += "<" + prefix + ":e xmlns:" + prefix + "=\"urn:" + std::to_string(k) + "\">";
    close.insert(0, "</" + prefix + ":e>");
  }
  return wordPackage("<w:p>" + open + repeat("<w:r><w:t>ju</w:t></w:r>", n) + close + "</w:p>");
}

// e. n empty paragraphs, then one with text.
inline std::string emptyParagraphs(std::size_t n) {
  return wordPackage(repeat("<w:p/>", n) + "<w:p><w:r><w:t>ju</w:t></w:r></w:p>");
}

// e. One paragraph of n empty elements, then a run with text.
inline std::string emptyElements(std::size_t n) {
  return wordPackage("<w:p>" + repeat("<a/>", n) + "<w:r><w:t>ju</w:t></w:r></w:p>");
}

// e. One paragraph of n runs with empty text, then a run with text.
inline std::string emptyRuns(std::size_t n) {
  return wordPackage("<w:p>" + repeat("<w:r><w:t/></w:r>", n) + "<w:r><w:t>ju</w:t></w:r></w:p>");
}

// Sets the uncompressed size that the local and the central header of
// `member` declare; throws unless it finds both.
inline void declareSize(std::string& zip, std::string_view member, std::uint32_t size) {
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at]) |
                                    static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  auto put32 = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(size >> (8 * i) & 0xFF);
  };
  auto named = [&](std::size_t nameAt, std::size_t length) {
    return length == member.size() && nameAt + length <= zip.size() &&
           zip.compare(nameAt, length, member) == 0;
  };
  int found = 0;
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (zip.compare(at, 4, "PK\x03\x04") == 0 && named(at + 30, u16(at + 26))) {
      put32(at + 22);
      ++found;
    } else if (zip.compare(at, 4, "PK\x01\x02") == 0 && named(at + 46, u16(at + 28))) {
      put32(at + 24);
      ++found;
    }
  }
  if (found != 2) throw std::runtime_error("no headers of " + std::string(member));
}

// f. A .docx whose small deflated main document declares `declared` bytes
// unpacked in both its headers.
inline std::string inflatedSize(std::uint32_t declared) {
  std::string zip = wordPackage("<w:p><w:r><w:t>ju</w:t></w:r></w:p>");
  declareSize(zip, "word/document.xml", declared);
  return zip;
}

// ---- Excel ----------------------------------------------------------------------

// An .xlsx of one worksheet with these rows (and what follows sheetData),
// shared strings and styles; a part left empty is left out.
inline std::string workbookPackage(const std::string& rows, const std::string& afterRows = {},
                                   const std::string& sharedStrings = {},
                                   const std::string& styles = {}) {
  const std::string packageRel = "http://schemas.openxmlformats.org/package/2006/relationships";
  auto relationship = [&](const char* id, const char* type, const char* target) {
    return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + kRel + "/" + type +
           "\" Target=\"" + target + "\"/>";
  };
  std::vector<testing::Entry> entries = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels", "<Relationships xmlns=\"" + packageRel + "\">" +
                          relationship("rId1", "officeDocument", "xl/workbook.xml") +
                          "</Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                              "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"" + packageRel + "\">" +
           relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
           (sharedStrings.empty() ? ""
                                  : relationship("rId2", "sharedStrings", "sharedStrings.xml")) +
           (styles.empty() ? "" : relationship("rId3", "styles", "styles.xml")) +
           "</Relationships>"},
      {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + rows +
                                       "</sheetData>" + afterRows + "</worksheet>"},
  };
  if (!sharedStrings.empty()) {
    entries.emplace_back("xl/sharedStrings.xml",
                         "<sst xmlns=\"" + kMain + "\">" + sharedStrings + "</sst>");
  }
  if (!styles.empty()) {
    entries.emplace_back("xl/styles.xml",
                         "<styleSheet xmlns=\"" + kMain + "\">" + styles + "</styleSheet>");
  }
  return testing::makeZip(entries);
}

// One row with a text cell of shared string 0 at A1.
inline const std::string kSharedStringCell = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";

inline std::string inlineCell(const std::string& ref, const std::string& extra, const char* text) {
  return "<c r=\"" + ref + "\"" + extra + " t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// a. A shared string whose text lies n elements deep: <si><t><x><x>...ju</x></x></t></si>.
inline std::string deepSharedString(std::size_t n) {
  return workbookPackage(kSharedStringCell, {},
                         "<si><t>" + repeat("<x>", n) + "ju" + repeat("</x>", n) + "</t></si>");
}

// b. A shared string whose text lies in n nested levels that each declare a
// prefix of their own and hold, beside their text, an element of the part's
// default namespace, bound outside all of them:
// <si><t><a1:e xmlns:a1="urn:1"><b/>u<a2:e xmlns:a2="urn:2"><b/>u...
inline std::string namespacedSharedString(std::size_t n) {
  std::string text;
  for (std::size_t k = 1; k <= n; ++k) {
    std::string prefix = "a" + std::to_string(k);
    text += "<" + prefix + ":e xmlns:" + prefix + "=\"urn:" + std::to_string(k) + "\"><b/>u";
  }
  for (std::size_t k = n; k >= 1; --k) text += "</a" + std::to_string(k) + ":e>";
  return workbookPackage(kSharedStringCell, {}, "<si><t>" + text + "</t></si>");
}

// c. n text cells A1..An with the n cell formats 0..n-1, format i using font i.
inline std::string manyStyles(std::size_t n) {
  std::string rows, fonts, formats;
  for (std::size_t i = 0; i < n; ++i) {
    std::string row = std::to_string(i + 1), index = std::to_string(i);
    rows +=
        "<row r=\"" + row + "\">" + inlineCell("A" + row, " s=\"" + index + "\"", "ju") + "</row>";
    fonts += "<font><sz val=\"" + std::to_string(8 + i % 20) + "\"/><name val=\"KNU\"/></font>";
    formats += "<xf numFmtId=\"0\" fontId=\"" + index + "\" fillId=\"0\" borderId=\"0\"/>";
  }
  std::string count = std::to_string(n);
  return workbookPackage(rows, {}, {},
                         "<fonts count=\"" + count + "\">" + fonts + "</fonts><cellXfs count=\"" +
                             count + "\">" + formats + "</cellXfs>");
}

// d. n rows with text cells at A and B, and n merged ranges, each a whole
// row (A1:XFD1 ... An:XFDn, 16384 cells each): A keeps its place at the top
// left of its range and converts, B lies under it and does not.
inline std::string largeMerges(std::size_t n) {
  std::string rows, merges;
  for (std::size_t i = 1; i <= n; ++i) {
    std::string row = std::to_string(i);
    rows += "<row r=\"" + row + "\">" + inlineCell("A" + row, {}, "ju") +
            inlineCell("B" + row, {}, "u") + "</row>";
    merges += "<mergeCell ref=\"A" + row + ":XFD" + row + "\"/>";
  }
  return workbookPackage(
      rows, "<mergeCells count=\"" + std::to_string(n) + "\">" + merges + "</mergeCells>");
}

}  // namespace vesko::hostile
