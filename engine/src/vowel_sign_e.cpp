// The repeat stage: one rule replaced globally again and again until it
// matches nowhere, and the one-pass form of the vowel-sign-E loop.
#include <algorithm>

#include "search.h"
#include "stages.h"

namespace vesko::detail {

namespace {

constexpr char16_t kVowelSignE = u'\u1031';

// The loop rule as a table writes it (the pattern keeps its escapes).
constexpr RuleEntry kVowelSignELoop{u"(?<![\\u1000-\\u1021])\\u1031([\\u1000-\\u1021])",
                                    u"$1\u1031"};

bool isConsonant(char16_t c) { return c >= u'\u1000' && c <= u'\u1021'; }

// One block: a maximal run of consonants and vowel signs E. Characters
// outside a block never move, and the loop rule cannot see across them (an E
// right after one counts as not preceded by a consonant), so blocks settle on
// their own.
//
// Within a block the order of the Es among themselves, and of the consonants
// among themselves, never changes; only how many consonants stand before each
// E does. Each pass moves an E one consonant to the right exactly when the
// unit before it is not a consonant and the unit after it is one. The loop
// stops in the least state in which every E that has a consonant after it has
// one right before it; no pass ever moves an E past that state, so it is the
// result. Going through the Es from the left, E number i ends behind
// max(its own consonant count, that of E number i-1) consonants, plus one more
// if that would leave it right after the previous E (or at the block's start)
// with a consonant still to come.
// Writes the settled block to out, which has room for as many units.
void settleBlock(std::u16string_view block, char16_t* out) {
  std::size_t total = 0;  // consonants in the block
  for (char16_t c : block) total += c != kVowelSignE;
  std::size_t typed = 0;     // consonants before the current E, as typed
  std::size_t previous = 0;  // consonants before the previous E, settled
  std::size_t emitted = 0;   // consonants written so far
  std::size_t next = 0;      // where to look for the next consonant to write
  auto emitConsonants = [&](std::size_t upTo) {
    for (; emitted < upTo; ++emitted, ++next) {
      while (block[next] == kVowelSignE) ++next;
      *out++ = block[next];
    }
  };
  for (char16_t c : block) {
    if (c != kVowelSignE) {
      ++typed;
      continue;
    }
    std::size_t settled = std::max(typed, previous);
    if (settled == previous && settled < total) ++settled;
    emitConsonants(settled);
    *out++ = kVowelSignE;
    previous = settled;
  }
  emitConsonants(total);
}

// Settles every block of a text where it stands: a block keeps its place and
// its length, only the order within it changes. Only blocks that hold an E
// change, so each is found from its first E, which a vector search reaches
// over everything else at many units a time; the block then reaches back
// over the consonants before that E and on to its end.
void moveVowelSignEInPlace(char16_t* text, std::size_t size) {
  thread_local std::u16string block;
  const std::u16string_view all(text, size);
  for (std::size_t done = 0;;) {
    const std::size_t e = findUnit(all, done, kVowelSignE);
    if (e == std::u16string_view::npos) return;
    // Units before `done` belong to a block already settled, or to none.
    std::size_t start = e;
    while (start > done && isConsonant(text[start - 1])) --start;
    std::size_t end = e + 1;
    while (end < size && (isConsonant(text[end]) || text[end] == kVowelSignE)) ++end;
    block.assign(text + start, end - start);
    settleBlock(block, text + start);
    done = end;
  }
}

// The rule, replaced globally until it matches nowhere.
class RepeatStage final : public CompiledStage {
 public:
  explicit RepeatStage(const RuleEntry& rule) : rule_(RegexRule::fromEntry(rule)) {}
  void apply(TextBuffer& text) const override {
    thread_local TextBuffer next;
    while (rule_->matchesAnywhere(text)) {
      rule_->replaceAll(text, next);
      text.swap(next);
    }
    releaseIfLong(next);
  }

 private:
  std::unique_ptr<RegexRule> rule_;
};

// The vowel-sign-E loop, settled in one pass.
class VowelSignEStage final : public CompiledStage {
 public:
  void apply(TextBuffer& text) const override { moveVowelSignEInPlace(text.data(), text.size()); }
};

}  // namespace

bool isVowelSignELoop(const RuleEntry& rule) {
  return rule.from == kVowelSignELoop.from && rule.to == kVowelSignELoop.to;
}

std::unique_ptr<CompiledStage> repeatStage(const RuleEntry& rule) {
  if (isVowelSignELoop(rule)) return std::make_unique<VowelSignEStage>();
  return std::make_unique<RepeatStage>(rule);
}

std::u16string moveVowelSignE(std::u16string_view text) {
  std::u16string out(text);
  moveVowelSignEInPlace(out.data(), out.size());
  return out;
}

std::u16string moveVowelSignEPassByPass(std::u16string_view text) {
  static const RepeatStage loop(kVowelSignELoop);
  TextBuffer current(text);
  loop.apply(current);
  return std::u16string(current.view());
}

}  // namespace vesko::detail
