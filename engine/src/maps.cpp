// Character maps followed by the Zawgyi rule list (WinInnwa, Wwin_Burmese).
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "converters.h"
#include "tables.h"

namespace vesko {

namespace {

// A map ready for lookups. A map whose keys are all single units (no
// surrogates) is one table lookup per unit; any other is searched by key.
class CodePointMap {
 public:
  explicit CodePointMap(std::span<const MapEntry> entries)
      : entries_(entries.begin(), entries.end()) {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const MapEntry& a, const MapEntry& b) { return a.key < b.key; });
    std::map<char16_t, std::u16string> units;
    for (const MapEntry& e : entries_) {
      if (e.key >= 0xD800 && (e.key < 0xE000 || e.key > 0xFFFF)) return;
      units.emplace(char16_t(e.key), std::u16string(e.value));
    }
    table_ = detail::unitTable(units);
  }

  // The text with every code point the map names replaced.
  std::u16string_view apply(std::u16string_view text, detail::TextBuffer& out) const {
    if (table_) return table_->apply(text, out) ? out.view() : text;
    out.clear();
    out.reserve(text.size() + text.size() / 4);
    for (std::size_t i = 0; i < text.size();) {
      char32_t cp = text[i];
      std::size_t len = 1;
      if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        len = 2;
      }
      if (const MapEntry* e = find(cp)) {
        out += e->value;
      } else {
        out.append(text.substr(i, len));
      }
      i += len;
    }
    return out.view();
  }

 private:
  const MapEntry* find(char32_t key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const MapEntry& e, char32_t k) { return e.key < k; });
    return (it != entries_.end() && it->key == key) ? &*it : nullptr;
  }

  std::vector<MapEntry> entries_;
  std::unique_ptr<detail::Step> table_;
};

// Maps the text where it stands, then applies the Zawgyi rules.
void convertMappedTo(detail::TextBuffer& text, const CodePointMap& map) {
  thread_local detail::TextBuffer mapped;
  if (map.apply(text, mapped).data() == mapped.data()) text.swap(mapped);
  detail::releaseIfLong(mapped);
  detail::applyRulesTo(detail::zawgyiRuleList(), text);
}

std::u16string convertMapped(std::u16string_view text, const CodePointMap& map) {
  return detail::convertCopy(text,
                             [&](detail::TextBuffer& buffer) { convertMappedTo(buffer, map); });
}

}  // namespace

std::u16string convertWithMap(std::u16string_view text, std::span<const MapEntry> map) {
  return convertMapped(text, CodePointMap(map));
}

namespace detail {

const CodePointMap& winInnwaMap() {
  static const CodePointMap map(tables::winInnwaMap);
  return map;
}

const CodePointMap& wwinBurmeseMap() {
  static const CodePointMap map(tables::wwinBurmeseMap);
  return map;
}

std::u16string convertWinInnwa(std::u16string_view text) {
  return convertMapped(text, winInnwaMap());
}
void convertWinInnwaTo(TextBuffer& text) { convertMappedTo(text, winInnwaMap()); }

std::u16string convertWwinBurmese(std::u16string_view text) {
  return convertMapped(text, wwinBurmeseMap());
}
void convertWwinBurmeseTo(TextBuffer& text) { convertMappedTo(text, wwinBurmeseMap()); }

}  // namespace detail

}  // namespace vesko
