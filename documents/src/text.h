// Internal header: text helpers shared by the document converters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesko::text {

// Decodes bytes as UTF-8 the way the Encoding standard's decoder does when it
// replaces errors: a byte-order mark at the start is removed and every
// malformed sequence becomes U+FFFD. The result is valid UTF-8.
std::string decodeUtf8Lossy(std::string_view bytes);
// Whether decodeUtf8Lossy would give the bytes back as they are.
bool isPlainUtf8(std::string_view bytes);

// Converts the texts of one paragraph, run group or cell (UTF-8) as the
// engine's convertRuns does: as one text under a font whose keys act across
// runs, each text keeping its own share of the result; else each alone.
std::vector<std::string> convertRuns(const std::vector<std::string>& runs, std::string_view fontId);

}  // namespace vesko::text
