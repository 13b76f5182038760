// libFuzzer target: one XML part through the Word and PowerPoint edits. The
// input bytes are decoded as a part is; an edit either fails with its message
// or gives a part that parses again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "office.h"
#include "text.h"
#include "xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text =
      vesko::text::decodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const char* font = size > 0 && (data[0] & 1) ? "karenkbc" : "zawgyi";
  bool wellFormed = vesko::xml::Part::parse(text) != nullptr;
  for (auto edit : {vesko::convertWordPart, vesko::convertPresentationPart}) {
    try {
      std::string out = edit(text, font);
      if (!wellFormed || !vesko::xml::Part::parse(out)) std::abort();
    } catch (const vesko::ConversionError&) {
      if (wellFormed) std::abort();
    }
  }
  return 0;
}
