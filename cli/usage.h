// What the commands of the command line share: exit statuses and usage errors.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace vesko::cli {

inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// Writes "vesko: message" and returns kUsage.
int usageError(std::ostream& err, const std::string& message);

// The registry's font ids, comma-separated, for messages.
std::string validFontIds();

// The usage error for a missing or unknown --font, or nothing if it names a
// font of the registry.
std::optional<std::string> fontProblem(bool given, const std::string& fontId);

}  // namespace vesko::cli
