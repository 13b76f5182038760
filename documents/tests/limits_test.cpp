// Hostile packages at sizes where a conversion that is quadratic in their
// shape, or that spends memory out of proportion to their bytes, would run
// for minutes or gigabytes. Each converts, or fails with its message, in a
// child process whose processor time and address space are limited far above
// what a linear conversion needs.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "hostile.h"
#include "vesko/documents.h"

// The address sanitizer reserves far more address space than such a limit.
#if defined(__SANITIZE_ADDRESS__)
#define VESKO_ADDRESS_SPACE_RESERVED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESKO_ADDRESS_SPACE_RESERVED 1
#endif
#endif

namespace vesko {
namespace {

constexpr const char* kConverted = "converted";
constexpr std::size_t kGiB = std::size_t(1) << 30;

struct Limits {
  rlim_t cpuSeconds = 20;
  std::size_t spareBytes = kGiB;  // beyond the address space the process already has
};

// Converts with the limits set and exits 0 after writing "converted" or the
// conversion's message to standard error.
[[noreturn]] void convertWithin(const std::string& bytes, const char* fileName, Limits limits,
                                const ConversionOptions& options = {}) {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const auto space = static_cast<rlim_t>(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) +
                                         limits.spareBytes);
  rlimit as{space, space}, cpu{limits.cpuSeconds, limits.cpuSeconds};
  if (pages == 0 || setrlimit(RLIMIT_AS, &as) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0) {
    std::_Exit(100);
  }
  try {
    convertDocument(bytes, fileName, "knu", {}, options);
    std::fputs(kConverted, stderr);
  } catch (const ConversionError& e) {
    std::fputs(e.what(), stderr);
  }
  std::_Exit(0);
}

struct Case {
  const char* name;
  std::string bytes;
  const char* fileName;
  const char* outcome;  // kConverted or the message
  ConversionOptions options = {};
};

void expectWithin(const Case& c, Limits limits = {}) {
  SCOPED_TRACE(c.name);
#ifdef VESKO_ADDRESS_SPACE_RESERVED
  GTEST_SKIP() << "the address sanitizer reserves more than the limit";
#endif
  EXPECT_EXIT(convertWithin(c.bytes, c.fileName, limits, c.options), ::testing::ExitedWithCode(0),
              std::string("^") + c.outcome + "$");
}

TEST(HostileLimits, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  const char* tooDeep = "This file's XML is nested too deeply to convert.";
  for (const Case& c : {
           Case{"text a million levels deep", hostile::deepText(1000000), "h.docx", tooDeep},
           Case{"shared string a million levels deep", hostile::deepSharedString(1000000), "h.xlsx",
                tooDeep},
       }) {
    expectWithin(c);
  }
}

TEST(HostileLimits, ShapesThatWereQuadraticConvertInLinearTime) {
  for (const Case& c : {
           Case{"runs below an element of 50,000 attributes",
                hostile::runsBelowManyAttributes(50000, 100000), "h.docx", kConverted},
           Case{"100,000 cells of 100,000 formats", hostile::manyStyles(100000), "h.xlsx",
                kConverted},
           Case{"200,000 merged rows", hostile::largeMerges(200000), "h.xlsx", kConverted},
           Case{"a font element of 400,000 prefixed font attributes",
                hostile::prefixedFontAttributes(400000), "h.docx", kConverted},
       }) {
    expectWithin(c);
  }
}

TEST(HostileLimits, MemoryFollowsWhatTheFileHolds) {
  ConversionOptions generous;
  generous.maxUnpackedBytes = 2 * kGiB;
  for (const Case& c : {
           // 100 MB of empty elements: more nodes than a tree may hold.
           Case{"a part of 25 million empty elements", hostile::emptyElements(25000000), "h.docx",
                "This file is too large to convert once unpacked."},
           // A small member claiming 1.5 GB, which the bound allows.
           Case{"a small member that claims 1.5 GB", hostile::inflatedSize(1500000000), "h.docx",
                "This file is damaged and cannot be converted.", generous},
           // The largest text the bound allows, three times as long once converted.
           Case{"100 MB of text",
                hostile::wordPackage("<w:p><w:r><w:t>" + hostile::repeat("ju", 50000000) +
                                     "</w:t></w:r></w:p>"),
                "h.docx", kConverted},
       }) {
    expectWithin(c);
  }
}

}  // namespace
}  // namespace vesko
