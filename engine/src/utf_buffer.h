// Internal header: not part of the engine's public interface.
#pragma once

#include <cstddef>
#include <string_view>

#include "text_buffer.h"

namespace vesko::detail {

// Decodes strict UTF-8 (as decodeUtf8 does) into a buffer; on error returns
// false and sets errorOffset.
bool decodeUtf8To(std::string_view bytes, TextBuffer& out, std::size_t* errorOffset);

}  // namespace vesko::detail
