#include <unistd.h>

#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return vesko::cli::run(args, std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
