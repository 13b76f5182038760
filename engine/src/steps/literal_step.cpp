// Literal steps: a pattern that is one fixed text, and a run of units from
// one set before one fixed text, each replaced by a fixed text.
//
// A fixed text is found by findLiteral, which looks for the positions that
// hold both its first and its last unit, eight at a time, and compares the
// rest there; the search goes on after each match. Each position costs at
// most a comparison as long as the literal, a constant of the rule, so the
// step takes time linear in the text. A replacement as long as the literal
// is written over it where the text stands.
//
// For a run before a literal, every match is an occurrence of the literal
// together with the whole run of set units before it, back to the end of the
// previous match: since the literal's first unit is not in the set, a match
// cannot begin inside a run that does not reach the literal. Each run is
// read once, backwards from its literal, so the step is linear as well,
// where a backtracking matcher would try the run from every one of its
// units.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "search.h"
#include "steps/steps.h"
#include "unit_bitmaps.h"

namespace vesko::detail {

namespace {

bool appendLiteral(const Node& node, LiteralPattern& out) {
  switch (node.kind) {
    case Node::Kind::Unit:
      out.text += node.unit;
      return true;
    case Node::Kind::Set:
      if (!node.set.isSingle()) return false;
      out.text += node.set.ranges[0].first;
      return true;
    case Node::Kind::Sequence:
      for (const auto& child : node.children) {
        if (!appendLiteral(*child, out)) return false;
      }
      return true;
    case Node::Kind::Group: {
      std::size_t start = out.text.size();
      if (!appendLiteral(*node.children[0], out)) return false;
      if (node.index > 0) {
        if (out.groups.size() <= std::size_t(node.index)) out.groups.resize(node.index + 1);
        out.groups[node.index] = {start, out.text.size() - start};
      }
      return true;
    }
    case Node::Kind::Alternation:
      // a|a is still one text, but no table writes that; take one branch only.
      if (node.children.size() != 1) return false;
      return appendLiteral(*node.children[0], out);
    default:
      return false;
  }
}

// A pattern that is one fixed text, replaced by one fixed text.
class LiteralStep : public Step {
 public:
  LiteralStep(std::u16string literal, std::u16string replacement)
      : literal_(std::move(literal)), replacement_(std::move(replacement)) {}

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    std::size_t at = find(text, 0);
    if (at == std::u16string_view::npos) return false;
    out.clear();
    out.reserve(text.size() + replacement_.size() * 4);
    std::size_t copied = 0;
    while (at != std::u16string_view::npos) {
      out.append(text.substr(copied, at - copied));
      out += replacement_;
      copied = at + literal_.size();
      at = find(text, copied);
    }
    out.append(text.substr(copied));
    return true;
  }

 private:
  // The next occurrence of the literal at or after from.
  std::size_t find(std::u16string_view text, std::size_t from) const {
    return findLiteral(text, from, literal_);
  }

  // A replacement as long as the literal is written over it; a shorter one
  // is written where the text stands as well, the stretches between matches
  // moved down behind it, so that no second buffer is filled (nor, for a
  // long text, first cleared by the system). The text ahead of the write
  // position is never written before it is searched.
  bool editsInPlace() const override { return replacement_.size() <= literal_.size(); }
  bool applyInPlace(TextBuffer& text) const override {
    std::size_t at = find(text, 0);
    if (at == std::u16string_view::npos) return false;
    if (replacement_.size() == literal_.size()) {
      while (at != std::u16string_view::npos) {
        std::copy(replacement_.begin(), replacement_.end(), text.data() + at);
        at = find(text, at + literal_.size());
      }
      return true;
    }
    char16_t* data = text.data();
    const std::u16string_view original = text.view();
    std::size_t w = at;  // where the output ends
    while (true) {
      std::copy(replacement_.begin(), replacement_.end(), data + w);
      w += replacement_.size();
      const std::size_t from = at + literal_.size();
      at = find(original, from);
      const std::size_t end = at == std::u16string_view::npos ? original.size() : at;
      std::memmove(data + w, data + from, (end - from) * sizeof(char16_t));
      w += end - from;
      if (at == std::u16string_view::npos) break;
    }
    text.resizeForOverwrite(w);
    return true;
  }

  std::u16string literal_;
  std::u16string replacement_;
};

// A run of units from one set before a fixed text, replaced by a fixed text.
// Each occurrence of the text takes the run before it, back to the end of
// the previous match: a match can begin in a run only if the run reaches the
// text, because the text's first unit is not in the set.
class RunBeforeLiteralStep : public Step {
 public:
  RunBeforeLiteralStep(const RunBeforeLiteral& pattern, std::u16string replacement)
      : set_(pattern.set), literal_(pattern.literal), replacement_(std::move(replacement)) {}

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    std::size_t at = findLiteral(text, 0, literal_);
    if (at == std::u16string_view::npos) return false;
    out.clear();
    out.reserve(text.size() + replacement_.size() * 4);
    std::size_t copied = 0;
    while (at != std::u16string_view::npos) {
      std::size_t start = at;
      while (start > copied && set_.has(text[start - 1])) --start;
      out.append(text.substr(copied, start - copied));
      out += replacement_;
      copied = at + literal_.size();
      at = findLiteral(text, copied, literal_);
    }
    out.append(text.substr(copied));
    return true;
  }

 private:
  UnitBitmap set_;
  std::u16string literal_;
  std::u16string replacement_;
};

}  // namespace

std::optional<LiteralPattern> literalPattern(const ParsedPattern& pattern) {
  LiteralPattern out;
  if (!appendLiteral(*pattern.root, out) || out.text.empty()) return std::nullopt;
  out.groups.resize(std::size_t(pattern.captureCount) + 1);
  return out;
}

std::optional<RunBeforeLiteral> runBeforeLiteral(const ParsedPattern& pattern) {
  const Node& root = *pattern.root;
  if (pattern.captureCount != 0 || root.kind != Node::Kind::Sequence || root.children.size() < 2) {
    return std::nullopt;
  }
  const Node& run = *root.children[0];
  if (run.kind != Node::Kind::Repeat || run.min != 0 || run.max != -1 || !run.greedy) {
    return std::nullopt;
  }
  RunBeforeLiteral out;
  auto units = unitsOf(*run.children[0]);
  if (!units) return std::nullopt;
  out.set = std::move(*units);
  LiteralPattern literal;
  for (std::size_t k = 1; k < root.children.size(); ++k) {
    if (!appendLiteral(*root.children[k], literal)) return std::nullopt;
  }
  if (literal.text.empty() || out.set.contains(literal.text[0])) return std::nullopt;
  out.literal = std::move(literal.text);
  return out;
}

std::unique_ptr<Step> literalStep(const LiteralPattern& pattern,
                                  const std::vector<TemplatePiece>& replacement) {
  // Every group of a fixed pattern holds a fixed text, so the replacement is
  // one fixed text as well.
  std::vector<std::size_t> groups(2 * pattern.groups.size(), kUnsetOffset);
  groups[0] = 0;
  groups[1] = pattern.text.size();
  for (std::size_t g = 1; g < pattern.groups.size(); ++g) {
    groups[2 * g] = pattern.groups[g].first;
    groups[2 * g + 1] = pattern.groups[g].first + pattern.groups[g].second;
  }
  TextBuffer text;
  expand(replacement, pattern.text, groups.data(), text);
  return std::make_unique<LiteralStep>(pattern.text, std::u16string(text.view()));
}

std::unique_ptr<Step> runBeforeLiteralStep(const RunBeforeLiteral& pattern,
                                           const std::vector<TemplatePiece>& replacement) {
  // No groups: the replacement is a fixed text, $& and the like aside.
  if (!std::all_of(replacement.begin(), replacement.end(),
                   [](const auto& piece) { return piece.kind == TemplatePiece::Kind::Literal; })) {
    return nullptr;
  }
  std::u16string text;
  for (const auto& piece : replacement) text += piece.text;
  return std::make_unique<RunBeforeLiteralStep>(pattern, std::move(text));
}

}  // namespace vesko::detail
