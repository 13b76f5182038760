// Test helper: generated texts of many records, and what converting each
// record on its own gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vesko/detect.h"
#include "vesko/engine.h"
#include "vesko/order.h"

namespace vesko::cli {

// About `bytes` of records of 0 to 40 keys picked from `keys` (UTF-8
// characters, each given whole), and the fiftieth of `longKeys` keys besides;
// each ends with the separator but the last. Records that end at NUL
// hold line feeds too.
inline std::string generatedRecords(const std::vector<std::string>& keys, std::size_t bytes,
                                    char separator, std::size_t longKeys = 0,
                                    std::uint32_t seed = 7) {
  std::string text;
  std::uint32_t state = seed;
  auto random = [&](std::uint32_t below) {
    state = state * 1664525U + 1013904223U;
    return (state >> 8) % below;
  };
  std::size_t records = 0, longBytes = 0;
  while (text.size() - longBytes < bytes) {
    const std::size_t start = text.size();
    const std::size_t count = records == 50 ? longKeys : random(41);
    for (std::size_t k = 0; k < count; ++k) {
      text += keys[random(std::uint32_t(keys.size()))];
      if (separator == '\0' && random(20) == 0) text += '\n';
    }
    text += separator;
    if (records++ == 50) longBytes = text.size() - start;
  }
  text += keys[0];  // a last record without its separator
  return text;
}

// Keys of each kind of font: keyboard characters, and Myanmar code points
// with whole Zawgyi and Unicode words among them.
inline std::vector<std::string> keyboardKeys() {
  std::vector<std::string> keys;
  for (char c = '!'; c <= '~'; ++c) keys.emplace_back(1, c);
  keys.emplace_back(" ");
  keys.emplace_back("\xC2\xB1");  // ±
  return keys;
}
inline std::vector<std::string> myanmarKeys() {
  std::vector<std::string> keys;
  for (char16_t c = 0x1000; c <= 0x109F; c += 3) {
    keys.push_back({char(0xE1), char(0x80 + ((c >> 6) & 0x3F)), char(0x80 + (c & 0x3F))});
  }
  keys.emplace_back(" ");
  // "Myanmar" typed in Zawgyi, and in Unicode.
  keys.emplace_back("\xE1\x80\xBB\xE1\x80\x99\xE1\x80\x94\xE1\x80\xB9\xE1\x80\x99\xE1\x80\xAC");
  keys.emplace_back("\xE1\x80\x99\xE1\x80\xBC\xE1\x80\x94\xE1\x80\xBA\xE1\x80\x99\xE1\x80\xAC");
  return keys;
}

// What --each-line gives: each record converted on its own, from the
// engine's UTF-8 entry points.
inline std::string eachRecordConverted(std::string_view text, std::string_view fontId,
                                       char separator, bool ifZawgyi, bool fixOrder) {
  std::string out;
  while (true) {
    const std::size_t end = text.find(separator);
    const std::string_view record = text.substr(0, end);
    if (ifZawgyi && zawgyiProbability(record).value_or(0) <= 0.5) {
      out += record;
    } else if (fixOrder) {
      out += fixVowelOrder(std::string_view(convertText(record, fontId)));
    } else {
      out += convertText(record, fontId);
    }
    if (end == std::string_view::npos) return out;
    out += separator;
    text.remove_prefix(end + 1);
  }
}

}  // namespace vesko::cli
