// Internal header: the Word, PowerPoint and Excel converters and the package
// rewrite that Word and PowerPoint share. convertDocument (vesko/documents.h)
// is their only caller outside the tests, the fuzz targets and the benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesko/documents.h"

namespace pugi {
class xml_node;
}
namespace vesko::xml {
class Namespaces;
}

namespace vesko {

// The first part of a document's text and of its conversion, gathered as
// its paragraphs convert, for the hint the application shows (vesko/hint.h).
struct TextSample {
  static constexpr std::size_t kLimit = 65536;  // bytes of source text
  std::string source, converted;

  void add(const std::vector<std::string>& runs, const std::vector<std::string>& result);
};

// How the text of a document is converted: the font, and the steps of
// ConversionOptions that act on text.
struct TextConversion {
  std::string_view fontId;
  bool fixOrder = false;
  bool ifZawgyi = false;
  TextSample* sample = nullptr;  // where converted paragraphs are gathered, if anywhere
};

// The converted runs of one paragraph, run group or cell (as convertRuns), or
// nothing when it stays as it is: with ifZawgyi, a paragraph whose text does
// not look like Zawgyi. With fixOrder the vowel order of the paragraph is
// repaired as one text; every run keeps as many bytes as it converted to.
std::optional<std::vector<std::string>> convertParagraph(const std::vector<std::string>& runs,
                                                         const TextConversion& how);

// What the package rewrite needs to know of a format.
struct PackageFormat {
  std::string_view requiredMember;
  const char* missingMessage;
  const char* invalidXmlMessage;
  std::string_view contentType;
  // Whether a member with this exact name is one of the XML parts to edit.
  bool (*selects)(std::string_view memberName);
  // Edits one part (UTF-8 text) in place; returns false, leaving the text
  // as it was, when the member stays as it was read.
  std::function<bool(std::string& partText)> edit;
};

// Opens the package, edits its selected parts one after another and writes it
// again, each member with the compression it came with. Reports 20 + R(k / n * 65) after the k-th
// of n parts and 100 at the end.
ConvertedDocument rewritePackage(std::string_view bytes, const PackageFormat& format,
                                 const ProgressCallback& progress, std::uint64_t maxUnpackedBytes);

// The progress after the k-th of n parts or worksheets: 20 + R(k / n * 65),
// a half rounding up.
int memberProgress(std::size_t k, std::size_t n);

// Word (.docx).
bool isWordPart(std::string_view memberName);
std::string convertWordPart(std::string partText, const TextConversion& how);
void setRunFonts(xml::Namespaces& namespaces, pugi::xml_node run, std::string_view family);
ConvertedDocument convertWordDocument(std::string_view bytes, const TextConversion& how,
                                      const ProgressCallback& progress,
                                      std::uint64_t maxUnpackedBytes);

// PowerPoint (.pptx). convertPresentationPart returns the input unchanged,
// character for character, when no run group held a text element.
bool isPresentationPart(std::string_view memberName);
std::string convertPresentationPart(std::string partText, const TextConversion& how);
void setRunTypefaces(xml::Namespaces& namespaces, pugi::xml_node run, std::string_view family);
ConvertedDocument convertPresentation(std::string_view bytes, const TextConversion& how,
                                      const ProgressCallback& progress,
                                      std::uint64_t maxUnpackedBytes);

// Excel (.xlsx).
ConvertedDocument convertWorkbook(std::string_view bytes, const TextConversion& how,
                                  const ProgressCallback& progress, std::uint64_t maxUnpackedBytes);

}  // namespace vesko
