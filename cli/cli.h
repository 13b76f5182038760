// The vesko command line as a testable function; main() only forwards to it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vesko::cli {

// Runs the command line with args (without the program name), reading
// standard input from in. Returns the exit status: 0 on success, 1 when an
// input cannot be read or converted or out cannot be written, 2 for a usage
// error. errIsTerminal tells
// whether err is a terminal, where progress may be drawn.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool errIsTerminal = false);

}  // namespace vesko::cli
