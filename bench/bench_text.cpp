#include "bench_text.h"

#include <random>

#include "font_tables.h"
#include "table_units.h"
#include "vesko/engine.h"

namespace vesko::bench {

std::u16string keyCharacters(std::string_view fontId) {
  const FontRecord* font = findFont(fontId);
  if (!font) throw UnknownFontError(fontId);
  // The keys of the font's first stage: what typing in the font produces.
  const detail::TableSection& first = *font->pipeline->stages.front().section;
  std::u16string keys =
      first.isMap ? detail::namedUnits(first.map) : detail::namedUnits(first.rules);
  // Words are separated by spaces, and line breaks are not typed in words.
  // Fonts typed on a keyboard are typed without Myanmar characters; the
  // Myanmar units their rules name are what the rules produce.
  const bool myanmarEncoded = font->keys == KeyKind::Myanmar;
  std::erase_if(keys, [&](char16_t c) {
    return c == u' ' || c == u'\n' || c == u'\r' ||
           (!myanmarEncoded && c >= u'\u1000' && c <= u'\u109F');
  });
  return keys;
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
