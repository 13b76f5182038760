// Internal header: not part of the engine's public interface.
//
// The converters of the font registry, and the steps of the Kp1 converter that
// tests check on their own.
#pragma once

#include <string>
#include <string_view>

#include "compiled_rules.h"

namespace vesko::detail {

std::u16string convertKnu(std::u16string_view text);
std::u16string convertNewKaren(std::u16string_view text);
std::u16string convertSawKanyaw(std::u16string_view text);
std::u16string convertSawcfcr(std::u16string_view text);
std::u16string convertYdn(std::u16string_view text);
std::u16string convertKbts(std::u16string_view text);
std::u16string convertSawmu(std::u16string_view text);
std::u16string convertSbo(std::u16string_view text);
std::u16string convertZwekabin(std::u16string_view text);
std::u16string convertKp1(std::u16string_view text);
std::u16string convertWinInnwa(std::u16string_view text);
std::u16string convertWwinBurmese(std::u16string_view text);
std::u16string convertZawgyi(std::u16string_view text);
std::u16string convertKarenKbc(std::u16string_view text);

const CompiledRules& zawgyiRuleList();

// The converters of the registry working on a text where it stands, in the
// same order as the registry. The UTF-8 entry point uses them to convert
// without copies of the text.
using BufferConverter = void (*)(TextBuffer& text);
BufferConverter bufferConverterAt(std::size_t registryIndex);

void convertKp1To(TextBuffer& text);
void convertWinInnwaTo(TextBuffer& text);
void convertWwinBurmeseTo(TextBuffer& text);
void convertKarenKbcTo(TextBuffer& text);

// The Kp1 vowel-sign-E loop: the fixed point of repeating the loop rule's
// global replacement while it matches, computed in one linear pass.
std::u16string moveVowelSignE(std::u16string_view text);

// The same fixed point reached the slow way, one global replacement per pass
// until the loop rule no longer matches. Used to check moveVowelSignE.
std::u16string moveVowelSignEPassByPass(std::u16string_view text);

}  // namespace vesko::detail
