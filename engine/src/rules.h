// Internal header: not part of the engine's public interface.
//
// Rule lists and character maps: the building blocks of the converters.
//
// A rule is an ECMAScript pattern and a replacement template, applied as one
// global replacement (String.prototype.replace with a global RegExp). A rule
// list applies its rules in order, each over the output of the one before.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesko {

struct RuleEntry {
  std::u16string_view from;  // pattern source, ECMAScript syntax
  std::u16string_view to;    // replacement template ($1-$9, $<name>)
};

struct MapEntry {
  char32_t key;  // one code point
  std::u16string_view value;
};

// A character map's entries sorted for lookups by code point; of equal keys
// the first in the map wins.
class MapLookup {
 public:
  explicit MapLookup(std::span<const MapEntry> entries) : entries_(entries.begin(), entries.end()) {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const MapEntry& a, const MapEntry& b) { return a.key < b.key; });
  }

  std::span<const MapEntry> entries() const { return entries_; }

  // The entry for the code point that starts at text[i], or nullptr; length
  // is set to its units (2 for a surrogate pair, else 1).
  const MapEntry* at(std::u16string_view text, std::size_t i, std::size_t& length) const {
    char32_t cp = text[i];
    length = 1;
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      length = 2;
    }
    auto it = std::lower_bound(entries_.begin(), entries_.end(), cp,
                               [](const MapEntry& e, char32_t key) { return e.key < key; });
    return (it != entries_.end() && it->key == cp) ? &*it : nullptr;
  }

 private:
  std::vector<MapEntry> entries_;
};

class CompiledRules;

// Compiles every pattern once; the result is immutable and may be shared by
// any number of threads. Throws std::invalid_argument naming the rule for a
// pattern outside the supported grammar.
std::shared_ptr<const CompiledRules> compileRules(std::span<const RuleEntry> entries);

// Number of rules in a compiled list.
std::size_t ruleCount(const CompiledRules& rules);

// Applies the rules in list order, each as one global replacement over the
// whole current text. Throws EngineError if a match cannot be completed.
std::u16string applyRules(const CompiledRules& rules, std::u16string_view text);

// Replaces every code point that is a key of the map by its value (a surrogate
// pair is one code point), then applies the Zawgyi rule list.
std::u16string convertWithMap(std::u16string_view text, std::span<const MapEntry> map);

}  // namespace vesko
