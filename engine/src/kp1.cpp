// Kp1 (East Poe Karen): key rules, the vowel-sign-E loop, order rules and two
// final rules.
#include <algorithm>

#include "converters.h"
#include "tables.h"

namespace vesko::detail {

namespace {

constexpr char16_t kVowelSignE = u'\u1031';

bool isConsonant(char16_t c) { return c >= u'\u1000' && c <= u'\u1021'; }

const CompiledRules& keyRules() {
  static const auto rules = compileRules(tables::kp1KeyRules);
  return *rules;
}
const RegexRule& loopRule() {
  static const auto rule = RegexRule::fromEntry(tables::kp1LoopRule.front());
  return *rule;
}
const CompiledRules& orderRules() {
  static const auto rules = compileRules(tables::kp1OrderRules);
  return *rules;
}
const CompiledRules& finalRules() {
  static const auto rules = compileRules(tables::kp1FinalRules);
  return *rules;
}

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
// its length, only the order within it changes.
void moveVowelSignEInPlace(char16_t* text, std::size_t size) {
  thread_local std::u16string block;
  std::size_t i = 0;
  while (i < size) {
    if (!isConsonant(text[i]) && text[i] != kVowelSignE) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool hasE = false;
    for (; i < size && (isConsonant(text[i]) || text[i] == kVowelSignE); ++i) {
      hasE = hasE || text[i] == kVowelSignE;
    }
    if (!hasE) continue;  // consonants alone stay as they are
    block.assign(text + start, i - start);
    settleBlock(block, text + start);
  }
}

}  // namespace

std::u16string moveVowelSignE(std::u16string_view text) {
  std::u16string out(text);
  moveVowelSignEInPlace(out.data(), out.size());
  return out;
}

std::u16string moveVowelSignEPassByPass(std::u16string_view text) {
  const RegexRule& rule = loopRule();
  TextBuffer current(text);
  TextBuffer next;
  while (rule.matchesAnywhere(current)) {
    rule.replaceAll(current, next);
    current.swap(next);
  }
  return std::u16string(current.view());
}

void convertKp1To(TextBuffer& text) {
  if (text.empty()) return;
  applyRulesTo(keyRules(), text);
  moveVowelSignEInPlace(text.data(), text.size());
  applyRulesTo(orderRules(), text);
  applyRulesTo(finalRules(), text);
}

std::u16string convertKp1(std::u16string_view text) { return convertCopy(text, convertKp1To); }

}  // namespace vesko::detail
