// Internal header: not part of the engine's public interface.
//
// Replacement templates ($1, $<name>, $&, $`, $' and $$, as ECMAScript reads
// them), and the global replacement loop that every matcher of the engine
// shares. Expanding a template runs once per match, so it is defined here
// for the steps to inline.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text_buffer.h"

namespace vesko::detail {

// One piece of a parsed replacement template.
struct TemplatePiece {
  enum class Kind { Literal, Group, Match, Before, After } kind = Kind::Literal;
  std::u16string text;  // Literal
  int group = 0;        // Group
};

std::vector<TemplatePiece> parseTemplate(std::u16string_view tmpl, int captureCount,
                                         const std::vector<std::pair<std::u16string, int>>& names);

// The units the template writes of its own (not taken from the match),
// sorted, each once.
std::vector<char16_t> literalUnits(const std::vector<TemplatePiece>& pieces);

// True if the template takes text from around the match ($` or $').
bool usesContext(const std::vector<TemplatePiece>& pieces);

// The offset of a group that took no part in a match: the value PCRE2 and
// the backtracker write as well.
inline constexpr std::size_t kUnsetOffset = static_cast<std::size_t>(-1);

// Appends the expansion of a template for one match; groups holds a start and
// an end offset per group, group 0 being the whole match.
inline void expand(const std::vector<TemplatePiece>& pieces, std::u16string_view text,
                   const std::size_t* groups, TextBuffer& out) {
  const std::size_t start = groups[0], end = groups[1];
  for (const TemplatePiece& piece : pieces) {
    switch (piece.kind) {
      case TemplatePiece::Kind::Literal:
        out += piece.text;
        break;
      case TemplatePiece::Kind::Group: {
        const std::size_t groupStart = groups[std::size_t(2) * piece.group];
        const std::size_t groupEnd = groups[std::size_t(2) * piece.group + 1];
        if (groupStart != kUnsetOffset) out.append(text.substr(groupStart, groupEnd - groupStart));
        break;
      }
      case TemplatePiece::Kind::Match:
        out.append(text.substr(start, end - start));
        break;
      case TemplatePiece::Kind::Before:
        out.append(text.substr(0, start));
        break;
      case TemplatePiece::Kind::After:
        out.append(text.substr(end));
        break;
    }
  }
}

// The global replacement loop of ECMAScript over any matcher: leftmost
// matches from position 0, one unit further after an empty match. find(p)
// returns the groups of the leftmost match at or after p, or nullptr.
// Returns false, leaving out untouched, if nothing matches.
template <typename Find>
bool replaceMatches(std::u16string_view text, TextBuffer& out,
                    const std::vector<TemplatePiece>& replacement, Find&& find) {
  std::size_t p = 0;
  std::size_t copied = 0;
  bool matched = false;
  const std::size_t* groups = nullptr;
  while (p <= text.size() && (groups = find(p)) != nullptr) {
    std::size_t start = groups[0], end = groups[1];
    if (!matched) {
      out.clear();
      out.reserve(text.size() + text.size() / 8 + 16);
      matched = true;
    }
    out.append(text.substr(copied, start - copied));
    expand(replacement, text, groups, out);
    copied = end;
    p = (end == start) ? end + 1 : end;
  }
  if (!matched) return false;
  out.append(text.substr(copied));
  return true;
}

}  // namespace vesko::detail
