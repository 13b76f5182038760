// Internal header: the convert command of the vesko command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vesko::cli {

// Runs `vesko convert` with its arguments (after the command name). The
// progress bar is drawn on err only when progressBar is set.
int runConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool progressBar);

}  // namespace vesko::cli
