// Benchmark inputs: realistic legacy text and the worst input families.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesko::bench {

// Words of 3 to 8 of the font's key characters separated by spaces, about
// `units` UTF-16 code units long, the same for the same seed.
std::u16string realisticText(std::string_view fontId, std::size_t units, std::uint32_t seed = 1);

// The characters typed with a font: the keys its first stage reacts to.
// Throws UnknownFontError for an id outside the registry.
std::u16string keyCharacters(std::string_view fontId);

}  // namespace vesko::bench
