// Set steps: patterns whose matches are fixed-length sequences of unit
// sets, one sequence or a few alternatives, each searched for without
// backtracking.
//
// A set-sequence step ([ab]c[d-f], with groups over fixed stretches) tests
// sixteen start positions at once against every set when each set is a few
// ranges (SetSequenceSearch); else it finds candidates by the units of one or
// two positions whose sets are small, eight positions at a time, and checks
// the other positions there. Either way each start position costs work
// bounded by the pattern's length, a constant of the rule, so the step is
// linear in the text. A replacement as long as the match is written where
// the text stands.
//
// An alternatives step takes a pattern that expands into a few fixed-length
// sequences of sets (alternatives, optional parts, lookaheads, and a closing
// greedy run), listed in the order a backtracking matcher tries them. Each
// sequence is searched for on its own, and each search only moves forward:
// a sequence's next match, once found, stays its next match until the
// replacement passes it. The leftmost start wins, and of the sequences that
// match there the first in order, which is the match a backtracking matcher
// would report. With a bounded number of sequences, the step is linear.
// Where one sequence is implied by all others, or all hold one unit at a
// fixed offset, a single search finds the candidates for all of them.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "search.h"
#include "steps/match_state.h"
#include "steps/steps.h"
#include "unit_bitmaps.h"

namespace vesko::detail {

// The units of a set, when it holds few enough to be searched for at once;
// else nothing.
std::u16string fewUnitsOf(const UnitSet& set) {
  if (set.size() > kMaxUnitsAtOnce) return {};
  std::u16string units;
  for (const auto& [first, last] : set.ranges) {
    for (char32_t c = first; c <= last; ++c) units += char16_t(c);
  }
  return units;
}

// The ranges of each set, as searches take them.
std::vector<SetSequenceSearch::Ranges> rangesOf(const std::vector<UnitSet>& sets) {
  std::vector<SetSequenceSearch::Ranges> ranges;
  ranges.reserve(sets.size());
  for (const UnitSet& set : sets) ranges.push_back(set.ranges);
  return ranges;
}

namespace {

bool appendSets(const Node& node, SetSequence& out) {
  switch (node.kind) {
    case Node::Kind::Unit: {
      UnitSet set;
      set.add(node.unit, node.unit);
      out.sets.push_back(std::move(set));
      return true;
    }
    case Node::Kind::Set:
      if (node.set.empty()) return false;
      out.sets.push_back(node.set);
      return true;
    case Node::Kind::Sequence:
      for (const auto& child : node.children) {
        if (!appendSets(*child, out)) return false;
      }
      return true;
    case Node::Kind::Group: {
      const std::size_t start = out.sets.size();
      if (!appendSets(*node.children[0], out)) return false;
      if (node.index > 0) {
        if (out.groups.size() <= std::size_t(node.index)) out.groups.resize(node.index + 1);
        out.groups[node.index] = {start, out.sets.size() - start};
      }
      return true;
    }
    case Node::Kind::Alternation: {
      // Alternatives of one unit each, without groups, are one set.
      auto one = wholeUnit(node);
      if (!one || !one->groups.empty()) return false;
      out.sets.push_back(one->set);
      return true;
    }
    default:
      return false;
  }
}

// Expands a node after each of the partial alternatives, in order; false if
// the node is not made of fixed-length parts or there would be too many.
bool expandFixed(const Node& node, std::vector<FixedAlternative>& partials, std::size_t limit) {
  switch (node.kind) {
    case Node::Kind::Empty:
      return true;
    case Node::Kind::Unit:
    case Node::Kind::Set: {
      auto set = unitsOf(node);
      if (!set) return false;
      for (FixedAlternative& p : partials) {
        if (p.tail) return false;  // nothing may follow the closing run
        p.checks.emplace_back(p.length++, *set);
      }
      return true;
    }
    case Node::Kind::Sequence:
      for (const auto& child : node.children) {
        if (!expandFixed(*child, partials, limit)) return false;
      }
      return true;
    case Node::Kind::Group: {
      std::vector<FixedAlternative> out;
      for (FixedAlternative& p : partials) {
        if (p.tail) return false;  // a group after the closing run
        const std::size_t start = p.length;
        std::vector<FixedAlternative> one{p};
        if (!expandFixed(*node.children[0], one, limit)) return false;
        for (FixedAlternative& r : one) {
          if (node.index > 0) {
            if (r.groups.size() <= std::size_t(node.index)) {
              r.groups.resize(std::size_t(node.index) + 1, {kUnsetGroup, 0});
            }
            r.groups[std::size_t(node.index)] = {start, r.tail ? kToMatchEnd : r.length - start};
          }
          out.push_back(std::move(r));
        }
      }
      partials = std::move(out);
      return partials.size() <= limit;
    }
    case Node::Kind::Alternation:
    case Node::Kind::Repeat: {
      // Alternatives left to right; an optional part present, then absent.
      std::vector<const Node*> choices;
      if (node.kind == Node::Kind::Alternation) {
        for (const auto& child : node.children) choices.push_back(child.get());
      } else if (node.min == 0 && node.max == 1) {
        choices = {node.children[0].get(), nullptr};
        if (!node.greedy) std::swap(choices[0], choices[1]);
      } else if (auto set = unitsOf(*node.children[0]);
                 set && node.max == -1 && node.greedy && node.min <= 1) {
        // A greedy run that must close the match: nothing after it can make
        // it give units back.
        for (FixedAlternative& p : partials) {
          if (p.tail) return false;
          if (node.min == 1) p.checks.emplace_back(p.length++, *set);
          p.tail = set;
        }
        return true;
      } else {
        return false;
      }
      std::vector<FixedAlternative> out;
      for (FixedAlternative& p : partials) {
        for (const Node* choice : choices) {
          std::vector<FixedAlternative> one{p};
          if (choice && !expandFixed(*choice, one, limit)) return false;
          for (FixedAlternative& r : one) out.push_back(std::move(r));
          if (out.size() > limit) return false;
        }
      }
      partials = std::move(out);
      return true;
    }
    case Node::Kind::Look: {
      // A lookahead checks units from where it stands and takes none.
      if (node.negative || node.behind) return false;
      std::vector<FixedAlternative> out;
      for (FixedAlternative& p : partials) {
        if (p.tail) return false;
        std::vector<FixedAlternative> one{p};
        if (!expandFixed(*node.children[0], one, limit)) return false;
        for (FixedAlternative& r : one) {
          r.length = p.length;
          out.push_back(std::move(r));
        }
        if (out.size() > limit) return false;
      }
      partials = std::move(out);
      return true;
    }
    default:
      return false;
  }
}

// A pattern of a fixed number of units, each from the set of its position.
// Candidates are found by the units of one or two positions whose set is
// small, eight positions at a time, and the other positions are then checked.
class SetSequenceStep : public Step {
 public:
  SetSequenceStep(const SetSequence& pattern, std::vector<TemplatePiece> replacement)
      : replacement_(std::move(replacement)) {
    for (const UnitSet& set : pattern.sets) positions_.push_back(Position::of(set));
    if (fewRanges(pattern)) {
      search_.emplace(rangesOf(pattern.sets));
    }
    groupOffsets_ = pattern.groups;
    // Search by the first and the last position that hold one unit each, or
    // else by the position with the fewest units.
    std::size_t fewest = 0;
    for (std::size_t k = 0; k < pattern.sets.size(); ++k) {
      if (pattern.sets[k].size() < pattern.sets[fewest].size()) fewest = k;
      if (pattern.sets[k].isSingle()) {
        if (!single_) single_ = k;
        lastSingle_ = k;
      }
    }
    anchor_ = single_.value_or(fewest);
    // A replacement as long as every match can be written over it.
    std::size_t replacementLength = 0;
    sameLength_ = true;
    for (const TemplatePiece& piece : replacement_) {
      if (piece.kind == TemplatePiece::Kind::Literal)
        replacementLength += piece.text.size();
      else if (piece.kind == TemplatePiece::Kind::Group)
        replacementLength += pattern.groups[std::size_t(piece.group)].second;
      else if (piece.kind == TemplatePiece::Kind::Match)
        replacementLength += pattern.sets.size();
      else
        sameLength_ = false;
    }
    sameLength_ = sameLength_ && replacementLength == pattern.sets.size();
    // Where each unit of a same-length replacement comes from: a fixed unit,
    // or the unit at some offset of the match.
    if (sameLength_) {
      for (const TemplatePiece& piece : replacement_) {
        if (piece.kind == TemplatePiece::Kind::Literal) {
          for (char16_t c : piece.text) sources_.push_back({true, c, 0});
        } else {
          const auto [offset, length] =
              piece.kind == TemplatePiece::Kind::Group
                  ? pattern.groups[std::size_t(piece.group)]
                  : std::pair<std::size_t, std::size_t>(0, pattern.sets.size());
          for (std::size_t k = 0; k < length; ++k) sources_.push_back({false, 0, offset + k});
        }
      }
    }
    // Used only when some set is few units, as fits() then ensures.
    anchorUnits_ = fewUnitsOf(pattern.sets[anchor_]);
    // Two units rewritten as two (a swap, most often) are rewritten many
    // matches at a time.
    if (search_ && search_->isPair() && sameLength_ && sources_.size() == 2) {
      pairSources_.emplace();
      for (std::size_t k = 0; k < 2; ++k)
        (*pairSources_)[k] = {sources_[k].fixed, sources_[k].unit, sources_[k].offset};
    }
  }

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    std::vector<std::size_t>& groupStore = threadState().groups();
    groupStore.resize(2 * groupOffsets_.size());
    std::size_t* groups = groupStore.data();
    return replaceMatches(text, out, replacement_, [&](std::size_t from) -> const std::size_t* {
      return find(text, from, groups) ? groups : nullptr;
    });
  }

  bool editsInPlace() const override { return sameLength_ && positions_.size() <= kMaxInPlace; }
  bool applyInPlace(TextBuffer& text) const override {
    std::vector<std::size_t>& groupStore = threadState().groups();
    groupStore.resize(2 * groupOffsets_.size());
    std::size_t* groups = groupStore.data();
    std::array<char16_t, kMaxInPlace> matched{};
    char16_t* data = text.data();
    bool changed = false;
    auto rewrite = [&](std::size_t start) {
      char16_t* at = data + start;
      std::copy(at, at + positions_.size(), matched.begin());
      for (std::size_t k = 0; k < sources_.size(); ++k) {
        at[k] = sources_[k].fixed ? sources_[k].unit : matched[sources_[k].offset];
      }
      changed = true;
      return start + positions_.size();
    };
    if (search_ && pairSources_) return search_->rewritePairs(data, text.size(), *pairSources_);
    if (search_) {
      search_->forEach(text, 0, rewrite);
      return changed;
    }
    for (std::size_t from = 0; find(text, from, groups); from = groups[1]) rewrite(groups[0]);
    return changed;
  }

  // Finds the first match at or after from, filling groups.
  bool find(std::u16string_view text, std::size_t from, std::size_t* groups) const {
    const std::size_t length = positions_.size();
    if (search_) {
      const std::size_t start = search_->find(text, from);
      if (start == std::u16string_view::npos) return false;
      setGroups(start, groups);
      return true;
    }
    for (std::size_t start = from;;) {
      // The next candidate: a start at or after `start` whose anchor fits.
      const std::size_t at = single_ && lastSingle_ != single_
                                 ? findUnitPair(text, start + *single_, anchorUnits_[0],
                                                positions_[lastSingle_].low, lastSingle_ - *single_)
                                 : findAnyOf(text, start + anchor_, anchorUnits_);
      if (at == std::u16string_view::npos || at - anchor_ + length > text.size()) return false;
      start = at - anchor_;
      std::size_t k = 0;
      while (k < length && positions_[k].has(text[start + k])) ++k;
      if (k == length) {
        setGroups(start, groups);
        return true;
      }
      ++start;
    }
  }

  void setGroups(std::size_t start, std::size_t* groups) const {
    groups[0] = start;
    groups[1] = start + positions_.size();
    for (std::size_t g = 1; g < groupOffsets_.size(); ++g) {
      groups[2 * g] = start + groupOffsets_[g].first;
      groups[2 * g + 1] = start + groupOffsets_[g].first + groupOffsets_[g].second;
    }
  }

  // Every position's set is a few ranges: the whole pattern is tested at
  // eight positions at once.
  static bool fewRanges(const SetSequence& pattern) {
    return std::all_of(pattern.sets.begin(), pattern.sets.end(), [](const UnitSet& set) {
      return set.ranges.size() <= SetSequenceSearch::kMaxRanges;
    });
  }

  // One position's set: a range, or a bitmap when it is more than one range.
  struct Position {
    char16_t low = 0, high = 0;
    std::shared_ptr<const UnitBitmap> bitmap;
    static Position of(const UnitSet& set) {
      Position p;
      p.low = set.ranges.front().first;
      p.high = set.ranges.front().second;
      if (set.ranges.size() > 1) p.bitmap = std::make_shared<UnitBitmap>(set);
      return p;
    }
    bool has(char16_t unit) const {
      return bitmap ? bitmap->has(unit) : (unit >= low && unit <= high);
    }
  };

  std::vector<Position> positions_;
  std::vector<std::pair<std::size_t, std::size_t>> groupOffsets_;
  std::optional<std::size_t> single_;
  std::size_t lastSingle_ = 0;
  std::size_t anchor_ = 0;
  std::u16string anchorUnits_;
  std::optional<SetSequenceSearch> search_;
  std::vector<TemplatePiece> replacement_;
  bool sameLength_ = false;
  // A same-length replacement, unit by unit.
  static constexpr std::size_t kMaxInPlace = 16;
  struct Source {
    bool fixed;
    char16_t unit;       // fixed
    std::size_t offset;  // else: the match's unit at this offset
  };
  std::vector<Source> sources_;
  std::optional<std::array<SetSequenceSearch::PairSource, 2>> pairSources_;
};

// A pattern whose matches are a few fixed-length sequences of unit sets,
// tried in order at each position. Each sequence is searched for on its own;
// the leftmost start wins, and of the sequences that match there, the one a
// backtracking matcher tries first.
class AlternativesStep : public Step {
 public:
  AlternativesStep(std::vector<FixedAlternative> alternatives, int captureCount,
                   std::vector<TemplatePiece> replacement)
      : alternatives_(std::move(alternatives)),
        captureCount_(captureCount),
        replacement_(std::move(replacement)) {
    for (const FixedAlternative& alternative : alternatives_) {
      std::vector<std::pair<std::size_t, SetSequenceSearch::Ranges>> sets;
      for (const auto& [offset, set] : alternative.checks) sets.emplace_back(offset, set.ranges);
      searches_.emplace_back(std::move(sets));
    }
    if (alternatives_.front().tail) tail_.emplace(*alternatives_.front().tail);
    // A unit every alternative holds at a fixed offset: candidates are then
    // found around its occurrences, in one search for all alternatives.
    std::map<char16_t, std::vector<std::size_t>> offsets;  // unit -> offset per alternative
    for (std::size_t k = 0; k < alternatives_.size(); ++k) {
      for (const auto& [offset, set] : alternatives_[k].checks) {
        if (!set.isSingle()) continue;
        auto& at = offsets[set.ranges[0].first];
        if (at.size() == k) at.push_back(offset);
      }
    }
    // An alternative that every other one implies (it checks nothing they do
    // not check as strictly) matches wherever any does: the leftmost match
    // of all starts where it is first found, in one search.
    for (std::size_t k = 0; k < alternatives_.size() && alternatives_.size() > 1; ++k) {
      const bool implied = std::all_of(
          alternatives_.begin(), alternatives_.end(), [&](const FixedAlternative& other) {
            return std::all_of(alternatives_[k].checks.begin(), alternatives_[k].checks.end(),
                               [&](const auto& check) {
                                 return std::any_of(
                                     other.checks.begin(), other.checks.end(),
                                     [&](const auto& stricter) {
                                       return stricter.first == check.first &&
                                              stricter.second.minus(check.second).empty();
                                     });
                               });
          });
      if (implied) {
        implied_ = k;
        break;
      }
    }
    // Two alternatives are searched for on their own as quickly.
    for (const auto& [unit, at] : offsets) {
      if (at.size() != alternatives_.size() || alternatives_.size() <= 2) continue;
      anchor_ = unit;
      anchorOffsets_ = at;
      break;
    }
    // Whether every alternative's replacement is as long as its match.
    sameLength_ = !tail_;
    for (const FixedAlternative& alternative : alternatives_) {
      std::size_t length = 0;
      for (const TemplatePiece& piece : replacement_) {
        if (piece.kind == TemplatePiece::Kind::Literal) {
          length += piece.text.size();
        } else if (piece.kind == TemplatePiece::Kind::Group) {
          const auto [offset, units] = alternative.groups[std::size_t(piece.group)];
          if (offset != kUnsetGroup) length += units;
        } else if (piece.kind == TemplatePiece::Kind::Match) {
          length += alternative.length;
        } else {
          sameLength_ = false;
        }
      }
      sameLength_ = sameLength_ && length == alternative.length;
    }
  }

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    Search search(*this);
    return replaceMatches(text, out, replacement_, [&](std::size_t from) -> const std::size_t* {
      return search.find(text, from);
    });
  }

  // Each alternative replaced by as many units as it matches: written over
  // the match where it stands.
  bool editsInPlace() const override { return sameLength_; }
  bool applyInPlace(TextBuffer& text) const override {
    Search search(*this);
    TextBuffer& replacement = threadState().replacement();
    bool changed = false;
    for (const std::size_t* groups = search.find(text, 0); groups;
         groups = search.find(text, groups[1])) {
      replacement.clear();
      expand(replacement_, text, groups, replacement);
      std::copy(replacement.data(), replacement.data() + replacement.size(),
                text.data() + groups[0]);
      changed = true;
    }
    return changed;
  }

 private:
  // One global replacement's searches, in order of position.
  class Search {
   public:
    explicit Search(const AlternativesStep& step)
        : step_(step),
          groups_(threadState().groups()),
          next_(step.alternatives_.size(), 0),
          found_(step.alternatives_.size(), false) {
      groups_.assign(2 * std::size_t(step.captureCount_ + 1), kUnsetOffset);
    }

    // The groups of the leftmost match at or after from, or nullptr.
    const std::size_t* find(std::u16string_view text, std::size_t from) {
      constexpr std::size_t npos = std::u16string_view::npos;
      const auto& alternatives = step_.alternatives_;
      std::size_t best = npos, which = 0;
      if (step_.implied_) {
        best = step_.searches_[*step_.implied_].find(text, from);
        if (best != npos) {
          while (!matchesAt(alternatives[which], text, best)) ++which;
        }
      } else if (step_.anchor_) {
        std::tie(best, which) = step_.findAroundAnchor(text, from);
      } else {
        // Each sequence's next match, found from some earlier search
        // position: still its first match from any later position up to it.
        for (std::size_t k = 0; k < alternatives.size(); ++k) {
          if (!found_[k] || (next_[k] != npos && next_[k] < from)) {
            next_[k] = step_.searches_[k].find(text, from);
            found_[k] = true;
          }
          if (next_[k] < best) {
            best = next_[k];
            which = k;
          }
        }
      }
      if (best == npos) return nullptr;
      const FixedAlternative& alternative = alternatives[which];
      std::size_t end = best + alternative.length;
      if (step_.tail_) {
        while (end < text.size() && step_.tail_->has(text[end])) ++end;
      }
      std::size_t* groups = groups_.data();
      groups[0] = best;
      groups[1] = end;
      for (std::size_t g = 1; g < alternative.groups.size(); ++g) {
        const auto [offset, length] = alternative.groups[g];
        groups[2 * g] = offset == kUnsetGroup ? kUnsetOffset : best + offset;
        groups[2 * g + 1] = offset == kUnsetGroup   ? kUnsetOffset
                            : length == kToMatchEnd ? end
                                                    : best + offset + length;
      }
      return groups;
    }

   private:
    const AlternativesStep& step_;
    std::vector<std::size_t>& groups_;
    std::vector<std::size_t> next_;
    std::vector<bool> found_;
  };

  // The leftmost start at or after from where an alternative matches, and the
  // first alternative that matches there, found by the anchor's occurrences.
  std::pair<std::size_t, std::size_t> findAroundAnchor(std::u16string_view text,
                                                       std::size_t from) const {
    constexpr std::size_t npos = std::u16string_view::npos;
    const auto [lowest, highest] =
        std::minmax_element(anchorOffsets_.begin(), anchorOffsets_.end());
    std::size_t best = npos, which = 0;
    for (std::size_t q = findUnit(text, from + *lowest, *anchor_); q != npos;
         q = findUnit(text, q + 1, *anchor_)) {
      // Later occurrences start every alternative further on.
      if (best != npos && q > best + *highest) break;
      for (std::size_t k = 0; k < alternatives_.size(); ++k) {
        const std::size_t offset = anchorOffsets_[k];
        if (q < from + offset) continue;
        const std::size_t start = q - offset;
        if (start > best || (start == best && k > which)) continue;
        if (matchesAt(alternatives_[k], text, start)) {
          best = start;
          which = k;
        }
      }
    }
    return {best, which};
  }

  static bool matchesAt(const FixedAlternative& alternative, std::u16string_view text,
                        std::size_t start) {
    for (const auto& [offset, set] : alternative.checks) {
      if (start + offset >= text.size() || !set.contains(text[start + offset])) return false;
    }
    return true;
  }

  std::vector<FixedAlternative> alternatives_;
  std::vector<SetSequenceSearch> searches_;
  std::optional<UnitBitmap> tail_;      // the closing run of the only alternative
  std::optional<std::size_t> implied_;  // the alternative every other one implies
  std::optional<char16_t> anchor_;
  std::vector<std::size_t> anchorOffsets_;  // by alternative
  bool sameLength_ = false;
  int captureCount_;
  std::vector<TemplatePiece> replacement_;
};

}  // namespace

std::optional<SetSequence> setSequence(const ParsedPattern& pattern) {
  SetSequence out;
  if (!appendSets(*pattern.root, out) || out.sets.empty()) return std::nullopt;
  out.groups.resize(std::size_t(pattern.captureCount) + 1);
  return out;
}

std::optional<std::vector<FixedAlternative>> fixedAlternatives(const ParsedPattern& pattern,
                                                               std::size_t limit) {
  std::vector<FixedAlternative> partials(1);
  if (!expandFixed(*pattern.root, partials, limit)) return std::nullopt;
  for (FixedAlternative& p : partials) {
    if (p.length == 0) return std::nullopt;
    p.groups.resize(std::size_t(pattern.captureCount) + 1, {kUnsetGroup, 0});
  }
  // A run that closes some alternatives but not all would have to be
  // matched before the alternatives after it are tried; not taken here.
  if (partials.size() > 1 &&
      std::any_of(partials.begin(), partials.end(),
                  [](const FixedAlternative& p) { return p.tail.has_value(); })) {
    return std::nullopt;
  }
  return partials;
}

bool fits(const SetSequence& pattern) {
  return std::any_of(pattern.sets.begin(), pattern.sets.end(),
                     [](const UnitSet& set) { return set.size() <= kMaxUnitsAtOnce; }) ||
         SetSequenceStep::fewRanges(pattern);
}

bool fits(const std::vector<FixedAlternative>& alternatives) {
  return std::all_of(alternatives.begin(), alternatives.end(), [](const FixedAlternative& a) {
    return std::all_of(a.checks.begin(), a.checks.end(), [](const auto& check) {
      return check.second.ranges.size() <= SetSequenceSearch::kMaxRanges;
    });
  });
}

std::unique_ptr<Step> setSequenceStep(const SetSequence& pattern,
                                      std::vector<TemplatePiece> replacement) {
  return std::make_unique<SetSequenceStep>(pattern, std::move(replacement));
}

std::unique_ptr<Step> alternativesStep(std::vector<FixedAlternative> alternatives, int captureCount,
                                       std::vector<TemplatePiece> replacement) {
  return std::make_unique<AlternativesStep>(std::move(alternatives), captureCount,
                                            std::move(replacement));
}

}  // namespace vesko::detail
