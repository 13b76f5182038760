// libFuzzer target: one XML part through the Word and PowerPoint edits. The
// input bytes are decoded as a part is; an edit either fails with its message
// or gives a part that parses again. A part refused for its size or depth is
// refused by the edits too; an edit may nest its output a level or two deeper
// than the limit, which a later parse then refuses.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "office.h"
#include "vesko/engine.h"
#include "vesko/utf.h"
#include "xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text =
      vesko::decodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  // One byte picks the font, so that every font's pipeline is reached, joined runs included.
  const auto fonts = vesko::fontRegistry();
  const std::string_view font = size > 0 ? fonts[data[0] % fonts.size()].id : fonts.front().id;
  enum class Input { wellFormed, malformed, refused } input;
  try {
    input = vesko::xml::Part::parse(text) ? Input::wellFormed : Input::malformed;
  } catch (const vesko::ConversionError&) {
    input = Input::refused;
  }
  using Edit = std::string (*)(std::string, const vesko::TextConversion&);
  for (Edit edit : {static_cast<Edit>(vesko::convertWordPart),
                    static_cast<Edit>(vesko::convertPresentationPart)}) {
    std::string out;
    try {
      out = edit(text, {font});
    } catch (const vesko::ConversionError&) {
      if (input == Input::wellFormed) std::abort();
      continue;
    }
    if (input != Input::wellFormed) std::abort();
    try {
      if (!vesko::xml::Part::parse(out)) std::abort();
    } catch (const vesko::ConversionError&) {
    }
  }
  return 0;
}
