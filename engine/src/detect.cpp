// The Zawgyi detector: the sum of a table's log-likelihood ratios over a
// text's transitions, turned into a probability by the logistic function.
#include "vesko/detect.h"

#include <cmath>
#include <cstdint>

#include "vesko/engine.h"
#include "vesko/utf.h"

namespace vesko {

namespace {

#include "zawgyi_model.inc"

// The table's states: 0 for every code point outside the Myanmar blocks (and
// for the text's two ends), one per code point of U+1000..U+109F, one for
// Myanmar Extended-A and one for Extended-B.
constexpr int kOther = 0;
constexpr int kExtendedA = 161;
constexpr int kExtendedB = 162;
static_assert(kModelStates == kExtendedB + 1);

int stateOf(char16_t c) {
  if (c >= u'\u1000' && c <= u'\u109F') return c - u'\u1000' + 1;
  if (c >= u'\uAA60' && c <= u'\uAA7F') return kExtendedA;
  if (c >= u'\uA9E0' && c <= u'\uA9FF') return kExtendedB;
  return kOther;
}

// Digits and the two section marks appear alike in both encodings.
bool isLetter(char16_t c, int state) {
  return state != kOther && !(c >= u'\u1040' && c <= u'\u104B');
}

}  // namespace

std::optional<double> zawgyiProbability(std::u16string_view text) {
  std::int64_t sum = 0;
  bool letters = false;
  int previous = kOther;
  for (char16_t c : text) {
    const int state = stateOf(c);
    letters = letters || isLetter(c, state);
    sum += kModelRatio[previous][state];
    previous = state;
  }
  if (!letters) return std::nullopt;
  sum += kModelRatio[previous][kOther];
  const double logOdds = double(sum) / kModelScale;
  return 1.0 / (1.0 + std::exp(-logOdds));
}

std::optional<double> zawgyiProbability(std::string_view utf8Text) {
  std::size_t offset = 0;
  const auto text = decodeUtf8(utf8Text, &offset);
  if (!text) throw InvalidUtf8Error(offset);
  return zawgyiProbability(*text);
}

}  // namespace vesko
