// Internal header. The program's entry.
#pragma once

namespace vesko_converter {

// Assembles and runs the application; ends the process with status 0 when the
// main window is gone and 101 when start-up fails. Does not return.
[[noreturn]] void run();

// The executable's entry point: calls run.
[[noreturn]] void main();

}  // namespace vesko_converter
