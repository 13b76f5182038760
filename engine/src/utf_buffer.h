// Internal header: not part of the engine's public interface.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "text_buffer.h"

namespace vesko::detail {

// Decodes strict UTF-8 (as decodeUtf8 does) into a buffer; on error returns
// false and sets errorOffset.
bool decodeUtf8To(std::string_view bytes, TextBuffer& out, std::size_t* errorOffset);

// Encodes as encodeUtf8 does, into out, which has room for three bytes per
// unit and three more, or for the text's UTF-8 form and kEncodeSlack bytes
// more (its stores of many bytes at once may pass the end of what it
// writes); returns the end of what was written.
inline constexpr std::size_t kEncodeSlack = 16;
char* encodeUtf8To(std::u16string_view text, char* out);

// Encodes a text a piece at a time, handing each piece to write.
void encodeUtf8InPieces(std::u16string_view text,
                        const std::function<void(std::string_view)>& write);

// Decodes a UTF-8 text into the buffer the thread keeps for it and converts
// it there under a font; returns that buffer. A text handed over is freed
// once decoded. Throws as convertText does.
TextBuffer& convertUtf8InBuffer(std::string_view utf8Text, std::string_view fontId,
                                std::string* handedOver = nullptr);

}  // namespace vesko::detail
