// Writes the benchmark's realistic text for a font as UTF-8, so that whole
// programs can be timed on exactly the same input.
//
//   bench_text FONT BYTES [SEED]
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench_text.h"
#include "vesko/utf.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_text FONT BYTES [SEED]\n";
    return 2;
  }
  std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
  std::uint32_t seed = argc > 3 ? std::uint32_t(std::strtoul(argv[3], nullptr, 10)) : 1;
  // Grow the text until its UTF-8 form reaches the size asked for.
  std::size_t units = bytes;
  std::string out = vesko::encodeUtf8(vesko::bench::realisticText(argv[1], units, seed));
  while (out.size() > bytes && units > 1) {
    units = units * bytes / out.size();
    out = vesko::encodeUtf8(vesko::bench::realisticText(argv[1], units, seed));
  }
  std::cout << out;
  return 0;
}
