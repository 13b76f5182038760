// Hostile Office files against the size they grow with: each family converts
// one shape of documents/tests/hostile.h, built at a base size n, at 10n and
// at 100n, through the same entry point as the files a user picks.
//
// items_per_second counts the units of the shape (levels, formats, merged
// ranges, elements, declared bytes) converted per second. It stays level
// across the three sizes when converting is linear in them, and falls about
// tenfold at each step when it is quadratic. Shapes that are refused (nesting
// past the limit, a size that is not the real one) are timed to the refusal,
// which the label names.
//
// Run: build/bench/hostile_bench (--benchmark_filter=deep_text picks a family).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "hostile.h"
#include "vesko/documents.h"

namespace {

namespace hostile = vesko::hostile;

struct Family {
  const char* name;
  const char* fileName;
  std::string (*make)(std::size_t n);
  std::int64_t base;
};

const Family kFamilies[] = {
    {"deep_text", "h.docx", hostile::deepText, 10000},
    {"deep_paragraph", "h.docx", hostile::deepParagraph, 1000},
    {"deep_shared_string", "h.xlsx", hostile::deepSharedString, 10000},
    {"namespaced_paragraph", "h.docx", hostile::namespacedParagraph, 1000},
    {"namespaced_shared_string", "h.xlsx", hostile::namespacedSharedString, 1000},
    // Within the nesting limit: many runs below deep or attribute-laden ancestors.
    {"runs_under_declarations", "h.docx",
     [](std::size_t n) { return hostile::runsUnderDeclarations(250, n); }, 1000},
    {"runs_below_many_attributes", "h.docx",
     [](std::size_t n) { return hostile::runsBelowManyAttributes(n, n); }, 1000},
    {"prefixed_font_attributes", "h.docx", hostile::prefixedFontAttributes, 1000},
    {"many_styles", "h.xlsx", hostile::manyStyles, 1000},
    {"large_merges", "h.xlsx", hostile::largeMerges, 1000},
    {"empty_paragraphs", "h.docx", hostile::emptyParagraphs, 10000},
    {"empty_elements", "h.docx", hostile::emptyElements, 10000},
    {"empty_runs", "h.docx", hostile::emptyRuns, 1000},
    // The declared size of a small member, up to the default unpacked bound.
    {"declared_size", "h.docx",
     [](std::size_t n) { return hostile::inflatedSize(static_cast<std::uint32_t>(n)); }, 1000000},
};

void convert(benchmark::State& state, const Family& family) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string bytes = family.make(n);
  vesko::ConversionOptions options;
  options.maxInputBytes = 64 * 1024 * 1024;
  std::string refused;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(vesko::convertDocument(bytes, family.fileName, "knu", {}, options));
    } catch (const vesko::ConversionError& e) {
      refused = e.what();
    }
  }
  if (!refused.empty()) state.SetLabel("refused: " + refused);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
  state.counters["input_kB"] = static_cast<double>(bytes.size()) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  for (const Family& f : kFamilies) {
    benchmark::RegisterBenchmark(f.name, convert, f)
        ->Arg(f.base)
        ->Arg(10 * f.base)
        ->Arg(100 * f.base)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
