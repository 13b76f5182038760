// What the commands of the command line share: exit statuses, usage errors
// and the check that their output was written.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace vesko::cli {

inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// The usage error of --if-zawgyi under a font whose text is not Myanmar code
// points; the Python module answers its if_zawgyi with the same sentence.
inline constexpr const char* kIfZawgyiNeedsMyanmarFont =
    "--if-zawgyi only applies with a font of Myanmar code points, such as Zawgyi (see 'vesko "
    "fonts')";

// Writes "vesko: message" and returns kUsage.
int usageError(std::ostream& err, const std::string& message);

// Flushes out, a command's standard output. When anything written to it was
// lost (a closed descriptor, a full disk), says so on err and returns kFailed,
// or status if that is already a failure; else returns status.
int finishOutput(std::ostream& out, std::ostream& err, int status);

// The number --jobs takes, from 1 to most, or nothing for anything else.
std::optional<unsigned> parseJobs(const std::string& value, unsigned most);

// The registry's font ids, comma-separated, for messages.
std::string validFontIds();

// The usage error for a missing or unknown --font, or nothing if it names a
// font of the registry.
std::optional<std::string> fontProblem(bool given, const std::string& fontId);

// The usage error for --if-zawgyi under a font of the registry whose text is
// not Myanmar code points (the detector tells Zawgyi from Unicode only there),
// or nothing.
std::optional<std::string> ifZawgyiProblem(const std::string& fontId);

}  // namespace vesko::cli
