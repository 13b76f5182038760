#include "text.h"

#include "vesko/engine.h"

namespace vesko::text {

std::vector<std::string> convertRuns(const std::vector<std::string>& runs,
                                     std::string_view fontId) {
  // The runs come from parsed XML, which holds valid UTF-8 only.
  return vesko::convertRuns(runs, fontId);
}

}  // namespace vesko::text
