// The regular-expression steps: the two general matchers, for the patterns
// that no scan of the engine's own takes.
//
// PCRE2's 16-bit library matches a pattern that the parser wrote out in its
// syntax with ECMAScript's meaning (see pattern.h); it is JIT-compiled at the
// rule's first use. The planner gives PCRE2 only patterns on which plain
// backtracking runs in linear time (linearUnderBacktracking): every attempt
// either stops within a bounded distance of its start or consumes what it
// scans. Where every match holds a unit at a bounded offset that no match
// can start with, matches are looked for only around that unit's
// occurrences, with anchored attempts, until a budget of attempts shows the
// unit is not rare after all.
//
// The memoizing backtracker (backtracker.cpp) takes the other patterns: it
// explores each pair of program point and text position at most once, so it
// gives the results of backtracking in time linear in the text.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backtracker.h"
#include "search.h"
#include "steps/match_state.h"
#include "steps/regex_step.h"
#include "steps/steps.h"
#include "vesko/engine.h"

namespace vesko::detail {

// Every matcher marks a group that took no part the same way.
static_assert(kUnsetOffset == PCRE2_UNSET && kUnsetOffset == kUnset);

namespace {

std::string pcre2Message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
  if (n < 0) return "error " + std::to_string(code);
  return narrow(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), std::size_t(n)));
}

pcre2_code* compilePcre2(const std::u16string& pattern, std::uint32_t options) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_NEVER_UTF | PCRE2_NEVER_UCP | PCRE2_MATCH_UNSET_BACKREF | options,
                    &errorCode, &errorOffset, nullptr);
  if (!code) throw std::invalid_argument(pcre2Message(errorCode));
  return code;
}

// A unit that every match holds at a bounded offset, for patterns that can
// start with many units: the one nearest the start among those the pattern
// cannot start with.
std::optional<RegexRule::Anchor> anchorFor(const ParsedPattern& pattern) {
  auto starts = firstUnits(*pattern.root);
  if (!starts) return std::nullopt;
  std::size_t startCount = 0;
  for (const auto& r : starts->ranges) startCount += std::size_t(r.second - r.first) + 1;
  if (startCount < 8) return std::nullopt;  // PCRE2 finds such starts quickly itself
  std::vector<const Node*> items;
  flattenSequence(*pattern.root, items);
  std::size_t low = 0, high = 0;
  for (const Node* item : items) {
    if (item->kind == Node::Kind::Unit && !starts->contains(item->unit)) {
      return RegexRule::Anchor{item->unit, low, high};
    }
    auto r = lengthRange(*item);
    if (!r) return std::nullopt;
    low += r->first;
    high += r->second;
  }
  return std::nullopt;
}

// A rule on PCRE2.
class RegexStep : public Step {
 public:
  explicit RegexStep(std::unique_ptr<RegexRule> rule) : rule_(std::move(rule)) {}
  bool apply(std::u16string_view text, TextBuffer& out) const override {
    return rule_->replaceAll(text, out);
  }

 private:
  std::unique_ptr<RegexRule> rule_;
};

// A rule on the memoizing backtracker.
class BacktrackerStep : public Step {
 public:
  BacktrackerStep(std::unique_ptr<Backtracker> matcher, std::vector<TemplatePiece> replacement)
      : matcher_(std::move(matcher)), replacement_(std::move(replacement)) {}

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    ThreadMatchState& state = threadState();
    Backtracker::begin(state.backtracker());
    return replaceMatches(text, out, replacement_, [&](std::size_t from) -> const std::size_t* {
      if (!matcher_->find(text, from, state.backtracker(), state.groups())) return nullptr;
      return state.groups().data();
    });
  }

 private:
  std::unique_ptr<Backtracker> matcher_;
  std::vector<TemplatePiece> replacement_;
};

}  // namespace

ThreadMatchState& threadState() {
  thread_local ThreadMatchState state;
  return state;
}

RegexRule::RegexRule(std::u16string source, const std::u16string& pcrePattern, int captureCount,
                     std::vector<TemplatePiece> replacement)
    : source_(std::move(source)),
      pcrePattern_(pcrePattern),
      captureCount_(captureCount),
      replacement_(std::move(replacement)),
      code_(compilePcre2(pcrePattern, 0)) {}

RegexRule::~RegexRule() {
  pcre2_code_free(code_);
  pcre2_code_free(anchoredCode_);
}

void RegexRule::setAnchor(const Anchor& anchor) {
  // Matching from a given start runs on its own compiled form: JIT code
  // takes anchoring only when it is compiled in.
  if (!anchoredCode_) anchoredCode_ = compilePcre2(pcrePattern_, PCRE2_ANCHORED);
  anchor_ = anchor;
}

std::unique_ptr<RegexRule> RegexRule::fromEntry(const RuleEntry& entry) {
  ParsedPattern parsed = parsePattern(entry.from);
  return std::make_unique<RegexRule>(
      std::u16string(entry.from), toPcre2(parsed), parsed.captureCount,
      parseTemplate(entry.to, parsed.captureCount, parsed.groupNames));
}

pcre2_code* RegexRule::code(bool anchored) const {
  // JIT compilation is what costs; it waits for the rule's first use.
  std::call_once(jitCompiled_, [&] {
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    if (anchoredCode_) pcre2_jit_compile(anchoredCode_, PCRE2_JIT_COMPLETE);
  });
  return anchored ? anchoredCode_ : code_;
}

bool RegexRule::matchAt(std::u16string_view text, std::size_t start, bool anchored,
                        pcre2_match_data* data, pcre2_match_context* context) const {
  int rc = pcre2_match(code(anchored), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                       start, 0, data, context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    throw EngineError("the pattern engine could not finish rule " + narrow(source_) + ": " +
                      pcre2Message(rc));
  }
  return true;
}

bool RegexRule::replaceAll(std::u16string_view text, TextBuffer& out,
                           const MatchLimits& limits) const {
  ThreadMatchState& state = threadState();
  pcre2_match_data* data = state.data(captureCount_);
  pcre2_match_context* context = state.context(limits);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  if (!anchor_) {
    return replaceMatches(text, out, replacement_, [&](std::size_t from) -> const std::size_t* {
      return matchAt(text, from, false, data, context) ? ov : nullptr;
    });
  }
  // Every match starts between maxOffset and minOffset units before an
  // occurrence of the anchor unit. Trying those starts in increasing order,
  // each once, finds the leftmost match.
  // Where the anchor unit is common after all, anchored attempts cost more
  // than a plain search; past a budget of attempts the pass searches plainly.
  const Anchor anchor = *anchor_;
  std::size_t tried = 0;  // starts below this have been tried
  std::size_t occurrence = std::u16string_view::npos;
  std::size_t budget = text.size() / 16 + 64;
  return replaceMatches(text, out, replacement_, [&](std::size_t from) -> const std::size_t* {
    if (budget == 0) return matchAt(text, from, false, data, context) ? ov : nullptr;
    tried = std::max(tried, from);
    if (occurrence == std::u16string_view::npos || occurrence < from + anchor.minOffset) {
      occurrence = findUnit(text, from + anchor.minOffset, anchor.unit);
    }
    while (occurrence != std::u16string_view::npos) {
      const std::size_t last = occurrence - anchor.minOffset;
      std::size_t start = occurrence >= anchor.maxOffset ? occurrence - anchor.maxOffset : 0;
      for (start = std::max(start, tried); start <= last; ++start) {
        if (budget == 0) return matchAt(text, start, false, data, context) ? ov : nullptr;
        --budget;
        if (matchAt(text, start, true, data, context)) {
          tried = start + 1;
          return ov;
        }
      }
      tried = last + 1;
      occurrence = findUnit(text, occurrence + 1, anchor.unit);
    }
    return nullptr;
  });
}

bool RegexRule::matchesAnywhere(std::u16string_view text) const {
  ThreadMatchState& state = threadState();
  int rc = pcre2_match(code(false), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       state.data(captureCount_), state.context({}));
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    throw EngineError("the pattern engine could not finish rule " + narrow(source_) + ": " +
                      pcre2Message(rc));
  }
  return true;
}

std::unique_ptr<Step> regexStep(const ParsedRule& rule, bool anchored) {
  const ParsedPattern& pattern = rule.pattern;
  auto regex = std::make_unique<RegexRule>(std::u16string(rule.entry->from), toPcre2(pattern),
                                           pattern.captureCount, rule.replacement);
  if (anchored) {
    if (auto anchor = anchorFor(pattern)) regex->setAnchor(*anchor);
  }
  return std::make_unique<RegexStep>(std::move(regex));
}

std::unique_ptr<Step> backtrackerStep(const ParsedRule& rule) {
  auto matcher = Backtracker::compile(rule.pattern);
  if (!matcher) return nullptr;
  return std::make_unique<BacktrackerStep>(std::move(matcher), rule.replacement);
}

}  // namespace vesko::detail
