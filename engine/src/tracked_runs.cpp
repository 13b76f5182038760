// The tracked path: a paragraph's runs converted as one text, with the end of
// every run carried through each stage (see tracked_runs.h).
//
// Each stage of a font is compiled for this path at the first multi-run
// paragraph of the font, and shared, immutable, by every thread after: a rule
// list as one matcher per rule, consecutive one-unit rules composed into one
// table, a map as a sorted table, a repeated rule as its matcher, and a run
// map as the run-map stage itself, which already converts runs joined.
#include "tracked_runs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

UnitSet unitSetOf(char16_t unit) {
  UnitSet set;
  set.add(unit, unit);
  return set;
}

std::string pcre2Message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
  if (n < 0) return "error " + std::to_string(code);
  return narrow(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), std::size_t(n)));
}

// What a rule list is made of on this path: a rule, or consecutive rules of
// one unit composed into one table.
class TrackedStep {
 public:
  TrackedStep() = default;
  virtual ~TrackedStep() = default;
  TrackedStep(const TrackedStep&) = delete;
  TrackedStep& operator=(const TrackedStep&) = delete;
  TrackedStep(TrackedStep&&) = delete;
  TrackedStep& operator=(TrackedStep&&) = delete;

  // False when the text cannot hold a match.
  virtual bool mayMatch(const UnitPresence& presence) const = 0;
  // The step over text into out, moving the run ends. Returns false, leaving
  // out and the ends untouched, if nothing matches.
  virtual bool replaceAll(std::u16string_view text, std::vector<std::size_t>& ends,
                          TextBuffer& out) const = 0;
  // After the step has run over the text: the units it brings in may be
  // there, and units it replaces all of are gone.
  virtual void updatePresence(UnitPresence& presence, bool changed) const = 0;
};

// One rule, alone: a pattern of one unit from a set (most rules of a
// keyboard font) by a scan of the text, any other with the matcher the
// planner would give it if no scan of the engine's own took it: the
// memoizing backtracker for a pattern that would make backtracking rescan
// long runs, PCRE2 for every other.
class TrackedRule final : public TrackedStep {
 public:
  explicit TrackedRule(const RuleEntry& entry) : source_(entry.from) {
    const ParsedPattern parsed = parsePattern(entry.from);
    captureCount_ = parsed.captureCount;
    replacement_ = parseTemplate(entry.to, parsed.captureCount, parsed.groupNames);
    if (auto whole = wholeUnit(*parsed.root)) {
      unitSet_.emplace(whole->set);
      unitGroups_ = std::move(whole->groups);
      // A replacement of its own text only leaves none of the set's units
      // behind but those it writes.
      if (std::all_of(replacement_.begin(), replacement_.end(), [](const TemplatePiece& piece) {
            return piece.kind == TemplatePiece::Kind::Literal;
          })) {
        UnitSet gone = whole->set;
        for (char16_t unit : literalUnits(replacement_)) gone = gone.minus(unitSetOf(unit));
        removes_ = UnitPresence::maskOf(gone);
      }
    } else if (!linearUnderBacktracking(*parsed.root)) {
      backtracker_ = Backtracker::compile(parsed);
    }
    if (!unitSet_ && !backtracker_) {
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
  ~TrackedRule() override { pcre2_code_free(code_); }
  TrackedRule(const TrackedRule&) = delete;
  TrackedRule& operator=(const TrackedRule&) = delete;
  TrackedRule(TrackedRule&&) = delete;
  TrackedRule& operator=(TrackedRule&&) = delete;

  // The text lacks every unit a match can start with, or one that every
  // match holds.
  bool mayMatch(const UnitPresence& presence) const override {
    return presence.intersects(starts_) &&
           std::all_of(required_.begin(), required_.end(),
                       [&](char16_t unit) { return presence.has(unit); });
  }
  void updatePresence(UnitPresence& presence, bool changed) const override {
    for (const auto& [index, bits] : removes_.words) presence.removeBits(index, bits);
    if (changed)
      for (char16_t unit : produces_) presence.add(unit);
  }

  // The rule's global replacement.
  bool replaceAll(std::u16string_view text, std::vector<std::size_t>& ends,
                  TextBuffer& out) const override {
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
    if (unitSet_) {
      std::size_t i = from;
      while (i < text.size() && !unitSet_->has(text[i])) ++i;
      if (i == text.size()) return nullptr;
      std::vector<std::size_t>& groups = state.groups();
      groups.assign(2 * std::size_t(captureCount_ + 1), kUnsetOffset);
      groups[0] = i;
      groups[1] = i + 1;
      for (int g : unitGroups_) {
        groups[2 * std::size_t(g)] = i;
        groups[2 * std::size_t(g) + 1] = i + 1;
      }
      return groups.data();
    }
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
  std::optional<UnitBitmap> unitSet_;
  std::vector<int> unitGroups_;  // the groups that hold the unit
  std::unique_ptr<Backtracker> backtracker_;
  pcre2_code* code_ = nullptr;
  mutable std::once_flag jitCompiled_;
  UnitPresence::Mask starts_;
  std::vector<char16_t> required_;
  std::vector<char16_t> produces_;
  UnitPresence::Mask removes_;
};

// Consecutive rules that each replace one unit of a set, composed into the
// final text of each unit. Each match is one unit, so no end is ever inside
// a match: the ends stay between the units' texts, as they do when the rules
// run one after another.
class TrackedUnitTable final : public TrackedStep {
 public:
  // A rule whose every match is one unit of a set small enough to list, and
  // whose replacement takes nothing from around the match.
  static bool fits(const ParsedPattern& pattern, const std::vector<TemplatePiece>& replacement) {
    constexpr std::size_t kMaxUnits = 4096;
    const auto whole = wholeUnit(*pattern.root);
    return whole && whole->set.size() <= kMaxUnits && !usesContext(replacement);
  }

  // Adds a rule that fits, after the ones added before.
  void add(const ParsedPattern& pattern, const std::vector<TemplatePiece>& replacement) {
    const WholeUnit whole = *wholeUnit(*pattern.root);
    auto expansion = [&](char16_t unit) {
      std::u16string out;
      for (const TemplatePiece& piece : replacement) {
        if (piece.kind == TemplatePiece::Kind::Literal) {
          out += piece.text;
        } else if (piece.kind == TemplatePiece::Kind::Match ||
                   std::find(whole.groups.begin(), whole.groups.end(), piece.group) !=
                       whole.groups.end()) {
          out += unit;
        }
      }
      return out;
    };
    for (auto& [unit, text] : units_) {
      std::u16string next;
      for (char16_t c : text) next += whole.set.contains(c) ? expansion(c) : std::u16string(1, c);
      text = std::move(next);
    }
    for (const auto& [first, last] : whole.set.ranges) {
      for (char32_t unit = first; unit <= last; ++unit) {
        units_.try_emplace(char16_t(unit), expansion(char16_t(unit)));
      }
    }
    keys_.addSet(whole.set);
  }

  bool empty() const { return units_.empty(); }

  // Ready for use once every rule is added.
  void finish() {
    bitmap_.emplace(keys_);
    starts_ = UnitPresence::maskOf(keys_);
    UnitSet written;
    for (const auto& [unit, text] : units_) {
      for (char16_t c : text) written.add(c, c);
    }
    produces_.clear();
    for (const auto& [first, last] : written.ranges) {
      for (char32_t c = first; c <= last; ++c) produces_.push_back(char16_t(c));
    }
    removes_ = UnitPresence::maskOf(keys_.minus(written));
    // Every unit's text back to back, found through the page of 256 units
    // its unit lies in: two indexed loads per unit of the text, where a
    // search of the sorted units took a dozen.
    pages_.assign(kPages, kNoPage);
    for (const auto& [unit, text] : units_) {
      std::uint32_t& page = pages_[unit >> 8];
      if (page == kNoPage) {
        page = static_cast<std::uint32_t>(entries_.size());
        entries_.resize(entries_.size() + kPageUnits);
      }
      entries_[page + (unit & 0xFF)] = {static_cast<std::uint32_t>(texts_.size()),
                                        static_cast<std::uint32_t>(text.size())};
      texts_ += text;
      longest_ = std::max(longest_, std::max<std::size_t>(text.size(), 1));
    }
  }

  bool mayMatch(const UnitPresence& presence) const override {
    return presence.intersects(starts_);
  }

  bool replaceAll(std::u16string_view text, std::vector<std::size_t>& ends,
                  TextBuffer& out) const override {
    std::size_t i = 0;
    while (i < text.size() && !bitmap_->has(text[i])) ++i;
    if (i == text.size()) return false;
    // Written through a pointer into room for the longest expansion of every
    // unit left, then cut to what was written.
    out.clear();
    out.resizeForOverwrite(i + (text.size() - i) * longest_);
    char16_t* const start = out.data();
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(i), start);
    char16_t* at = start + i;
    // Ends before the first unit of the table keep their places.
    std::size_t k = 0;
    while (k < ends.size() && ends[k] <= i) ++k;
    for (; i < text.size(); ++i) {
      for (; k < ends.size() && ends[k] <= i; ++k) ends[k] = static_cast<std::size_t>(at - start);
      const char16_t c = text[i];
      if (bitmap_->has(c)) {
        const Expansion& e = entries_[pages_[c >> 8] + (c & 0xFF)];
        // Texts are a few units long: copied one by one, not by a call.
        for (const char16_t *from = texts_.data() + e.offset, *end = from + e.length;
             from != end;) {
          *at++ = *from++;
        }
      } else {
        *at++ = c;
      }
    }
    const auto written = static_cast<std::size_t>(at - start);
    for (; k < ends.size(); ++k) ends[k] = written;
    out.resizeForOverwrite(written);
    return true;
  }

  void updatePresence(UnitPresence& presence, bool /*changed*/) const override {
    for (const auto& [index, bits] : removes_.words) presence.removeBits(index, bits);
    for (char16_t unit : produces_) presence.add(unit);
  }

 private:
  std::map<char16_t, std::u16string> units_;  // while rules are added
  UnitSet keys_;
  // Where a unit's text lies in texts_.
  struct Expansion {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  static constexpr std::size_t kPageUnits = 256;
  static constexpr std::size_t kPages = 0x10000 / kPageUnits;
  static constexpr std::uint32_t kNoPage = UINT32_MAX;
  std::vector<std::uint32_t> pages_;  // the first entry of each page, or kNoPage
  std::vector<Expansion> entries_;
  std::u16string texts_;
  std::size_t longest_ = 1;  // units of the longest text
  std::optional<UnitBitmap> bitmap_;
  UnitPresence::Mask starts_;
  std::vector<char16_t> produces_;
  UnitPresence::Mask removes_;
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
    auto table = std::make_unique<TrackedUnitTable>();
    auto closeTable = [&] {
      if (table->empty()) return;
      table->finish();
      steps_.push_back(std::move(table));
      table = std::make_unique<TrackedUnitTable>();
    };
    for (std::size_t i = 0; i < rules.size(); ++i) {
      try {
        const ParsedPattern pattern = parsePattern(rules[i].from);
        const std::vector<TemplatePiece> replacement =
            parseTemplate(rules[i].to, pattern.captureCount, pattern.groupNames);
        if (TrackedUnitTable::fits(pattern, replacement)) {
          table->add(pattern, replacement);
          continue;
        }
        closeTable();
        steps_.push_back(std::make_unique<TrackedRule>(rules[i]));
      } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("rule " + std::to_string(i + 1) + " (" + narrow(rules[i].from) +
                                    "): " + e.what());
      }
    }
    closeTable();
  }

  void apply(Tracked& t) const override {
    thread_local UnitPresence presence;
    thread_local TextBuffer next;
    presence.clear();
    presence.addText(t.text);
    for (const auto& step : steps_) {
      if (!step->mayMatch(presence)) continue;
      const bool changed = step->replaceAll(t.text, t.ends, next);
      if (changed) t.text.swap(next);
      step->updatePresence(presence, changed);
    }
    releaseIfLong(next);
  }

 private:
  std::vector<std::unique_ptr<TrackedStep>> steps_;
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

// The vowel-sign-E loop, settled in one pass (moveVowelSignE) with the ends
// moved where pass after pass would move them. In a block of consonants and
// Es, an E never crosses an end: one left of it stays left, as its rule
// moves it right only past the consonant right after it and then drags the
// end with it when that consonant was across the end. So a consonant comes
// left of an end only when the last E before the end, having caught up with
// it, moves on: the end settles right behind that E, or stays where it was
// if the E never reaches it.
class TrackedVowelSignE final : public TrackedStage {
 public:
  void apply(Tracked& t) const override {
    std::vector<std::size_t>& ends = t.ends;
    char16_t* text = t.text.data();
    const std::size_t size = t.text.size();
    std::vector<std::size_t> consonantsBefore;  // for each E of a settled block
    std::size_t k = 0, i = 0;
    while (i < size) {
      if (!isBlockUnit(text[i])) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < size && isBlockUnit(text[i])) ++i;
      const std::u16string_view block(text + start, i - start);
      while (k < ends.size() && ends[k] <= start) ++k;
      if (block.find(kVowelSignE) == std::u16string_view::npos) continue;
      const std::u16string settled = moveVowelSignE(block);
      consonantsBefore.clear();
      std::size_t consonants = 0;
      for (char16_t c : settled) {
        if (c == kVowelSignE)
          consonantsBefore.push_back(consonants);
        else
          ++consonants;
      }
      // Ends inside the block, with the Es and consonants before each.
      std::size_t es = 0, typed = 0, at = start;
      for (; k < ends.size() && ends[k] < i; ++k) {
        for (; at < ends[k]; ++at) {
          if (text[at] == kVowelSignE)
            ++es;
          else
            ++typed;
        }
        if (es > 0) ends[k] = start + es + std::max(typed, consonantsBefore[es - 1]);
      }
      std::copy(settled.begin(), settled.end(), text + start);
    }
  }

 private:
  static constexpr char16_t kVowelSignE = u'\u1031';
  static bool isBlockUnit(char16_t c) {
    return (c >= u'\u1000' && c <= u'\u1021') || c == kVowelSignE;
  }
};

// A unit map: every code point that is a key becomes its value; an end
// between its two units (the runs split a surrogate pair) comes after it.
class TrackedMap final : public TrackedStage {
 public:
  explicit TrackedMap(std::span<const MapEntry> map) : lookup_(map) {}

  void apply(Tracked& t) const override {
    thread_local TextBuffer out;
    const std::u16string_view text = t.text;
    std::vector<std::size_t>& ends = t.ends;
    out.clear();
    out.reserve(text.size() + text.size() / 4);
    std::size_t k = 0;
    for (std::size_t i = 0; i < text.size();) {
      for (; k < ends.size() && ends[k] <= i; ++k) ends[k] = out.size();
      std::size_t len = 1;
      if (const MapEntry* e = lookup_.at(text, i, len))
        out += e->value;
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
  MapLookup lookup_;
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
// lock of builtOncePerFont held.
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
      if (isVowelSignELoop(section.rules.front()))
        slot = std::make_shared<TrackedVowelSignE>();
      else
        slot = std::make_shared<TrackedRepeat>(section.rules.front());
      break;
    case StageKind::RunMap:
      slot = std::make_shared<TrackedRunMap>(section.map);
      break;
  }
  return slot;
}

// A pipeline's tracked stages, compiled at the first use of the font.
const TrackedPipeline& trackedPipeline(const Pipeline& pipeline) {
  return builtOncePerFont<TrackedPipeline>(pipeline, [&] {
    auto built = std::make_unique<TrackedPipeline>();
    for (const Stage& stage : pipeline.stages) built->stages.push_back(trackedStage(stage));
    return built;
  });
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

namespace {

RunText repeatWith(const TrackedStage& stage, const RunText& in) {
  Tracked t{TextBuffer(in.text), in.ends};
  stage.apply(t);
  return {std::u16string(t.text.view()), t.ends};
}

}  // namespace

RunText repeatTracked(const RuleEntry& rule, const RunText& in) {
  if (isVowelSignELoop(rule)) return repeatWith(TrackedVowelSignE(), in);
  return repeatWith(TrackedRepeat(rule), in);
}

RunText repeatTrackedPassByPass(const RuleEntry& rule, const RunText& in) {
  return repeatWith(TrackedRepeat(rule), in);
}

RunText replaceTracked(const RuleEntry& rule, const RunText& in) {
  const TrackedRule tracked(rule);
  RunText result = in;
  TextBuffer out;
  if (tracked.replaceAll(in.text, result.ends, out)) result.text = out.view();
  return result;
}

}  // namespace vesko::detail
