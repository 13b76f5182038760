// Test helper: texts written in the notation of the conversion tables, where
// \uXXXX stands for one UTF-16 code unit and every other character for itself.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vesko::testing {

inline std::u16string notation(std::string_view written) {
  std::u16string out;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\\' && i + 6 <= written.size() && written[i + 1] == 'u') {
      out += char16_t(std::stoi(std::string(written.substr(i + 2, 4)), nullptr, 16));
      i += 5;
    } else {
      out += char16_t(static_cast<unsigned char>(written[i]));
    }
  }
  return out;
}

// The reverse, for readable failure messages.
inline std::string written(std::u16string_view text) {
  std::string out;
  char buf[8];
  for (char16_t c : text) {
    if (c >= 0x21 && c <= 0x7E && c != '\\') {
      out += char(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
      out += buf;
    }
  }
  return out;
}

}  // namespace vesko::testing
