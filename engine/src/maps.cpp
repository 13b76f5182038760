// Character maps followed by the Zawgyi rule list (WinInnwa, Wwin_Burmese).
#include <algorithm>
#include <vector>

#include "converters.h"
#include "tables.h"

namespace vesko {

namespace {

// A map ready for lookups: sorted by key.
class SortedMap {
 public:
  explicit SortedMap(std::span<const MapEntry> entries) : entries_(entries.begin(), entries.end()) {
    std::sort(entries_.begin(), entries_.end(),
              [](const MapEntry& a, const MapEntry& b) { return a.key < b.key; });
  }

  const MapEntry* find(char32_t key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const MapEntry& e, char32_t k) { return e.key < k; });
    return (it != entries_.end() && it->key == key) ? &*it : nullptr;
  }

 private:
  std::vector<MapEntry> entries_;
};

std::u16string mapCodePoints(std::u16string_view text, const SortedMap& map) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 4);
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = text[i];
    std::size_t len = 1;
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      len = 2;
    }
    if (const MapEntry* e = map.find(cp)) {
      out += e->value;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::u16string convertWithMap(std::u16string_view text, std::span<const MapEntry> map) {
  return applyRules(detail::zawgyiRuleList(), mapCodePoints(text, SortedMap(map)));
}

namespace detail {

std::u16string convertWinInnwa(std::u16string_view text) {
  static const SortedMap map(tables::winInnwaMap);
  return applyRules(zawgyiRuleList(), mapCodePoints(text, map));
}

std::u16string convertWwinBurmese(std::u16string_view text) {
  static const SortedMap map(tables::wwinBurmeseMap);
  return applyRules(zawgyiRuleList(), mapCodePoints(text, map));
}

}  // namespace detail

}  // namespace vesko
