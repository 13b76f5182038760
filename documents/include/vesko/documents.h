// Public interface of the document converter: file intake, .txt files and
// the Office packages (.docx, .pptx, .xlsx).
//
// Every function here is safe to call from any thread; a conversion keeps no
// state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vesko/engine.h"
#include "vesko/hint.h"

namespace vesko {

// The size limit of the file converter: a file of exactly this size is accepted.
inline constexpr std::uint64_t kMaxInputBytes = 5242880;

// How much the members of a .docx, .pptx or .xlsx package may unpack to in
// all, so that a small hostile file cannot claim unbounded memory: twenty
// times the input limit.
inline constexpr std::uint64_t kMaxUnpackedBytes = 20 * kMaxInputBytes;

// Which text of a document converts.
enum class FontScope {
  // Every text, as typed in the given font.
  All,
  // Only text whose effective font is the given legacy font (by name, see
  // findFontByDocumentName in vesko/engine.h); every other text and its
  // formatting stay as they are. A .txt file, which names no font, converts
  // whole.
  ChosenFont,
  // Text in each legacy font the document names, with that font's own
  // conversion; other text stays. The font id given is not used. A document
  // with no text in a legacy font fails, and so does a .txt file.
  EachFont,
};

struct ConversionOptions {
  // The input size limit; batch conversion may raise it.
  std::uint64_t maxInputBytes = kMaxInputBytes;
  // The bound on what a package unpacks to; raised with the input limit.
  std::uint64_t maxUnpackedBytes = kMaxUnpackedBytes;
  // After the font's conversion, move vowel signs E and medials ra that stand
  // in front of their consonant behind it (vesko/order.h), paragraph by
  // paragraph (line by line in a .txt file).
  bool fixOrder = false;
  // Convert only the paragraphs (lines of a .txt file, cells of a workbook)
  // whose text looks like Zawgyi (vesko/detect.h: a probability above 0.5);
  // the others, and their formatting, stay as they are. Only for a font whose
  // keys are Myanmar code points (KeyKind::Myanmar): any other is refused.
  bool ifZawgyi = false;
  FontScope scope = FontScope::All;
};

// Checks a file by its name and size only. Returns nothing when the file is
// acceptable, else the message to show, word for word.
std::optional<std::string> validateFile(std::string_view name, std::uint64_t size);

// The same with the size limit of the options; a raised limit names itself in
// the message ("Please choose a file smaller than 50 MB.").
std::optional<std::string> validateFile(std::string_view name, std::uint64_t size,
                                        const ConversionOptions& options);

struct ConvertedDocument {
  std::string bytes;
  std::string contentType;
  // What to tell the user about the text that was converted (see vesko/hint.h),
  // judged on its first 64 KiB.
  TextHint hint = TextHint::None;
};

// Called with whole percentages that never decrease, ending with 100.
using ProgressCallback = std::function<void(int percent)>;

// A conversion that failed; what() is one short English sentence for the user.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Converts a whole file, chosen by its name's extension, for a font id.
// Throws ConversionError (validation messages included) and never returns a
// partly converted document.
ConvertedDocument convertDocument(std::string_view bytes, std::string_view fileName,
                                  std::string_view fontId, const ProgressCallback& progress = {},
                                  const ConversionOptions& options = {});

// A font that carries text in a document.
struct FontUse {
  std::string name;                  // as the document names it
  const FontRecord* font = nullptr;  // the legacy font the name stands for, if any
  std::uint64_t characters = 0;      // of the runs and cells set in it
};

// The fonts a document's text is set in, the most used first (by name for
// equal counts). A .txt file names no font: none. Throws ConversionError as
// convertDocument does for a file it cannot read.
std::vector<FontUse> scanDocument(std::string_view bytes, std::string_view fileName,
                                  const ConversionOptions& options = {});

// The suggested name of the converted file: "-unicode" before the last
// extension (report.docx gives report-unicode.docx).
std::string outputFileName(std::string_view name);

}  // namespace vesko
