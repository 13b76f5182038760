// libFuzzer target: a whole file through convertDocument, as the file
// converter receives it. FUZZ_EXTENSION picks the format (.txt, .docx, .pptx
// or .xlsx). Beyond not crashing, a conversion that succeeds must give a
// package that reads back, whose progress never went down and ended at 100,
// and a scan must name only fonts that carry text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "package.h"
#include "vesko/documents.h"
#include "vesko/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vesko::ConversionOptions options;
  options.maxUnpackedBytes = 16 * 1024 * 1024;  // small bombs are found faster
  // The last byte picks the font, so that every font's pipeline is reached,
  // joined runs included, and which text converts: all of it, only the
  // font's, or each legacy font's, read through the styles and themes.
  const auto fonts = vesko::fontRegistry();
  const std::size_t pick = size > 0 ? data[size - 1] : 0;
  const std::string_view font = fonts[pick % fonts.size()].id;
  options.scope = static_cast<vesko::FontScope>(pick / fonts.size() % 3);
  int last = 0;
  auto progress = [&](int percent) {
    if (percent < last || percent > 100) std::abort();
    last = percent;
  };
  const std::string name = std::string("fuzz") + FUZZ_EXTENSION;
  try {
    vesko::ConvertedDocument out = vesko::convertDocument(bytes, name, font, progress, options);
    if (last != 100) std::abort();
    if (name != "fuzz.txt") vesko::package::readPackage(out.bytes, 64 * 1024 * 1024);
  } catch (const vesko::ConversionError&) {
  }
  try {
    for (const vesko::FontUse& use : vesko::scanDocument(bytes, name, options)) {
      if (use.characters == 0 || use.name.empty()) std::abort();
    }
  } catch (const vesko::ConversionError&) {
  }
  return 0;
}
