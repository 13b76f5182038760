// Public interface of the conversion engine: the font registry and the
// operations that convert legacy-font text to Unicode.
//
// Every function here is pure and thread-safe: the tables are constant and
// compiled patterns are immutable once built, so any number of threads may
// convert at the same time without locking.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesko {

// Thrown by convertText for an id that is not in the registry.
class UnknownFontError : public std::invalid_argument {
 public:
  explicit UnknownFontError(std::string_view fontId);
  const std::string& fontId() const { return fontId_; }

 private:
  std::string fontId_;
};

// Thrown when the pattern engine cannot finish a match (a resource limit or an
// internal error). A conversion never returns a partly converted text.
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Converter = std::u16string (*)(std::u16string_view text);

// What the characters of a legacy text stand for before conversion.
enum class KeyKind {
  AsciiLatin1,  // keyboard keys: ASCII and Latin-1 characters
  Myanmar,      // Myanmar code points with Zawgyi-style meanings
};

// The language a font's text is written in.
enum class Language {
  Karen,  // Sgaw, Pwo and the other Karen languages
  Burmese,
};

namespace detail {
struct Pipeline;
}

// One legacy font, as its table file's manifest describes it.
struct FontRecord {
  std::string_view id;    // "knu", "zawgyi", ...
  std::string_view name;  // shown to the user: "KNU", "Zawgyi", ...
  Converter convert;
  std::string_view displayFont;  // the Unicode font family its output is shown in
  // The font names under which documents carry text typed in this font.
  std::span<const std::string_view> documentFonts;
  KeyKind keys;
  Language language;
  const detail::Pipeline* pipeline;  // the stages of its conversion (internal to the engine)
};

// The fourteen legacy fonts, in the order the interface lists them.
std::span<const FontRecord> fontRegistry();

// The record for a font id, or nullptr.
const FontRecord* findFont(std::string_view fontId);

// The legacy font that a font name in a document stands for, or nullptr. A
// name matches a font's documentFonts after both are folded alike: ASCII
// letters in lower case, spaces, hyphens and underscores removed, and a
// trailing version that stands as a word of its own ("KNU 2.0", "Sbo v3")
// dropped. So "knu ", "KNU 2.0" and "Knu" are KNU while "Kp1" stays Kp1; a
// name never matches by prefix, and the display fonts match no legacy font.
const FontRecord* findFontByDocumentName(std::string_view name);

// The folded form of a font name that findFontByDocumentName compares.
std::string foldFontName(std::string_view name);

// Converts a text typed in the given font to Unicode. Throws UnknownFontError
// for an id outside the registry; never falls back to another font.
std::u16string convertText(std::u16string_view text, std::string_view fontId);

// Thrown by the UTF-8 entry point for a text that is not valid UTF-8.
class InvalidUtf8Error : public std::invalid_argument {
 public:
  explicit InvalidUtf8Error(std::size_t offset);
  // The byte offset of the first bad sequence.
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// UTF-8 entry point. The text must be valid UTF-8 (see vesko/utf.h); throws
// InvalidUtf8Error if it is not.
std::string convertText(std::string_view utf8Text, std::string_view fontId);

// The same for long texts: the result is handed to write in pieces, each of
// whole characters, so that it is never held whole as UTF-8. write is called
// only once the conversion has succeeded.
void convertText(std::string_view utf8Text, std::string_view fontId,
                 const std::function<void(std::string_view)>& write);
// The same for a text the caller hands over: its memory is freed as soon as
// it is decoded, so that a long text is not held as UTF-8 and as UTF-16 at
// once. It is left as it was when it is not valid UTF-8.
void convertText(std::string&& utf8Text, std::string_view fontId,
                 const std::function<void(std::string_view)>& write);

// Converts the runs of one paragraph (or run group, or cell) typed in a font
// as one text, so that a word split over runs for reasons a reader never sees
// converts as the word; the result has as many runs as the input, and joined
// it is exactly convertText of the runs joined. Each run keeps the output of
// its own input: where a rule's match spans several runs, its replacement
// goes to the run in which the match begins; a moved character goes with the
// run it came from; an empty run stays empty. A paragraph whose text is all
// in one run converts as convertText does, at its speed.
// Throws UnknownFontError for an id outside the registry.
std::vector<std::u16string> convertRuns(const std::vector<std::u16string>& runs,
                                        std::string_view fontId);
// The same on UTF-8 runs; throws InvalidUtf8Error for a run that is not UTF-8.
std::vector<std::string> convertRuns(const std::vector<std::string>& utf8Runs,
                                     std::string_view fontId);

// The Unicode display font family for converted text of a font (its record's
// displayFont), and "KarenKBC Unicode" for an id outside the registry.
std::string_view displayFontFor(std::string_view fontId);

}  // namespace vesko
