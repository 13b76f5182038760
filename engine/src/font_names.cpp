// Font names as documents carry them, matched to the registry's fonts.
#include <unordered_map>

#include "vesko/engine.h"

namespace vesko {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '-' || c == '_' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a word is a version: digits with dots between them, after an
// optional "v" ("2", "2.0", "v3", "V1.2").
bool isVersion(std::string_view word) {
  if (!word.empty() && (word.front() == 'v' || word.front() == 'V')) word.remove_prefix(1);
  if (word.empty() || !isDigit(word.front()) || !isDigit(word.back())) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (isDigit(word[i])) continue;
    // The last character is known to be a digit, so a dot is never last and word[i + 1] stays in
    // range. "1..2" is refused at its first dot.
    if (word[i] != '.' || !isDigit(word[i + 1])) return false;
  }
  return true;
}

}  // namespace

// Works from the end: trailing separators go first, since they would leave an empty last word and
// hide a version. "My Font_v1.2 " becomes "myfont". Bytes outside A to Z and the separators pass
// unchanged.
std::string foldFontName(std::string_view name) {
  while (!name.empty() && isSeparator(name.back())) name.remove_suffix(1);
  std::size_t lastWord = name.size();
  while (lastWord > 0 && !isSeparator(name[lastWord - 1])) --lastWord;
  // Only one version word is dropped, and a name that is nothing but a version keeps it: "v3"
  // stays "v3".
  if (lastWord > 0 && isVersion(name.substr(lastWord))) name = name.substr(0, lastWord);
  std::string folded;
  folded.reserve(name.size());
  for (char c : name) {
    if (isSeparator(c)) continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded;
}

const FontRecord* findFontByDocumentName(std::string_view name) {
  static const auto* const byName = [] {
    auto* map = new std::unordered_map<std::string, const FontRecord*>();
    for (const FontRecord& font : fontRegistry()) {
      for (std::string_view documentFont : font.documentFonts) {
        // emplace keeps the entry already there, so when two names fold alike the font earlier in
        // the registry wins.
        map->emplace(foldFontName(documentFont), &font);
      }
    }
    return map;
  }();
  if (name.empty()) return nullptr;
  auto found = byName->find(foldFontName(name));
  return found == byName->end() ? nullptr : found->second;
}

}  // namespace vesko
