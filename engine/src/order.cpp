// The vowel-order repair: one pass from left to right that writes each
// misplaced run of vowel signs E and medials ra behind its consonant.
#include "vesko/order.h"

#include <algorithm>
#include <cstddef>

#include "text_buffer.h"
#include "utf_buffer.h"
#include "vesko/engine.h"
#include "vesko/utf.h"

namespace vesko {

namespace {

constexpr char16_t kVowelSignE = u'\u1031';
constexpr char16_t kMedialRa = u'\u103C';
constexpr char16_t kStacker = u'\u1039';

// The letters a syllable starts with, as the Myanmar blocks encode them. The
// independent vowels (U+1022 to U+102A) are left out: the fonts never put a
// vowel sign E or a medial ra in front of them. So are the Khamti
// reduplication mark U+AA70 (a modifier letter) and the Khamti logograms
// U+AA74 to U+AA76.
bool isConsonant(char16_t c) {
  return (c >= u'\u1000' && c <= u'\u1021') ||  // Burmese
         c == u'\u103F' ||                      // great sa
         c == u'\u1050' || c == u'\u1051' ||    // Pali and Sanskrit sha, ssa
         (c >= u'\u105A' && c <= u'\u105D') ||  // Mon
         c == u'\u1061' ||                      // Sgaw Karen sha
         c == u'\u1065' || c == u'\u1066' ||    // Western Pwo Karen
         (c >= u'\u106E' && c <= u'\u1070') ||  // Eastern Pwo Karen
         (c >= u'\u1075' && c <= u'\u1081') ||  // Shan
         c == u'\u108E' ||                      // Rumai Palaung fa
         (c >= u'\uA9E0' && c <= u'\uA9E4') ||  // Shan (Extended-B)
         (c >= u'\uA9E7' && c <= u'\uA9EF') ||  // Tai Laing
         (c >= u'\uA9FA' && c <= u'\uA9FE') ||  // Tai Laing
         (c >= u'\uAA60' && c <= u'\uAA6F') ||  // Khamti
         (c >= u'\uAA71' && c <= u'\uAA73');    // Khamti
}

// The medials a consonant carries in storage order.
bool isMedial(char16_t c) { return c >= u'\u103B' && c <= u'\u103E'; }

// The Mon and Shan medials follow a consonant too: a vowel sign E after one
// stands where Unicode stores it and must stay there.
bool isOtherMedial(char16_t c) { return (c >= u'\u105E' && c <= u'\u1060') || c == u'\u1082'; }

bool isMovable(char16_t c) { return c == kVowelSignE || c == kMedialRa; }

// Writes the repaired text into out, which is empty: a std::u16string, or a
// buffer of the engine.
template <typename Text>
void fixVowelOrderTo(std::u16string_view text, Text& out) {
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (!isMovable(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t runEnd = i;
    while (runEnd < n && isMovable(text[runEnd])) ++runEnd;
    // A stacked consonant ends in a consonant, so the last unit written says
    // whether the run already has its consonant in front of it.
    const bool attached = !out.empty() && (isConsonant(out.back()) || isMedial(out.back()) ||
                                           isOtherMedial(out.back()));
    if (attached || runEnd == n || !isConsonant(text[runEnd])) {
      out.append(text.substr(i, runEnd - i));
      i = runEnd;
      continue;
    }
    // The consonant and its stacked consonants.
    std::size_t j = runEnd + 1;
    while (j + 1 < n && text[j] == kStacker && isConsonant(text[j + 1])) j += 2;
    out.append(text.substr(runEnd, j - runEnd));
    // Its medials, with each moved medial ra before the first that sorts
    // after it, then every moved vowel sign E.
    const auto run = text.substr(i, runEnd - i);
    const auto ras = std::size_t(std::count(run.begin(), run.end(), kMedialRa));
    std::size_t k = j;
    while (k < n && isMedial(text[k]) && text[k] <= kMedialRa) ++k;
    out.append(text.substr(j, k - j));
    for (std::size_t r = 0; r < ras; ++r) out += kMedialRa;
    std::size_t m = k;
    while (m < n && isMedial(text[m])) ++m;
    out.append(text.substr(k, m - k));
    for (std::size_t e = ras; e < run.size(); ++e) out += kVowelSignE;
    i = m;
  }
}

}  // namespace

std::u16string fixVowelOrder(std::u16string_view text) {
  std::u16string out;
  fixVowelOrderTo(text, out);
  return out;
}

std::string fixVowelOrder(std::string_view utf8Text) {
  std::size_t offset = 0;
  auto text = decodeUtf8(utf8Text, &offset);
  if (!text) throw InvalidUtf8Error(offset);
  return encodeUtf8(fixVowelOrder(std::u16string_view(*text)));
}

void convertTextFixingVowelOrder(std::string&& utf8Text, std::string_view fontId,
                                 const std::function<void(std::string_view)>& write) {
  detail::TextBuffer& converted = detail::convertUtf8InBuffer(utf8Text, fontId, &utf8Text);
  thread_local detail::TextBuffer fixed;
  fixed.clear();
  fixVowelOrderTo(converted, fixed);
  detail::releaseIfLong(converted);
  detail::encodeUtf8InPieces(fixed, write);
  detail::releaseIfLong(fixed);
}

}  // namespace vesko
