#include "text.h"

#include "vesko/engine.h"
#include "vesko/utf.h"

namespace vesko::text {

std::vector<std::string> convertRuns(const std::vector<std::string>& runs,
                                     std::string_view fontId) {
  std::vector<std::string> converted;
  converted.reserve(runs.size());
  if (fontId == "karenkbc") {
    std::vector<std::u16string> wide;
    wide.reserve(runs.size());
    // The runs come from parsed XML, which holds valid UTF-8 only.
    for (const std::string& run : runs) wide.push_back(decodeUtf8(run).value_or(u""));
    for (const std::u16string& run : convertSegments(wide)) converted.push_back(encodeUtf8(run));
    return converted;
  }
  for (const std::string& run : runs) {
    converted.push_back(run.empty() ? std::string() : convertText(run, fontId));
  }
  return converted;
}

}  // namespace vesko::text
