// Internal header: not part of the engine's public interface.
//
// One rule's pattern on PCRE2's 16-bit library: the step that takes every
// pattern no scan of the engine's own fits, and what converters use to run a
// rule of their own.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules.h"
#include "templates.h"
#include "text_buffer.h"

namespace vesko::detail {

// Limits handed to PCRE2 for every match. The defaults are set so high that
// no rule of the built-in tables can reach them; tests lower them to check
// that reaching one is reported, never ignored.
struct MatchLimits {
  std::uint32_t match = UINT32_MAX;
  std::uint32_t depth = UINT32_MAX;
};

// One rule's pattern on PCRE2, JIT-compiled at its first use.
class RegexRule {
 public:
  // Compiles the pattern (PCRE2 syntax); throws std::invalid_argument.
  RegexRule(std::u16string source, const std::u16string& pcrePattern, int captureCount,
            std::vector<TemplatePiece> replacement);
  ~RegexRule();
  RegexRule(const RegexRule&) = delete;
  RegexRule& operator=(const RegexRule&) = delete;
  RegexRule(RegexRule&&) = delete;
  RegexRule& operator=(RegexRule&&) = delete;

  // Builds a rule from a table entry; throws std::invalid_argument.
  static std::unique_ptr<RegexRule> fromEntry(const RuleEntry& entry);

  // Runs the rule as one global replacement over text. Returns false,
  // leaving out untouched, if it does not match; else writes the result to out.
  bool replaceAll(std::u16string_view text, TextBuffer& out, const MatchLimits& limits = {}) const;

  // True if the pattern matches anywhere in text.
  bool matchesAnywhere(std::u16string_view text) const;

  const std::u16string& source() const { return source_; }

  // A unit that every match holds at a bounded distance from its start:
  // matches are then looked for only around that unit's occurrences, which
  // pays when the unit is rarer than the units a match can start with.
  struct Anchor {
    char16_t unit;
    std::size_t minOffset;
    std::size_t maxOffset;
  };
  void setAnchor(const Anchor& anchor);

 private:
  pcre2_code* code(bool anchored) const;
  bool matchAt(std::u16string_view text, std::size_t start, bool anchored, pcre2_match_data* data,
               pcre2_match_context* context) const;

  std::u16string source_;
  std::u16string pcrePattern_;
  int captureCount_;
  std::vector<TemplatePiece> replacement_;
  pcre2_code* code_ = nullptr;
  pcre2_code* anchoredCode_ = nullptr;
  mutable std::once_flag jitCompiled_;
  std::optional<Anchor> anchor_;
};

}  // namespace vesko::detail
