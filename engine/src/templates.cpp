/*
 * Turns a replacement template into a list of pieces in one left-to-right scan, so that expand
 * only has to walk that list for each match. Neighbouring literal text is merged into one piece,
 * and a $ that starts no reference stays as text. Two queries over the finished list report the
 * units it adds itself and whether it reads around the match.
 */
#include "templates.h"

#include <algorithm>

namespace vesko::detail {

std::vector<TemplatePiece> parseTemplate(std::u16string_view tmpl, int captureCount,
                                         const std::vector<std::pair<std::u16string, int>>& names) {
  std::vector<TemplatePiece> pieces;
  auto literal = [&](std::u16string_view s) {
    if (pieces.empty() || pieces.back().kind != TemplatePiece::Kind::Literal) {
      pieces.push_back({TemplatePiece::Kind::Literal, {}, 0});
    }
    pieces.back().text += s;
  };
  auto special = [&](TemplatePiece::Kind kind, int group = 0) {
    pieces.push_back({kind, {}, group});
  };
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9' ? c - u'0' : -1; };

  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    char16_t c = tmpl[i];
    if (c != u'$' || i + 1 >= tmpl.size()) {
      literal(tmpl.substr(i, 1));
      continue;
    }
    char16_t next = tmpl[i + 1];
    if (next == u'$') {
      literal(u"$");
      ++i;
    } else if (next == u'&') {
      special(TemplatePiece::Kind::Match);
      ++i;
    } else if (next == u'`') {
      special(TemplatePiece::Kind::Before);
      ++i;
    } else if (next == u'\'') {
      special(TemplatePiece::Kind::After);
      ++i;
    } else if (digit(next) >= 0) {
      int one = digit(next);
      // Two digits win if they name an existing group, otherwise the first digit is tried alone:
      // with 3 captures, $03 is group 3, while $12 is group 1 followed by a literal 2. expand
      // indexes the offsets by this number unchecked, so the bound matters.
      int two =
          (i + 2 < tmpl.size() && digit(tmpl[i + 2]) >= 0) ? one * 10 + digit(tmpl[i + 2]) : -1;
      if (two >= 1 && two <= captureCount) {
        special(TemplatePiece::Kind::Group, two);
        i += 2;
      } else if (one >= 1 && one <= captureCount) {
        special(TemplatePiece::Kind::Group, one);
        i += 1;
      } else {
        // i stays on the $, so the digit is read next as literal text: $0 yields both characters.
        literal(u"$");
      }
    } else if (next == u'<' && !names.empty()) {
      auto close = tmpl.find(u'>', i + 2);
      if (close == std::u16string_view::npos) {
        literal(u"$");
        continue;
      }
      std::u16string_view name = tmpl.substr(i + 2, close - i - 2);
      int group = -1;
      for (const auto& entry : names) {
        // There is no break, so the last entry of a repeated name wins.
        if (entry.first == name) group = entry.second;
      }
      if (group > 0) special(TemplatePiece::Kind::Group, group);
      // A name that is no group inserts nothing.
      i = close;
    } else {
      literal(u"$");
    }
  }
  return pieces;
}

std::vector<char16_t> literalUnits(const std::vector<TemplatePiece>& pieces) {
  std::vector<char16_t> units;
  for (const auto& piece : pieces) {
    if (piece.kind == TemplatePiece::Kind::Literal)
      units.insert(units.end(), piece.text.begin(), piece.text.end());
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first.
  std::sort(units.begin(), units.end());
  units.erase(std::unique(units.begin(), units.end()), units.end());
  return units;
}

bool usesContext(const std::vector<TemplatePiece>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [](const TemplatePiece& p) {
    return p.kind == TemplatePiece::Kind::Before || p.kind == TemplatePiece::Kind::After;
  });
}

}  // namespace vesko::detail
