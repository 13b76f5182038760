// The sentences a user sees when the engine fails, word for word. The
// document converters and the application's bridge both answer the engine's
// exceptions with them, so a failure reads the same wherever it shows.
#pragma once

namespace vesko::messages {

inline constexpr const char* kUnknownFont = "This font is not known.";
inline constexpr const char* kEngineFailed = "The text could not be converted.";
inline constexpr const char* kTextNotUtf8 = "The text is not valid UTF-8.";

}  // namespace vesko::messages
