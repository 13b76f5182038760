#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include "backtracker.h"
#include "compiled_rules.h"
#include "pattern.h"
#include "search.h"
#include "text_buffer.h"
#include "vesko/engine.h"

namespace vesko {

namespace detail {

namespace {

std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += (c < 0x80) ? char(c) : '?';
  return out;
}

std::string pcre2Message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
  if (n < 0) return "error " + std::to_string(code);
  return narrow(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), std::size_t(n)));
}

constexpr PCRE2_SIZE kJitStackStart = PCRE2_SIZE{64} * 1024;
constexpr PCRE2_SIZE kJitStackMax = PCRE2_SIZE{256} * 1024 * 1024;

// Per-thread match resources: a match context with a JIT stack large enough
// for any rule on any text, match data that grows to the widest pattern, and
// the backtracker's scratch space.
class ThreadMatchState {
 public:
  ThreadMatchState()
      : context_(pcre2_match_context_create(nullptr)),
        jitStack_(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
    if (!context_ || !jitStack_) throw std::bad_alloc();
    pcre2_jit_stack_assign(context_, nullptr, jitStack_);
  }
  ~ThreadMatchState() {
    pcre2_match_data_free(data_);
    pcre2_jit_stack_free(jitStack_);
    pcre2_match_context_free(context_);
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;
  ThreadMatchState(ThreadMatchState&&) = delete;
  ThreadMatchState& operator=(ThreadMatchState&&) = delete;

  pcre2_match_context* context(const MatchLimits& limits) {
    pcre2_set_match_limit(context_, limits.match);
    pcre2_set_depth_limit(context_, limits.depth);
    return context_;
  }

  pcre2_match_data* data(int captureCount) {
    auto pairs = std::uint32_t(captureCount + 1);
    if (!data_ || pairs > pairs_) {
      pcre2_match_data_free(data_);
      pairs_ = std::max<std::uint32_t>(pairs, 10);
      data_ = pcre2_match_data_create(pairs_, nullptr);
      if (!data_) throw std::bad_alloc();
    }
    return data_;
  }

  Backtracker::Scratch& backtracker() { return backtracker_; }
  std::vector<std::size_t>& groups() { return groups_; }
  TextBuffer& replacement() { return replacement_; }

 private:
  Backtracker::Scratch backtracker_;
  std::vector<std::size_t> groups_;
  TextBuffer replacement_;
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* jitStack_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  std::uint32_t pairs_ = 0;
};

ThreadMatchState& threadState() {
  thread_local ThreadMatchState state;
  return state;
}

// Appends the expansion of a template for one match; groups holds a start and
// an end offset per group, group 0 being the whole match.
void expand(const std::vector<TemplatePiece>& pieces, std::u16string_view text,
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
        if (groupStart != PCRE2_UNSET) out.append(text.substr(groupStart, groupEnd - groupStart));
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
// matches from position 0, one unit further after an empty match.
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

std::vector<char16_t> literalUnits(const std::vector<TemplatePiece>& pieces) {
  std::vector<char16_t> units;
  for (const auto& piece : pieces) {
    if (piece.kind == TemplatePiece::Kind::Literal)
      units.insert(units.end(), piece.text.begin(), piece.text.end());
  }
  std::sort(units.begin(), units.end());
  units.erase(std::unique(units.begin(), units.end()), units.end());
  return units;
}

bool usesContext(const std::vector<TemplatePiece>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [](const TemplatePiece& p) {
    return p.kind == TemplatePiece::Kind::Before || p.kind == TemplatePiece::Kind::After;
  });
}

}  // namespace

// Sets the bits of the units first to last in a bitmap of 64-bit words, a
// whole word at a time where the range covers one.
void setBits(std::uint64_t* words, char16_t first, char16_t last) {
  for (std::size_t c = first; c <= last;) {
    if (c % 64 == 0 && c + 63 <= last) {
      words[c / 64] = ~std::uint64_t(0);
      c += 64;
    } else {
      words[c / 64] |= std::uint64_t(1) << (c % 64);
      ++c;
    }
  }
}

namespace {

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

// A bitmap over all code units, for fast membership tests.
class UnitBitmap {
 public:
  explicit UnitBitmap(const UnitSet& set) : words_(1024, 0) {
    for (const auto& r : set.ranges) setBits(words_.data(), r.first, r.second);
  }
  bool has(char16_t unit) const { return (words_[unit >> 6] >> (unit & 63)) & 1; }

 private:
  std::vector<std::uint64_t> words_;
};

// ---------------------------------------------------------------------------
// Steps

// Consecutive rules that each replace one unit by a fixed text, composed into
// one lookup per unit.
class TableStep : public Step {
 public:
  // The composed replacement of each unit that any of the rules changes.
  explicit TableStep(const std::map<char16_t, std::u16string>& map) {
    std::array<int, 256> pageOf{};
    pageOf.fill(-1);
    for (const auto& [unit, replacement] : map) {
      int& page = pageOf[unit >> 8];
      if (page < 0) {
        page = int(entries_.size() / 256);
        // A page maps each unit to itself unless told otherwise.
        for (auto c = std::uint64_t(unit & 0xFF00); c < std::uint64_t(unit & 0xFF00) + 256; ++c) {
          entries_.push_back(c | kOneUnit);
        }
      }
      std::uint64_t& entry = entries_[std::size_t(page) * 256 + (unit & 0xFF)];
      if (replacement.size() <= 3) {
        entry = std::uint64_t(replacement.size()) << 48;
        for (std::size_t k = 0; k < replacement.size(); ++k) {
          entry |= std::uint64_t(replacement[k]) << (16 * k);
        }
      } else {
        entry = kInPool | std::uint64_t(replacement.size()) << 32 | pool_.size();
        pool_ += replacement;
      }
      domain_.push_back(unit);
      shortReplacements_ = shortReplacements_ && replacement.size() <= 1;
      sameLength_ = sameLength_ && replacement.size() == 1;
    }
    pages_.fill(nullptr);
    for (std::size_t p = 0; p < 256; ++p) {
      if (pageOf[p] >= 0) pages_[p] = entries_.data() + std::size_t(pageOf[p]) * 256;
    }
    for (std::size_t c = 0; c < 256; ++c) passPage_[c] = c | kOneUnit;
    for (std::size_t p = 0; p < 256; ++p) {
      everyPage_[p] = pages_[p] ? pages_[p] : passPage_.data();
      pageAdd_[p] = pages_[p] ? 0 : p << 8;
    }
    kind = "table";
    UnitSet starts;
    for (char16_t unit : domain_) starts.add(unit, unit);
    this->starts = UnitPresence::maskOf(starts);
  }

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    std::size_t i = 0;
    if (domain_.size() <= kMaxUnitsAtOnce) {
      // A few units, found eight at a time: the stretches between them are
      // copied whole while they are long; once they prove short, one loop
      // over every unit takes the rest.
      std::size_t at = findAnyOf(text, 0, domain_);
      if (at == std::u16string_view::npos) return false;
      out.clear();
      out.reserve(text.size() + text.size() / 8 + 64);
      std::size_t found = 0;
      for (; at != std::u16string_view::npos; at = findAnyOf(text, i, domain_)) {
        out.append(text.substr(i, at - i));
        appendReplacement(text[at], out);
        i = at + 1;
        if (++found >= kSettled && found * kShortStretch > i) break;
      }
      if (at == std::u16string_view::npos) {
        out.append(text.substr(i));
        return true;
      }
    } else {
      // Nothing to do unless some unit maps.
      while (i < text.size() && !maps(text[i])) ++i;
      if (i == text.size()) return false;
      out.assign(text.substr(0, i));
    }
    mapRest(text, i, out);
    return true;
  }

  // Maps text from i on, after the output so far in out, one unit at a time.
  void mapRest(std::u16string_view text, std::size_t i, TextBuffer& out) const {
    constexpr std::size_t kBlock = 1024;
    // An entry writes four units at once; a pooled one up to its length.
    const std::size_t longest = std::max<std::size_t>(4, pool_.size());
    std::size_t written = out.size();
    out.resizeForOverwrite(
        std::max(written + (text.size() - i) + (text.size() - i) / 2, written + kBlock * longest));
    char16_t* w = out.data() + written;
    const char16_t* src = text.data();
    const std::array<const std::uint64_t*, 256>& every = everyPage_;
    const std::array<std::uint64_t, 256>& add = pageAdd_;
    while (i < text.size()) {
      // Room for a whole block of the longest replacements.
      written = std::size_t(w - out.data());
      const std::size_t block = std::min(kBlock, text.size() - i);
      if (out.size() - written < block * longest) {
        out.resizeForOverwrite(std::max(out.size() * 2, written + block * longest));
        w = out.data() + written;
      }
      for (const std::size_t end = i + block; i < end; ++i) {
        // No branch on whether the unit's page is in the table: a page
        // that is not maps each unit to itself through a shared page.
        const char16_t unit = src[i];
        const std::uint64_t entry = every[unit >> 8][unit & 0xFF] + add[unit >> 8];
        if (entry & kInPool) [[unlikely]] {
          const char16_t* r = pool_.data() + (entry & 0xFFFFFFFF);
          for (std::uint64_t k = 0, n = (entry >> 32) & 0xFFFF; k < n; ++k) *w++ = r[k];
        } else {
          std::memcpy(w, &entry, sizeof entry);
          w += entry >> 48;
        }
      }
    }
    out.resizeForOverwrite(std::size_t(w - out.data()));
  }

  // A table whose replacements are at most one unit long writes no further
  // than it reads.
  bool editsInPlace() const override { return shortReplacements_; }
  bool applyInPlace(TextBuffer& text) const override {
    char16_t* data = text.data();
    const std::size_t size = text.size();
    if (domain_.size() <= kMaxUnitsAtOnce && sameLength_) {
      // Every unit is replaced by one unit: written over where it stands,
      // found eight at a time while they are far apart.
      std::size_t at = findAnyOf(text, 0, domain_);
      if (at == std::u16string_view::npos) return false;
      std::size_t found = 0;
      for (; at != std::u16string_view::npos; at = findAnyOf(text, at + 1, domain_)) {
        data[at] = char16_t(pages_[data[at] >> 8][data[at] & 0xFF]);
        if (++found >= kSettled && found * kShortStretch > at) break;
      }
      if (at == std::u16string_view::npos) return true;
      mapInPlace(text, at + 1, at + 1);
      return true;
    }
    if (domain_.size() <= kMaxUnitsAtOnce) {
      // Some units removed: the stretches between them are moved down whole
      // while they are long.
      std::size_t at = findAnyOf(text, 0, domain_);
      if (at == std::u16string_view::npos) return false;
      std::size_t w = at, found = 0;
      while (true) {
        const std::uint64_t entry = pages_[data[at] >> 8][data[at] & 0xFF];
        data[w] = char16_t(entry);
        w += entry >> 48;
        const std::size_t from = at + 1;
        if (++found >= kSettled && found * kShortStretch > from) {
          mapInPlace(text, from, w);
          return true;
        }
        at = findAnyOf(text, from, domain_);
        const std::size_t end = at == std::u16string_view::npos ? size : at;
        std::memmove(data + w, data + from, (end - from) * sizeof(char16_t));
        w += end - from;
        if (at == std::u16string_view::npos) break;
      }
      text.resizeForOverwrite(w);
      return true;
    }
    std::size_t i = 0;
    while (i < size && !maps(data[i])) ++i;
    if (i == size) return false;
    mapInPlace(text, i, i);
    return true;
  }

  // Maps the units from i on where they stand, the output so far ending at w.
  void mapInPlace(TextBuffer& text, std::size_t i, std::size_t w) const {
    char16_t* data = text.data();
    const std::size_t size = text.size();
    for (; i < size; ++i) {
      // Written without a branch: the unit or its replacement always, the
      // write position moved on unless the unit is removed.
      const char16_t unit = data[i];
      const std::uint64_t entry = everyPage_[unit >> 8][unit & 0xFF] + pageAdd_[unit >> 8];
      data[w] = char16_t(entry);
      w += entry >> 48;
    }
    text.resizeForOverwrite(w);
  }

  // The table's output holds no unit of its domain but through replacements,
  // so the units present afterwards are known exactly.
  void updatePresence(UnitPresence& presence) const override {
    // The present units of the domain, word by word, before any is removed.
    const auto& words = starts.words;
    std::array<std::uint64_t, 64> small{};
    std::vector<std::uint64_t> large;
    std::uint64_t* present = small.data();
    if (words.size() > small.size()) {
      large.resize(words.size());
      present = large.data();
    }
    for (std::size_t k = 0; k < words.size(); ++k) {
      present[k] = presence.word(words[k].first) & words[k].second;
      presence.removeBits(words[k].first, words[k].second);
    }
    for (std::size_t k = 0; k < words.size(); ++k) {
      for (std::uint64_t bits = present[k]; bits != 0; bits &= bits - 1) {
        auto unit = char16_t(words[k].first * 64 + std::countr_zero(bits));
        for (char16_t c : replacementOf(unit)) presence.add(c);
      }
    }
  }

 private:
  static constexpr std::uint64_t kInPool = std::uint64_t(1) << 63;
  static constexpr std::uint64_t kOneUnit = std::uint64_t(1) << 48;

  bool maps(char16_t unit) const {
    const std::uint64_t* page = pages_[unit >> 8];
    return page != nullptr && page[unit & 0xFF] != (unit | kOneUnit);
  }

  // Units between a few found ones, on average, below which one loop over
  // every unit is quicker than finding them; judged once this many are found.
  static constexpr std::size_t kShortStretch = 24;
  static constexpr std::size_t kSettled = 16;

  // Appends the replacement of a unit in the table.
  void appendReplacement(char16_t unit, TextBuffer& out) const {
    const std::uint64_t entry = pages_[unit >> 8][unit & 0xFF];
    if (entry & kInPool) {
      out += std::u16string_view(pool_).substr(entry & 0xFFFFFFFF, (entry >> 32) & 0xFFFF);
    } else {
      for (std::uint64_t k = 0; k < (entry >> 48); ++k) out += char16_t(entry >> (16 * k));
    }
  }

  std::u16string replacementOf(char16_t unit) const {
    const std::uint64_t entry = pages_[unit >> 8][unit & 0xFF];
    if (entry & kInPool) return pool_.substr(entry & 0xFFFFFFFF, (entry >> 32) & 0xFFFF);
    std::u16string r;
    for (std::uint64_t k = 0; k < (entry >> 48); ++k) r += char16_t(entry >> (16 * k));
    return r;
  }

  std::vector<std::uint64_t> entries_;
  std::array<const std::uint64_t*, 256> pages_{};
  // Every page, the shared one of units mapped to themselves for those not in
  // the table, and what to add to an entry of the shared page for its unit.
  std::array<std::uint64_t, 256> passPage_{};
  std::array<const std::uint64_t*, 256> everyPage_{};
  std::array<std::uint64_t, 256> pageAdd_{};
  std::u16string pool_;
  std::u16string domain_;
  bool shortReplacements_ = true;
  bool sameLength_ = true;
};

// Consecutive rules that each shrink a run of one repeated unit to a single
// unit. No such rule can join or split the runs of another unit, so one
// pass does them all.
class CollapseStep : public Step {
 public:
  explicit CollapseStep(const UnitSet& units) : units_(units) {
    kind = "collapse";
    starts = UnitPresence::maskOf(units);
  }

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    std::size_t i = 1;
    while (i < text.size() && !(text[i] == text[i - 1] && units_.has(text[i]))) ++i;
    if (i >= text.size()) return false;
    out.resizeForOverwrite(text.size());
    char16_t* w = std::copy(text.begin(), text.begin() + std::ptrdiff_t(i), out.data());
    for (; i < text.size(); ++i) {
      if (text[i] != text[i - 1] || !units_.has(text[i])) *w++ = text[i];
    }
    out.resizeForOverwrite(std::size_t(w - out.data()));
    return true;
  }

  // Shrinking only ever writes behind where it reads.
  bool editsInPlace() const override { return true; }
  bool applyInPlace(TextBuffer& text) const override {
    char16_t* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 1;
    while (i < size && !(data[i] == data[i - 1] && units_.has(data[i]))) ++i;
    if (i >= size) return false;
    std::size_t w = i;
    for (; i < size; ++i) {
      // A position is written no earlier than it is read, so data[i - 1]
      // still holds the unit read before this one.
      if (data[i] != data[i - 1] || !units_.has(data[i])) data[w++] = data[i];
    }
    text.resizeForOverwrite(w);
    return true;
  }

 private:
  UnitBitmap units_;
};

// A pattern that is one fixed text, replaced by one fixed text.
class LiteralStep : public Step {
 public:
  LiteralStep(std::u16string literal, std::u16string replacement)
      : literal_(std::move(literal)), replacement_(std::move(replacement)) {
    kind = "literal";
  }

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

  // A replacement as long as the literal is written over it.
  bool editsInPlace() const override { return literal_.size() == replacement_.size(); }
  bool applyInPlace(TextBuffer& text) const override {
    std::size_t at = find(text, 0);
    if (at == std::u16string_view::npos) return false;
    while (at != std::u16string_view::npos) {
      std::copy(replacement_.begin(), replacement_.end(), text.data() + at);
      at = find(text, at + literal_.size());
    }
    return true;
  }

  std::u16string literal_;
  std::u16string replacement_;
};

// A pattern that takes whole runs of units from one set.
class RunStep : public Step {
 public:
  RunStep(const UnitRun& run, std::vector<TemplatePiece> replacement)
      : set_(run.set),
        units_(fewUnitsOf(run.set)),
        group_(run.group),
        replacement_(std::move(replacement)) {
    kind = "run";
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
    groups.fill(PCRE2_UNSET);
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

// A pattern of a fixed number of units, each from the set of its position.
// Candidates are found by the units of one or two positions whose set is
// small, eight positions at a time, and the other positions are then checked.
class SetSequenceStep : public Step {
 public:
  SetSequenceStep(const SetSequence& pattern, std::vector<TemplatePiece> replacement)
      : replacement_(std::move(replacement)) {
    kind = "set sequence";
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
  }

  // True if the pattern can be searched for this way.
  static bool fits(const SetSequence& pattern) {
    return std::any_of(pattern.sets.begin(), pattern.sets.end(),
                       [](const UnitSet& set) { return set.size() <= kMaxUnitsAtOnce; }) ||
           fewRanges(pattern);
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
    kind = "alternatives";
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

  // True if every set of every sequence is few enough ranges to search for.
  static bool fits(const std::vector<FixedAlternative>& alternatives) {
    return std::all_of(alternatives.begin(), alternatives.end(), [](const FixedAlternative& a) {
      return std::all_of(a.checks.begin(), a.checks.end(), [](const auto& check) {
        return check.second.ranges.size() <= SetSequenceSearch::kMaxRanges;
      });
    });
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
      groups_.assign(2 * std::size_t(step.captureCount_ + 1), PCRE2_UNSET);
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
        groups[2 * g] = offset == kUnsetGroup ? PCRE2_UNSET : best + offset;
        groups[2 * g + 1] = offset == kUnsetGroup   ? PCRE2_UNSET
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
        replacement_(std::move(replacement)) {
    kind = "prefix run suffix";
  }

  // The suffix's sets, after the run's when a run unit always comes before
  // the suffix: candidates are then where both stand.
  static std::vector<SetSequenceSearch::Ranges> searchedSets(const PrefixRunSuffix& pattern,
                                                             bool runUnitFirst) {
    std::vector<SetSequenceSearch::Ranges> sets = rangesOf(pattern.suffix);
    if (runUnitFirst) sets.insert(sets.begin(), pattern.run.ranges);
    return sets;
  }

  static bool fits(const PrefixRunSuffix& pattern) {
    return std::all_of(pattern.suffix.begin(), pattern.suffix.end(), [](const UnitSet& set) {
      return set.ranges.size() <= SetSequenceSearch::kMaxRanges;
    });
  }

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    std::vector<std::size_t>& groupStore = threadState().groups();
    groupStore.assign(2 * pattern_.groups.size(), PCRE2_UNSET);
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
        replacement_(std::move(replacement)) {
    kind = "three runs";
  }

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    std::vector<std::size_t>& groupStore = threadState().groups();
    groupStore.assign(2 * std::size_t(captureCount_ + 1), PCRE2_UNSET);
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
        groups[slot] = took ? lastOf[k] - 1 : PCRE2_UNSET;
        groups[slot + 1] = took ? lastOf[k] : PCRE2_UNSET;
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

// A run of units from one set before a fixed text, replaced by a fixed text.
// Each occurrence of the text takes the run before it, back to the end of
// the previous match: a match can begin in a run only if the run reaches the
// text, because the text's first unit is not in the set.
class RunBeforeLiteralStep : public Step {
 public:
  RunBeforeLiteralStep(const RunBeforeLiteral& pattern, std::u16string replacement)
      : set_(pattern.set), literal_(pattern.literal), replacement_(std::move(replacement)) {
    kind = "run before literal";
  }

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

class RegexStep : public Step {
 public:
  explicit RegexStep(std::unique_ptr<RegexRule> rule) : rule_(std::move(rule)) { kind = "regex"; }
  bool apply(std::u16string_view text, TextBuffer& out) const override {
    return rule_->replaceAll(text, out);
  }

 private:
  std::unique_ptr<RegexRule> rule_;
};

class BacktrackerStep : public Step {
 public:
  BacktrackerStep(std::unique_ptr<Backtracker> matcher, std::vector<TemplatePiece> replacement)
      : matcher_(std::move(matcher)), replacement_(std::move(replacement)) {
    kind = "backtracker";
  }

  bool apply(std::u16string_view text, TextBuffer& out) const override {
    ThreadMatchState& state = threadState();
    Backtracker::begin(state.backtracker());
    return replaceMatches(text, out, replacement_, [&](std::size_t from) -> const std::size_t* {
      if (!matcher_->find(text, from, state.backtracker(), state.groups())) return nullptr;
      return state.groups().data();
    });
  }

 private:
  std::unique_ptr<Backtracker> matcher_;
  std::vector<TemplatePiece> replacement_;
};

// ---------------------------------------------------------------------------
// Planning

struct ParsedRule {
  std::size_t number;  // from 1
  const RuleEntry* entry;
  ParsedPattern pattern;
  std::vector<TemplatePiece> replacement;
};

// The replacement of a one-unit rule for each unit of its set.
std::u16string expandForUnit(const std::vector<TemplatePiece>& pieces, char16_t unit) {
  std::u16string out;
  for (const auto& piece : pieces) {
    if (piece.kind == TemplatePiece::Kind::Literal) {
      out += piece.text;
    } else {
      out += unit;  // a group holding the unit, or the whole match
    }
  }
  return out;
}

// Composes a run of one-unit rules into a table.
std::unique_ptr<Step> tableOf(const std::vector<const ParsedRule*>& rules) {
  std::map<char16_t, std::u16string> map;
  for (const ParsedRule* rule : rules) {
    const WholeUnit whole = *wholeUnit(*rule->pattern.root);
    const UnitBitmap set(whole.set);
    // The rule applies to the output of the rules before it: to the
    // replacements already in the map, and to units not yet in it.
    for (auto& [unit, text] : map) {
      std::u16string next;
      for (char16_t c : text) {
        if (set.has(c))
          next += expandForUnit(rule->replacement, c);
        else
          next += c;
      }
      text = std::move(next);
    }
    for (const auto& r : whole.set.ranges) {
      for (char32_t c = r.first; c <= r.second; ++c) {
        if (!map.contains(char16_t(c)))
          map[char16_t(c)] = expandForUnit(rule->replacement, char16_t(c));
      }
    }
  }
  // Units that come back as themselves need no entry.
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.size() == 1 && it->second[0] == it->first)
      it = map.erase(it);
    else
      ++it;
  }
  auto step = std::make_unique<TableStep>(map);
  for (const ParsedRule* rule : rules) step->ruleNumbers.push_back(rule->number);
  return step;
}

bool fitsTable(const ParsedRule& rule) {
  if (usesContext(rule.replacement)) return false;
  auto whole = wholeUnit(*rule.pattern.root);
  // A set that takes surrogates or a huge range is left to the matchers.
  if (!whole) return false;
  return whole->set.size() <= 4096 && !whole->set.contains(0xD800) && !whole->set.contains(0xDC00);
}

// The units of a rule that shrinks every run of one repeated unit to that
// unit: u+ => u for one unit, or ([set])\1+ => $1 for each unit of a set.
std::optional<UnitSet> collapsedUnits(const ParsedRule& rule) {
  const Node& root = *rule.pattern.root;
  const auto& replacement = rule.replacement;
  if (root.kind == Node::Kind::Sequence && root.children.size() == 2 &&
      rule.pattern.captureCount == 1 && replacement.size() == 1 &&
      replacement[0].kind == TemplatePiece::Kind::Group && replacement[0].group == 1) {
    const Node& group = *root.children[0];
    const Node& repeat = *root.children[1];
    auto unit = group.kind == Node::Kind::Group ? wholeUnit(group) : std::nullopt;
    if (unit && group.index == 1 && repeat.kind == Node::Kind::Repeat && repeat.min == 1 &&
        repeat.max == -1 && repeat.children[0]->kind == Node::Kind::BackRef &&
        repeat.children[0]->index == 1) {
      return unit->set;
    }
    return std::nullopt;
  }
  auto run = unitRun(root);
  if (!run || !run->set.isSingle()) return std::nullopt;
  const char16_t unit = run->set.ranges[0].first;
  std::u16string result;
  for (const auto& piece : replacement) {
    if (piece.kind == TemplatePiece::Kind::Literal) {
      result += piece.text;
    } else if (piece.kind == TemplatePiece::Kind::Group && piece.group == run->group) {
      result += unit;
    } else {
      return std::nullopt;
    }
  }
  if (result.size() != 1 || result[0] != unit) return std::nullopt;
  return run->set;
}

// What a rule can look at and what it can change, to tell when two rules
// may run in either order with the same result.
struct Footprint {
  UnitSet reads;   // every unit its pattern can match or look at
  UnitSet writes;  // every unit its replacement brings in
  UnitSet units;   // both
  bool safe;       // it never matches the empty text, and replaces each match by some text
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
      reads.add(0, 0xFFFF);
      break;
    case Node::Kind::WordBoundary:
      reads.add(u'0', u'9');
      reads.add(u'A', u'Z');
      reads.add(u'_', u'_');
      reads.add(u'a', u'z');
      break;
    default:
      break;
  }
  for (const auto& child : node.children) collectReads(*child, reads);
}

// Capture groups that take part in every match, with at least one unit.
void collectNonEmptyGroups(const Node& node, bool always, std::vector<int>& groups) {
  switch (node.kind) {
    case Node::Kind::Group:
      if (always && node.index > 0 && firstUnits(*node.children[0])) groups.push_back(node.index);
      collectNonEmptyGroups(*node.children[0], always, groups);
      break;
    case Node::Kind::Sequence:
      for (const auto& child : node.children) collectNonEmptyGroups(*child, always, groups);
      break;
    case Node::Kind::Repeat:
      collectNonEmptyGroups(*node.children[0], always && node.min > 0, groups);
      break;
    default:  // alternatives and lookarounds may not take part
      for (const auto& child : node.children) collectNonEmptyGroups(*child, false, groups);
      break;
  }
}

Footprint footprintOf(const ParsedRule& rule) {
  Footprint f;
  collectReads(*rule.pattern.root, f.reads);
  f.units = f.reads;
  bool writesSomething = false;
  for (const auto& piece : rule.replacement) {
    if (piece.kind == TemplatePiece::Kind::Literal) {
      for (char16_t c : piece.text) f.writes.add(c, c);
      writesSomething = writesSomething || !piece.text.empty();
    }
  }
  f.units.addSet(f.writes);
  std::vector<int> nonEmpty;
  collectNonEmptyGroups(*rule.pattern.root, true, nonEmpty);
  for (const auto& piece : rule.replacement) {
    if (piece.kind == TemplatePiece::Kind::Match ||
        (piece.kind == TemplatePiece::Kind::Group &&
         std::find(nonEmpty.begin(), nonEmpty.end(), piece.group) != nonEmpty.end())) {
      writesSomething = true;
    }
  }
  f.safe = writesSomething && firstUnits(*rule.pattern.root).has_value();
  return f;
}

// True if the rule cannot match a text without any of the gone units: all
// the units it can start with are gone, or one it needs is.
bool neverMatches(const ParsedRule& rule, const UnitSet& gone) {
  auto starts = firstUnits(*rule.pattern.root);
  if (starts && !starts->empty() && starts->minus(gone).empty()) return true;
  auto required = requiredUnits(*rule.pattern.root);
  return std::any_of(required.begin(), required.end(),
                     [&](char16_t u) { return gone.contains(u); });
}

// Two rules commute when neither can see a unit the other consumes or brings
// in: then each finds the same matches before and after the other runs, and
// since neither deletes what it matches, neither can join or split the
// sequences of units that the other matches.
bool commute(const Footprint& a, const Footprint& b) {
  return a.safe && b.safe && !a.reads.intersects(b.units) && !b.reads.intersects(a.units);
}

// The shortest and longest text a node can match; nothing if unbounded.
std::optional<std::pair<std::size_t, std::size_t>> lengthRange(const Node& node) {
  using Range = std::pair<std::size_t, std::size_t>;
  switch (node.kind) {
    case Node::Kind::Unit:
    case Node::Kind::Set:
      return Range{1, 1};
    case Node::Kind::Dot:
      return Range{1, 2};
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
      return Range{r->first * std::size_t(node.min), r->second * std::size_t(node.max)};
    }
    case Node::Kind::BackRef:
      return std::nullopt;
    default:  // zero-width
      return Range{0, 0};
  }
}

void flattenSequence(const Node& node, std::vector<const Node*>& items) {
  if (node.kind == Node::Kind::Sequence) {
    for (const auto& child : node.children) flattenSequence(*child, items);
  } else if (node.kind == Node::Kind::Group) {
    flattenSequence(*node.children[0], items);
  } else {
    items.push_back(&node);
  }
}

// A unit that every match holds at a bounded offset, for patterns that can
// start with many units: the one nearest the start among those the pattern
// cannot start with.
std::optional<RegexRule::Anchor> anchorFor(const ParsedPattern& pattern) {
  auto starts = firstUnits(*pattern.root);
  if (!starts) return std::nullopt;
  std::size_t startCount = 0;
  for (const auto& r : starts->ranges) startCount += std::size_t(r.second - r.first) + 1;
  if (startCount < 8) return std::nullopt;  // PCRE2 finds such starts quickly itself
  std::vector<const Node*> items;
  flattenSequence(*pattern.root, items);
  std::size_t low = 0, high = 0;
  for (const Node* item : items) {
    if (item->kind == Node::Kind::Unit && !starts->contains(item->unit)) {
      return RegexRule::Anchor{item->unit, low, high};
    }
    auto r = lengthRange(*item);
    if (!r) return std::nullopt;
    low += r->first;
    high += r->second;
  }
  return std::nullopt;
}

// Patterns of more fixed-length alternatives than this go to PCRE2.
constexpr std::size_t kMaxAlternatives = 16;

std::unique_ptr<Step> stepFor(const ParsedRule& rule, Planning planning) {
  const auto& pattern = rule.pattern;
  std::unique_ptr<Step> step;
  if (planning == Planning::Optimized && !usesContext(rule.replacement)) {
    if (auto literal = literalPattern(pattern)) {
      // Every group of a fixed pattern holds a fixed text.
      std::vector<std::size_t> groups(2 * literal->groups.size(), PCRE2_UNSET);
      groups[0] = 0;
      groups[1] = literal->text.size();
      for (std::size_t g = 1; g < literal->groups.size(); ++g) {
        groups[2 * g] = literal->groups[g].first;
        groups[2 * g + 1] = literal->groups[g].first + literal->groups[g].second;
      }
      TextBuffer replacement;
      expand(rule.replacement, literal->text, groups.data(), replacement);
      step = std::make_unique<LiteralStep>(literal->text, std::u16string(replacement.view()));
    } else if (auto run = unitRun(*pattern.root)) {
      step = std::make_unique<RunStep>(*run, rule.replacement);
    } else if (auto sequence = setSequence(pattern); sequence && SetSequenceStep::fits(*sequence)) {
      step = std::make_unique<SetSequenceStep>(*sequence, rule.replacement);
    } else if (auto runs = threeRuns(pattern)) {
      step = std::make_unique<ThreeRunsStep>(*runs, pattern.captureCount, rule.replacement);
    } else if (auto runBefore = runBeforeLiteral(pattern)) {
      // No groups: the replacement is a fixed text, $& and the like aside.
      if (std::all_of(rule.replacement.begin(), rule.replacement.end(), [](const auto& piece) {
            return piece.kind == TemplatePiece::Kind::Literal;
          })) {
        std::u16string replacement;
        for (const auto& piece : rule.replacement) replacement += piece.text;
        step = std::make_unique<RunBeforeLiteralStep>(*runBefore, std::move(replacement));
      }
    } else if (auto parts = prefixRunSuffix(pattern); parts && PrefixRunSuffixStep::fits(*parts)) {
      step = std::make_unique<PrefixRunSuffixStep>(std::move(*parts), rule.replacement);
    } else if (auto alternatives = fixedAlternatives(pattern, kMaxAlternatives);
               alternatives && AlternativesStep::fits(*alternatives)) {
      step = std::make_unique<AlternativesStep>(std::move(*alternatives), pattern.captureCount,
                                                rule.replacement);
    }
  }
  if (!step && planning != Planning::Pcre2Only &&
      (planning == Planning::BacktrackerFirst || !linearUnderBacktracking(*pattern.root))) {
    if (auto matcher = Backtracker::compile(pattern)) {
      step = std::make_unique<BacktrackerStep>(std::move(matcher), rule.replacement);
    }
  }
  if (!step) {
    try {
      auto regex = std::make_unique<RegexRule>(std::u16string(rule.entry->from), toPcre2(pattern),
                                               pattern.captureCount, rule.replacement);
      if (planning == Planning::Optimized) {
        if (auto anchor = anchorFor(pattern)) regex->setAnchor(*anchor);
      }
      step = std::make_unique<RegexStep>(std::move(regex));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("rule " + std::to_string(rule.number) + " (" +
                                  narrow(rule.entry->from) + "): " + e.what());
    }
  }
  step->ruleNumbers.push_back(rule.number);
  step->produces = literalUnits(rule.replacement);
  return step;
}

}  // namespace

// ---------------------------------------------------------------------------

void UnitPresence::addText(std::u16string_view text) {
  constexpr std::size_t kLong = 4096;
  if (text.size() < kLong) {
    for (char16_t c : text) add(c);
    return;
  }
  // A long text: units are marked in four sets by turns, so that neighbours
  // in the same word do not wait for each other, and the sets are merged.
  std::vector<std::uint64_t> sets(4 * words_.size(), 0);
  std::uint64_t* set = sets.data();
  const char16_t* data = text.data();
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    for (std::size_t k = 0; k < 4; ++k) {
      const char16_t c = data[i + k];
      set[k * 1024 + (c >> 6)] |= std::uint64_t(1) << (c & 63);
    }
  }
  for (; i < text.size(); ++i) set[data[i] >> 6] |= std::uint64_t(1) << (data[i] & 63);
  for (std::size_t w = 0; w < words_.size(); ++w) {
    const std::uint64_t bits = set[w] | set[1024 + w] | set[2048 + w] | set[3072 + w];
    if (bits == 0) continue;
    if (words_[w] == 0) touched_.push_back(std::uint16_t(w));
    words_[w] |= bits;
  }
}

UnitPresence::Mask UnitPresence::maskOf(const UnitSet& set) {
  // The ranges are in order and apart: their words come in order, the last
  // shared at most with the next range.
  Mask mask;
  for (const auto& [first, last] : set.ranges) {
    for (std::size_t word = first / 64; word <= std::size_t(last / 64); ++word) {
      const unsigned low = word == first / 64U ? first % 64U : 0;
      const unsigned high = word == last / 64U ? last % 64U : 63;
      const std::uint64_t bits = (~std::uint64_t(0) >> (63 - high)) & (~std::uint64_t(0) << low);
      if (!mask.words.empty() && mask.words.back().first == word) {
        mask.words.back().second |= bits;
      } else {
        mask.words.emplace_back(std::uint16_t(word), bits);
      }
    }
  }
  return mask;
}

bool UnitPresence::intersects(const Mask& mask) const {
  if (mask.everything) return true;
  return std::any_of(mask.words.begin(), mask.words.end(),
                     [&](const auto& w) { return (words_[w.first] & w.second) != 0; });
}

void Step::updatePresence(UnitPresence& presence) const {
  for (char16_t c : produces) presence.add(c);
}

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
      int two =
          (i + 2 < tmpl.size() && digit(tmpl[i + 2]) >= 0) ? one * 10 + digit(tmpl[i + 2]) : -1;
      if (two >= 1 && two <= captureCount) {
        special(TemplatePiece::Kind::Group, two);
        i += 2;
      } else if (one >= 1 && one <= captureCount) {
        special(TemplatePiece::Kind::Group, one);
        i += 1;
      } else {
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

namespace {

pcre2_code* compilePcre2(const std::u16string& pattern, std::uint32_t options) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_NEVER_UTF | PCRE2_NEVER_UCP | PCRE2_MATCH_UNSET_BACKREF | options,
                    &errorCode, &errorOffset, nullptr);
  if (!code) throw std::invalid_argument(pcre2Message(errorCode));
  return code;
}

}  // namespace

RegexRule::RegexRule(std::u16string source, const std::u16string& pcrePattern, int captureCount,
                     std::vector<TemplatePiece> replacement)
    : source_(std::move(source)),
      pcrePattern_(pcrePattern),
      captureCount_(captureCount),
      replacement_(std::move(replacement)),
      code_(compilePcre2(pcrePattern, 0)) {}

RegexRule::~RegexRule() {
  pcre2_code_free(code_);
  pcre2_code_free(anchoredCode_);
}

void RegexRule::setAnchor(const Anchor& anchor) {
  // Matching from a given start runs on its own compiled form: JIT code
  // takes anchoring only when it is compiled in.
  if (!anchoredCode_) anchoredCode_ = compilePcre2(pcrePattern_, PCRE2_ANCHORED);
  anchor_ = anchor;
}

std::unique_ptr<RegexRule> RegexRule::fromEntry(const RuleEntry& entry) {
  ParsedPattern parsed = parsePattern(entry.from);
  return std::make_unique<RegexRule>(
      std::u16string(entry.from), toPcre2(parsed), parsed.captureCount,
      parseTemplate(entry.to, parsed.captureCount, parsed.groupNames));
}

pcre2_code* RegexRule::code(bool anchored) const {
  // JIT compilation is what costs; it waits for the rule's first use.
  std::call_once(jitCompiled_, [&] {
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    if (anchoredCode_) pcre2_jit_compile(anchoredCode_, PCRE2_JIT_COMPLETE);
  });
  return anchored ? anchoredCode_ : code_;
}

bool RegexRule::matchAt(std::u16string_view text, std::size_t start, bool anchored,
                        pcre2_match_data* data, pcre2_match_context* context) const {
  int rc = pcre2_match(code(anchored), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                       start, 0, data, context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    throw EngineError("the pattern engine could not finish rule " + narrow(source_) + ": " +
                      pcre2Message(rc));
  }
  return true;
}

bool RegexRule::replaceAll(std::u16string_view text, TextBuffer& out,
                           const MatchLimits& limits) const {
  ThreadMatchState& state = threadState();
  pcre2_match_data* data = state.data(captureCount_);
  pcre2_match_context* context = state.context(limits);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  if (!anchor_) {
    return replaceMatches(text, out, replacement_, [&](std::size_t from) -> const std::size_t* {
      return matchAt(text, from, false, data, context) ? ov : nullptr;
    });
  }
  // Every match starts between maxOffset and minOffset units before an
  // occurrence of the anchor unit. Trying those starts in increasing order,
  // each once, finds the leftmost match.
  // Where the anchor unit is common after all, anchored attempts cost more
  // than a plain search; past a budget of attempts the pass searches plainly.
  const Anchor anchor = *anchor_;
  std::size_t tried = 0;  // starts below this have been tried
  std::size_t occurrence = std::u16string_view::npos;
  std::size_t budget = text.size() / 16 + 64;
  return replaceMatches(text, out, replacement_, [&](std::size_t from) -> const std::size_t* {
    if (budget == 0) return matchAt(text, from, false, data, context) ? ov : nullptr;
    tried = std::max(tried, from);
    if (occurrence == std::u16string_view::npos || occurrence < from + anchor.minOffset) {
      occurrence = findUnit(text, from + anchor.minOffset, anchor.unit);
    }
    while (occurrence != std::u16string_view::npos) {
      const std::size_t last = occurrence - anchor.minOffset;
      std::size_t start = occurrence >= anchor.maxOffset ? occurrence - anchor.maxOffset : 0;
      for (start = std::max(start, tried); start <= last; ++start) {
        if (budget == 0) return matchAt(text, start, false, data, context) ? ov : nullptr;
        --budget;
        if (matchAt(text, start, true, data, context)) {
          tried = start + 1;
          return ov;
        }
      }
      tried = last + 1;
      occurrence = findUnit(text, occurrence + 1, anchor.unit);
    }
    return nullptr;
  });
}

bool RegexRule::matchesAnywhere(std::u16string_view text) const {
  ThreadMatchState& state = threadState();
  int rc = pcre2_match(code(false), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       state.data(captureCount_), state.context({}));
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    throw EngineError("the pattern engine could not finish rule " + narrow(source_) + ": " +
                      pcre2Message(rc));
  }
  return true;
}

std::unique_ptr<Step> unitTable(const std::map<char16_t, std::u16string>& map) {
  return std::make_unique<TableStep>(map);
}

std::shared_ptr<const CompiledRules> compileRulesWith(std::span<const RuleEntry> entries,
                                                      Planning planning) {
  std::vector<ParsedRule> parsed;
  parsed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RuleEntry& entry = entries[i];
    ParsedRule rule{i + 1, &entry, {}, {}};
    try {
      rule.pattern = parsePattern(entry.from);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("rule " + std::to_string(i + 1) + " (" + narrow(entry.from) +
                                  "): " + e.what());
    }
    rule.replacement = parseTemplate(entry.to, rule.pattern.captureCount, rule.pattern.groupNames);
    parsed.push_back(std::move(rule));
  }

  auto compiled = std::make_shared<CompiledRules>();
  compiled->ruleCount = entries.size();
  // One-unit rules become tables and run-shrinking rules collapse steps:
  // consecutive ones together, and a later one joins an earlier group when
  // it commutes with every rule in between. Rules move only past rules they
  // commute with, so the result is that of the rules in their own order.
  enum class Kind { Other, Table, Collapse };
  struct PlanGroup {
    Kind kind;
    std::vector<const ParsedRule*> rules;
  };
  std::vector<PlanGroup> groups;
  std::vector<Footprint> footprints;
  footprints.reserve(parsed.size());
  for (const ParsedRule& rule : parsed) footprints.push_back(footprintOf(rule));
  auto commutesWithGroup = [&](const ParsedRule& rule, const PlanGroup& group) {
    return std::all_of(group.rules.begin(), group.rules.end(), [&](const ParsedRule* other) {
      return commute(footprints[rule.number - 1], footprints[other->number - 1]);
    });
  };
  // Units that cannot be in the text at a point of the list: a one-unit rule
  // replaces every unit of its set, so those units are gone after it until
  // some rule brings them back. A rule that needs a gone unit never matches.
  UnitSet gone;
  for (const ParsedRule& rule : parsed) {
    if (planning == Planning::Optimized) {
      const bool table = fitsTable(rule);
      const UnitSet& writes = footprints[rule.number - 1].writes;
      const bool dead = neverMatches(rule, gone);
      gone = gone.minus(writes);
      if (table) gone.addSet(wholeUnit(*rule.pattern.root)->set.minus(writes));
      if (dead) {
        compiled->deadRules.push_back(rule.number);
        continue;
      }
    }
    Kind kind = Kind::Other;
    if (planning == Planning::Optimized) {
      if (fitsTable(rule))
        kind = Kind::Table;
      else if (collapsedUnits(rule))
        kind = Kind::Collapse;
    }
    PlanGroup* target = nullptr;
    if (kind != Kind::Other) {
      for (std::size_t k = groups.size(); k-- > 0;) {
        if (groups[k].kind == kind) {
          target = &groups[k];
          break;
        }
        if (!commutesWithGroup(rule, groups[k])) break;
      }
    }
    if (target) {
      target->rules.push_back(&rule);
    } else if (kind == Kind::Other) {
      // Any other rule goes before the groups at the end that it commutes
      // with, so that they stay open for later rules to join.
      auto at = groups.end();
      while (at != groups.begin() && std::prev(at)->kind != Kind::Other &&
             commutesWithGroup(rule, *std::prev(at))) {
        --at;
      }
      groups.insert(at, {kind, {&rule}});
    } else {
      groups.push_back({kind, {&rule}});
    }
  }
  for (const PlanGroup& group : groups) {
    if (group.kind == Kind::Table) {
      compiled->steps.push_back(tableOf(group.rules));
    } else if (group.kind == Kind::Collapse) {
      UnitSet units;
      for (const ParsedRule* rule : group.rules) units.addSet(*collapsedUnits(*rule));
      auto step = std::make_unique<CollapseStep>(units);
      for (const ParsedRule* rule : group.rules) step->ruleNumbers.push_back(rule->number);
      compiled->steps.push_back(std::move(step));
    } else {
      compiled->steps.push_back(stepFor(*group.rules.front(), planning));
    }
  }

  for (auto& step : compiled->steps) {
    if (step->kind == "table" || step->kind == "collapse") continue;  // masks set already
    const ParsedRule& rule = parsed[step->ruleNumbers.front() - 1];
    auto starts = firstUnits(*rule.pattern.root);
    if (starts)
      step->starts = UnitPresence::maskOf(*starts);
    else
      step->starts.everything = true;
    step->required = requiredUnits(*rule.pattern.root);
  }
  return compiled;
}

}  // namespace detail

std::shared_ptr<const CompiledRules> compileRules(std::span<const RuleEntry> entries) {
  return detail::compileRulesWith(entries, detail::Planning::Optimized);
}

std::size_t ruleCount(const CompiledRules& rules) { return rules.ruleCount; }

namespace detail {

void applyRulesTo(const CompiledRules& rules, TextBuffer& text) {
  // Each thread keeps a spare buffer and a unit set between calls, so that a
  // document's many short runs cost no allocation each.
  struct Scratch {
    TextBuffer next;
    UnitPresence presence;
  };
  thread_local Scratch scratch;
  TextBuffer& next = scratch.next;
  UnitPresence& presence = scratch.presence;
  // Marking the units of a long text costs about what a few steps cost, so a
  // short list runs every step on a long text instead.
  constexpr std::size_t kLongText = 4096, kFewSteps = 8;
  const bool tracked = text.size() < kLongText || rules.steps.size() > kFewSteps;
  if (tracked) {
    presence.clear();
    presence.addText(text);
  }
  for (const auto& step : rules.steps) {
    if (tracked) {
      if (!presence.intersects(step->starts)) continue;
      if (!std::all_of(step->required.begin(), step->required.end(),
                       [&](char16_t unit) { return presence.has(unit); })) {
        continue;
      }
    }
    bool changed = false;
    if (step->editsInPlace()) {
      changed = step->applyInPlace(text);
    } else if (step->apply(text, next)) {
      text.swap(next);
      changed = true;
    }
    if (changed && tracked) step->updatePresence(presence);
  }
  releaseIfLong(next);
}

}  // namespace detail

std::u16string applyRules(const CompiledRules& rules, std::u16string_view text) {
  return detail::convertCopy(
      text, [&](detail::TextBuffer& buffer) { detail::applyRulesTo(rules, buffer); });
}

}  // namespace vesko
