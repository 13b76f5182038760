// Table and collapse steps: rules that each look at one unit, or at runs of
// one repeated unit, done for a whole group of consecutive rules in a
// single pass over the text.
//
// A table step stands for rules that each replace every unit of a set by a
// fixed text, the unit itself, or both. The planner groups such rules, and
// tableStep() composes them at compile time into the final replacement of
// each unit: the rules after the first apply to the replacements of the ones
// before, and to the units those left alone. Applying the table is then one
// lookup per unit (a page of 256 entries per high byte, an entry holding up
// to three units of replacement or a slice of a pool), so it takes time
// linear in the text however many rules it stands for. When few units are in
// the table they are found eight at a time and the stretches between them are
// copied whole; replacements no longer than their unit are written where the
// text stands.
//
// A collapse step stands for rules that each shrink every run of one
// repeated unit to a single unit. No such rule can join or split the runs of
// another unit, so one pass that drops each unit equal to the one before it
// (when it is one of the collapsed units) does them all, in linear time.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "search.h"
#include "steps/steps.h"
#include "unit_bitmaps.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VESKO_TABLE_GATHER 1
#endif

namespace vesko::detail {

namespace {

// Whether mapping many units at a time still pays in a text: it stops at
// every unit that maps to no unit or to several, and where those come every
// few units, one unit at a time is quicker.
class WindowPayoff {
 public:
  // Counts one stretch mapped many at a time; false once, after enough of
  // them, they prove too short on average.
  bool keep(std::size_t units) {
    ++stretches_;
    units_ += units;
    return stretches_ < kJudged || units_ >= kShortest * stretches_;
  }

 private:
  static constexpr std::size_t kJudged = 64;
  static constexpr std::size_t kShortest = 64;
  std::size_t stretches_ = 0;
  std::size_t units_ = 0;
};

#ifdef VESKO_TABLE_GATHER
// Maps sixteen units at a time from src[i] on, up to end, and writes them at
// w, up to the first unit that maps to no unit or to several; returns where
// it stopped, with w moved on as far. window[k] is the unit that base + k
// maps to, with bit 16 set when it maps to no unit or to several;
// window[last + 1] is zero, where units outside the window look; it stops
// as well at a unit from `beyond` on, where the table's units past the window
// begin. Writing at w no later than src[i] is safe: each block is read whole
// before any of it is written. Where the output is the text itself
// (inPlace), nothing is written past the units mapped, which could be units
// not read yet.
__attribute__((target("avx2"))) std::size_t mapOneToOneWide(const char16_t* src, std::size_t i,
                                                            std::size_t end, char16_t*& w,
                                                            const std::uint32_t* window,
                                                            char16_t base, char16_t last,
                                                            char16_t beyond, bool inPlace) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i beyonds = _mm256_set1_epi16(static_cast<short>(beyond));
  const __m256i bases = _mm256_set1_epi16(static_cast<short>(base));
  const __m256i lasts = _mm256_set1_epi16(static_cast<short>(last));
  const __m256i outside = _mm256_set1_epi16(static_cast<short>(last + 1));
  const __m256i lowHalves = _mm256_set1_epi32(0xFFFF);
  const auto* entries = reinterpret_cast<const int*>(window);
  while (i + 16 <= end) {
    const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i offsets = _mm256_sub_epi16(units, bases);
    const __m256i inWindow = _mm256_cmpeq_epi16(_mm256_subs_epu16(offsets, lasts), zero);
    const __m256i past = _mm256_cmpeq_epi16(_mm256_max_epu16(units, beyonds), units);
    const __m256i looked = _mm256_or_si256(inWindow, past);
    if (_mm256_testz_si256(looked, looked)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), units);
      w += 16;
      i += 16;
      continue;
    }
    const __m256i indices = _mm256_min_epu16(offsets, outside);
    const __m256i low =
        _mm256_i32gather_epi32(entries, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(indices)), 4);
    const __m256i high = _mm256_i32gather_epi32(
        entries, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(indices, 1)), 4);
    // Packing interleaves the halves by 128-bit lanes; the permutation puts
    // them back in order.
    const __m256i mapped = _mm256_permute4x64_epi64(
        _mm256_packus_epi32(_mm256_and_si256(low, lowHalves), _mm256_and_si256(high, lowHalves)),
        0xD8);
    const __m256i apart = _mm256_permute4x64_epi64(
        _mm256_packus_epi32(_mm256_srli_epi32(low, 16), _mm256_srli_epi32(high, 16)), 0xD8);
    const __m256i result = _mm256_blendv_epi8(units, mapped, inWindow);
    const auto stops = unsigned(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi16(apart, zero), inWindow), past)));
    if (stops == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), result);
      w += 16;
      i += 16;
      continue;
    }
    const std::size_t mappedUnits = std::size_t(std::countr_zero(stops)) / 2;
    if (inPlace) {
      alignas(32) std::array<char16_t, 16> block;
      _mm256_store_si256(reinterpret_cast<__m256i*>(block.data()), result);
      std::memcpy(w, block.data(), mappedUnits * sizeof(char16_t));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), result);
    }
    w += mappedUnits;
    return i + mappedUnits;
  }
  return i;
}
#endif

// The entries of the pages mapWideCompressing reads: a unit's replacement of
// one or two units, the first in the low half, kNoUnit standing for an
// absent one (both absent: the unit is removed); kStopEntry for a unit that
// maps to more, or to kNoUnit itself.
constexpr char16_t kNoUnit = 0xFFFF;
constexpr std::uint32_t kStopEntry = kNoUnit;  // no first unit, a second one

#ifdef VESKO_TABLE_GATHER
// Maps sixteen units at a time from src[i] on, up to end, and writes them at
// w, each as zero, one or two units, up to the first unit that maps to more
// (or is kNoUnit);
// returns where it stopped, with w moved on as far. pageStarts[h] is where
// the entries of the units with high byte h begin in entries, or -1 where
// none of them is in the table. Out of place, up to 32 units are written at
// w for each 16 read, past the units mapped; in place (inPlace, every
// replacement at most one unit) up to 16, none of them past the units read.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2"))) std::size_t mapWideCompressing(
    const char16_t* src, std::size_t i, std::size_t end, char16_t*& w,
    const std::int32_t* pageStarts, const std::uint32_t* entries, bool inPlace) {
  const __m512i noSecond = _mm512_set1_epi32(std::int32_t(std::uint32_t(kNoUnit) << 16));
  const __m512i lowBytes = _mm512_set1_epi32(0xFF);
  const __m512i lowHalves = _mm512_set1_epi32(kNoUnit);
  const __m512i stop = _mm512_set1_epi32(std::int32_t(kStopEntry));
  const __m512i none = _mm512_set1_epi16(static_cast<short>(kNoUnit));
  while (i + 16 <= end) {
    const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m512i wide = _mm512_maskz_cvtepu16_epi32(0xFFFF, units);
    const __m512i starts =
        _mm512_i32gather_epi32(_mm512_maskz_srli_epi32(0xFFFF, wide, 8), pageStarts, 4);
    const __mmask16 inTable = _mm512_cmpge_epi32_mask(starts, _mm512_setzero_si512());
    if (inTable == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), units);
      w += 16;
      i += 16;
      continue;
    }
    // An entry per unit, its first unit in the low half and its second in
    // the high half: as 32 lanes of 16 bits, the output in order, with gaps
    // where units are absent. A unit on a page the table leaves alone is its
    // own entry.
    const __m512i own = _mm512_or_si512(wide, noSecond);
    const __m512i at = _mm512_add_epi32(starts, _mm512_and_si512(wide, lowBytes));
    const __m512i found = _mm512_mask_i32gather_epi32(own, inTable, at, entries, 4);
    // A unit kNoUnit left as it is would read as one removed.
    const auto stops = std::uint32_t(_mm512_cmpeq_epi32_mask(found, stop) |
                                     _mm512_cmpeq_epi32_mask(wide, lowHalves));
    const std::size_t taken = stops != 0 ? std::size_t(std::countr_zero(stops)) : 16;
    const auto upTo = taken == 16 ? ~std::uint32_t(0) : (std::uint32_t(1) << (2 * taken)) - 1;
    const auto keep = __mmask32(_mm512_cmpneq_epi16_mask(found, none) & upTo);
    if (!inPlace) {
      _mm512_storeu_si512(w, _mm512_maskz_compress_epi16(keep, found));
    } else if (taken == 16) {
      // At most one unit for each: no further than the sixteen units read.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(w),
                          _mm512_extracti64x4_epi64(_mm512_maskz_compress_epi16(keep, found), 0));
    } else {
      // The units after the one that stopped it are still to be read.
      _mm512_mask_compressstoreu_epi16(w, keep, found);
    }
    w += std::popcount(std::uint32_t(keep));
    i += taken;
    if (stops != 0) return i;
  }
  return i;
}
#endif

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
    UnitSet starts;
    for (char16_t unit : domain_) starts.add(unit, unit);
    this->starts = UnitPresence::maskOf(starts);
    // The window of units from the first in the table, as far as it reaches,
    // for mapping many units at a time; units of the table past it stop that.
    if (!domain_.empty()) {
      const char16_t first = *std::min_element(domain_.begin(), domain_.end());
      char16_t last = first;
      for (char16_t unit : domain_) {
        if (unit - first < kMaxWindow)
          last = std::max(last, unit);
        else
          windowBeyond_ = std::min(windowBeyond_, unit);
      }
      windowBase_ = first;
      windowLast_ = char16_t(last - first);
      for (std::size_t k = 0; k <= windowLast_; ++k) {
        const auto unit = char16_t(windowBase_ + k);
        const std::uint64_t entry = everyPage_[unit >> 8][unit & 0xFF] + pageAdd_[unit >> 8];
        const auto length = std::size_t(entry >> 48);
        const bool pooled = (entry & kInPool) != 0;
        window_.push_back(!pooled && length == 1 ? std::uint32_t(entry & 0xFFFF) : 0x10000U);
      }
      window_.push_back(0);  // where units outside the window look
    }
    // Every page of the table again, for mapping many at a time into fewer
    // or more units.
    pageStarts_.fill(-1);
    for (std::size_t p = 0; p < 256; ++p) {
      if (!pages_[p]) continue;
      pageStarts_[p] = std::int32_t(pairEntries_.size());
      for (std::size_t c = 0; c < 256; ++c) {
        const std::uint64_t entry = pages_[p][c];
        const auto length = std::size_t(entry >> 48);
        const auto firstUnit = char16_t(entry), secondUnit = char16_t(entry >> 16);
        std::uint32_t pair = kStopEntry;
        if (entry & kInPool) {
          pair = kStopEntry;
        } else if (length == 0) {
          pair = std::uint32_t(kNoUnit) << 16 | kNoUnit;
        } else if (length == 1 && firstUnit != kNoUnit) {
          pair = std::uint32_t(kNoUnit) << 16 | firstUnit;
        } else if (length == 2 && firstUnit != kNoUnit && secondUnit != kNoUnit) {
          pair = std::uint32_t(secondUnit) << 16 | firstUnit;
        }
        pairEntries_.push_back(pair);
      }
    }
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
    [[maybe_unused]] bool wide = usesWindow();
    [[maybe_unused]] const bool compressing = compressingVectorsInUse();
    [[maybe_unused]] WindowPayoff worthIt;
    while (i < text.size()) {
      // Room for a whole block of the longest replacements.
      written = std::size_t(w - out.data());
      const std::size_t block = std::min(kBlock, text.size() - i);
      if (out.size() - written < block * longest) {
        out.resizeForOverwrite(std::max(out.size() * 2, written + block * longest));
        w = out.data() + written;
      }
      const std::size_t end = i + block;
      while (i < end) {
        // Many units at a time up to one that maps to no unit or to several,
        // then that one (or all, without the window) one unit at a time.
        std::size_t stop = end;
#ifdef VESKO_TABLE_GATHER
        if (wide) {
          const std::size_t from = i;
          i = compressing ? mapWideCompressing(src, i, end, w, pageStarts_.data(),
                                               pairEntries_.data(), false)
                          : mapOneToOneWide(src, i, end, w, window_.data(), windowBase_,
                                            windowLast_, windowBeyond_, false);
          if (i + 16 <= end) stop = i + 1;  // the unit that stopped it
          wide = worthIt.keep(i - from);
        }
#endif
        for (; i < stop; ++i) {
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
    [[maybe_unused]] bool wide = usesWindow();
    [[maybe_unused]] const bool compressing = compressingVectorsInUse();
    [[maybe_unused]] WindowPayoff worthIt;
    while (i < size) {
      // Many units at a time up to one that maps to no unit or to several,
      // then that one (or all, without the window) one unit at a time.
      std::size_t stop = size;
#ifdef VESKO_TABLE_GATHER
      if (wide) {
        char16_t* out = data + w;
        const std::size_t from = i;
        i = compressing ? mapWideCompressing(data, i, size, out, pageStarts_.data(),
                                             pairEntries_.data(), true)
                        : mapOneToOneWide(data, i, size, out, window_.data(), windowBase_,
                                          windowLast_, windowBeyond_, true);
        w = std::size_t(out - data);
        if (i + 16 <= size) stop = i + 1;  // the unit that stopped it
        wide = worthIt.keep(i - from);
      }
#endif
      // Until a unit is removed each one is written where it was read. A
      // write whose position waits on the lookup before it, to the unit just
      // read, holds up the reads after it several times over (measured:
      // about ten times slower per unit), so that position is only used once
      // the two have parted.
      for (; i < stop && w == i; ++i) {
        const char16_t unit = data[i];
        const std::uint64_t entry = everyPage_[unit >> 8][unit & 0xFF] + pageAdd_[unit >> 8];
        data[i] = char16_t(entry);
        w += entry >> 48;
      }
      for (; i < stop; ++i) {
        // Written without a branch: the unit or its replacement always, the
        // write position moved on unless the unit is removed.
        const char16_t unit = data[i];
        const std::uint64_t entry = everyPage_[unit >> 8][unit & 0xFF] + pageAdd_[unit >> 8];
        data[w] = char16_t(entry);
        w += entry >> 48;
      }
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

  // Units from the first in the table up to this far from it are mapped many
  // at a time.
  static constexpr char16_t kMaxWindow = 4096;
  bool usesWindow() const { return !window_.empty() && wideVectorsInUse(); }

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
  // The table's pages as mapWideCompressing takes them.
  std::array<std::int32_t, 256> pageStarts_{};
  std::vector<std::uint32_t> pairEntries_;
  // What each unit of the window maps to (see mapOneToOneWide).
  std::vector<std::uint32_t> window_;
  char16_t windowBase_ = 0;
  char16_t windowLast_ = 0;         // the last unit of the window, less its base
  char16_t windowBeyond_ = 0xFFFF;  // the first unit of the table past the window
  bool shortReplacements_ = true;
  bool sameLength_ = true;
};

// Consecutive rules that each shrink a run of one repeated unit to a single
// unit. No such rule can join or split the runs of another unit, so one
// pass does them all.
class CollapseStep : public Step {
 public:
  explicit CollapseStep(const UnitSet& units) : units_(units) {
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

}  // namespace

std::unique_ptr<Step> tableStep(const std::vector<const ParsedRule*>& rules) {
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
  return std::make_unique<TableStep>(map);
}

bool fitsTable(const ParsedRule& rule) {
  if (usesContext(rule.replacement)) return false;
  auto whole = wholeUnit(*rule.pattern.root);
  // A set that takes surrogates or a huge range is left to the matchers.
  if (!whole) return false;
  return whole->set.size() <= 4096 && !whole->set.contains(0xD800) && !whole->set.contains(0xDC00);
}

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

std::unique_ptr<Step> collapseStep(const std::vector<const ParsedRule*>& rules) {
  UnitSet units;
  for (const ParsedRule* rule : rules) units.addSet(*collapsedUnits(*rule));
  return std::make_unique<CollapseStep>(units);
}

std::unique_ptr<Step> unitTable(const std::map<char16_t, std::u16string>& map) {
  auto step = std::make_unique<TableStep>(map);
  // Built outside any rule list, so outside the planner: a table all the same.
  step->kind = StepKind::Table;
  return step;
}

}  // namespace vesko::detail
