// Strict UTF-8 <-> UTF-16 conversion, and UTF-8 decoding with replacement.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesko {

// Decodes UTF-8 as the Encoding standard's decoder does in fatal mode: an
// overlong form, an encoded surrogate, a code point past U+10FFFF, a stray
// continuation byte or a truncated sequence is an error. On error returns
// nothing and sets errorOffset to the byte offset of the first bad sequence.
std::optional<std::u16string> decodeUtf8(std::string_view bytes,
                                         std::size_t* errorOffset = nullptr);

// Encodes UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string encodeUtf8(std::u16string_view text);

// Decodes bytes as UTF-8 the way the Encoding standard's decoder does when it
// replaces errors: a byte-order mark at the start is removed and every
// malformed sequence (each maximal part of one) becomes U+FFFD. The result is
// valid UTF-8.
std::string decodeUtf8Lossy(std::string_view bytes);

// Whether decodeUtf8Lossy would give the bytes back as they are: valid UTF-8
// that does not start with a byte-order mark.
bool isPlainUtf8(std::string_view bytes);

}  // namespace vesko
