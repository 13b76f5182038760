// libFuzzer target: a whole file through convertDocument, as the file
// converter receives it. FUZZ_EXTENSION picks the format (.txt, .docx, .pptx
// or .xlsx). Beyond not crashing, a conversion that succeeds must give a
// package that reads back, whose progress never went down and ended at 100.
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
  // One byte picks the font, so that every font's pipeline is reached, joined runs included.
  const auto fonts = vesko::fontRegistry();
  const std::string_view font =
      size > 0 ? fonts[data[size - 1] % fonts.size()].id : fonts.front().id;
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
  return 0;
}
