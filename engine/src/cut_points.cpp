// Where a step may see a text cut in two (see cut_points.h).
//
// The pattern's tree is walked once. Each part gives the units its first and
// last positions can hold, whether it can take no unit at all, and whether it
// can end just after a ^ or begin just before a $ with nothing taken in
// between; putting two parts side by side refuses every cut between a unit
// the first can end with and one the second can begin with. A lookaround
// counts as an optional part where it stands (which refuses more cuts than
// it needs, never fewer), and a back-reference as any text at all.
#include "cut_points.h"

#include <algorithm>

namespace vesko::detail {

namespace {

UnitSet allUnits() {
  UnitSet all;
  all.add(0, 0xFFFF);
  return all;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What one part of a pattern can match, seen from its two ends.
struct Shape {
  UnitSet first, last;
  bool empty = true;         // it can take no unit
  bool endsAtStart = false;  // it can end just after ^, taking nothing after it
  bool beginsAtEnd = false;  // it can begin just before $, taking nothing before it
};

class Walk {
 public:
  explicit Walk(CutPoints& out) : out_(out) {}

  Shape shapeOf(const Node& node) {
    Shape s;
    switch (node.kind) {
      case Node::Kind::Empty:
        break;
      case Node::Kind::Unit:
        s.first.add(node.unit, node.unit);
        s = one(s.first);
        break;
      case Node::Kind::Set:
        s = one(node.set);
        break;
      case Node::Kind::Dot:
      case Node::Kind::BackRef:
        // Any unit (the dot's line terminators included, which only refuses
        // more); a back-reference may also take nothing.
        s = one(allUnits());
        s.empty = node.kind == Node::Kind::BackRef;
        break;
      case Node::Kind::Group:
        s = shapeOf(*node.children[0]);
        break;
      case Node::Kind::Look:
        s = shapeOf(*node.children[0]);
        s.empty = true;
        break;
      case Node::Kind::Start:
        s.endsAtStart = true;
        break;
      case Node::Kind::End:
        s.beginsAtEnd = true;
        break;
      case Node::Kind::WordBoundary:
        out_.never = true;
        break;
      case Node::Kind::Sequence:
        for (const auto& child : node.children) s = join(s, shapeOf(*child));
        break;
      case Node::Kind::Alternation: {
        bool firstOne = true;
        for (const auto& child : node.children) {
          Shape c = shapeOf(*child);
          if (firstOne) {
            s = c;
            firstOne = false;
            continue;
          }
          s.first.addSet(c.first);
          s.last.addSet(c.last);
          s.empty = s.empty || c.empty;
          s.endsAtStart = s.endsAtStart || c.endsAtStart;
          s.beginsAtEnd = s.beginsAtEnd || c.beginsAtEnd;
        }
        break;
      }
      case Node::Kind::Repeat: {
        if (node.max == 0) break;
        s = shapeOf(*node.children[0]);
        // A repeated part follows itself.
        if (node.max != 1) (void)join(s, s);
        if (node.min == 0) s.empty = true;
        break;
      }
    }
    return s;
  }

  // Two parts side by side: records what the meeting refuses.
  Shape join(const Shape& a, const Shape& b) {
    if (!a.last.empty() && !b.first.empty()) out_.refused.emplace_back(a.last, b.first);
    if (a.endsAtStart) out_.afterStart.addSet(b.first);
    if (b.beginsAtEnd) out_.beforeEnd.addSet(a.last);
    Shape s;
    s.first = a.first;
    if (a.empty) s.first.addSet(b.first);
    s.last = b.last;
    if (b.empty) s.last.addSet(a.last);
    s.empty = a.empty && b.empty;
    s.endsAtStart = b.endsAtStart || (b.empty && a.endsAtStart);
    s.beginsAtEnd = a.beginsAtEnd || (a.empty && b.beginsAtEnd);
    return s;
  }

 private:
  static Shape one(const UnitSet& set) {
    Shape s;
    s.first = set;
    s.last = set;
    s.empty = false;
    return s;
  }

  CutPoints& out_;
};

void collectReads(const Node& node, UnitSet& reads) {
  switch (node.kind) {
    case Node::Kind::Unit:
      reads.add(node.unit, node.unit);
      break;
    case Node::Kind::Set:
      reads.addSet(node.set);
      break;
    case Node::Kind::Dot:
    case Node::Kind::BackRef:
    case Node::Kind::WordBoundary:
      reads.add(0, 0xFFFF);
      break;
    default:
      break;
  }
  for (const auto& child : node.children) collectReads(*child, reads);
}

}  // namespace

bool CutPoints::allows(char16_t before, char16_t after) const {
  if (never || (isHighSurrogate(before) && isLowSurrogate(after))) return false;
  if (afterStart.contains(after) || beforeEnd.contains(before)) return false;
  return std::none_of(refused.begin(), refused.end(), [&](const auto& pair) {
    return pair.first.contains(before) && pair.second.contains(after);
  });
}

CutPoints cutPointsOf(const ParsedPattern& pattern, bool replacementUsesContext) {
  CutPoints cuts;
  Walk walk(cuts);
  Shape whole = walk.shapeOf(*pattern.root);
  collectReads(*pattern.root, cuts.reads);
  // A match that can be empty, or an anchor with nothing taken on its other
  // side, would match at the edge of a piece by itself.
  if (replacementUsesContext || whole.empty || whole.endsAtStart || whole.beginsAtEnd) {
    cuts.never = true;
  }
  return cuts;
}

CutPoints cutPointsOfRules(std::span<const CutPoints> rules) {
  CutPoints cuts;
  if (rules.size() == 1) return rules.front();
  bool anywhere = true;
  for (const CutPoints& rule : rules) {
    cuts.never = cuts.never || rule.never;
    anywhere = anywhere && rule.anywhere();
    cuts.reads.addSet(rule.reads);
  }
  if (cuts.never || anywhere) return cuts;
  // Units no rule reads are never matched, so they stay as they are and no
  // match can hold them: a cut beside such a unit on both sides is safe.
  // Through the anchors the rules see only those units as well.
  cuts.refused.emplace_back(cuts.reads, allUnits());
  cuts.refused.emplace_back(allUnits(), cuts.reads);
  return cuts;
}

std::size_t lastCut(const CutPoints& cuts, std::u16string_view text, std::size_t lookBack) {
  if (cuts.anywhere()) return text.size();
  if (cuts.never || text.size() < 2) return 0;
  const std::size_t stop = text.size() > lookBack ? text.size() - lookBack : 1;
  for (std::size_t at = text.size() - 1; at >= std::max<std::size_t>(stop, 1); --at) {
    if (cuts.allows(text[at - 1], text[at])) return at;
  }
  return 0;
}

}  // namespace vesko::detail
