#include "usage.h"

#include <ostream>

#include "vesko/engine.h"

namespace vesko::cli {

int usageError(std::ostream& err, const std::string& message) {
  err << "vesko: " << message << "\n";
  return kUsage;
}

int finishOutput(std::ostream& out, std::ostream& err, int status) {
  out.flush();
  if (out) return status;
  err << "vesko: cannot write to standard output\n";
  return status == kOk ? kFailed : status;
}

std::string validFontIds() {
  std::string ids;
  for (const FontRecord& font : fontRegistry()) {
    if (!ids.empty()) ids += ", ";
    ids += font.id;
  }
  return ids;
}

std::optional<std::string> fontProblem(bool given, const std::string& fontId) {
  if (!given) return "--font is required; valid fonts: " + validFontIds();
  if (!findFont(fontId)) return "unknown font '" + fontId + "'; valid fonts: " + validFontIds();
  return std::nullopt;
}

std::optional<std::string> ifZawgyiProblem(const std::string& fontId) {
  if (findFont(fontId)->keys == KeyKind::Myanmar) return std::nullopt;
  return kIfZawgyiNeedsMyanmarFont;
}

}  // namespace vesko::cli
