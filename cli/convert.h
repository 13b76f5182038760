// Internal header: the commands of the vesko command line that read documents:
// convert and scan.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vesko::cli {

// Runs `vesko convert` with its arguments (after the command name). The
// progress bar is drawn on err only when progressBar is set.
int runConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool progressBar);

// Runs `vesko scan` with its arguments (after the command name).
int runScan(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vesko::cli
