// The conversion of one paragraph's runs, with the optional steps that a
// document conversion may ask for.
#include <algorithm>
#include <string>
#include <vector>

#include "office.h"
#include "vesko/detect.h"
#include "vesko/engine.h"
#include "vesko/order.h"

namespace vesko {

namespace {

// Repairs the vowel order of the paragraph as one text, so that a vowel sign
// typed in one run moves behind a consonant in the next. The repair only
// reorders Myanmar characters, so every run keeps its length and the
// paragraph is cut again where it was joined.
void fixParagraphOrder(std::vector<std::string>& runs) {
  if (runs.size() == 1) {
    runs[0] = fixVowelOrder(std::string_view(runs[0]));
    return;
  }
  std::string joined;
  for (const std::string& run : runs) joined += run;
  std::string fixed = fixVowelOrder(std::string_view(joined));
  if (fixed == joined) return;
  if (fixed.size() != joined.size()) {  // not a reordering: repair each run alone
    for (std::string& run : runs) run = fixVowelOrder(std::string_view(run));
    return;
  }
  std::size_t offset = 0;
  for (std::string& run : runs) {
    run.assign(fixed, offset, run.size());
    offset += run.size();
  }
}

}  // namespace

void TextSample::add(const std::vector<std::string>& runs, const std::vector<std::string>& result) {
  // A long paragraph is cut; the decoder replaces a character cut in two.
  auto append = [](std::string& to, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) to.append(text, 0, kLimit - std::min(kLimit, to.size()));
    if (to.size() < kLimit) to += '\n';
  };
  if (source.size() >= kLimit) return;
  append(source, runs);
  append(converted, result);
}

std::optional<std::vector<std::string>> convertParagraph(const std::vector<std::string>& runs,
                                                         const TextConversion& how) {
  if (how.ifZawgyi) {
    std::string joined;
    for (const std::string& run : runs) joined += run;
    if (zawgyiProbability(std::string_view(joined)).value_or(0) <= 0.5) return std::nullopt;
  }
  std::vector<std::string> converted = convertRuns(runs, how.fontId);
  if (how.fixOrder) fixParagraphOrder(converted);
  if (how.sample) how.sample->add(runs, converted);
  return converted;
}

}  // namespace vesko
