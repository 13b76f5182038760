// Internal header: the Word, PowerPoint and Excel converters and the package
// rewrite that Word and PowerPoint share. convertDocument (vesko/documents.h)
// is their only caller outside the tests, the fuzz targets and the benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesko/documents.h"

namespace pugi {
class xml_node;
}
namespace vesko::xml {
class Namespaces;
class Part;
}  // namespace vesko::xml
namespace vesko::package {
struct Package;
}
namespace vesko::word {
class Fonts;
}
namespace vesko::drawing {
class Fonts;
}

namespace vesko {

// The first part of a document's text and of its conversion, gathered as
// its paragraphs convert, for the hint the application shows (vesko/hint.h).
struct TextSample {
  static constexpr std::size_t kLimit = 65536;  // bytes of source text
  std::string source, converted;
  const FontRecord* font = nullptr;  // the font of the first text added

  void add(const FontRecord& from, const std::vector<std::string>& runs,
           const std::vector<std::string>& result);
};

// The fonts a scan found: characters per font name.
using FontTally = std::unordered_map<std::string, std::uint64_t>;

// How the text of a document is converted: the font, and the steps of
// ConversionOptions that act on text.
struct TextConversion {
  std::string_view fontId;
  bool fixOrder = false;
  bool ifZawgyi = false;
  TextSample* sample = nullptr;  // where converted paragraphs are gathered, if anywhere
  FontScope scope = FontScope::All;
  // Set for a scan: the runs' fonts are counted here and nothing changes.
  FontTally* tally = nullptr;
  // Counts the runs converted, so that a conversion of each font can tell a
  // document without legacy text.
  std::size_t* convertedRuns = nullptr;

  // Whether the runs' own fonts decide what converts.
  bool readsFonts() const { return scope != FontScope::All || tally != nullptr; }
  // The legacy font a run set in the named font converts from under this
  // scope, or nullptr when it stays (see FontScope).
  const FontRecord* fontFor(std::string_view runFontName) const;
};

// The characters (code points) of UTF-8 text, a malformed byte counting as one.
std::uint64_t countCharacters(std::string_view text);

// Decodes the UTF-8 character at i and moves i past it; a malformed byte
// gives some value and moves on, so every byte is passed once.
char32_t nextCharacter(std::string_view text, std::size_t& i);

// One run of a converted paragraph: its text, and the font it was converted
// from, or nullptr when it stays as it was.
struct ConvertedRun {
  std::string text;
  const FontRecord* font = nullptr;
};

// Converts the runs of one paragraph, run group or cell, each from the font
// beside it (nullptr: the run stays). Consecutive runs of one font convert
// together as convertRuns does, never across a run that stays or is in
// another font. With ifZawgyi, such a group converts only when its text looks
// like Zawgyi; with fixOrder the vowel order of each group is repaired as one
// text, every run keeping as many bytes as it converted to.
std::vector<ConvertedRun> convertParagraph(const std::vector<std::string>& runs,
                                           const std::vector<const FontRecord*>& fonts,
                                           const TextConversion& how);

// Takes a part's new text piece by piece, in order.
using TextSink = std::function<void(std::string_view)>;

// What the package rewrite needs to know of a format.
struct PackageFormat {
  std::string_view requiredMember;
  const char* missingMessage;
  const char* invalidXmlMessage;
  std::string_view contentType;
  // Whether a member with this exact name is one of the XML parts to edit.
  bool (*selects)(std::string_view memberName);
  // Edits one part (UTF-8 text, which it may take) and writes its new text
  // through write, in pieces; returns false, leaving the text as it was and
  // writing nothing, when the member stays as it was read.
  std::function<bool(std::string& partText, std::string_view memberName, const TextSink& write)>
      edit;
  // Reads what the edits need from the whole package before the first, if
  // anything.
  std::function<void(package::Package& pkg)> prepare = {};
  // False for a scan: the parts are read and nothing is written.
  bool writes = true;
  // Whether edit leaves the text it was given, and a part whose edited text
  // comes out the same stays as it was read.
  bool unchangedTextStays = false;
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
// The same with the styles and theme that the runs' fonts resolve through.
std::string convertWordPart(std::string partText, const TextConversion& how,
                            const word::Fonts& fonts);
// The same, writing the text through write as the paragraphs are done, so
// that it need never be held whole; returns false, writing nothing, for a
// scan.
bool convertWordPart(std::string partText, const TextConversion& how, const word::Fonts& fonts,
                     const TextSink& write);
void setRunFonts(xml::Namespaces& namespaces, pugi::xml_node run, std::string_view family);
ConvertedDocument convertWordDocument(std::string_view bytes, const TextConversion& how,
                                      const ProgressCallback& progress,
                                      std::uint64_t maxUnpackedBytes);

// PowerPoint (.pptx). convertPresentationPart returns the input unchanged,
// character for character, when no run group held a text element.
bool isPresentationPart(std::string_view memberName);
std::string convertPresentationPart(std::string partText, const TextConversion& how);
// The same with the layouts, masters and theme that the runs' fonts resolve
// through.
std::string convertPresentationPart(std::string partText, const TextConversion& how,
                                    const drawing::Fonts& fonts);
// The edited tree itself, or nullptr when no run group held a text element
// (and for a scan).
std::unique_ptr<xml::Part> editPresentationPart(const std::string& partText,
                                                const TextConversion& how,
                                                const drawing::Fonts& fonts);
void setRunTypefaces(xml::Namespaces& namespaces, pugi::xml_node run, std::string_view family);
ConvertedDocument convertPresentation(std::string_view bytes, const TextConversion& how,
                                      const ProgressCallback& progress,
                                      std::uint64_t maxUnpackedBytes);

// Excel (.xlsx).
ConvertedDocument convertWorkbook(std::string_view bytes, const TextConversion& how,
                                  const ProgressCallback& progress, std::uint64_t maxUnpackedBytes);

}  // namespace vesko
