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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pattern.h"
#include "text_buffer.h"
#include "rules.h"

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

// Sets the bits of the units first to last in a bitmap of 64-bit words.
void setBits(std::uint64_t* words, char16_t first, char16_t last);

// A set of code units as a bitmap: which units a text may hold.
class UnitPresence {
 public:
  // Empties the set; costs as many steps as words were touched since the
  // last clear, so that one set serves many short texts cheaply.
  void clear() {
    for (std::uint16_t w : touched_) words_[w] = 0;
    touched_.clear();
  }
  void addText(std::u16string_view text);
  void add(char16_t unit) {
    std::uint64_t& word = words_[unit >> 6];
    if (word == 0) touched_.push_back(std::uint16_t(unit >> 6));
    word |= std::uint64_t(1) << (unit & 63);
  }
  bool has(char16_t unit) const { return (words_[unit >> 6] >> (unit & 63)) & 1; }
  std::uint64_t word(std::uint16_t index) const { return words_[index]; }
  void removeBits(std::uint16_t index, std::uint64_t bits) { words_[index] &= ~bits; }

  // A sparse mask: the words of a unit set that are not zero.
  struct Mask {
    bool everything = false;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> words;
  };
  static Mask maskOf(const UnitSet& set);
  bool intersects(const Mask& mask) const;

 private:
  std::array<std::uint64_t, 1024> words_{};
  std::vector<std::uint16_t> touched_;  // words that may be non-zero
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
  virtual bool apply(std::u16string_view text, TextBuffer& out) const = 0;

  // Steps that can change the text where it stands say so, and do it with
  // applyInPlace, which returns whether the text changed.
  virtual bool editsInPlace() const { return false; }
  virtual bool applyInPlace(TextBuffer& /*text*/) const { return false; }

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

// Applies a rule list to a text where it stands (the result replaces it).
void applyRulesTo(const CompiledRules& rules, TextBuffer& text);

// A step that replaces every unit the map names by its text, all units in one
// pass (a unit's replacement is not looked up again).
std::unique_ptr<Step> unitTable(const std::map<char16_t, std::u16string>& map);

}  // namespace detail

class CompiledRules {
 public:
  std::vector<std::unique_ptr<detail::Step>> steps;
  std::size_t ruleCount = 0;
  // Rules left out because they can never match: every unit they need has
  // been replaced by the rules before them.
  std::vector<std::size_t> deadRules;
};

}  // namespace vesko
