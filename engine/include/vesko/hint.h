// What the application tells a user whose text does not fit the chosen font,
// or whose converted text keeps vowel signs in front of their consonants.
//
// Pure and thread-safe, like the rest of the engine.
#pragma once

#include <string_view>

#include "vesko/engine.h"

namespace vesko {

enum class TextHint {
  None,
  // Unicode Burmese under an ASCII font or a Burmese font of Myanmar code
  // points (Zawgyi).
  AlreadyUnicode,
  // Zawgyi-encoded Burmese under an ASCII font.
  LooksZawgyi,
  // No Myanmar letter, but other letters, under a font of Myanmar code points.
  NoMyanmarLetters,
  // The converted text holds a vowel sign E or medial ra in front of its
  // consonant, which fixVowelOrder (vesko/order.h) would move.
  VowelsBeforeConsonants,
};

// The hint for a text typed in a font and its conversion; the source's fit
// comes first. Under an ASCII font, Myanmar text counts only when its
// letters outnumber the ASCII and Latin-1 letters. Under a Karen font of
// Myanmar code points (KBTS, Zwekabin), whose text is stored much as Zawgyi
// stores Burmese, the detector is never asked.
TextHint textHint(std::u16string_view source, std::u16string_view converted,
                  const FontRecord& font);

// The sentence shown for a hint, word for word; empty for None.
std::string_view hintMessage(TextHint hint);

// A short name for a hint, for the bridge: "", "unicode", "zawgyi",
// "no-myanmar" or "order".
std::string_view hintName(TextHint hint);

}  // namespace vesko
