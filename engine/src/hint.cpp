/*
 * Weighs a text against the font chosen for it and yields at most one hint, with a message and a
 * short name for each. The source is judged first, by counts of Myanmar and key letters and, where
 * these leave it open, by the Zawgyi detector. Only when the source raises nothing is the
 * converted text checked for vowel order.
 */
#include "vesko/hint.h"

#include "vesko/detect.h"
#include "vesko/order.h"

namespace vesko {

namespace {

// A Myanmar letter as the detector counts them: the Myanmar block but its
// digits and section marks, and Myanmar Extended-A and -B.
bool isMyanmarLetter(char16_t c) {
  if (c >= 0x1000 && c <= 0x109F) return !(c >= 0x1040 && c <= 0x104B);
  return (c >= 0xAA60 && c <= 0xAA7F) || (c >= 0xA9E0 && c <= 0xA9FF);
}

// An ASCII or Latin-1 letter: what a keyboard font's text is typed in.
bool isKeyLetter(char16_t c) {
  // U+00D7 and U+00F7 are the multiplication and division signs, which sit among the Latin-1
  // letters.
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
         (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

TextHint sourceHint(std::u16string_view source, const FontRecord& font) {
  std::size_t myanmar = 0, keys = 0;
  for (char16_t c : source) {
    myanmar += isMyanmarLetter(c) ? 1 : 0;
    keys += isKeyLetter(c) ? 1 : 0;
  }
  if (font.keys == KeyKind::Myanmar) {
    if (myanmar == 0) return keys > 0 ? TextHint::NoMyanmarLetters : TextHint::None;
    if (font.language != Language::Burmese) return TextHint::None;
    // Only a probability below 0.5 gives a hint; exactly 0.5, or no answer from the detector,
    // gives none.
    return zawgyiProbability(source).value_or(1) < 0.5 ? TextHint::AlreadyUnicode : TextHint::None;
  }
  // Myanmar letters must outnumber key letters: three of each give no hint, four against three go
  // on to the detector.
  if (myanmar == 0 || myanmar <= keys) return TextHint::None;
  return zawgyiProbability(source).value_or(0) > 0.5 ? TextHint::LooksZawgyi
                                                     : TextHint::AlreadyUnicode;
}

}  // namespace

TextHint textHint(std::u16string_view source, std::u16string_view converted,
                  const FontRecord& font) {
  TextHint hint = sourceHint(source, font);
  if (hint != TextHint::None) return hint;
  // The reordered text serves only for the comparison; the caller's converted text stays as it is.
  return fixVowelOrder(converted) != converted ? TextHint::VowelsBeforeConsonants : TextHint::None;
}

std::string_view hintMessage(TextHint hint) {
  switch (hint) {
    case TextHint::None:
      return "";
    case TextHint::AlreadyUnicode:
      return "This text already looks like Unicode.";
    case TextHint::LooksZawgyi:
      return "This text looks like Zawgyi: choose Zawgyi.";
    case TextHint::NoMyanmarLetters:
      return "This text has no Myanmar letters: choose the font it was typed in.";
    case TextHint::VowelsBeforeConsonants:
      return "Some vowel signs stand in front of their consonant.";
  }
  return "";
}

std::string_view hintName(TextHint hint) {
  switch (hint) {
    case TextHint::None:
      return "";
    case TextHint::AlreadyUnicode:
      return "unicode";
    case TextHint::LooksZawgyi:
      return "zawgyi";
    case TextHint::NoMyanmarLetters:
      return "no-myanmar";
    case TextHint::VowelsBeforeConsonants:
      return "order";
  }
  return "";
}

}  // namespace vesko
