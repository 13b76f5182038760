#include <stdexcept>
#include <string>

#include "compiled_rules.h"
#include "pattern.h"
#include "vesko/engine.h"

namespace vesko {

CompiledRules::~CompiledRules() {
  for (auto& rule : rules) pcre2_code_free(rule.code);
}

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
// for any rule on any text, and match data that grows to the widest pattern.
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

 private:
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* jitStack_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  std::uint32_t pairs_ = 0;
};

ThreadMatchState& threadState() {
  thread_local ThreadMatchState state;
  return state;
}

// One match attempt from start; returns false when there is no match.
bool matchFrom(const CompiledRule& rule, std::u16string_view text, std::size_t start,
               pcre2_match_data* data, pcre2_match_context* context) {
  int rc = pcre2_match(rule.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0,
                       data, context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    throw EngineError("the pattern engine could not finish rule " + narrow(rule.source) + ": " +
                      pcre2Message(rc));
  }
  return true;
}

}  // namespace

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

bool replaceAll(const CompiledRule& rule, std::u16string_view text, std::u16string& out,
                const MatchLimits& limits) {
  ThreadMatchState& state = threadState();
  pcre2_match_data* data = state.data(rule.captureCount);
  pcre2_match_context* context = state.context(limits);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);

  std::size_t p = 0;
  std::size_t copied = 0;
  bool matched = false;
  while (p <= text.size() && matchFrom(rule, text, p, data, context)) {
    std::size_t start = ov[0], end = ov[1];
    if (!matched) {
      out.clear();
      out.reserve(text.size() + text.size() / 8 + 16);
      matched = true;
    }
    out.append(text.substr(copied, start - copied));
    for (const TemplatePiece& piece : rule.replacement) {
      switch (piece.kind) {
        case TemplatePiece::Kind::Literal:
          out += piece.text;
          break;
        case TemplatePiece::Kind::Group: {
          const std::size_t groupStart = ov[std::size_t(2) * piece.group];
          const std::size_t groupEnd = ov[std::size_t(2) * piece.group + 1];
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
    copied = end;
    // After an empty match the search moves on by one code unit.
    p = (end == start) ? end + 1 : end;
  }
  if (!matched) return false;
  out.append(text.substr(copied));
  return true;
}

bool matchesAnywhere(const CompiledRule& rule, std::u16string_view text) {
  ThreadMatchState& state = threadState();
  return matchFrom(rule, text, 0, state.data(rule.captureCount), state.context({}));
}

}  // namespace detail

std::shared_ptr<const CompiledRules> compileRules(std::span<const RuleEntry> entries) {
  auto compiled = std::make_shared<CompiledRules>();
  compiled->rules.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RuleEntry& entry = entries[i];
    auto where = [&] {
      return "rule " + std::to_string(i + 1) + " (" + detail::narrow(entry.from) + ")";
    };
    detail::ParsedPattern parsed;
    try {
      parsed = detail::parsePattern(entry.from);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(where() + ": " + e.what());
    }
    std::u16string pcre = detail::toPcre2(parsed);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre.data()), pcre.size(),
                                     PCRE2_NEVER_UTF | PCRE2_NEVER_UCP | PCRE2_MATCH_UNSET_BACKREF,
                                     &errorCode, &errorOffset, nullptr);
    if (!code) {
      throw std::invalid_argument(where() + ": " + detail::pcre2Message(errorCode));
    }
    // Without JIT support the interpreter gives the same results, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    detail::CompiledRule rule;
    rule.source = std::u16string(entry.from);
    rule.code = code;
    rule.captureCount = parsed.captureCount;
    rule.replacement = detail::parseTemplate(entry.to, parsed.captureCount, parsed.groupNames);
    compiled->rules.push_back(std::move(rule));
  }
  return compiled;
}

std::size_t ruleCount(const CompiledRules& rules) { return rules.rules.size(); }

std::u16string applyRules(const CompiledRules& rules, std::u16string_view text) {
  std::u16string current(text);
  std::u16string next;
  for (const auto& rule : rules.rules) {
    if (detail::replaceAll(rule, current, next)) current.swap(next);
  }
  return current;
}

}  // namespace vesko
