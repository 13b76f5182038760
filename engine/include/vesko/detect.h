// Tells Zawgyi-encoded Burmese from Unicode Burmese.
//
// Both encodings store Burmese in the Myanmar block, but Zawgyi spends its
// code points on glyph shapes and keeps them in typing order. A text's
// transitions from one code point to the next are scored by two Markov chains,
// one trained on Unicode Burmese and one on Zawgyi. The table is made by
// engine/tools/train_zawgyi.py; docs/detect.md describes the model, its data
// and its accuracy. Both functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesko {

// The probability, between 0 and 1, that text is Zawgyi rather than Unicode.
// Empty when the text holds no Myanmar letter: Myanmar digits and the section
// marks U+104A and U+104B are no letters, the rest of U+1000..U+109F and of
// Myanmar Extended-A and -B are. Text around the Myanmar words changes
// nothing; a text that reads the same in both encodings gets a value that
// says which encoding its code-point pairs are more common in, seldom far from
// 0.5. Linear in the length of text, one pass.
std::optional<double> zawgyiProbability(std::u16string_view text);

// The same on UTF-8. The text must be valid UTF-8 (see vesko/utf.h); throws
// InvalidUtf8Error (vesko/engine.h) if it is not.
std::optional<double> zawgyiProbability(std::string_view utf8Text);

}  // namespace vesko
