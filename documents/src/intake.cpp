// File intake: validation by name and size, dispatch by extension, the text
// path, and the suggested output name.
#include <new>
#include <stdexcept>

#include "messages.h"
#include "office.h"
#include "vesko/documents.h"
#include "vesko/engine.h"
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

ConvertedDocument convertTextFile(std::string_view bytes, std::string_view fontId,
                                  const ProgressCallback& progress) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::optional<std::u16string> text = decodeUtf8(bytes);
  if (!text) throw ConversionError(messages::kNotUtf8);
  if (progress) progress(100);
  return {encodeUtf8(convertText(*text, fontId)), "text/plain;charset=utf-8"};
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
  if (!findFont(fontId)) throw ConversionError(messages::kUnknownFont);
  if (progress) progress(10);
  try {
    if (endsWithIgnoringCase(fileName, ".txt")) return convertTextFile(bytes, fontId, progress);
    if (endsWithIgnoringCase(fileName, ".docx")) {
      return convertWordDocument(bytes, fontId, progress, options.maxUnpackedBytes);
    }
    if (endsWithIgnoringCase(fileName, ".pptx")) {
      return convertPresentation(bytes, fontId, progress, options.maxUnpackedBytes);
    }
    return convertWorkbook(bytes, fontId, progress, options.maxUnpackedBytes);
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
