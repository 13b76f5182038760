#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "backtracker.h"
#include "compiled_rules.h"
#include "pattern.h"
#include "vesko/engine.h"

namespace vesko {

namespace detail {

namespace {

std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += (c < 0x80) ? char(c) : '?';
  return out;
}

std::string pcre2Message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
  if (n < 0) return "error " + std::to_string(code);
  return narrow(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), std::size_t(n)));
}

constexpr PCRE2_SIZE kJitStackStart = PCRE2_SIZE{64} * 1024;
constexpr PCRE2_SIZE kJitStackMax = PCRE2_SIZE{256} * 1024 * 1024;

// Per-thread match resources: a match context with a JIT stack large enough
// for any rule on any text, match data that grows to the widest pattern, and
// the backtracker's scratch space.
class ThreadMatchState {
 public:
  ThreadMatchState()
      : context_(pcre2_match_context_create(nullptr)),
        jitStack_(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
    if (!context_ || !jitStack_) throw std::bad_alloc();
    pcre2_jit_stack_assign(context_, nullptr, jitStack_);
  }
  ~ThreadMatchState() {
    pcre2_match_data_free(data_);
    pcre2_jit_stack_free(jitStack_);
    pcre2_match_context_free(context_);
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;
  ThreadMatchState(ThreadMatchState&&) = delete;
  ThreadMatchState& operator=(ThreadMatchState&&) = delete;

  pcre2_match_context* context(const MatchLimits& limits) {
    pcre2_set_match_limit(context_, limits.match);
    pcre2_set_depth_limit(context_, limits.depth);
    return context_;
  }

  pcre2_match_data* data(int captureCount) {
    auto pairs = std::uint32_t(captureCount + 1);
    if (!data_ || pairs > pairs_) {
      pcre2_match_data_free(data_);
      pairs_ = std::max<std::uint32_t>(pairs, 10);
      data_ = pcre2_match_data_create(pairs_, nullptr);
      if (!data_) throw std::bad_alloc();
    }
    return data_;
  }

  Backtracker::Scratch& backtracker() { return backtracker_; }
  std::vector<std::size_t>& groups() { return groups_; }

 private:
  Backtracker::Scratch backtracker_;
  std::vector<std::size_t> groups_;
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* jitStack_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  std::uint32_t pairs_ = 0;
};

ThreadMatchState& threadState() {
  thread_local ThreadMatchState state;
  return state;
}

// Appends the expansion of a template for one match; groups holds a start and
// an end offset per group, group 0 being the whole match.
void expand(const std::vector<TemplatePiece>& pieces, std::u16string_view text,
            const std::size_t* groups, std::u16string& out) {
  const std::size_t start = groups[0], end = groups[1];
  for (const TemplatePiece& piece : pieces) {
    switch (piece.kind) {
      case TemplatePiece::Kind::Literal:
        out += piece.text;
        break;
      case TemplatePiece::Kind::Group: {
        const std::size_t groupStart = groups[std::size_t(2) * piece.group];
        const std::size_t groupEnd = groups[std::size_t(2) * piece.group + 1];
        if (groupStart != PCRE2_UNSET) out.append(text.substr(groupStart, groupEnd - groupStart));
        break;
      }
      case TemplatePiece::Kind::Match:
        out.append(text.substr(start, end - start));
        break;
      case TemplatePiece::Kind::Before:
        out.append(text.substr(0, start));
        break;
      case TemplatePiece::Kind::After:
        out.append(text.substr(end));
        break;
    }
  }
}

// The global replacement loop of ECMAScript over any matcher: leftmost
// matches from position 0, one unit further after an empty match.
template <typename Find>
bool replaceMatches(std::u16string_view text, std::u16string& out,
                    const std::vector<TemplatePiece>& replacement, Find&& find) {
  std::size_t p = 0;
  std::size_t copied = 0;
  bool matched = false;
  const std::size_t* groups = nullptr;
  while (p <= text.size() && (groups = find(p)) != nullptr) {
    std::size_t start = groups[0], end = groups[1];
    if (!matched) {
      out.clear();
      out.reserve(text.size() + text.size() / 8 + 16);
      matched = true;
    }
    out.append(text.substr(copied, start - copied));
    expand(replacement, text, groups, out);
    copied = end;
    p = (end == start) ? end + 1 : end;
  }
  if (!matched) return false;
  out.append(text.substr(copied));
  return true;
}

std::vector<char16_t> literalUnits(const std::vector<TemplatePiece>& pieces) {
  std::vector<char16_t> units;
  for (const auto& piece : pieces) {
    if (piece.kind == TemplatePiece::Kind::Literal)
      units.insert(units.end(), piece.text.begin(), piece.text.end());
  }
  std::sort(units.begin(), units.end());
  units.erase(std::unique(units.begin(), units.end()), units.end());
  return units;
}

bool usesContext(const std::vector<TemplatePiece>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [](const TemplatePiece& p) {
    return p.kind == TemplatePiece::Kind::Before || p.kind == TemplatePiece::Kind::After;
  });
}

// A bitmap over all code units, for fast membership tests.
class UnitBitmap {
 public:
  explicit UnitBitmap(const UnitSet& set) : words_(1024, 0) {
    for (const auto& r : set.ranges) {
      for (char32_t c = r.first; c <= r.second; ++c) words_[c >> 6] |= std::uint64_t(1) << (c & 63);
    }
  }
  bool has(char16_t unit) const { return (words_[unit >> 6] >> (unit & 63)) & 1; }

 private:
  std::vector<std::uint64_t> words_;
};

// ---------------------------------------------------------------------------
// Steps

// Consecutive rules that each replace one unit by a fixed text, composed into
// one lookup per unit.
class TableStep : public Step {
 public:
  // The composed replacement of each unit that any of the rules changes.
  explicit TableStep(const std::map<char16_t, std::u16string>& map) {
    pages_.fill(-1);
    for (const auto& [unit, replacement] : map) {
      int& page = pages_[unit >> 8];
      if (page < 0) {
        page = int(entries_.size() / 256);
        // A fresh page maps each unit to itself.
        for (auto c = char32_t(unit & 0xFF00); c < char32_t(unit & 0xFF00) + 256; ++c) {
          entries_.push_back({c, 1});
        }
      }
      Entry& entry = entries_[std::size_t(page) * 256 + (unit & 0xFF)];
      if (replacement.size() <= 4) {
        entry.units = 0;
        for (std::size_t k = 0; k < replacement.size(); ++k) {
          entry.units |= std::uint64_t(replacement[k]) << (16 * k);
        }
        entry.length = std::uint32_t(replacement.size());
      } else {
        entry.units = pool_.size();
        entry.length = kInPool | std::uint32_t(replacement.size());
        pool_ += replacement;
      }
      domain_.push_back(unit);
    }
    kind = "table";
    UnitSet starts;
    for (char16_t unit : domain_) starts.add(unit, unit);
    this->starts = UnitPresence::maskOf(starts);
  }

  bool apply(std::u16string_view text, std::u16string& out) const override {
    // Nothing to do unless some unit maps.
    std::size_t i = 0;
    while (i < text.size() && !maps(text[i])) ++i;
    if (i == text.size()) return false;
    constexpr std::size_t kBlock = 1024;
    constexpr std::size_t kRoom = 8;  // an entry writes four units at once
    const std::size_t longest = std::max<std::size_t>(kRoom, pool_.size());
    out.resize(std::max(text.size() + text.size() / 2, i + kBlock * longest));
    char16_t* w = std::copy(text.begin(), text.begin() + std::ptrdiff_t(i), out.data());
    while (i < text.size()) {
      // Room for a whole block of the longest replacements.
      auto written = std::size_t(w - out.data());
      std::size_t block = std::min(kBlock, text.size() - i);
      if (out.size() - written < block * longest) {
        out.resize(std::max(out.size() * 2, written + block * longest));
        w = out.data() + written;
      }
      for (const std::size_t end = i + block; i < end; ++i) {
        const char16_t unit = text[i];
        const int page = pages_[unit >> 8];
        if (page < 0) {
          *w++ = unit;
          continue;
        }
        const Entry& entry = entries_[std::size_t(page) * 256 + (unit & 0xFF)];
        if (entry.length & kInPool) {
          std::u16string_view r(pool_.data() + entry.units, entry.length & ~kInPool);
          w = std::copy(r.begin(), r.end(), w);
        } else {
          std::memcpy(w, &entry.units, sizeof entry.units);
          w += entry.length;
        }
      }
    }
    out.resize(std::size_t(w - out.data()));
    return true;
  }

  // The table's output holds no unit of its domain but through replacements,
  // so the units present afterwards are known exactly.
  void updatePresence(UnitPresence& presence) const override {
    std::vector<char16_t> present;
    for (char16_t unit : domain_) {
      if (presence.has(unit)) present.push_back(unit);
    }
    for (char16_t unit : domain_) presence.remove(unit);
    for (char16_t unit : present) {
      for (char16_t c : replacementOf(unit)) presence.add(c);
    }
  }

 private:
  static constexpr std::uint32_t kInPool = 0x80000000;
  struct Entry {
    std::uint64_t units;  // up to four units, the first in the low bits; or a pool offset
    std::uint32_t length;
  };

  bool maps(char16_t unit) const {
    int page = pages_[unit >> 8];
    if (page < 0) return false;
    const Entry& e = entries_[std::size_t(page) * 256 + (unit & 0xFF)];
    return e.length != 1 || e.units != unit;
  }

  std::u16string replacementOf(char16_t unit) const {
    const Entry& e = entries_[std::size_t(pages_[unit >> 8]) * 256 + (unit & 0xFF)];
    if (e.length & kInPool) return pool_.substr(e.units, e.length & ~kInPool);
    std::u16string r;
    for (std::uint32_t k = 0; k < e.length; ++k) r += char16_t(e.units >> (16 * k));
    return r;
  }

  std::array<int, 256> pages_{};
  std::vector<Entry> entries_;
  std::u16string pool_;
  std::vector<char16_t> domain_;
};

// Consecutive rules that each shrink a run of one repeated unit to a single
// unit. No such rule can join or split the runs of another unit, so one
// pass does them all.
class CollapseStep : public Step {
 public:
  explicit CollapseStep(const UnitSet& units) : units_(units) {
    kind = "collapse";
    starts = UnitPresence::maskOf(units);
  }

  bool apply(std::u16string_view text, std::u16string& out) const override {
    std::size_t i = 1;
    while (i < text.size() && !(text[i] == text[i - 1] && units_.has(text[i]))) ++i;
    if (i >= text.size()) return false;
    out.assign(text.substr(0, i));
    for (; i < text.size(); ++i) {
      if (text[i] != text[i - 1] || !units_.has(text[i])) out += text[i];
    }
    return true;
  }

 private:
  UnitBitmap units_;
};

// A pattern that is one fixed text, replaced by one fixed text.
class LiteralStep : public Step {
 public:
  LiteralStep(std::u16string literal, std::u16string replacement)
      : literal_(std::move(literal)), replacement_(std::move(replacement)) {
    kind = "literal";
  }

  bool apply(std::u16string_view text, std::u16string& out) const override {
    std::size_t at = text.find(literal_);
    if (at == std::u16string_view::npos) return false;
    out.clear();
    out.reserve(text.size() + replacement_.size() * 4);
    std::size_t copied = 0;
    while (at != std::u16string_view::npos) {
      out.append(text.substr(copied, at - copied));
      out += replacement_;
      copied = at + literal_.size();
      at = text.find(literal_, copied);
    }
    out.append(text.substr(copied));
    return true;
  }

 private:
  std::u16string literal_;
  std::u16string replacement_;
};

// A pattern that takes whole runs of units from one set.
class RunStep : public Step {
 public:
  RunStep(const UnitRun& run, std::vector<TemplatePiece> replacement)
      : set_(run.set), group_(run.group), replacement_(std::move(replacement)) {
    kind = "run";
  }

  bool apply(std::u16string_view text, std::u16string& out) const override {
    std::size_t i = 0;
    while (i < text.size() && !set_.has(text[i])) ++i;
    if (i == text.size()) return false;
    out.clear();
    out.reserve(text.size());
    std::size_t copied = 0;
    std::array<std::size_t, 20> groups{};
    groups.fill(PCRE2_UNSET);
    while (i < text.size()) {
      std::size_t end = i + 1;
      while (end < text.size() && set_.has(text[end])) ++end;
      out.append(text.substr(copied, i - copied));
      groups[0] = i;
      groups[1] = end;
      if (group_ > 0) {
        groups[std::size_t(2) * group_] = end - 1;
        groups[std::size_t(2) * group_ + 1] = end;
      }
      expand(replacement_, text, groups.data(), out);
      copied = end;
      i = end;
      while (i < text.size() && !set_.has(text[i])) ++i;
    }
    out.append(text.substr(copied));
    return true;
  }

 private:
  UnitBitmap set_;
  int group_;
  std::vector<TemplatePiece> replacement_;
};

class RegexStep : public Step {
 public:
  explicit RegexStep(std::unique_ptr<RegexRule> rule) : rule_(std::move(rule)) { kind = "regex"; }
  bool apply(std::u16string_view text, std::u16string& out) const override {
    return rule_->replaceAll(text, out);
  }

 private:
  std::unique_ptr<RegexRule> rule_;
};

class BacktrackerStep : public Step {
 public:
  BacktrackerStep(std::unique_ptr<Backtracker> matcher, std::vector<TemplatePiece> replacement)
      : matcher_(std::move(matcher)), replacement_(std::move(replacement)) {
    kind = "backtracker";
  }

  bool apply(std::u16string_view text, std::u16string& out) const override {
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

// ---------------------------------------------------------------------------
// Planning

struct ParsedRule {
  std::size_t number;  // from 1
  const RuleEntry* entry;
  ParsedPattern pattern;
  std::vector<TemplatePiece> replacement;
};

// The replacement of a one-unit rule for each unit of its set.
std::u16string expandForUnit(const std::vector<TemplatePiece>& pieces, char16_t unit) {
  std::u16string out;
  for (const auto& piece : pieces) {
    if (piece.kind == TemplatePiece::Kind::Literal) {
      out += piece.text;
    } else {
      out += unit;  // a group holding the unit, or the whole match
    }
  }
  return out;
}

// Composes a run of one-unit rules into a table.
std::unique_ptr<Step> tableOf(const std::vector<const ParsedRule*>& rules) {
  std::map<char16_t, std::u16string> map;
  for (const ParsedRule* rule : rules) {
    const WholeUnit whole = *wholeUnit(*rule->pattern.root);
    const UnitBitmap set(whole.set);
    // The rule applies to the output of the rules before it: to the
    // replacements already in the map, and to units not yet in it.
    for (auto& [unit, text] : map) {
      std::u16string next;
      for (char16_t c : text) {
        if (set.has(c))
          next += expandForUnit(rule->replacement, c);
        else
          next += c;
      }
      text = std::move(next);
    }
    for (const auto& r : whole.set.ranges) {
      for (char32_t c = r.first; c <= r.second; ++c) {
        if (!map.contains(char16_t(c)))
          map[char16_t(c)] = expandForUnit(rule->replacement, char16_t(c));
      }
    }
  }
  // Units that come back as themselves need no entry.
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.size() == 1 && it->second[0] == it->first)
      it = map.erase(it);
    else
      ++it;
  }
  auto step = std::make_unique<TableStep>(map);
  for (const ParsedRule* rule : rules) step->ruleNumbers.push_back(rule->number);
  return step;
}

bool fitsTable(const ParsedRule& rule) {
  if (usesContext(rule.replacement)) return false;
  auto whole = wholeUnit(*rule.pattern.root);
  // A set that takes surrogates or a huge range is left to the matchers.
  if (!whole) return false;
  std::size_t size = 0;
  for (const auto& r : whole->set.ranges) size += std::size_t(r.second - r.first) + 1;
  return size <= 4096 && !whole->set.contains(0xD800) && !whole->set.contains(0xDC00);
}

// The unit of a rule that shrinks every run of it to one (u+ => u).
std::optional<char16_t> collapsedUnit(const ParsedRule& rule) {
  auto run = unitRun(*rule.pattern.root);
  if (!run || !run->set.isSingle()) return std::nullopt;
  const char16_t unit = run->set.ranges[0].first;
  std::u16string result;
  for (const auto& piece : rule.replacement) {
    if (piece.kind == TemplatePiece::Kind::Literal) {
      result += piece.text;
    } else if (piece.kind == TemplatePiece::Kind::Group && piece.group == run->group) {
      result += unit;
    } else {
      return std::nullopt;
    }
  }
  if (result.size() != 1 || result[0] != unit) return std::nullopt;
  return unit;
}

std::unique_ptr<Step> stepFor(const ParsedRule& rule, Planning planning) {
  const auto& pattern = rule.pattern;
  std::unique_ptr<Step> step;
  if (planning == Planning::Optimized && !usesContext(rule.replacement)) {
    if (auto literal = literalPattern(pattern)) {
      // Every group of a fixed pattern holds a fixed text.
      std::vector<std::size_t> groups(2 * literal->groups.size(), PCRE2_UNSET);
      groups[0] = 0;
      groups[1] = literal->text.size();
      for (std::size_t g = 1; g < literal->groups.size(); ++g) {
        groups[2 * g] = literal->groups[g].first;
        groups[2 * g + 1] = literal->groups[g].first + literal->groups[g].second;
      }
      std::u16string replacement;
      expand(rule.replacement, literal->text, groups.data(), replacement);
      step = std::make_unique<LiteralStep>(literal->text, std::move(replacement));
    } else if (auto run = unitRun(*pattern.root)) {
      step = std::make_unique<RunStep>(*run, rule.replacement);
    }
  }
  if (!step && planning != Planning::Pcre2Only &&
      (planning == Planning::BacktrackerFirst || !linearUnderBacktracking(*pattern.root))) {
    if (auto matcher = Backtracker::compile(pattern)) {
      step = std::make_unique<BacktrackerStep>(std::move(matcher), rule.replacement);
    }
  }
  if (!step) {
    try {
      step = std::make_unique<RegexStep>(
          std::make_unique<RegexRule>(std::u16string(rule.entry->from), toPcre2(pattern),
                                      pattern.captureCount, rule.replacement));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("rule " + std::to_string(rule.number) + " (" +
                                  narrow(rule.entry->from) + "): " + e.what());
    }
  }
  step->ruleNumbers.push_back(rule.number);
  step->produces = literalUnits(rule.replacement);
  return step;
}

}  // namespace

// ---------------------------------------------------------------------------

void UnitPresence::addText(std::u16string_view text) {
  for (char16_t c : text) add(c);
}

UnitPresence::Mask UnitPresence::maskOf(const UnitSet& set) {
  Mask mask;
  std::array<std::uint64_t, 1024> words{};
  for (const auto& r : set.ranges) {
    for (char32_t c = r.first; c <= r.second; ++c) words[c >> 6] |= std::uint64_t(1) << (c & 63);
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i]) mask.words.emplace_back(std::uint16_t(i), words[i]);
  }
  return mask;
}

bool UnitPresence::intersects(const Mask& mask) const {
  if (mask.everything) return true;
  return std::any_of(mask.words.begin(), mask.words.end(),
                     [&](const auto& w) { return (words_[w.first] & w.second) != 0; });
}

void Step::updatePresence(UnitPresence& presence) const {
  for (char16_t c : produces) presence.add(c);
}

std::vector<TemplatePiece> parseTemplate(std::u16string_view tmpl, int captureCount,
                                         const std::vector<std::pair<std::u16string, int>>& names) {
  std::vector<TemplatePiece> pieces;
  auto literal = [&](std::u16string_view s) {
    if (pieces.empty() || pieces.back().kind != TemplatePiece::Kind::Literal) {
      pieces.push_back({TemplatePiece::Kind::Literal, {}, 0});
    }
    pieces.back().text += s;
  };
  auto special = [&](TemplatePiece::Kind kind, int group = 0) {
    pieces.push_back({kind, {}, group});
  };
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9' ? c - u'0' : -1; };

  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    char16_t c = tmpl[i];
    if (c != u'$' || i + 1 >= tmpl.size()) {
      literal(tmpl.substr(i, 1));
      continue;
    }
    char16_t next = tmpl[i + 1];
    if (next == u'$') {
      literal(u"$");
      ++i;
    } else if (next == u'&') {
      special(TemplatePiece::Kind::Match);
      ++i;
    } else if (next == u'`') {
      special(TemplatePiece::Kind::Before);
      ++i;
    } else if (next == u'\'') {
      special(TemplatePiece::Kind::After);
      ++i;
    } else if (digit(next) >= 0) {
      int one = digit(next);
      int two =
          (i + 2 < tmpl.size() && digit(tmpl[i + 2]) >= 0) ? one * 10 + digit(tmpl[i + 2]) : -1;
      if (two >= 1 && two <= captureCount) {
        special(TemplatePiece::Kind::Group, two);
        i += 2;
      } else if (one >= 1 && one <= captureCount) {
        special(TemplatePiece::Kind::Group, one);
        i += 1;
      } else {
        literal(u"$");
      }
    } else if (next == u'<' && !names.empty()) {
      auto close = tmpl.find(u'>', i + 2);
      if (close == std::u16string_view::npos) {
        literal(u"$");
        continue;
      }
      std::u16string_view name = tmpl.substr(i + 2, close - i - 2);
      int group = -1;
      for (const auto& entry : names) {
        if (entry.first == name) group = entry.second;
      }
      if (group > 0) special(TemplatePiece::Kind::Group, group);
      // A name that is no group inserts nothing.
      i = close;
    } else {
      literal(u"$");
    }
  }
  return pieces;
}

RegexRule::RegexRule(std::u16string source, const std::u16string& pcrePattern, int captureCount,
                     std::vector<TemplatePiece> replacement)
    : source_(std::move(source)),
      captureCount_(captureCount),
      replacement_(std::move(replacement)) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcrePattern.data()), pcrePattern.size(),
                        PCRE2_NEVER_UTF | PCRE2_NEVER_UCP | PCRE2_MATCH_UNSET_BACKREF, &errorCode,
                        &errorOffset, nullptr);
  if (!code_) throw std::invalid_argument(pcre2Message(errorCode));
}

RegexRule::~RegexRule() { pcre2_code_free(code_); }

std::unique_ptr<RegexRule> RegexRule::fromEntry(const RuleEntry& entry) {
  ParsedPattern parsed = parsePattern(entry.from);
  return std::make_unique<RegexRule>(
      std::u16string(entry.from), toPcre2(parsed), parsed.captureCount,
      parseTemplate(entry.to, parsed.captureCount, parsed.groupNames));
}

pcre2_code* RegexRule::code() const {
  // JIT compilation is what costs; it waits for the rule's first use.
  std::call_once(jitCompiled_, [&] { pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE); });
  return code_;
}

bool RegexRule::replaceAll(std::u16string_view text, std::u16string& out,
                           const MatchLimits& limits) const {
  pcre2_code* compiled = code();
  ThreadMatchState& state = threadState();
  pcre2_match_data* data = state.data(captureCount_);
  pcre2_match_context* context = state.context(limits);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  return replaceMatches(text, out, replacement_, [&](std::size_t from) -> const std::size_t* {
    int rc = pcre2_match(compiled, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                         data, context);
    if (rc == PCRE2_ERROR_NOMATCH) return nullptr;
    if (rc < 0) {
      throw EngineError("the pattern engine could not finish rule " + narrow(source_) + ": " +
                        pcre2Message(rc));
    }
    return ov;
  });
}

bool RegexRule::matchesAnywhere(std::u16string_view text) const {
  ThreadMatchState& state = threadState();
  int rc = pcre2_match(code(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       state.data(captureCount_), state.context({}));
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    throw EngineError("the pattern engine could not finish rule " + narrow(source_) + ": " +
                      pcre2Message(rc));
  }
  return true;
}

std::shared_ptr<const CompiledRules> compileRulesWith(std::span<const RuleEntry> entries,
                                                      Planning planning) {
  std::vector<ParsedRule> parsed;
  parsed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RuleEntry& entry = entries[i];
    ParsedRule rule{i + 1, &entry, {}, {}};
    try {
      rule.pattern = parsePattern(entry.from);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("rule " + std::to_string(i + 1) + " (" + narrow(entry.from) +
                                  "): " + e.what());
    }
    rule.replacement = parseTemplate(entry.to, rule.pattern.captureCount, rule.pattern.groupNames);
    parsed.push_back(std::move(rule));
  }

  auto compiled = std::make_shared<CompiledRules>();
  compiled->ruleCount = entries.size();
  // Consecutive one-unit rules become one table, consecutive run-shrinking
  // rules one collapse step.
  enum class Group { None, Table, Collapse };
  Group pending = Group::None;
  std::vector<const ParsedRule*> group;
  auto flush = [&] {
    if (pending == Group::Table) {
      compiled->steps.push_back(tableOf(group));
    } else if (pending == Group::Collapse) {
      UnitSet units;
      for (const ParsedRule* rule : group) {
        char16_t unit = *collapsedUnit(*rule);
        units.add(unit, unit);
      }
      auto step = std::make_unique<CollapseStep>(units);
      for (const ParsedRule* rule : group) step->ruleNumbers.push_back(rule->number);
      compiled->steps.push_back(std::move(step));
    }
    group.clear();
    pending = Group::None;
  };
  for (const ParsedRule& rule : parsed) {
    Group kind = Group::None;
    if (planning == Planning::Optimized) {
      if (fitsTable(rule))
        kind = Group::Table;
      else if (collapsedUnit(rule))
        kind = Group::Collapse;
    }
    if (kind != pending) flush();
    if (kind == Group::None) {
      compiled->steps.push_back(stepFor(rule, planning));
    } else {
      pending = kind;
      group.push_back(&rule);
    }
  }
  flush();

  for (auto& step : compiled->steps) {
    if (step->kind == "table" || step->kind == "collapse") continue;  // masks set already
    const ParsedRule& rule = parsed[step->ruleNumbers.front() - 1];
    auto starts = firstUnits(*rule.pattern.root);
    if (starts)
      step->starts = UnitPresence::maskOf(*starts);
    else
      step->starts.everything = true;
    step->required = requiredUnits(*rule.pattern.root);
  }
  return compiled;
}

}  // namespace detail

std::shared_ptr<const CompiledRules> compileRules(std::span<const RuleEntry> entries) {
  return detail::compileRulesWith(entries, detail::Planning::Optimized);
}

std::size_t ruleCount(const CompiledRules& rules) { return rules.ruleCount; }

std::u16string applyRules(const CompiledRules& rules, std::u16string_view text) {
  std::u16string current(text);
  std::u16string next;
  detail::UnitPresence presence;
  presence.addText(text);
  for (const auto& step : rules.steps) {
    if (!presence.intersects(step->starts)) continue;
    if (!std::all_of(step->required.begin(), step->required.end(),
                     [&](char16_t unit) { return presence.has(unit); })) {
      continue;
    }
    if (step->apply(current, next)) {
      current.swap(next);
      step->updatePresence(presence);
    }
  }
  return current;
}

}  // namespace vesko
