// Test helper: runs the command line in a process with little memory to spare.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"

// The address sanitizer reserves far more address space than such a limit.
#if defined(__SANITIZE_ADDRESS__)
#define VESKO_ADDRESS_SPACE_RESERVED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESKO_ADDRESS_SPACE_RESERVED 1
#endif
#endif

namespace vesko::cli {

// Limits the address space to `spare` bytes beyond what the process already
// uses; exits with status 100 when it cannot. For the child process of
// EXPECT_EXIT, which takes the limit while the test process keeps its own.
inline void limitAddressSpace(std::size_t spare) {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const auto limit =
      static_cast<rlim_t>(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + spare);
  rlimit space{limit, limit};
  if (pages == 0 || setrlimit(RLIMIT_AS, &space) != 0) std::_Exit(100);
}

// Limits the address space (see limitAddressSpace), runs the command line,
// writes what it wrote to standard error there and exits with its status.
[[noreturn]] inline void runWithLittleMemory(const std::vector<std::string>& args,
                                             std::size_t spare = std::size_t(64) << 20) {
  limitAddressSpace(spare);
  std::istringstream in;
  std::ostringstream out, err;
  const int status = run(args, in, out, err);
  std::fputs(err.str().c_str(), stderr);
  std::_Exit(status);
}

}  // namespace vesko::cli
