// The tracked path: a paragraph's runs converted as one text, with the end of
// every run carried through each stage (see tracked_runs.h).
//
// Each stage of a font is compiled for this path at the first multi-run
// paragraph of the font, and shared, immutable, by every thread after: a rule
// list as one matcher per rule, a map as a sorted table, a repeated rule as
// its matcher, and a run map as the run-map stage itself, which already
// converts runs joined.
#include "tracked_runs.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "backtracker.h"
#include "pattern.h"
#include "pattern_analysis.h"
#include "stages.h"
#include "steps/match_state.h"
#include "steps/regex_step.h"
#include "steps/steps.h"
#include "templates.h"
#include "unit_bitmaps.h"
#include "vesko/engine.h"

namespace vesko::detail {

namespace {

// The text and run ends a stage works on where they stand.
struct Tracked {
  TextBuffer text;
  std::vector<std::size_t> ends;
};

std::string pcre2Message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
  if (n < 0) return "error " + std::to_string(code);
  return narrow(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), std::size_t(n)));
}

// One rule, alone, with the matcher the planner would give a rule that no
// scan of the engine's own takes: the memoizing backtracker for a pattern
// that would make backtracking rescan long runs, PCRE2 for every other.
class TrackedRule {
 public:
  explicit TrackedRule(const RuleEntry& entry) : source_(entry.from) {
    const ParsedPattern parsed = parsePattern(entry.from);
    captureCount_ = parsed.captureCount;
    replacement_ = parseTemplate(entry.to, parsed.captureCount, parsed.groupNames);
    if (!linearUnderBacktracking(*parsed.root)) backtracker_ = Backtracker::compile(parsed);
    if (!backtracker_) {
      const std::u16string pattern = toPcre2(parsed);
      int errorCode = 0;
      PCRE2_SIZE errorOffset = 0;
      code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                            PCRE2_NEVER_UTF | PCRE2_NEVER_UCP | PCRE2_MATCH_UNSET_BACKREF,
                            &errorCode, &errorOffset, nullptr);
      if (!code_) throw std::invalid_argument(pcre2Message(errorCode));
    }
    if (auto starts = firstUnits(*parsed.root))
      starts_ = UnitPresence::maskOf(*starts);
    else
      starts_.everything = true;
    required_ = requiredUnits(*parsed.root);
    produces_ = literalUnits(replacement_);
  }
  ~TrackedRule() { pcre2_code_free(code_); }
  TrackedRule(const TrackedRule&) = delete;
  TrackedRule& operator=(const TrackedRule&) = delete;
  TrackedRule(TrackedRule&&) = delete;
  TrackedRule& operator=(TrackedRule&&) = delete;

  // False when the text cannot hold a match: it lacks every unit a match
  // can start with, or one that every match holds.
  bool mayMatch(const UnitPresence& presence) const {
    return presence.intersects(starts_) &&
           std::all_of(required_.begin(), required_.end(),
                       [&](char16_t unit) { return presence.has(unit); });
  }
  void addProduced(UnitPresence& presence) const {
    for (char16_t unit : produces_) presence.add(unit);
  }

  // The rule's global replacement of text into out, moving the run ends.
  // Returns false, leaving out and the ends untouched, if nothing matches.
  bool replaceAll(std::u16string_view text, std::vector<std::size_t>& ends, TextBuffer& out) const {
    if (backtracker_) Backtracker::begin(threadState().backtracker());
    std::size_t p = 0, copied = 0, k = 0;
    bool matched = false;
    const std::size_t* groups = nullptr;
    while (p <= text.size() && (groups = find(text, p)) != nullptr) {
      const std::size_t start = groups[0], end = groups[1];
      if (!matched) {
        out.clear();
        out.reserve(text.size() + text.size() / 8 + 16);
        matched = true;
      }
      out.append(text.substr(copied, start - copied));
      const std::size_t outStart = out.size();
      // Ends up to the match's start stay before its replacement (an empty
      // match included: it begins the run that starts there).
      for (; k < ends.size() && ends[k] <= start; ++k) ends[k] = outStart - (start - ends[k]);
      expand(replacement_, text, groups, out);
      // Ends inside the match or at its end come after the replacement.
      for (; k < ends.size() && ends[k] <= end; ++k) ends[k] = out.size();
      copied = end;
      p = (end == start) ? end + 1 : end;
    }
    if (!matched) return false;
    for (; k < ends.size(); ++k) ends[k] = ends[k] - copied + out.size();
    out.append(text.substr(copied));
    return true;
  }

 private:
  // The groups of the leftmost match at or after from, or nullptr.
  const std::size_t* find(std::u16string_view text, std::size_t from) const {
    ThreadMatchState& state = threadState();
    if (backtracker_) {
      if (!backtracker_->find(text, from, state.backtracker(), state.groups())) return nullptr;
      return state.groups().data();
    }
    pcre2_match_data* data = state.data(captureCount_);
    const int rc = pcre2_match(jitted(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                               from, 0, data, state.context({}));
    if (rc == PCRE2_ERROR_NOMATCH) return nullptr;
    if (rc < 0) {
      throw EngineError("the pattern engine could not finish rule " + narrow(source_) + ": " +
                        pcre2Message(rc));
    }
    return pcre2_get_ovector_pointer(data);
  }

  // JIT compilation waits for the rule's first match: most rules of a list
  // never meet a multi-run paragraph that can hold a match.
  pcre2_code* jitted() const {
    std::call_once(jitCompiled_, [&] { pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE); });
    return code_;
  }

  std::u16string source_;
  int captureCount_ = 0;
  std::vector<TemplatePiece> replacement_;
  std::unique_ptr<Backtracker> backtracker_;
  pcre2_code* code_ = nullptr;
  mutable std::once_flag jitCompiled_;
  UnitPresence::Mask starts_;
  std::vector<char16_t> required_;
  std::vector<char16_t> produces_;
};

class TrackedStage {
 public:
  TrackedStage() = default;
  virtual ~TrackedStage() = default;
  TrackedStage(const TrackedStage&) = delete;
  TrackedStage& operator=(const TrackedStage&) = delete;
  TrackedStage(TrackedStage&&) = delete;
  TrackedStage& operator=(TrackedStage&&) = delete;

  virtual void apply(Tracked& text) const = 0;
};

// A rule list: each rule in turn, skipped when the text cannot hold a match.
class TrackedRules final : public TrackedStage {
 public:
  explicit TrackedRules(std::span<const RuleEntry> rules) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
      try {
        rules_.push_back(std::make_unique<TrackedRule>(rules[i]));
      } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("rule " + std::to_string(i + 1) + " (" + narrow(rules[i].from) +
                                    "): " + e.what());
      }
    }
  }

  void apply(Tracked& t) const override {
    thread_local UnitPresence presence;
    thread_local TextBuffer next;
    presence.clear();
    presence.addText(t.text);
    for (const auto& rule : rules_) {
      if (!rule->mayMatch(presence)) continue;
      if (rule->replaceAll(t.text, t.ends, next)) {
        t.text.swap(next);
        rule->addProduced(presence);
      }
    }
    releaseIfLong(next);
  }

 private:
  std::vector<std::unique_ptr<TrackedRule>> rules_;
};

// One rule replaced globally until it matches nowhere.
class TrackedRepeat final : public TrackedStage {
 public:
  explicit TrackedRepeat(const RuleEntry& rule) : rule_(rule) {}

  void apply(Tracked& t) const override {
    thread_local TextBuffer next;
    while (rule_.replaceAll(t.text, t.ends, next)) t.text.swap(next);
    releaseIfLong(next);
  }

 private:
  TrackedRule rule_;
};

// A unit map: every code point that is a key becomes its value; an end
// between its two units (the runs split a surrogate pair) comes after it.
class TrackedMap final : public TrackedStage {
 public:
  explicit TrackedMap(std::span<const MapEntry> map) : entries_(map.begin(), map.end()) {
    // The first of equal keys wins, as in the plain map stage.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const MapEntry& a, const MapEntry& b) { return a.key < b.key; });
  }

  void apply(Tracked& t) const override {
    thread_local TextBuffer out;
    const std::u16string_view text = t.text;
    std::vector<std::size_t>& ends = t.ends;
    out.clear();
    out.reserve(text.size() + text.size() / 4);
    std::size_t k = 0;
    for (std::size_t i = 0; i < text.size();) {
      for (; k < ends.size() && ends[k] <= i; ++k) ends[k] = out.size();
      char32_t cp = text[i];
      std::size_t len = 1;
      if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        len = 2;
      }
      auto it = std::lower_bound(entries_.begin(), entries_.end(), cp,
                                 [](const MapEntry& e, char32_t key) { return e.key < key; });
      if (it != entries_.end() && it->key == cp)
        out += it->value;
      else
        out.append(text.substr(i, len));
      i += len;
      for (; k < ends.size() && ends[k] < i; ++k) ends[k] = out.size();
    }
    for (; k < ends.size(); ++k) ends[k] = out.size();
    t.text.swap(out);
    releaseIfLong(out);
  }

 private:
  std::vector<MapEntry> entries_;
};

// A run map converts runs joined by itself: each output character already
// goes back to the run of its input character.
class TrackedRunMap final : public TrackedStage {
 public:
  explicit TrackedRunMap(std::span<const MapEntry> map) : stage_(runMapStage(map)) {}

  void apply(Tracked& t) const override {
    std::vector<std::u16string_view> runs;
    runs.reserve(t.ends.size());
    std::size_t start = 0;
    for (std::size_t end : t.ends) {
      runs.push_back(t.text.view().substr(start, end - start));
      start = end;
    }
    const std::vector<std::u16string> out = stage_->convertJoined(runs);
    TextBuffer joined;
    for (std::size_t r = 0; r < out.size(); ++r) {
      joined += out[r];
      t.ends[r] = joined.size();
    }
    t.text.swap(joined);
  }

 private:
  std::unique_ptr<CompiledStage> stage_;
};

struct TrackedPipeline {
  std::vector<std::shared_ptr<const TrackedStage>> stages;
};

// Compiles a stage for the tracked path, or finds it compiled for an earlier
// font (WinInnwa and Wwin_Burmese share Zawgyi's rule list). Called with the
// compile mutex held.
std::shared_ptr<const TrackedStage> trackedStage(const Stage& stage) {
  static std::map<std::pair<StageKind, const TableSection*>, std::shared_ptr<const TrackedStage>>
      compiled;
  auto& slot = compiled[{stage.kind, stage.section}];
  if (slot) return slot;
  const TableSection& section = *stage.section;
  switch (stage.kind) {
    case StageKind::Rules:
      slot = std::make_shared<TrackedRules>(section.rules);
      break;
    case StageKind::Map:
      slot = std::make_shared<TrackedMap>(section.map);
      break;
    case StageKind::Repeat:
      slot = std::make_shared<TrackedRepeat>(section.rules.front());
      break;
    case StageKind::RunMap:
      slot = std::make_shared<TrackedRunMap>(section.map);
      break;
  }
  return slot;
}

// A pipeline's tracked stages: compiled under a lock at the first use, one
// atomic load after.
const TrackedPipeline& trackedPipeline(const Pipeline& pipeline) {
  static const std::unique_ptr<std::atomic<const TrackedPipeline*>[]> slots(
      new std::atomic<const TrackedPipeline*>[fontRecords.size()]());
  std::atomic<const TrackedPipeline*>& slot = slots[pipeline.index];
  if (const TrackedPipeline* done = slot.load(std::memory_order_acquire)) return *done;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (const TrackedPipeline* done = slot.load(std::memory_order_relaxed)) return *done;
  auto built = std::make_unique<TrackedPipeline>();
  for (const Stage& stage : pipeline.stages) built->stages.push_back(trackedStage(stage));
  // The pipelines live for the run, like the tables they are compiled from.
  static std::vector<std::unique_ptr<const TrackedPipeline>> owned;
  owned.push_back(std::move(built));
  slot.store(owned.back().get(), std::memory_order_release);
  return *owned.back();
}

}  // namespace

std::vector<std::u16string> convertRunsTracked(const Pipeline& pipeline,
                                               std::span<const std::u16string_view> runs) {
  Tracked t;
  t.ends.reserve(runs.size());
  for (std::u16string_view run : runs) {
    t.text.append(run);
    t.ends.push_back(t.text.size());
  }
  std::vector<std::u16string> out(runs.size());
  // The empty text converts to itself under every font.
  if (t.text.empty()) return out;
  for (const auto& stage : trackedPipeline(pipeline).stages) stage->apply(t);
  std::size_t start = 0;
  for (std::size_t r = 0; r < out.size(); ++r) {
    out[r] = t.text.view().substr(start, t.ends[r] - start);
    start = t.ends[r];
  }
  return out;
}

RunText replaceTracked(const RuleEntry& rule, const RunText& in) {
  const TrackedRule tracked(rule);
  RunText result = in;
  TextBuffer out;
  if (tracked.replaceAll(in.text, result.ends, out)) result.text = out.view();
  return result;
}

}  // namespace vesko::detail
