// The font registry: the records tablegen writes from the table files'
// manifests, and the entry points that convert with them.
#include <optional>

#include "font_tables.h"
#include "text_buffer.h"
#include "tracked_runs.h"
#include "utf_buffer.h"
#include "vesko/engine.h"
#include "vesko/utf.h"

namespace vesko {

UnknownFontError::UnknownFontError(std::string_view fontId)
    : std::invalid_argument("unknown font id \"" + std::string(fontId) + "\""), fontId_(fontId) {}

std::span<const FontRecord> fontRegistry() { return detail::fontRecords; }

// Scans the records in order and compares ids exactly, so the first of two equal ids would win. An
// unknown id gives nullptr, which the converting functions turn into UnknownFontError.
const FontRecord* findFont(std::string_view fontId) {
  for (const FontRecord& font : detail::fontRecords) {
    if (font.id == fontId) return &font;
  }
  return nullptr;
}

std::u16string convertText(std::u16string_view text, std::string_view fontId) {
  const FontRecord* font = findFont(fontId);
  if (!font) throw UnknownFontError(fontId);
  return font->convert(text);
}

InvalidUtf8Error::InvalidUtf8Error(std::size_t offset)
    : std::invalid_argument("text is not valid UTF-8 at byte " + std::to_string(offset)),
      offset_(offset) {}

namespace detail {

// The result refers to this thread's one buffer, which the next call on the same thread
// overwrites. Callers therefore encode it first and only then hand it to releaseIfLong. The font
// is looked up before decoding, so an unknown id is reported even when the text is also malformed.
TextBuffer& convertUtf8InBuffer(std::string_view utf8Text, std::string_view fontId,
                                std::string* handedOver) {
  const FontRecord* font = findFont(fontId);
  if (!font) throw UnknownFontError(fontId);
  // A long text is never held more than once as UTF-16.
  thread_local TextBuffer text;
  std::size_t offset = 0;
  if (!decodeUtf8To(utf8Text, text, &offset)) throw InvalidUtf8Error(offset);
  // Swapping with a temporary gives up the caller's storage, which clear() need not do. It must
  // follow decoding, because utf8Text views that same string and dangles from here on. If the font
  // or the text is rejected, the caller's string is still intact.
  if (handedOver) std::string().swap(*handedOver);
  convertWithPipelineTo(*font->pipeline, text);
  return text;
}

}  // namespace detail

std::string convertText(std::string_view utf8Text, std::string_view fontId) {
  detail::TextBuffer& text = detail::convertUtf8InBuffer(utf8Text, fontId);
  std::string out = encodeUtf8(text);
  detail::releaseIfLong(text);
  return out;
}

void convertText(std::string_view utf8Text, std::string_view fontId,
                 const std::function<void(std::string_view)>& write) {
  detail::TextBuffer& text = detail::convertUtf8InBuffer(utf8Text, fontId);
  detail::encodeUtf8InPieces(text, write);
  detail::releaseIfLong(text);
}

void convertText(std::string&& utf8Text, std::string_view fontId,
                 const std::function<void(std::string_view)>& write) {
  detail::TextBuffer& text = detail::convertUtf8InBuffer(utf8Text, fontId, &utf8Text);
  detail::encodeUtf8InPieces(text, write);
  detail::releaseIfLong(text);
}

namespace {

// The run that holds all of a paragraph's text, if at most one run holds any.
template <typename Run>
std::optional<std::size_t> onlyNonEmptyRun(const std::vector<Run>& runs) {
  // Three outcomes: for {"", "ab", ""} the index 1, for {"", ""} the size 2, meaning no run holds
  // text, and for {"a", "b"} nothing, since the text spans runs.
  std::optional<std::size_t> only;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].empty()) continue;
    if (only) return std::nullopt;
    only = i;
  }
  return only ? only : std::optional<std::size_t>(runs.size());
}

}  // namespace

std::vector<std::u16string> convertRuns(const std::vector<std::u16string>& runs,
                                        std::string_view fontId) {
  const FontRecord* font = findFont(fontId);
  if (!font) throw UnknownFontError(fontId);
  // A paragraph of one run, the common case, takes the plain pipeline.
  if (const auto only = onlyNonEmptyRun(runs)) {
    std::vector<std::u16string> converted(runs.size());
    // An index equal to the size means every run was empty, and the result is then just as many
    // empty strings.
    if (*only < runs.size()) converted[*only] = font->convert(runs[*only]);
    return converted;
  }
  const std::vector<std::u16string_view> views(runs.begin(), runs.end());
  return detail::convertRunsTracked(*font->pipeline, views);
}

std::vector<std::string> convertRuns(const std::vector<std::string>& utf8Runs,
                                     std::string_view fontId) {
  const FontRecord* font = findFont(fontId);
  // Checked here as well as in convertText, because a paragraph of empty runs never gets that far
  // and must still reject an unknown id.
  if (!font) throw UnknownFontError(fontId);
  std::vector<std::string> converted(utf8Runs.size());
  if (const auto only = onlyNonEmptyRun(utf8Runs)) {
    if (*only < utf8Runs.size()) converted[*only] = convertText(utf8Runs[*only], fontId);
    return converted;
  }
  std::vector<std::u16string> wide;
  wide.reserve(utf8Runs.size());
  for (const std::string& run : utf8Runs) {
    std::size_t offset = 0;
    std::optional<std::u16string> decoded = decodeUtf8(run, &offset);
    // The offset counts bytes from the start of this run, not of the paragraph. Every run is
    // decoded before any is converted.
    if (!decoded) throw InvalidUtf8Error(offset);
    wide.push_back(std::move(*decoded));
  }
  // Taken only once wide is complete, as the views point into its strings.
  const std::vector<std::u16string_view> views(wide.begin(), wide.end());
  const std::vector<std::u16string> out = detail::convertRunsTracked(*font->pipeline, views);
  for (std::size_t r = 0; r < out.size(); ++r) converted[r] = encodeUtf8(out[r]);
  return converted;
}

std::string_view displayFontFor(std::string_view fontId) {
  const FontRecord* font = findFont(fontId);
  // Unlike the conversions, an unknown id is no error here and gets a default font name.
  return font ? font->displayFont : "KarenKBC Unicode";
}

}  // namespace vesko
