#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <string_view>

#include "cli.h"

// The program that converts documents keeps the C library's allocation: its
// parts' buffers of a few megabytes come and go, and on large pages each
// fresh one was cleared in whole 2 MiB pages, for no less CPU time and 4 to
// 11% more peak memory on large documents.
#ifndef VESKO_DOCUMENTS_PROGRAM
namespace {

// A conversion holds a few buffers as large as the text. Blocks that large
// are placed on large-page boundaries and offered to the system for large
// pages: one page fault per 2 MiB instead of one per 4 KiB, which is most of
// what a long text costs beyond the conversion itself.
constexpr std::size_t kLargePage = std::size_t(2) << 20;
constexpr std::size_t kLargeBlock = std::size_t(1) << 20;

void* allocate(std::size_t size) {
  if (size < kLargeBlock)
    return std::malloc(size == 0 ? 1 : size);  // NOLINT(cppcoreguidelines-no-malloc)
  // Rounding up a size this close to the top would wrap around to a small one.
  if (size > SIZE_MAX - kLargePage) return nullptr;
  const std::size_t rounded = (size + kLargePage - 1) / kLargePage * kLargePage;
  void* p = std::aligned_alloc(kLargePage, rounded);
  if (p) madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void operator delete(void* p) noexcept { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)
void operator delete(void* p, std::size_t /*size*/) noexcept {
  std::free(p);  // NOLINT(cppcoreguidelines-no-malloc)
}
#endif

#ifdef VESKO_DOCUMENTS_HELPER
// Hands 'vesko convert ...' and 'vesko scan ...' to the program that converts documents: the one
// beside this one, as built, or where an installation keeps programs that
// are not for users (VESKO_DOCUMENTS_HELPER_INSTALLED, relative to this
// program's folder). Returns only if neither can be started.
int runDocumentsHelper(char** argv) {
  std::string self(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0 || std::size_t(length) >= self.size()) {
    std::cerr << "vesko: cannot find the program that converts documents\n";
    return 1;
  }
  self.resize(std::size_t(length));
  const std::string folder = self.substr(0, self.rfind('/') + 1);
  const std::string helper = folder + VESKO_DOCUMENTS_HELPER;
  execv(helper.c_str(), argv);
#ifdef VESKO_DOCUMENTS_HELPER_INSTALLED
  if (errno == ENOENT) {
    const std::string installed = folder + VESKO_DOCUMENTS_HELPER_INSTALLED;
    execv(installed.c_str(), argv);
    if (errno != ENOENT) {
      std::cerr << "vesko: cannot run " << installed << ": " << std::strerror(errno) << "\n";
      return 1;
    }
  }
#endif
  std::cerr << "vesko: cannot run " << helper << ": " << std::strerror(errno) << "\n";
  return 1;
}
#endif

int main(int argc, char** argv) {
#ifdef VESKO_DOCUMENTS_HELPER
  if (argc > 1 && (std::string_view(argv[1]) == "convert" || std::string_view(argv[1]) == "scan")) {
    return runDocumentsHelper(argv);
  }
#endif
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return vesko::cli::run(args, std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
