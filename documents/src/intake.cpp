// File intake: validation by name and size, dispatch by extension, the text
// path, and the suggested output name.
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
    std::u16string converted = convertText(text, how.fontId);
    if (how.fixOrder) converted = fixVowelOrder(converted);
    return converted;
  }
  std::u16string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(u'\n', start);
    std::u16string_view line = std::u16string_view(text).substr(
        start, end == std::u16string::npos ? std::u16string::npos : end - start);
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
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::optional<std::u16string> text = decodeUtf8(bytes);
  if (!text) throw ConversionError(messages::kNotUtf8);
  std::u16string converted = convertPlainText(*text, how);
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

std::optional<std::string> validateFile(std::string_view name, std::uint64_t size) {
  return validateFile(name, size, ConversionOptions{});
}

std::optional<std::string> validateFile(std::string_view name, std::uint64_t size,
                                        const ConversionOptions& options) {
  bool supported = false;
  for (std::string_view extension : {".txt", ".docx", ".xlsx", ".pptx"}) {
    supported = supported || endsWithIgnoringCase(name, extension);
  }
  if (!supported) return messages::kWrongExtension;
  if (size > options.maxInputBytes) return sizeLimitMessage(options.maxInputBytes);
  if (size == 0) return messages::kEmpty;
  return std::nullopt;
}

ConvertedDocument convertDocument(std::string_view bytes, std::string_view fileName,
                                  std::string_view fontId, const ProgressCallback& progress,
                                  const ConversionOptions& options) {
  if (std::optional<std::string> refusal = validateFile(fileName, bytes.size(), options)) {
    throw ConversionError(*refusal);
  }
  const FontRecord* font = findFont(fontId);
  if (!font) throw ConversionError(messages::kUnknownFont);
  if (options.ifZawgyi && font->keys != KeyKind::Myanmar) {
    throw ConversionError(messages::kIfZawgyiFont);
  }
  TextSample sample;
  const TextConversion how{fontId, options.fixOrder, options.ifZawgyi, &sample};
  if (progress) progress(10);
  try {
    ConvertedDocument result;
    if (endsWithIgnoringCase(fileName, ".txt")) {
      result = convertTextFile(bytes, how, progress);
    } else if (endsWithIgnoringCase(fileName, ".docx")) {
      result = convertWordDocument(bytes, how, progress, options.maxUnpackedBytes);
    } else if (endsWithIgnoringCase(fileName, ".pptx")) {
      result = convertPresentation(bytes, how, progress, options.maxUnpackedBytes);
    } else {
      result = convertWorkbook(bytes, how, progress, options.maxUnpackedBytes);
    }
    result.hint = textHint(sampleText(sample.source), sampleText(sample.converted), *font);
    return result;
  } catch (const EngineError&) {
    throw ConversionError(messages::kEngineFailed);
  } catch (const std::bad_alloc&) {
    throw ConversionError(messages::kOutOfMemory);
  } catch (const std::length_error&) {
    // A buffer larger than any the library can hold: memory, not the file, ran out.
    throw ConversionError(messages::kOutOfMemory);
  }
}

std::string outputFileName(std::string_view name) {
  // (\.[^.]+)$ replaced by -unicode$1.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::string(name);
  std::string out(name.substr(0, dot));
  out += "-unicode";
  out += name.substr(dot);
  return out;
}

}  // namespace vesko
