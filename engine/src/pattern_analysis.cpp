/*
 * Answers questions about a parsed pattern's tree without running it: which units can begin a
 * match, which ones the searched text must contain, how long a match can be, and whether the
 * pattern is just one unit. Each answer comes from a recursive walk that combines the children's
 * answers. Where the tree does not settle a question, the walk takes the cautious side, with a
 * wider set, fewer required units or nullopt. The functions keep no state and leave the tree
 * unchanged.
 */
#include "pattern_analysis.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace vesko::detail {

namespace {

// The units a node can start with, and whether it can match the empty text
// (then what follows it can start a match as well).
struct First {
  UnitSet set;
  bool nullable = false;
};

First first(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Unit: {
      First f;
      f.set.add(node.unit, node.unit);
      return f;
    }
    case Node::Kind::Set:
      return {node.set, false};
    case Node::Kind::Dot: {
      UnitSet terminators;
      for (char16_t c : {u'\n', u'\r', u'\u2028', u'\u2029'}) terminators.add(c, c);
      return {terminators.complement(), false};
    }
    case Node::Kind::Group:
      return first(*node.children[0]);
    case Node::Kind::Sequence: {
      First f{{}, true};
      // Children are added up to and including the first that cannot be empty: a?b gives a and b,
      // not nullable, and whatever follows b does not count.
      for (const auto& child : node.children) {
        First c = first(*child);
        f.set.addSet(c.set);
        if (!c.nullable) {
          f.nullable = false;
          break;
        }
      }
      return f;
    }
    case Node::Kind::Alternation: {
      First f;
      for (const auto& child : node.children) {
        First c = first(*child);
        f.set.addSet(c.set);
        f.nullable = f.nullable || c.nullable;
      }
      return f;
    }
    case Node::Kind::Repeat: {
      First f = first(*node.children[0]);
      f.nullable = f.nullable || node.min == 0;
      return f;
    }
    case Node::Kind::BackRef: {
      // A back-reference can match anything, or nothing.
      First f{UnitSet().complement(), true};
      return f;
    }
    default:  // zero-width: assertions and lookarounds
      // They add no units, so the start of (?=a)b is taken from b alone.
      return {{}, true};
  }
}

bool containsGroup(const Node& node) {
  if (node.kind == Node::Kind::Group) return true;
  for (const auto& child : node.children) {
    if (containsGroup(*child)) return true;
  }
  return false;
}

// Collects units without which no match exists, sorted and without duplicates. A positive
// lookaround counts too, so a unit may have to occur in the searched text yet outside the match.
// For ab|cb the result is b.
std::vector<char16_t> required(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Unit:
      return {node.unit};
    case Node::Kind::Set:
      if (node.set.isSingle()) return {node.set.ranges[0].first};
      return {};
    case Node::Kind::Group:
      return required(*node.children[0]);
    case Node::Kind::Look:
      if (node.negative) return {};
      return required(*node.children[0]);
    case Node::Kind::Repeat:
      if (node.min == 0) return {};
      return required(*node.children[0]);
    case Node::Kind::Sequence: {
      std::vector<char16_t> all;
      for (const auto& child : node.children) {
        auto units = required(*child);
        all.insert(all.end(), units.begin(), units.end());
      }
      std::sort(all.begin(), all.end());
      all.erase(std::unique(all.begin(), all.end()), all.end());
      return all;
    }
    case Node::Kind::Alternation: {
      auto common = required(*node.children[0]);
      std::sort(common.begin(), common.end());
      for (std::size_t i = 1; i < node.children.size(); ++i) {
        auto units = required(*node.children[i]);
        std::sort(units.begin(), units.end());
        std::vector<char16_t> both;
        std::set_intersection(common.begin(), common.end(), units.begin(), units.end(),
                              std::back_inserter(both));
        common = std::move(both);
      }
      return common;
    }
    default:
      return {};
  }
}

}  // namespace

std::optional<UnitSet> firstUnits(const Node& root) {
  First f = first(root);
  // A match that may be empty can begin anywhere, so there is no set to give; an empty set, as for
  // [], means that nothing can begin one.
  if (f.nullable) return std::nullopt;
  return f.set;
}

std::vector<char16_t> requiredUnits(const Node& root) { return required(root); }

bool canMatchEmpty(const Node& node) { return first(node).nullable; }

bool containsCapture(const Node& node) {
  if (node.kind == Node::Kind::Group && node.index > 0) return true;
  return std::any_of(node.children.begin(), node.children.end(),
                     [](const auto& child) { return containsCapture(*child); });
}

std::optional<std::pair<std::size_t, std::size_t>> lengthRange(const Node& node) {
  using Range = std::pair<std::size_t, std::size_t>;
  // Counts UTF-16 units as shortest and longest. nullopt means no known upper bound, which in a
  // child makes the whole sequence or alternation unbounded too.
  switch (node.kind) {
    case Node::Kind::Unit:
    case Node::Kind::Set:
      return Range{1, 1};
    case Node::Kind::Dot:
      return Range{1, 2};  // a surrogate pair is taken whole
    case Node::Kind::Group:
      return lengthRange(*node.children[0]);
    case Node::Kind::Sequence: {
      Range total{0, 0};
      for (const auto& child : node.children) {
        auto r = lengthRange(*child);
        if (!r) return std::nullopt;
        total.first += r->first;
        total.second += r->second;
      }
      return total;
    }
    case Node::Kind::Alternation: {
      Range all{SIZE_MAX, 0};
      for (const auto& child : node.children) {
        auto r = lengthRange(*child);
        if (!r) return std::nullopt;
        all.first = std::min(all.first, r->first);
        all.second = std::max(all.second, r->second);
      }
      return all;
    }
    case Node::Kind::Repeat: {
      auto r = lengthRange(*node.children[0]);
      if (!r || node.max < 0) return std::nullopt;
      // (?:a|bc){2,3} has a body of 1 to 2 units and so comes to 2 to 6.
      return Range{r->first * std::size_t(node.min), r->second * std::size_t(node.max)};
    }
    case Node::Kind::BackRef:
      return std::nullopt;
    default:  // zero-width
      return Range{0, 0};
  }
}

// ab|cd gives 2, but a Dot gives nullopt, since it takes one unit or two.
std::optional<std::size_t> fixedLength(const Node& node) {
  auto range = lengthRange(node);
  if (!range || range->first != range->second) return std::nullopt;
  return range->first;
}

// Appends to items and does not clear it. Groups are dissolved, so a(b(c)) gives a, b and c and
// their capture indexes are lost; an Alternation stays one item. The pointers are good only while
// the tree lives.
void flattenSequence(const Node& node, std::vector<const Node*>& items) {
  if (node.kind == Node::Kind::Sequence) {
    for (const auto& child : node.children) flattenSequence(*child, items);
  } else if (node.kind == Node::Kind::Group) {
    flattenSequence(*node.children[0], items);
  } else {
    items.push_back(&node);
  }
}

// The units a node of one unit can match: a literal unit or a set.
std::optional<UnitSet> unitsOf(const Node& node) {
  UnitSet set;
  if (node.kind == Node::Kind::Unit) {
    set.add(node.unit, node.unit);
  } else if (node.kind == Node::Kind::Set && !node.set.empty()) {
    set = node.set;
  } else {
    // An empty set ends here as well, because it matches no unit.
    return std::nullopt;
  }
  return set;
}

// Recognises a pattern that matches exactly one unit out of a set, as ((?:a|[bc])) does: groups
// gets 1 and set becomes a-c. Every recorded group encloses the whole match. A Dot does not
// qualify, as it may take two units.
std::optional<WholeUnit> wholeUnit(const Node& root) {
  WholeUnit out;
  const Node* node = &root;
  while (node->kind == Node::Kind::Group) {
    if (node->index > 0) out.groups.push_back(node->index);
    node = node->children[0].get();
  }
  auto addOne = [&](const Node& n) {
    if (n.kind == Node::Kind::Unit) {
      out.set.add(n.unit, n.unit);
      return true;
    }
    if (n.kind == Node::Kind::Set && !n.set.empty()) {
      out.set.addSet(n.set);
      return true;
    }
    return false;
  };
  if (node->kind == Node::Kind::Alternation) {
    for (const auto& child : node->children) {
      if (containsGroup(*child) || !addOne(*child)) return std::nullopt;
    }
    return out;
  }
  if (!addOne(*node)) return std::nullopt;
  return out;
}

}  // namespace vesko::detail
