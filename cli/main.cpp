#include <malloc.h>
#include <unistd.h>

#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
  // Conversions allocate a few buffers as large as the text; keeping freed
  // memory in the process instead of returning it to the system at once
  // spares a page fault per page on every pass of a long text.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return vesko::cli::run(args, std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
