// Internal header: not part of the engine's public interface.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vesko/rules.h"

namespace vesko {

namespace detail {

// One piece of a parsed replacement template.
struct TemplatePiece {
  enum class Kind { Literal, Group, Match, Before, After } kind = Kind::Literal;
  std::u16string text;  // Literal
  int group = 0;        // Group
};

struct CompiledRule {
  std::u16string source;  // the pattern as written, for messages
  pcre2_code* code = nullptr;
  int captureCount = 0;
  std::vector<TemplatePiece> replacement;
};

// Limits handed to PCRE2 for every match. The defaults are set so high that
// no rule of the built-in tables can reach them; tests lower them to check
// that reaching one is reported, never ignored.
struct MatchLimits {
  std::uint32_t match = UINT32_MAX;
  std::uint32_t depth = UINT32_MAX;
};

// Runs one rule as a global replacement over text. Returns false, leaving out
// untouched, if the rule does not match; otherwise writes the result to out.
bool replaceAll(const CompiledRule& rule, std::u16string_view text, std::u16string& out,
                const MatchLimits& limits = {});

// True if the rule's pattern matches anywhere in text.
bool matchesAnywhere(const CompiledRule& rule, std::u16string_view text);

std::vector<TemplatePiece> parseTemplate(std::u16string_view tmpl, int captureCount,
                                         const std::vector<std::pair<std::u16string, int>>& names);

}  // namespace detail

class CompiledRules {
 public:
  CompiledRules() = default;
  CompiledRules(const CompiledRules&) = delete;
  CompiledRules& operator=(const CompiledRules&) = delete;
  CompiledRules(CompiledRules&&) = delete;
  CompiledRules& operator=(CompiledRules&&) = delete;
  ~CompiledRules();

  std::vector<detail::CompiledRule> rules;
};

}  // namespace vesko
