// Run steps: patterns built around greedy runs of units from one set, where
// the engine finds every match without backtracking into a run.
//
// A run step (a+, [set]+, ([set])+) takes each maximal run of set units as
// one match: the next set unit is found (eight at a time when the set is
// small) and the run read to its end. A run that becomes at most one unit is
// written where the text stands, without branches. Each unit is read once.
//
// A three-runs step (X*Y+Z+, Y sharing no unit with X or Z) finds the first
// place where a Y unit is followed by a Z unit: that pair decides the
// leftmost match, whose Y and X runs are read backwards from it (never past
// the previous match) and whose Z run is read forwards. Every unit is read a
// bounded number of times, where a backtracking matcher would start again at
// every unit of a long X or Y run that no Z follows.
//
// A prefix-run-suffix step (fixed sets, one greedy run, fixed sets, the run
// sharing no unit with the sets next to it) finds candidates where the
// suffix matches, by testing sixteen positions at a time; the run before a
// candidate is then taken whole, backwards, and the prefix must end where it
// begins. Because the run cannot take the units next to it, the run found is
// the one a backtracking matcher would take, and it is read once: only the
// candidate right after it reaches it, the suffix's first unit being no unit
// of the run.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "search.h"
#include "steps/match_state.h"
#include "steps/steps.h"
#include "unit_bitmaps.h"

namespace vesko::detail {

namespace {

bool walkPrefixRunSuffix(const Node& node, PrefixRunSuffix& out, bool& sawRun) {
  auto here = [&] {
    return PrefixRunSuffix::Point{sawRun, sawRun ? out.suffix.size() : out.prefix.size()};
  };
  switch (node.kind) {
    case Node::Kind::Unit:
    case Node::Kind::Set: {
      auto set = unitsOf(node);
      if (!set) return false;
      (sawRun ? out.suffix : out.prefix).push_back(std::move(*set));
      return true;
    }
    case Node::Kind::Alternation: {
      // Alternatives of one unit each, without groups, are one set.
      auto one = wholeUnit(node);
      if (!one || !one->groups.empty()) return false;
      (sawRun ? out.suffix : out.prefix).push_back(std::move(one->set));
      return true;
    }
    case Node::Kind::Sequence:
      for (const auto& child : node.children) {
        if (!walkPrefixRunSuffix(*child, out, sawRun)) return false;
      }
      return true;
    case Node::Kind::Group: {
      const auto start = here();
      if (!walkPrefixRunSuffix(*node.children[0], out, sawRun)) return false;
      if (node.index > 0) {
        if (out.groups.size() <= std::size_t(node.index)) out.groups.resize(node.index + 1);
        out.groups[std::size_t(node.index)] = {start, here()};
      }
      return true;
    }
    case Node::Kind::Repeat: {
      auto set = unitsOf(*node.children[0]);
      if (sawRun || !set || !node.greedy || node.max != -1 || node.min > 1) return false;
      out.run = std::move(*set);
      out.runMin = std::size_t(node.min);
      sawRun = true;
      return true;
    }
    default:
      return false;
  }
}

// A pattern that takes whole runs of units from one set.
class RunStep : public Step {
 public:
  RunStep(const UnitRun& run, std::vector<TemplatePiece> replacement)
      : set_(run.set),
        units_(fewUnitsOf(run.set)),
        group_(run.group),
        replacement_(std::move(replacement)) {
    // Each run becomes at most one unit: fixed units and the run's last.
    for (const TemplatePiece& piece : replacement_) {
      if (piece.kind == TemplatePiece::Kind::Literal) {
        fixed_ += piece.text;
      } else if (piece.kind == TemplatePiece::Kind::Group && piece.group == group_ && group_ > 0) {
        fixed_ += u'\0';  // the run's last unit goes here
        takesLast_ = true;
      } else if (piece.kind != TemplatePiece::Kind::Group) {
        shrinks_ = false;  // the whole match, or the text around it
      }
    }
    shrinks_ = shrinks_ && fixed_.size() <= 1;
  }

  // A run written as at most one unit never gets ahead of its reading.
  bool editsInPlace() const override { return shrinks_; }
  bool applyInPlace(TextBuffer& text) const override {
    char16_t* data = text.data();
    const std::size_t size = text.size();
    if (takesLast_ && fixed_.size() == 1 && !units_.empty()) {
      // A run that becomes its last unit changes nothing unless it is two
      // units long or more: from the first such run on, each unit goes that
      // the next unit follows in the run.
      const std::size_t at = findAdjacentOf(text, 0, units_, units_);
      if (at == std::u16string_view::npos) return false;
      text.resizeForOverwrite(at + keepLastOfRuns(data + at, size - at, units_));
      return true;
    }
    std::size_t i = 0;
    while (i < size && !set_.has(data[i])) ++i;
    if (i == size) return false;
    std::size_t w = i;
    bool in = true;
    // Without branches: every unit is written, and the write position moves
    // on past a unit outside the set, and past the last unit of a run when
    // the run leaves one unit.
    const bool keepsOne = !fixed_.empty();
    const char16_t fixedUnit = keepsOne ? fixed_[0] : u'\0';
    for (; i < size; ++i) {
      const char16_t unit = data[i];
      const bool nextIn = i + 1 < size && set_.has(data[i + 1]);
      data[w] = in && !takesLast_ ? fixedUnit : unit;
      w += std::size_t(!in || (keepsOne && !nextIn));
      in = nextIn;
    }
    text.resizeForOverwrite(w);
    return true;
  }

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    // The next unit of the set at or after i.
    auto next = [&](std::size_t i) {
      if (!units_.empty()) {
        i = findAnyOf(text, i, units_);
        return i == std::u16string_view::npos ? text.size() : i;
      }
      while (i < text.size() && !set_.has(text[i])) ++i;
      return i;
    };
    std::size_t i = next(0);
    if (i == text.size()) return false;
    out.clear();
    out.reserve(text.size());
    std::size_t copied = 0;
    std::array<std::size_t, 20> groups{};
    groups.fill(kUnsetOffset);
    while (i < text.size()) {
      std::size_t end = i + 1;
      while (end < text.size() && set_.has(text[end])) ++end;
      out.append(text.substr(copied, i - copied));
      groups[0] = i;
      groups[1] = end;
      if (group_ > 0) {
        groups[std::size_t(2) * group_] = end - 1;
        groups[std::size_t(2) * group_ + 1] = end;
      }
      expand(replacement_, text, groups.data(), out);
      copied = end;
      i = next(end);
    }
    out.append(text.substr(copied));
    return true;
  }

 private:
  UnitBitmap set_;
  std::u16string units_;  // the set's units, when few enough to search for at once
  int group_;
  std::vector<TemplatePiece> replacement_;
  bool shrinks_ = true;     // every run becomes the text of fixed_
  std::u16string fixed_;    // at most one unit
  bool takesLast_ = false;  // that unit is the run's last
};

// Three runs of units, X*Y+Z+, where Y shares no unit with X or Z. Then
// backtracking never pays: a match is a Y unit followed by a Z unit, with
// the whole Y run before it, the whole X run before that (back to the end of
// the previous match) and the whole Z run after it. The first such pair at
// or after the search position gives the leftmost match.
class ThreeRunsStep : public Step {
 public:
  ThreeRunsStep(const ThreeRuns& pattern, int captureCount, std::vector<TemplatePiece> replacement)
      : x_(pattern.sets[0]),
        y_(pattern.sets[1]),
        z_(pattern.sets[2]),
        yUnits_(fewUnitsOf(pattern.sets[1])),
        zUnits_(fewUnitsOf(pattern.sets[2])),
        groups_(pattern.groups),
        captureCount_(captureCount),
        replacement_(std::move(replacement)) {}

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    std::vector<std::size_t>& groupStore = threadState().groups();
    groupStore.assign(2 * std::size_t(captureCount_ + 1), kUnsetOffset);
    std::size_t* groups = groupStore.data();
    return replaceMatches(text, out, replacement_, [&](std::size_t from) -> const std::size_t* {
      const std::size_t q = findPair(text, from);
      if (q == std::u16string_view::npos) return nullptr;
      std::size_t yStart = q;
      while (yStart > from && y_.has(text[yStart - 1])) --yStart;
      std::size_t xStart = yStart;
      while (xStart > from && x_.has(text[xStart - 1])) --xStart;
      std::size_t end = q + 2;
      while (end < text.size() && z_.has(text[end])) ++end;
      groups[0] = xStart;
      groups[1] = end;
      const std::array<std::size_t, 3> lastOf = {yStart, q + 1, end};
      for (std::size_t k = 0; k < 3; ++k) {
        if (groups_[k] == 0) continue;
        // A run that took no units leaves its group unset.
        const bool took = k > 0 || xStart < yStart;
        const auto slot = 2 * std::size_t(groups_[k]);
        groups[slot] = took ? lastOf[k] - 1 : kUnsetOffset;
        groups[slot + 1] = took ? lastOf[k] : kUnsetOffset;
      }
      return groups;
    });
  }

 private:
  // The first position at or after from with a Y unit followed by a Z unit.
  std::size_t findPair(std::u16string_view text, std::size_t from) const {
    if (!yUnits_.empty() && !zUnits_.empty()) return findAdjacentOf(text, from, yUnits_, zUnits_);
    for (std::size_t i = from; i + 1 < text.size(); ++i) {
      if (y_.has(text[i]) && z_.has(text[i + 1])) return i;
    }
    return std::u16string_view::npos;
  }

  UnitBitmap x_, y_, z_;
  std::u16string yUnits_, zUnits_;  // when few enough to search for at once
  std::array<int, 3> groups_;
  int captureCount_;
  std::vector<TemplatePiece> replacement_;
};

// Fixed units, a greedy run and fixed units again (see PrefixRunSuffix).
// Candidates are where the suffix matches; the run before each candidate is
// taken whole, and the prefix must end where the run begins.
class PrefixRunSuffixStep : public Step {
 public:
  PrefixRunSuffixStep(PrefixRunSuffix pattern, std::vector<TemplatePiece> replacement)
      : pattern_(std::move(pattern)),
        run_(pattern_.run),
        runUnitFirst_(pattern_.runMin >= 1 &&
                      pattern_.run.ranges.size() <= SetSequenceSearch::kMaxRanges),
        suffixSearch_(searchedSets(pattern_, runUnitFirst_)),
        replacement_(std::move(replacement)) {}

  // The suffix's sets, after the run's when a run unit always comes before
  // the suffix: candidates are then where both stand.
  static std::vector<SetSequenceSearch::Ranges> searchedSets(const PrefixRunSuffix& pattern,
                                                             bool runUnitFirst) {
    std::vector<SetSequenceSearch::Ranges> sets = rangesOf(pattern.suffix);
    if (runUnitFirst) sets.insert(sets.begin(), pattern.run.ranges);
    return sets;
  }

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    std::vector<std::size_t>& groupStore = threadState().groups();
    groupStore.assign(2 * pattern_.groups.size(), kUnsetOffset);
    std::size_t* groups = groupStore.data();
    const std::size_t prefixLength = pattern_.prefix.size();
    const std::size_t suffixLength = pattern_.suffix.size();
    return replaceMatches(text, out, replacement_, [&](std::size_t from) -> const std::size_t* {
      const std::size_t before = runUnitFirst_ ? 1 : 0;
      for (std::size_t t = from + prefixLength + pattern_.runMin;;) {
        t = suffixSearch_.find(text, t - before);
        if (t == std::u16string_view::npos) return nullptr;
        t += before;
        std::size_t runStart = t;
        while (runStart > 0 && run_.has(text[runStart - 1])) --runStart;
        if (t - runStart >= pattern_.runMin && runStart >= from + prefixLength) {
          const std::size_t start = runStart - prefixLength;
          std::size_t k = 0;
          while (k < prefixLength && pattern_.prefix[k].contains(text[start + k])) ++k;
          if (k == prefixLength) {
            auto at = [&](const PrefixRunSuffix::Point& point) {
              return point.afterRun ? t + point.offset : start + point.offset;
            };
            groups[0] = start;
            groups[1] = t + suffixLength;
            for (std::size_t g = 1; g < pattern_.groups.size(); ++g) {
              groups[2 * g] = at(pattern_.groups[g].first);
              groups[2 * g + 1] = at(pattern_.groups[g].second);
            }
            return groups;
          }
        }
        ++t;
      }
    });
  }

 private:
  PrefixRunSuffix pattern_;
  UnitBitmap run_;
  bool runUnitFirst_;  // the search takes the run's last unit with the suffix
  SetSequenceSearch suffixSearch_;
  std::vector<TemplatePiece> replacement_;
};

}  // namespace

std::optional<UnitRun> unitRun(const Node& root) {
  if (root.kind != Node::Kind::Repeat || root.min != 1 || root.max != -1 || !root.greedy) {
    return std::nullopt;
  }
  UnitRun run;
  const Node* body = root.children[0].get();
  if (body->kind == Node::Kind::Group) {
    run.group = body->index;
    body = body->children[0].get();
  }
  auto units = unitsOf(*body);
  if (!units) return std::nullopt;
  run.set = std::move(*units);
  return run;
}

std::optional<ThreeRuns> threeRuns(const ParsedPattern& pattern) {
  const Node& root = *pattern.root;
  if (root.kind != Node::Kind::Sequence || root.children.size() != 3) return std::nullopt;
  ThreeRuns out;
  int groups = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const Node& repeat = *root.children[k];
    if (repeat.kind != Node::Kind::Repeat || repeat.min != (k == 0 ? 0 : 1) || repeat.max != -1 ||
        !repeat.greedy) {
      return std::nullopt;
    }
    const Node* body = repeat.children[0].get();
    if (body->kind == Node::Kind::Group && body->index > 0) {
      out.groups[k] = body->index;
      ++groups;
      body = body->children[0].get();
    }
    auto units = unitsOf(*body);
    if (!units) return std::nullopt;
    out.sets[k] = std::move(*units);
  }
  if (groups != pattern.captureCount || out.sets[1].intersects(out.sets[0]) ||
      out.sets[1].intersects(out.sets[2])) {
    return std::nullopt;
  }
  return out;
}

std::optional<PrefixRunSuffix> prefixRunSuffix(const ParsedPattern& pattern) {
  PrefixRunSuffix out;
  bool sawRun = false;
  if (!walkPrefixRunSuffix(*pattern.root, out, sawRun) || !sawRun || out.prefix.empty() ||
      out.suffix.empty() || out.prefix.back().intersects(out.run) ||
      out.suffix.front().intersects(out.run)) {
    return std::nullopt;
  }
  out.groups.resize(std::size_t(pattern.captureCount) + 1);
  return out;
}

bool fits(const PrefixRunSuffix& pattern) {
  return std::all_of(pattern.suffix.begin(), pattern.suffix.end(), [](const UnitSet& set) {
    return set.ranges.size() <= SetSequenceSearch::kMaxRanges;
  });
}

std::unique_ptr<Step> runStep(const UnitRun& run, std::vector<TemplatePiece> replacement) {
  return std::make_unique<RunStep>(run, std::move(replacement));
}

std::unique_ptr<Step> threeRunsStep(const ThreeRuns& pattern, int captureCount,
                                    std::vector<TemplatePiece> replacement) {
  return std::make_unique<ThreeRunsStep>(pattern, captureCount, std::move(replacement));
}

std::unique_ptr<Step> prefixRunSuffixStep(PrefixRunSuffix pattern,
                                          std::vector<TemplatePiece> replacement) {
  return std::make_unique<PrefixRunSuffixStep>(std::move(pattern), std::move(replacement));
}

}  // namespace vesko::detail
