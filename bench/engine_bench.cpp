// Engine throughput per font on realistic text, the keystroke case, and the
// input families that are hardest for rule-by-rule regular expressions; the
// vowel-order repair on converted text and on its longest runs; the Zawgyi
// detector on whole texts and on single lines; a paragraph of five runs
// converted as one text with its runs tracked, against its text joined.
//
//   build/bench/engine_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_text.h"
#include "vesko/detect.h"
#include "vesko/engine.h"
#include "vesko/order.h"
#include "vesko/utf.h"

namespace {

constexpr std::size_t kMegabyte = 1 << 20;

std::u16string repeat(std::u16string_view unit, std::size_t units) {
  std::u16string s;
  s.reserve(units + unit.size());
  while (s.size() < units) s += unit;
  return s;
}

// Throughput on about 1 MB of UTF-16 text (512 Ki code units).
void BM_Font(benchmark::State& state, std::string_view font) {
  const std::u16string text = vesko::bench::realisticText(font, kMegabyte / 2);
  for (auto _ : state) benchmark::DoNotOptimize(vesko::convertText(text, font));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() * 2));
}

// One keystroke in the text converter: the whole box, 10 K characters.
void BM_Keystroke(benchmark::State& state, std::string_view font) {
  const std::u16string text = vesko::bench::realisticText(font, 10000);
  for (auto _ : state) benchmark::DoNotOptimize(vesko::convertText(text, font));
}

// One text run of a document: a few words, converted on their own.
void BM_Run(benchmark::State& state, std::string_view font) {
  const std::u16string text = vesko::bench::realisticText(font, 24);
  for (auto _ : state) benchmark::DoNotOptimize(vesko::convertText(text, font));
}

// A paragraph of a document cut into five runs, as a word processor cuts
// words for marks a reader never sees: its runs converted as one text with
// each run's output tracked, against its joined text converted plainly.
constexpr std::size_t kParagraphUnits = 120, kParagraphRuns = 5;

std::vector<std::u16string> paragraphRuns(std::string_view font) {
  const std::u16string text = vesko::bench::realisticText(font, kParagraphUnits);
  std::vector<std::u16string> runs;
  const std::size_t cuts[kParagraphRuns - 1] = {17, 38, 61, 90};
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    runs.push_back(text.substr(start, cut - start));
    start = cut;
  }
  runs.push_back(text.substr(start));
  return runs;
}

std::int64_t unitsOf(const std::vector<std::u16string>& runs) {
  std::size_t units = 0;
  for (const auto& run : runs) units += run.size();
  return std::int64_t(units);
}

void BM_ParagraphRuns(benchmark::State& state, std::string_view font) {
  const std::vector<std::u16string> runs = paragraphRuns(font);
  for (auto _ : state) benchmark::DoNotOptimize(vesko::convertRuns(runs, font));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * unitsOf(runs) * 2);
}

void BM_ParagraphJoined(benchmark::State& state, std::string_view font) {
  const std::vector<std::u16string> runs = paragraphRuns(font);
  std::u16string joined;
  for (const auto& run : runs) joined += run;
  for (auto _ : state) benchmark::DoNotOptimize(vesko::convertText(joined, font));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * unitsOf(runs) * 2);
}

void BM_Family(benchmark::State& state, const char* font, std::u16string (*make)(std::size_t)) {
  const std::u16string text = make(std::size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vesko::convertText(text, font));
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}

std::u16string manyEsBeforeOneConsonant(std::size_t n) { return repeat(u"a", n - 1) + u"u"; }
std::u16string auTyped(std::size_t n) { return repeat(u"au", n); }
std::u16string afterConsonant(std::u16string_view key, std::size_t n) {
  std::u16string text = u"u";
  text += repeat(key, n - 1);
  return text;
}
std::u16string lowerMarkRun(std::size_t n) { return afterConsonant(u"k", n); }
std::u16string upperVowelRun(std::size_t n) { return afterConsonant(u"d", n); }
// Spaces that end before a consonant, with a Karen mark later in the text:
// rules 119 to 125 must look at every space run but match none of them.
std::u16string spaceRun(std::size_t n) {
  std::u16string text = repeat(u" ", n - 3);
  text += u"\u1000 \u1053";
  return text;
}

// The vowel-order repair on about 1 MB of a font's converted text.
void BM_FixOrder(benchmark::State& state, const char* font) {
  const std::u16string text =
      vesko::convertText(vesko::bench::realisticText(font, kMegabyte / 2), font);
  for (auto _ : state) benchmark::DoNotOptimize(vesko::fixVowelOrder(text));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() * 2));
}

// The repair on Unicode text it builds: one long run of signs to move, and a
// consonant after every sign moved.
void BM_FixOrderFamily(benchmark::State& state, std::u16string (*make)(std::size_t)) {
  const std::u16string text = make(std::size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vesko::fixVowelOrder(text));
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
std::u16string signsBeforeOneConsonant(std::size_t n) {
  return repeat(u"\u1031\u103C", n - 1) + u"\u1000";
}
std::u16string signConsonantPairs(std::size_t n) { return repeat(u"\u1031\u1000", n); }

// The Zawgyi detector on about 1 MB of Zawgyi text typed as the benchmarks
// type it, or of its Unicode conversion, as UTF-16 or UTF-8.
std::u16string detectorText(bool unicode) {
  std::u16string text = vesko::bench::realisticText("zawgyi", kMegabyte / 2);
  return unicode ? vesko::convertText(text, "zawgyi") : text;
}
void BM_Detect(benchmark::State& state, bool unicode) {
  const std::u16string text = detectorText(unicode);
  for (auto _ : state) benchmark::DoNotOptimize(vesko::zawgyiProbability(text));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() * 2));
}
void BM_DetectUtf8(benchmark::State& state, bool unicode) {
  const std::string text = vesko::encodeUtf8(detectorText(unicode));
  for (auto _ : state) benchmark::DoNotOptimize(vesko::zawgyiProbability(std::string_view(text)));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
// One line of about 60 characters, as vesko detect and --if-zawgyi score them.
void BM_DetectLine(benchmark::State& state) {
  const std::u16string text = detectorText(false).substr(0, 60);
  for (auto _ : state) benchmark::DoNotOptimize(vesko::zawgyiProbability(text));
}

}  // namespace

#define FAMILY(name, font, make)                 \
  BENCHMARK_CAPTURE(BM_Family, name, font, make) \
      ->Arg(10000)                               \
      ->Arg(100000)                              \
      ->Arg(1000000)                             \
      ->Unit(benchmark::kMillisecond);
FAMILY(kp1_many_e_before_consonant, "kp1", manyEsBeforeOneConsonant)
FAMILY(kp1_au_typed, "kp1", auTyped)
FAMILY(newkaren_lower_mark_run, "newkaren", lowerMarkRun)
FAMILY(newkaren_upper_vowel_run, "newkaren", upperVowelRun)
FAMILY(sawkanyaw_lower_mark_run, "sawkanyaw", lowerMarkRun)
FAMILY(sawkanyaw_upper_vowel_run, "sawkanyaw", upperVowelRun)
FAMILY(kbts_space_run, "kbts", spaceRun)

BENCHMARK_CAPTURE(BM_FixOrder, knu, "knu")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FixOrder, zwekabin, "zwekabin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FixOrderFamily, signs_before_one_consonant, signsBeforeOneConsonant)
    ->Arg(10000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FixOrderFamily, sign_consonant_pairs, signConsonantPairs)
    ->Arg(10000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Detect, zawgyi, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Detect, unicode, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DetectUtf8, zawgyi, false)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectLine)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
  // Every font of the registry, in its order: its throughput, one keystroke,
  // one run of a document, and one paragraph of five runs.
  for (const vesko::FontRecord& font : vesko::fontRegistry()) {
    const std::string id(font.id);
    benchmark::RegisterBenchmark(("BM_Font/" + id).c_str(), BM_Font, font.id)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Keystroke/" + id).c_str(), BM_Keystroke, font.id)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_Run/" + id).c_str(), BM_Run, font.id)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_ParagraphRuns/" + id).c_str(), BM_ParagraphRuns, font.id)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_ParagraphJoined/" + id).c_str(), BM_ParagraphJoined, font.id)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
