// No converter may split a surrogate pair: characters outside the Basic
// Multilingual Plane come out whole, wherever they stand among key characters.
#include <gtest/gtest.h>

#include <random>

#include "notation.h"
#include "vesko/engine.h"

namespace vesko {
namespace {

// Walks the UTF-16 units once: a high half must have a low half right after it, and a low half
// reached on its own is lone. Empty text gives false.
bool hasLoneSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] >= 0xE000) return true;
      // Steps over the low half just checked; otherwise the next turn would report a valid pair as
      // lone.
      ++i;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return true;
    }
  }
  return false;
}

TEST(Surrogates, NoConverterSplitsAPair) {
  const std::u16string astral[] = {u"\U0001F600", u"\U00010000", u"\U0010FFFF", u"\U0001D400"};
  // The fixed seed repeats the same texts on every run.
  std::mt19937 rng(99);
  for (const FontRecord& font : fontRegistry()) {
    for (int n = 0; n < 3000; ++n) {
      std::u16string text;
      int length = std::uniform_int_distribution<int>(1, 16)(rng);
      for (int i = 0; i < length; ++i) {
        int pick = std::uniform_int_distribution<int>(0, 9)(rng);
        // Picks 0 to 2 add a whole pair, so the input never holds a lone half and one in the
        // output comes from the converter.
        if (pick < 3) {
          text += astral[std::uniform_int_distribution<int>(0, 3)(rng)];
        } else if (pick < 7) {
          text += char16_t(std::uniform_int_distribution<int>(0x21, 0x7E)(rng));
        } else {
          text += char16_t(std::uniform_int_distribution<int>(0x1000, 0x109F)(rng));
        }
      }
      std::u16string out = font.convert(text);
      ASSERT_FALSE(hasLoneSurrogate(out))
          << font.id << ": " << testing::written(text) << " gave " << testing::written(out);
    }
  }
}

}  // namespace
}  // namespace vesko
