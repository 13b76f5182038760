// The unit-map stage: every code point that is a key of a character map
// becomes its value, each looked up once in the text as it was.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "font_tables.h"
#include "stages.h"

namespace vesko {

namespace {

using detail::CompiledStage;

// A map ready for lookups. A map whose keys are all single units (no
// surrogates) is one table lookup per unit; any other is searched by key.
class CodePointMap {
 public:
  explicit CodePointMap(std::span<const MapEntry> entries) : lookup_(entries) {
    std::map<char16_t, std::u16string> units;
    for (const MapEntry& e : lookup_.entries()) {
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
      std::size_t len = 1;
      if (const MapEntry* e = lookup_.at(text, i, len)) {
        out += e->value;
      } else {
        out.append(text.substr(i, len));
      }
      i += len;
    }
    return out.view();
  }

 private:
  MapLookup lookup_;
  std::unique_ptr<detail::Step> table_;
};

class MapStage final : public CompiledStage {
 public:
  explicit MapStage(std::span<const MapEntry> map) : map_(map) {}
  // Maps the text where it stands.
  void apply(detail::TextBuffer& text) const override {
    thread_local detail::TextBuffer mapped;
    if (map_.apply(text, mapped).data() == mapped.data()) text.swap(mapped);
    detail::releaseIfLong(mapped);
  }

 private:
  CodePointMap map_;
};

}  // namespace

std::u16string convertWithMap(std::u16string_view text, std::span<const MapEntry> map) {
  // The Zawgyi rule list is the one the fonts of character maps apply after
  // their map.
  static const auto zawgyiRules = compileRules(detail::findSection("zawgyiRules")->rules);
  const MapStage stage(map);
  return detail::convertCopy(text, [&](detail::TextBuffer& buffer) {
    stage.apply(buffer);
    detail::applyRulesTo(*zawgyiRules, buffer);
  });
}

namespace detail {

std::unique_ptr<CompiledStage> mapStage(std::span<const MapEntry> map) {
  return std::make_unique<MapStage>(map);
}

}  // namespace detail

}  // namespace vesko
