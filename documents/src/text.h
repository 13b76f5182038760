// Internal header: text helpers shared by the document converters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesko::text {

// Parts and text files are decoded with replacement by decodeUtf8Lossy
// (vesko/utf.h).

// Converts the texts of one paragraph, run group or cell (UTF-8) as the
// engine's convertRuns does: as one text under a font whose keys act across
// runs, each text keeping its own share of the result; else each alone.
std::vector<std::string> convertRuns(const std::vector<std::string>& runs, std::string_view fontId);

}  // namespace vesko::text
