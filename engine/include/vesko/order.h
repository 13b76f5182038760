// Repairs the storage order of vowel signs E and medials ra that a legacy
// font's text keeps where they were typed, in front of their consonant.
//
// The conversions never do this themselves: it is a separate, optional step
// after them. Both functions are pure and thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vesko {

// Moves every vowel sign E (U+1031) and medial ra (U+103C) typed in front of
// the consonant it belongs to behind that consonant, in Unicode storage order.
//
// Going from left to right, a maximal run of U+1031 and U+103C moves when
// what has been written so far does not end in a consonant or a medial (a
// vowel sign E there does not count: "\u1031\u1000\u1031\u1000" becomes
// "\u1000\u1031\u1000\u1031") and a consonant follows it. The consonant keeps
// its stacked consonants (U+1039 and a consonant, repeated) and its medials
// U+103B to U+103E; a medial ra takes its place among those medials, in the
// order U+103B, U+103C, U+103D, U+103E, and the vowel signs E come after all
// of them, in the order they were typed.
//
// Unicode text never holds either sign at such a place, so correct text comes
// back unchanged; so does text repaired once. Linear in the length of text.
std::u16string fixVowelOrder(std::u16string_view text);

// The same on UTF-8. The text must be valid UTF-8 (see vesko/utf.h); throws
// InvalidUtf8Error (vesko/engine.h) if it is not.
std::string fixVowelOrder(std::string_view utf8Text);

// Converts a UTF-8 text that the caller hands over, as the convertText of
// vesko/engine.h that takes one does, and repairs the result, which is handed
// to write in pieces: a long text is never held as UTF-8 and UTF-16 at once,
// nor as more than two UTF-16 texts. Throws as convertText does.
void convertTextFixingVowelOrder(std::string&& utf8Text, std::string_view fontId,
                                 const std::function<void(std::string_view)>& write);

}  // namespace vesko
