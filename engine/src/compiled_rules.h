// Internal header: not part of the engine's public interface.
//
// A compiled rule list is a sequence of steps. Each step does what one rule,
// or a run of consecutive rules, does to the text, in the cheapest way that
// gives exactly the result of applying those rules one after another as
// ECMAScript global replacements:
//
// - a unit table for consecutive rules that each replace one code unit by a
//   fixed text (one lookup per unit does them all);
// - a plain search for a rule whose pattern is one fixed text;
// - a run scan for a rule that replaces runs of units from one set;
// - PCRE2 (JIT-compiled) for every other rule whose pattern a backtracking
//   engine matches in linear time;
// - the memoizing backtracker for the few patterns that would make plain
//   backtracking rescan long runs from every start position.
//
// Before a step runs, a set of the units that may be present in the text is
// checked against the units its matches can start with, so steps that cannot
// match are skipped without reading the text.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pattern.h"
#include "vesko/rules.h"

namespace vesko {

namespace detail {

// One piece of a parsed replacement template.
struct TemplatePiece {
  enum class Kind { Literal, Group, Match, Before, After } kind = Kind::Literal;
  std::u16string text;  // Literal
  int group = 0;        // Group
};

std::vector<TemplatePiece> parseTemplate(std::u16string_view tmpl, int captureCount,
                                         const std::vector<std::pair<std::u16string, int>>& names);

// Limits handed to PCRE2 for every match. The defaults are set so high that
// no rule of the built-in tables can reach them; tests lower them to check
// that reaching one is reported, never ignored.
struct MatchLimits {
  std::uint32_t match = UINT32_MAX;
  std::uint32_t depth = UINT32_MAX;
};

// A set of code units as a bitmap: which units a text may hold.
class UnitPresence {
 public:
  void clear() { words_.fill(0); }
  void addText(std::u16string_view text);
  void add(char16_t unit) { words_[unit >> 6] |= std::uint64_t(1) << (unit & 63); }
  bool has(char16_t unit) const { return (words_[unit >> 6] >> (unit & 63)) & 1; }
  void remove(char16_t unit) { words_[unit >> 6] &= ~(std::uint64_t(1) << (unit & 63)); }

  // A sparse mask: the words of a unit set that are not zero.
  struct Mask {
    bool everything = false;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> words;
  };
  static Mask maskOf(const UnitSet& set);
  bool intersects(const Mask& mask) const;

 private:
  std::array<std::uint64_t, 1024> words_{};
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
  bool replaceAll(std::u16string_view text, std::u16string& out,
                  const MatchLimits& limits = {}) const;

  // True if the pattern matches anywhere in text.
  bool matchesAnywhere(std::u16string_view text) const;

  const std::u16string& source() const { return source_; }

 private:
  pcre2_code* code() const;

  std::u16string source_;
  int captureCount_;
  std::vector<TemplatePiece> replacement_;
  pcre2_code* code_ = nullptr;
  mutable std::once_flag jitCompiled_;
};

// What a step of a compiled list does.
class Step {
 public:
  virtual ~Step() = default;
  Step() = default;
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  Step(Step&&) = delete;
  Step& operator=(Step&&) = delete;

  // Applies the step to text. Returns false, leaving out untouched, if the
  // text does not change; else writes the new text to out.
  virtual bool apply(std::u16string_view text, std::u16string& out) const = 0;

  // Updates the units the text may hold after apply() changed it.
  virtual void updatePresence(UnitPresence& presence) const;

  UnitPresence::Mask starts;       // units a match can begin with
  std::vector<char16_t> required;  // units the text must hold for a match
  std::vector<char16_t> produces;  // units the replacements bring in
  std::string kind;                // "table", "collapse", "literal", "run", "regex", "backtracker"
  std::vector<std::size_t> ruleNumbers;  // the rules of the list it stands for, from 1
};

// How a list is compiled: the optimised steps, every rule on PCRE2, or every
// rule that the backtracker takes on the backtracker. The last two serve
// tests that compare the paths with each other.
enum class Planning { Optimized, Pcre2Only, BacktrackerFirst };

std::shared_ptr<const CompiledRules> compileRulesWith(std::span<const RuleEntry> entries,
                                                      Planning planning);

}  // namespace detail

class CompiledRules {
 public:
  std::vector<std::unique_ptr<detail::Step>> steps;
  std::size_t ruleCount = 0;
};

}  // namespace vesko
