/*
 * Turns command-line values into either a usable result or a message for the user. The font checks
 * return the message or nothing, and ifZawgyiProblem relies on fontProblem having accepted the id
 * first.
 */
#include "usage.h"

#include <algorithm>
#include <ostream>

#include "vesko/engine.h"

namespace vesko::cli {

int usageError(std::ostream& err, const std::string& message) {
  err << "vesko: " << message << "\n";
  return kUsage;
}

int finishOutput(std::ostream& out, std::ostream& err, int status) {
  // Buffered output may fail only when it is flushed, so the stream's state is tested after this.
  out.flush();
  if (out) return status;
  err << "vesko: cannot write to standard output\n";
  return status == kOk ? kFailed : status;
}

std::optional<unsigned> parseJobs(const std::string& value, unsigned most) {
  // Nine digits at most: any such number fits, and no larger one is taken.
  if (value.empty() || value.size() > 9 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Leading zeros pass: "007" gives 7, while "0" is refused below.
  const auto jobs = unsigned(std::stoul(value));
  if (jobs < 1 || jobs > most) return std::nullopt;
  return jobs;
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
  // The lookup is dereferenced unchecked, so fontId must name a font of the registry.
  if (findFont(fontId)->keys == KeyKind::Myanmar) return std::nullopt;
  return kIfZawgyiNeedsMyanmarFont;
}

}  // namespace vesko::cli
