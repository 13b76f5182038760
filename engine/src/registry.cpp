// The font registry and the rule-list converters.
#include <array>

#include "converters.h"
#include "tables.h"
#include "text_buffer.h"
#include "utf_buffer.h"
#include "vesko/engine.h"
#include "vesko/utf.h"

namespace vesko {

namespace detail {

namespace {

// Compiles a table's rule list at first use; the result lives for the run.
template <const std::span<const RuleEntry>* Table>
const CompiledRules& ruleList() {
  static const auto rules = compileRules(*Table);
  return *rules;
}

template <const std::span<const RuleEntry>* Table>
std::u16string convertWith(std::u16string_view text) {
  return applyRules(ruleList<Table>(), text);
}

template <const std::span<const RuleEntry>* Table>
void convertWithTo(TextBuffer& text) {
  applyRulesTo(ruleList<Table>(), text);
}

}  // namespace

std::u16string convertKnu(std::u16string_view t) { return convertWith<&tables::knuRules>(t); }
std::u16string convertNewKaren(std::u16string_view t) {
  return convertWith<&tables::newKarenRules>(t);
}
std::u16string convertSawKanyaw(std::u16string_view t) {
  return convertWith<&tables::sawKanyawRules>(t);
}
std::u16string convertSawcfcr(std::u16string_view t) {
  return convertWith<&tables::sawcfcrRules>(t);
}
std::u16string convertYdn(std::u16string_view t) { return convertWith<&tables::ydnRules>(t); }
std::u16string convertKbts(std::u16string_view t) { return convertWith<&tables::kbtsRules>(t); }
std::u16string convertSawmu(std::u16string_view t) { return convertWith<&tables::sawmuRules>(t); }
std::u16string convertSbo(std::u16string_view t) { return convertWith<&tables::sboRules>(t); }
std::u16string convertZwekabin(std::u16string_view t) {
  return convertWith<&tables::zwekabinRules>(t);
}
std::u16string convertZawgyi(std::u16string_view t) { return convertWith<&tables::zawgyiRules>(t); }

const CompiledRules& zawgyiRuleList() { return ruleList<&tables::zawgyiRules>(); }

BufferConverter bufferConverterAt(std::size_t registryIndex) {
  static constexpr std::array<BufferConverter, 14> kConverters{{
      convertWithTo<&tables::knuRules>,
      convertWithTo<&tables::newKarenRules>,
      convertWithTo<&tables::sawKanyawRules>,
      convertWithTo<&tables::sawcfcrRules>,
      convertWithTo<&tables::ydnRules>,
      convertWithTo<&tables::kbtsRules>,
      convertWithTo<&tables::sawmuRules>,
      convertWithTo<&tables::sboRules>,
      convertWithTo<&tables::zwekabinRules>,
      convertKp1To,
      convertWinInnwaTo,
      convertWwinBurmeseTo,
      convertWithTo<&tables::zawgyiRules>,
      convertKarenKbcTo,
  }};
  return kConverters.at(registryIndex);
}

}  // namespace detail

namespace {

constexpr std::array<FontRecord, 14> kRegistry{{
    {"knu", "KNU", detail::convertKnu},
    {"newkaren", "NewKaren", detail::convertNewKaren},
    {"sawkanyaw", "Saw Kanyaw", detail::convertSawKanyaw},
    {"sawcfcr", "Sawcfcr", detail::convertSawcfcr},
    {"ydn", "YDN_pkn", detail::convertYdn},
    {"kbts", "KBTS", detail::convertKbts},
    {"sawmu", "Sawmu", detail::convertSawmu},
    {"sbo", "Sbo", detail::convertSbo},
    {"zwekabin", "Zwekabin", detail::convertZwekabin},
    {"kp1", "Kp1 (East Poe Karen)", detail::convertKp1},
    {"wininnwa", "WinInnwa", detail::convertWinInnwa},
    {"wwinburmese", "Wwin_Burmese", detail::convertWwinBurmese},
    {"zawgyi", "Zawgyi", detail::convertZawgyi},
    {"karenkbc", "KarenKBC", detail::convertKarenKbc},
}};

}  // namespace

UnknownFontError::UnknownFontError(std::string_view fontId)
    : std::invalid_argument("unknown font id \"" + std::string(fontId) + "\""), fontId_(fontId) {}

std::span<const FontRecord> fontRegistry() { return kRegistry; }

const FontRecord* findFont(std::string_view fontId) {
  for (const FontRecord& font : kRegistry) {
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

namespace {

// Decodes a UTF-8 text into the buffer the thread keeps for it and converts
// it there: a long text is never held more than once as UTF-16.
detail::TextBuffer& convertInBuffer(std::string_view utf8Text, std::string_view fontId) {
  const FontRecord* font = findFont(fontId);
  if (!font) throw UnknownFontError(fontId);
  thread_local detail::TextBuffer text;
  std::size_t offset = 0;
  if (!detail::decodeUtf8To(utf8Text, text, &offset)) throw InvalidUtf8Error(offset);
  detail::bufferConverterAt(std::size_t(font - kRegistry.data()))(text);
  return text;
}

}  // namespace

std::string convertText(std::string_view utf8Text, std::string_view fontId) {
  detail::TextBuffer& text = convertInBuffer(utf8Text, fontId);
  std::string out = encodeUtf8(text);
  detail::releaseIfLong(text);
  return out;
}

void convertText(std::string_view utf8Text, std::string_view fontId,
                 const std::function<void(std::string_view)>& write) {
  detail::TextBuffer& text = convertInBuffer(utf8Text, fontId);
  detail::encodeUtf8InPieces(text, write);
  detail::releaseIfLong(text);
}

std::string_view displayFontFor(std::string_view fontId) {
  if (fontId == "kp1" || fontId == "zawgyi" || fontId == "wininnwa" || fontId == "wwinburmese") {
    return "Kawthoolei 1.2";
  }
  return "KarenKBC Unicode";
}

}  // namespace vesko
