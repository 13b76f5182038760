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

void TextSample::add(const FontRecord& from, const std::vector<std::string>& runs,
                     const std::vector<std::string>& result) {
  // A long paragraph is cut; the decoder replaces a character cut in two.
  auto append = [](std::string& to, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) to.append(text, 0, kLimit - std::min(kLimit, to.size()));
    if (to.size() < kLimit) to += '\n';
  };
  if (!font) font = &from;
  if (source.size() >= kLimit) return;
  append(source, runs);
  append(converted, result);
}

std::uint64_t countCharacters(std::string_view text) {
  std::uint64_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

char32_t nextCharacter(std::string_view text, std::size_t& i) {
  auto byte = static_cast<unsigned char>(text[i++]);
  int more = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
  char32_t c = more == 0 ? byte : byte & (0x3F >> more);
  for (; more > 0 && i < text.size(); --more) {
    c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  return c;
}

const FontRecord* TextConversion::fontFor(std::string_view runFontName) const {
  if (scope == FontScope::All) return findFont(fontId);
  const FontRecord* named = findFontByDocumentName(runFontName);
  if (scope == FontScope::EachFont || !named) return named;
  return named->id == fontId ? named : nullptr;
}

std::vector<ConvertedRun> convertParagraph(const std::vector<std::string>& runs,
                                           const std::vector<const FontRecord*>& fonts,
                                           const TextConversion& how) {
  std::vector<ConvertedRun> out(runs.size());
  std::vector<std::string> group;
  for (std::size_t start = 0; start < runs.size();) {
    const FontRecord* font = fonts[start];
    std::size_t end = start + 1;
    while (end < runs.size() && fonts[end] == font) ++end;
    if (font) {
      // The whole paragraph, as usual, is not copied: a long text is large.
      const bool whole = start == 0 && end == runs.size();
      if (!whole) {
        group.assign(runs.begin() + static_cast<std::ptrdiff_t>(start),
                     runs.begin() + static_cast<std::ptrdiff_t>(end));
      }
      const std::vector<std::string>& texts = whole ? runs : group;
      bool converts = true;
      // Only text of Myanmar code points can be told to be Zawgyi.
      if (how.ifZawgyi && font->keys == KeyKind::Myanmar) {
        std::string joined;
        for (const std::string& run : texts) joined += run;
        converts = zawgyiProbability(std::string_view(joined)).value_or(0) > 0.5;
      }
      if (converts) {
        std::vector<std::string> converted = convertRuns(texts, font->id);
        if (how.fixOrder) fixParagraphOrder(converted);
        if (how.sample) how.sample->add(*font, texts, converted);
        if (how.convertedRuns) *how.convertedRuns += converted.size();
        for (std::size_t k = 0; k < converted.size(); ++k) {
          out[start + k] = {std::move(converted[k]), font};
        }
      }
    }
    start = end;
  }
  return out;
}

}  // namespace vesko
