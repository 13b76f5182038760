// File intake: validation by name and size, dispatch by extension, the text
// path, and the suggested output name.
#include <algorithm>
#include <new>
#include <stdexcept>

#include "messages.h"
#include "office.h"
#include "vesko/detect.h"
#include "vesko/documents.h"
#include "vesko/engine.h"
#include "vesko/order.h"
#include "vesko/utf.h"

namespace vesko {

namespace {

// Lowers only the ASCII letters of name, never those of suffix, so suffix must be given in lower
// case: "REPORT.DOCX" matches ".docx", but nothing would match ".DOCX".
bool endsWithIgnoringCase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  std::string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

std::string sizeLimitMessage(std::uint64_t limit) {
  // The default limit has its fixed sentence. Others are worded by divisibility: 10485760 is 10
  // times 1048576 and gives "10 MB", while 1500000 leaves a remainder and gives "1500000 bytes",
  // so the figure shown is never rounded.
  if (limit == kMaxInputBytes) return messages::kTooLarge;
  constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
  std::string size =
      limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MB" : std::to_string(limit) + " bytes";
  return "Please choose a file smaller than " + size + ".";
}

// A sample's text as UTF-16, any malformed sequence replaced.
std::u16string sampleText(const std::string& bytes) {
  return decodeUtf8(decodeUtf8Lossy(bytes)).value_or(std::u16string());
}

// With ifZawgyi every line is judged and converted on its own; without, the
// text is converted whole, as the text box converts it.
std::u16string convertPlainText(const std::u16string& text, const TextConversion& how) {
  if (!how.ifZawgyi) {
    // The order repair works on converted text, so it has to follow convertText here and in the
    // loop below.
    std::u16string converted = convertText(text, how.fontId);
    if (how.fixOrder) converted = fixVowelOrder(converted);
    return converted;
  }
  std::u16string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Each pass takes one line without its line feed, which is put back unchanged afterwards. The
  // last line ends at npos and gets none, so "a\nb" takes two passes, and a text ending in a line
  // feed takes a last pass over an empty line.
  while (true) {
    std::size_t end = text.find(u'\n', start);
    std::u16string_view line = std::u16string_view(text).substr(
        start, end == std::u16string::npos ? std::u16string::npos : end - start);
    // A line for which the detector gives no probability counts as 0 and is copied, as is one at
    // exactly 0.5.
    if (zawgyiProbability(line).value_or(0) <= 0.5) {
      out += line;
    } else {
      std::u16string converted = convertText(line, how.fontId);
      out += how.fixOrder ? fixVowelOrder(converted) : converted;
    }
    if (end == std::u16string::npos) break;
    out += u'\n';
    start = end + 1;
  }
  return out;
}

ConvertedDocument convertTextFile(std::string_view bytes, const TextConversion& how,
                                  const ProgressCallback& progress) {
  // A byte order mark is not part of the text and is not written back. A file holding nothing else
  // passes the check for empty files, since its size is 3, and converts to an empty text.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::optional<std::u16string> text = decodeUtf8(bytes);
  if (!text) throw ConversionError(messages::kNotUtf8);
  std::u16string converted = convertPlainText(*text, how);
  // The sample needs both texts, so it is taken before the source is released below. The limit is
  // 65536 / 2 = 32768 units of each text, counted separately, so the two samples need not end at
  // the same character.
  if (how.sample) {
    const std::size_t limit = TextSample::kLimit / 2;  // UTF-16 units, one to three bytes each
    how.sample->source = encodeUtf8(std::u16string_view(*text).substr(0, limit));
    how.sample->converted = encodeUtf8(std::u16string_view(converted).substr(0, limit));
  }
  text.reset();  // a long text is large
  if (progress) progress(100);
  return {encodeUtf8(converted), "text/plain;charset=utf-8"};
}

}  // namespace

// Uses the default options, so the limit is kMaxInputBytes.
std::optional<std::string> validateFile(std::string_view name, std::uint64_t size) {
  return validateFile(name, size, ConversionOptions{});
}

std::optional<std::string> validateFile(std::string_view name, std::uint64_t size,
                                        const ConversionOptions& options) {
  bool supported = false;
  for (std::string_view extension : {".txt", ".docx", ".xlsx", ".pptx"}) {
    supported = supported || endsWithIgnoringCase(name, extension);
  }
  // The order decides which message wins: an empty file with an unsupported extension is told
  // about its extension. The limit itself is accepted, as only a larger size is refused.
  if (!supported) return messages::kWrongExtension;
  if (size > options.maxInputBytes) return sizeLimitMessage(options.maxInputBytes);
  if (size == 0) return messages::kEmpty;
  return std::nullopt;
}

namespace {

// Runs the converter of the file's format, turning the engine's and memory's
// failures into the user's messages.
ConvertedDocument runConverter(std::string_view bytes, std::string_view fileName,
                               const TextConversion& how, const ProgressCallback& progress,
                               const ConversionOptions& options) {
  // A ConversionError from a converter matches none of the handlers below and reaches the caller
  // with its own message.
  try {
    if (endsWithIgnoringCase(fileName, ".txt")) return convertTextFile(bytes, how, progress);
    if (endsWithIgnoringCase(fileName, ".docx")) {
      return convertWordDocument(bytes, how, progress, options.maxUnpackedBytes);
    }
    if (endsWithIgnoringCase(fileName, ".pptx")) {
      return convertPresentation(bytes, how, progress, options.maxUnpackedBytes);
    }
    // Reached only for .xlsx: both callers run validateFile first, which lets just the four
    // extensions through. A new extension there needs its own branch here.
    return convertWorkbook(bytes, how, progress, options.maxUnpackedBytes);
  } catch (const EngineError&) {
    throw ConversionError(messages::kEngineFailed);
  } catch (const std::bad_alloc&) {
    throw ConversionError(messages::kOutOfMemory);
  } catch (const std::length_error&) {
    // A buffer larger than any the library can hold: memory, not the file, ran out.
    throw ConversionError(messages::kOutOfMemory);
  }
}

}  // namespace

ConvertedDocument convertDocument(std::string_view bytes, std::string_view fileName,
                                  std::string_view fontId, const ProgressCallback& progress,
                                  const ConversionOptions& options) {
  if (std::optional<std::string> refusal = validateFile(fileName, bytes.size(), options)) {
    throw ConversionError(*refusal);
  }
  const bool eachFont = options.scope == FontScope::EachFont;
  // With EachFont the font id is not looked up and font stays nullptr, so the checks below must
  // allow for that.
  const FontRecord* font = eachFont ? nullptr : findFont(fontId);
  if (!eachFont && !font) throw ConversionError(messages::kUnknownFont);
  if (options.ifZawgyi && font && font->keys != KeyKind::Myanmar) {
    throw ConversionError(messages::kIfZawgyiFont);
  }
  const bool text = endsWithIgnoringCase(fileName, ".txt");
  if (eachFont && text) throw ConversionError(messages::kTextNamesNoFont);
  TextSample sample;
  std::size_t convertedRuns = 0;
  // The sample and the run counter are locals that the converters fill through pointers, so
  // nothing may keep this TextConversion after the call.
  TextConversion how{fontId, options.fixOrder, options.ifZawgyi, &sample};
  // A text file names no font: it converts whole.
  how.scope = text ? FontScope::All : options.scope;
  how.convertedRuns = &convertedRuns;
  if (progress) progress(10);
  ConvertedDocument result = runConverter(bytes, fileName, how, progress, options);
  // Fails only when both signs are missing: no run was counted as converted and no text reached
  // the sample.
  if (eachFont && convertedRuns == 0 && !sample.font)
    throw ConversionError(messages::kNoLegacyFont);
  // With EachFont the hint is judged by the font of the first text sampled. With no font at all
  // the hint stays None.
  const FontRecord* judged = font ? font : sample.font;
  if (judged) {
    result.hint = textHint(sampleText(sample.source), sampleText(sample.converted), *judged);
  }
  return result;
}

std::vector<FontUse> scanDocument(std::string_view bytes, std::string_view fileName,
                                  const ConversionOptions& options) {
  if (std::optional<std::string> refusal = validateFile(fileName, bytes.size(), options)) {
    throw ConversionError(*refusal);
  }
  // Answers before the content is read, so a text file that is not valid UTF-8 gives an empty list
  // here instead of an error.
  if (endsWithIgnoringCase(fileName, ".txt")) return {};
  FontTally tally;
  TextConversion how{"", false, false, nullptr};
  // Setting the tally turns the conversion into a scan: the converters count characters per font
  // name, and the document they return is dropped.
  how.tally = &tally;
  runConverter(bytes, fileName, how, {}, options);
  std::vector<FontUse> uses;
  for (auto& [name, characters] : tally) {
    if (name.empty() || characters == 0) continue;
    uses.push_back({name, findFontByDocumentName(name), characters});
  }
  // The tally is an unordered map with no fixed order, so equal counts are settled by name to give
  // the same list each time: B 5, A 5, C 9 becomes C, A, B.
  std::sort(uses.begin(), uses.end(), [](const FontUse& a, const FontUse& b) {
    return a.characters != b.characters ? a.characters > b.characters : a.name < b.name;
  });
  return uses;
}

std::string outputFileName(std::string_view name) {
  // (\.[^.]+)$ replaced by -unicode$1.
  std::size_t dot = name.rfind('.');
  // Without a dot, or with nothing after the last one, there is no extension to keep, and "notes"
  // and "notes." come back unchanged.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::string(name);
  std::string out(name.substr(0, dot));
  out += "-unicode";
  // The rest still includes the dot: "a.tar.gz" is cut at its last dot and gives
  // "a.tar-unicode.gz".
  out += name.substr(dot);
  return out;
}

}  // namespace vesko
