#include "text.h"

#include "vesko/engine.h"

namespace vesko::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence at i, or 0 with `consumed` set to the
// bytes that one replacement character stands for (the maximal subpart).
std::size_t validSequence(std::string_view s, std::size_t i, std::size_t& consumed) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      consumed = k;
      return 0;
    }
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lower || c > upper) {
      consumed = k;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return need + 1;
}

}  // namespace

std::string decodeUtf8Lossy(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::string out;
  std::size_t copied = 0;  // bytes[copied, i) are valid and not yet in out
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    std::size_t length = validSequence(bytes, i, consumed);
    if (length) {
      i += length;
      continue;
    }
    if (out.empty()) out.reserve(bytes.size() + 16);
    out.append(bytes.substr(copied, i - copied));
    out.append(kReplacement);
    i += consumed;
    copied = i;
  }
  if (copied == 0) return std::string(bytes);
  out.append(bytes.substr(copied));
  return out;
}

bool isPlainUtf8(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return false;
  for (std::size_t i = 0, consumed = 0; i < bytes.size();) {
    std::size_t length = validSequence(bytes, i, consumed);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::vector<std::string> convertRuns(const std::vector<std::string>& runs,
                                     std::string_view fontId) {
  // The runs come from parsed XML, which holds valid UTF-8 only.
  return vesko::convertRuns(runs, fontId);
}

}  // namespace vesko::text
