// Where a font's conversion of one text spends its time, step by step.
//
//   step_profile FONT [FILE] [REPEATS]
//
// Converts FILE (UTF-8; without it, about 2 MB of the font's keys in words)
// with the font's pipeline, one stage after another, and each rule list one
// step after another, as the engine runs them (applying the rules
// themselves: engine/src/apply.cpp). Every step is run REPEATS
// times (default 9) on a fresh copy of its input and its best time kept, so
// one line is one step's own cost on the text it really gets. Prints, per
// step, its kind, the rules it stands for, whether it changed the text and
// the text's length after it; then the totals. Steps that the engine skips
// because the text holds none of the units they need are marked skipped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_text.h"
#include "compiled_rules.h"
#include "font_tables.h"
#include "rules.h"
#include "stages.h"
#include "text_buffer.h"
#include "unit_bitmaps.h"
#include "vesko/engine.h"
#include "vesko/utf.h"

namespace {

using vesko::detail::StageKind;
using vesko::detail::Step;
using vesko::detail::StepKind;
using vesko::detail::TextBuffer;

const char* kindName(StepKind kind) {
  switch (kind) {
    case StepKind::Table:
      return "table";
    case StepKind::Collapse:
      return "collapse";
    case StepKind::Literal:
      return "literal";
    case StepKind::Run:
      return "run";
    case StepKind::SetSequence:
      return "set sequence";
    case StepKind::ThreeRuns:
      return "three runs";
    case StepKind::RunBeforeLiteral:
      return "run before literal";
    case StepKind::PrefixRunSuffix:
      return "prefix run suffix";
    case StepKind::Alternatives:
      return "alternatives";
    case StepKind::Backtracker:
      return "backtracker";
    case StepKind::Regex:
      return "PCRE2";
  }
  return "?";
}

const char* stageName(StageKind kind) {
  switch (kind) {
    case StageKind::Rules:
      return "rules";
    case StageKind::Map:
      return "map";
    case StageKind::Repeat:
      return "repeat";
    case StageKind::RunMap:
      return "run map";
  }
  return "?";
}

// The best of `repeats` runs of `run` over fresh copies of `input`, in
// milliseconds; `output` gets the result of the last.
template <class Run>
double bestOf(int repeats, std::u16string_view input, TextBuffer& output, Run run) {
  double best = std::numeric_limits<double>::infinity();
  for (int k = 0; k < repeats; ++k) {
    output.assign(input);
    const auto start = std::chrono::steady_clock::now();
    run(output);
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  return best;
}

std::string ruleList(const std::vector<std::size_t>& numbers) {
  std::string list;
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    // Runs of consecutive numbers as ranges: "4-37, 39".
    std::size_t end = k;
    while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1) ++end;
    if (!list.empty()) list += ", ";
    list += std::to_string(numbers[k]);
    if (end > k) list += "-" + std::to_string(numbers[end]);
    k = end;
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: step_profile FONT [FILE] [REPEATS]\n");
    return 2;
  }
  const vesko::FontRecord* font = vesko::findFont(argv[1]);
  if (font == nullptr) {
    std::fprintf(stderr, "step_profile: no font %s\n", argv[1]);
    return 2;
  }
  std::u16string text;
  if (argc >= 3) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "step_profile: cannot read %s\n", argv[2]);
      return 1;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::optional<std::u16string> decoded = vesko::decodeUtf8(bytes);
    if (!decoded) {
      std::fprintf(stderr, "step_profile: %s is not valid UTF-8\n", argv[2]);
      return 1;
    }
    text = std::move(*decoded);
  } else {
    text = vesko::bench::realisticText(font->id, std::size_t(1) << 21);
  }
  const int repeats = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 9;

  std::printf("%s, %zu units, best of %d runs per step\n", std::string(font->name).c_str(),
              text.size(), repeats);
  std::printf("%5s  %-18s  %9s  %-7s  %9s  %s\n", "step", "kind", "ms", "changed", "units",
              "rules");
  double total = 0;
  std::size_t steps = 0, skipped = 0;
  TextBuffer current(text);
  TextBuffer output;
  TextBuffer spare;  // kept from step to step, as the engine keeps its own
  for (const vesko::detail::Stage& stage : font->pipeline->stages) {
    const vesko::detail::TableSection& section = *stage.section;
    std::printf("-- %s stage %s\n", stageName(stage.kind), std::string(section.name).c_str());
    if (stage.kind != StageKind::Rules) {
      const std::unique_ptr<vesko::detail::CompiledStage> compiled =
          vesko::detail::buildStage(stage);
      const std::u16string before(current.view());
      const double ms = bestOf(repeats, before, output, [&](TextBuffer& t) { compiled->apply(t); });
      std::printf("%5s  %-18s  %9.3f  %-7s  %9zu\n", "-", stageName(stage.kind), ms,
                  output.view() != std::u16string_view(before) ? "yes" : "no", output.size());
      total += ms;
      current.swap(output);
      continue;
    }
    const std::shared_ptr<const vesko::CompiledRules> rules = vesko::compileRules(section.rules);
    // The set of units the text may hold, kept as the engine keeps it.
    const bool tracked = vesko::detail::tracksPresence(*rules, current.size());
    vesko::detail::UnitPresence presence;
    presence.addText(current);
    for (std::size_t s = 0; s < rules->steps.size(); ++s) {
      const Step& step = *rules->steps[s];
      ++steps;
      if (tracked && !vesko::detail::mayMatch(step, presence)) {
        ++skipped;
        std::printf("%5zu  %-18s  %9s  %-7s  %9zu  %s\n", s + 1, kindName(step.kind), "skipped", "",
                    current.size(), ruleList(step.ruleNumbers).c_str());
        continue;
      }
      const std::u16string before(current.view());
      const double ms = bestOf(repeats, before, output,
                               [&](TextBuffer& t) { vesko::detail::applyStep(step, t, spare); });
      const bool changed = output.view() != std::u16string_view(before);
      if (changed) step.updatePresence(presence);
      std::printf("%5zu  %-18s  %9.3f  %-7s  %9zu  %s\n", s + 1, kindName(step.kind), ms,
                  changed ? "yes" : "no", output.size(), ruleList(step.ruleNumbers).c_str());
      total += ms;
      current.swap(output);
    }
  }
  std::printf("%zu steps, %zu skipped, %.3f ms in all\n", steps, skipped, total);
  // The result must be the engine's own, or the profile measured something else.
  if (current.view() != std::u16string_view(font->convert(text))) {
    std::fprintf(stderr, "step_profile: the steps gave another text than the conversion\n");
    return 1;
  }
  return 0;
}
