#include "bench_text.h"

#include <random>

#include "table_units.h"
#include "tables.h"

namespace vesko::bench {

std::u16string keyCharacters(std::string_view fontId) {
  using detail::namedUnits;
  std::u16string keys;
  if (fontId == "knu")
    keys = namedUnits(tables::knuRules);
  else if (fontId == "newkaren")
    keys = namedUnits(tables::newKarenRules);
  else if (fontId == "sawkanyaw")
    keys = namedUnits(tables::sawKanyawRules);
  else if (fontId == "sawcfcr")
    keys = namedUnits(tables::sawcfcrRules);
  else if (fontId == "ydn")
    keys = namedUnits(tables::ydnRules);
  else if (fontId == "kbts")
    keys = namedUnits(tables::kbtsRules);
  else if (fontId == "sawmu")
    keys = namedUnits(tables::sawmuRules);
  else if (fontId == "sbo")
    keys = namedUnits(tables::sboRules);
  else if (fontId == "zwekabin")
    keys = namedUnits(tables::zwekabinRules);
  else if (fontId == "kp1")
    keys = namedUnits(tables::kp1KeyRules);
  else if (fontId == "zawgyi")
    keys = namedUnits(tables::zawgyiRules);
  else if (fontId == "wininnwa")
    keys = namedUnits(tables::winInnwaMap);
  else if (fontId == "wwinburmese")
    keys = namedUnits(tables::wwinBurmeseMap);
  else
    keys = namedUnits(tables::karenKbcMap);
  // Words are separated by spaces, and line breaks are not typed in words.
  // Fonts typed on a keyboard are typed without Myanmar characters; the
  // Myanmar units their rules name are what the rules produce.
  const bool myanmarEncoded = fontId == "zawgyi" || fontId == "kbts" || fontId == "zwekabin";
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
