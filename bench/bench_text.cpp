#include "bench_text.h"

#include <random>
#include <set>
#include <span>

#include "tables.h"

namespace vesko::bench {

namespace {

// Characters a pattern source names: its literal characters and \uXXXX
// escapes, without the pattern language's own syntax.
void addPatternCharacters(std::u16string_view source, std::set<char16_t>& out) {
  for (std::size_t i = 0; i < source.size(); ++i) {
    char16_t c = source[i];
    if (c == u'\\' && i + 5 < source.size() + 1 && i + 1 < source.size() && source[i + 1] == u'u') {
      out.insert(char16_t(
          std::stoi(std::string(source.begin() + i + 2, source.begin() + i + 6), nullptr, 16)));
      i += 5;
    } else if (c == u'\\') {
      ++i;
    } else if (std::u16string_view(u"()[]|?*+^$.-<>!=:").find(c) == std::u16string_view::npos) {
      out.insert(c);
    }
  }
}

std::u16string fromSet(const std::set<char16_t>& set) {
  return std::u16string(set.begin(), set.end());
}

std::u16string fromRules(std::span<const RuleEntry> rules) {
  std::set<char16_t> set;
  for (const auto& rule : rules) addPatternCharacters(rule.from, set);
  set.erase(u' ');
  return fromSet(set);
}

std::u16string fromMap(std::span<const MapEntry> map) {
  std::set<char16_t> set;
  for (const auto& entry : map) {
    if (entry.key < 0x10000 && entry.key != U' ') set.insert(char16_t(entry.key));
  }
  return fromSet(set);
}

}  // namespace

std::u16string keyCharacters(std::string_view fontId) {
  if (fontId == "knu") return fromRules(tables::knuRules);
  if (fontId == "newkaren") return fromRules(tables::newKarenRules);
  if (fontId == "sawkanyaw") return fromRules(tables::sawKanyawRules);
  if (fontId == "sawcfcr") return fromRules(tables::sawcfcrRules);
  if (fontId == "ydn") return fromRules(tables::ydnRules);
  if (fontId == "kbts") return fromRules(tables::kbtsRules);
  if (fontId == "sawmu") return fromRules(tables::sawmuRules);
  if (fontId == "sbo") return fromRules(tables::sboRules);
  if (fontId == "zwekabin") return fromRules(tables::zwekabinRules);
  if (fontId == "kp1") return fromRules(tables::kp1KeyRules);
  if (fontId == "zawgyi") return fromRules(tables::zawgyiRules);
  if (fontId == "wininnwa") return fromMap(tables::winInnwaMap);
  if (fontId == "wwinburmese") return fromMap(tables::wwinBurmeseMap);
  return fromMap(tables::karenKbcMap);
}

std::u16string realisticText(std::string_view fontId, std::size_t units, std::uint32_t seed) {
  const std::u16string keys = keyCharacters(fontId);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pickKey(0, keys.size() - 1);
  std::uniform_int_distribution<int> wordLength(3, 8);
  std::u16string text;
  text.reserve(units + 9);
  while (text.size() < units) {
    if (!text.empty()) text += u' ';
    for (int i = wordLength(rng); i > 0; --i) text += keys[pickKey(rng)];
  }
  return text;
}

}  // namespace vesko::bench
