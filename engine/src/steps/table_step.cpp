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
// Replaces each of `count` units (at most kMaxUnitsAtOnce) of `from` by its
// unit of `to`, where the text stands, from data[i] on while a block is
// left, by compares and blends: sixteen units at a time, or 32 with AVX-512.
// A block that holds none of them is not written. Returns where it stopped.
__attribute__((target("avx2"))) std::size_t replaceFewWide(char16_t* data, std::size_t i,
                                                           std::size_t size, const char16_t* from,
                                                           const char16_t* to, std::size_t count) {
  __m256i fromUnits[kMaxUnitsAtOnce], toUnits[kMaxUnitsAtOnce];  // NOLINT: vector registers
  for (std::size_t k = 0; k < count; ++k) {
    fromUnits[k] = _mm256_set1_epi16(std::int16_t(from[k]));
    toUnits[k] = _mm256_set1_epi16(std::int16_t(to[k]));
  }
  for (; i + 16 <= size; i += 16) {
    auto* at = reinterpret_cast<__m256i*>(data + i);
    const __m256i block = _mm256_loadu_si256(at);
    __m256i out = block, found = _mm256_setzero_si256();
    for (std::size_t k = 0; k < count; ++k) {
      const __m256i match = _mm256_cmpeq_epi16(block, fromUnits[k]);
      out = _mm256_blendv_epi8(out, toUnits[k], match);
      found = _mm256_or_si256(found, match);
    }
    if (!_mm256_testz_si256(found, found)) _mm256_storeu_si256(at, out);
  }
  return i;
}

__attribute__((target("avx512f,avx512bw"))) std::size_t replaceFewWidest(
    char16_t* data, std::size_t i, std::size_t size, const char16_t* from, const char16_t* to,
    std::size_t count) {
  __m512i fromUnits[kMaxUnitsAtOnce], toUnits[kMaxUnitsAtOnce];  // NOLINT: vector registers
  for (std::size_t k = 0; k < count; ++k) {
    fromUnits[k] = _mm512_set1_epi16(std::int16_t(from[k]));
    toUnits[k] = _mm512_set1_epi16(std::int16_t(to[k]));
  }
  for (; i + 32 <= size; i += 32) {
    const __m512i block = _mm512_loadu_si512(data + i);
    __m512i out = block;
    __mmask32 found = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const __mmask32 match = _mm512_cmpeq_epi16_mask(block, fromUnits[k]);
      out = _mm512_mask_mov_epi16(out, match, toUnits[k]);
      found |= match;
    }
    if (found != 0) _mm512_storeu_si512(data + i, out);
  }
  return i;
}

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
                                                            std::size_t end, char16_t*& written,
                                                            const std::uint32_t* window,
                                                            char16_t base, char16_t last,
                                                            char16_t beyond, bool inPlace) {
  char16_t* w = written;  // in a register: the vector stores could alias the caller's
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
    written = w;
    return i + mappedUnits;
  }
  written = w;
  return i;
}
#endif

// The entries of the pages mapPagesCompressing reads: a unit's replacement
// of one or two units, the first in the low half, kNoUnit standing for an
// absent one (both absent: the unit is removed); kStopEntry for a unit that
// maps to more, or to kNoUnit itself.
constexpr char16_t kNoUnit = 0xFFFF;
constexpr std::uint32_t kStopEntry = kNoUnit;  // no first unit, a second one

// A page of the table as two halves of 16-bit lanes, for looking up 32 units
// at a time by permutation: each unit's first and second unit of
// replacement, as in a page of entries.
struct HalfPage {
  alignas(64) std::array<char16_t, 256> first;
  alignas(64) std::array<char16_t, 256> second;
};

// The table's other pages that mapPagesCompressing can take: three.
constexpr std::size_t kMaxOtherPages = 3;

#ifdef VESKO_TABLE_GATHER
// The lanes of a page's half that 32 units look up (their low bytes, of
// 0 to 255), eight registers of 32 lanes: bit 6 chooses between two pairs
// of registers, bit 7 between the two halves of them.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2"))) inline __m512i lookUp(
    const __m512i (&half)[8], __m512i low, __mmask32 bit6, __mmask32 bit7) {
  const __m512i a = _mm512_permutex2var_epi16(half[0], low, half[1]);
  const __m512i b = _mm512_permutex2var_epi16(half[2], low, half[3]);
  const __m512i c = _mm512_permutex2var_epi16(half[4], low, half[5]);
  const __m512i d = _mm512_permutex2var_epi16(half[6], low, half[7]);
  return _mm512_mask_blend_epi16(bit7, _mm512_mask_blend_epi16(bit6, a, b),
                                 _mm512_mask_blend_epi16(bit6, c, d));
}

// Maps 32 units at a time from src[i] on, up to end, and writes them at
// written, each as zero, one or two units, up to the first unit that maps to
// more (or is kNoUnit); returns where it stopped, with written moved on as
// far. The units on the page `hot` (high byte hotPage) are looked up by
// permutation; those on the table's other pages (others, high bytes, at most
// kMaxOtherPages) by their entries, gathered: pageStarts[h] is where the
// entries of page h begin in entries. The rest stay as they are. Out of
// place, up to 64 units are written for each 32 read, past the units mapped;
// in place (inPlace, every replacement at most one unit) up to 32, none of
// them past the units read.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2"))) std::size_t mapPagesCompressing(
    const char16_t* src, std::size_t i, std::size_t end, char16_t*& written, const HalfPage& hot,
    char16_t hotPage, const std::vector<char16_t>& others, const std::int32_t* pageStarts,
    const std::uint32_t* entries, bool inPlace) {
  char16_t* w = written;        // in a register: the vector stores could alias the caller's
  __m512i first[8], second[8];  // NOLINT(modernize-avoid-c-arrays): registers
  for (std::size_t k = 0; k < 8; ++k) {
    first[k] = _mm512_load_si512(hot.first.data() + 32 * k);
    second[k] = _mm512_load_si512(hot.second.data() + 32 * k);
  }
  __m512i otherPages[kMaxOtherPages];  // NOLINT(modernize-avoid-c-arrays): registers
  const std::size_t otherCount = others.size();
  for (std::size_t k = 0; k < kMaxOtherPages; ++k)
    otherPages[k] = _mm512_set1_epi16(static_cast<short>(k < otherCount ? others[k] : hotPage));
  const __m512i none = _mm512_set1_epi16(static_cast<short>(kNoUnit));
  const __m512i lowBytes = _mm512_set1_epi16(0xFF);
  const __m512i hotHigh = _mm512_set1_epi16(static_cast<short>(hotPage));
  const __m512i bit6 = _mm512_set1_epi16(0x40);
  const __m512i bit7 = _mm512_set1_epi16(0x80);
  // Lane 2k takes the first unit of unit k, lane 2k + 1 its second: for the
  // units 0 to 15, and for 16 to 31.
  const __m512i lowPairs =
      _mm512_set_epi16(47, 15, 46, 14, 45, 13, 44, 12, 43, 11, 42, 10, 41, 9, 40, 8, 39, 7, 38, 6,
                       37, 5, 36, 4, 35, 3, 34, 2, 33, 1, 32, 0);
  const __m512i highPairs = _mm512_add_epi16(lowPairs, _mm512_set1_epi16(16));
  const __m512i lowHalves = _mm512_set1_epi32(0xFFFF);
  const __m512i lowEntryBytes = _mm512_set1_epi32(0xFF);
  while (i + 32 <= end) {
    const __m512i units = _mm512_loadu_si512(src + i);
    const __m512i high = _mm512_srli_epi16(units, 8);
    const __mmask32 onHot = _mm512_cmpeq_epi16_mask(high, hotHigh);
    __mmask32 onOther = 0;
    for (std::size_t k = 0; k < otherCount; ++k)
      onOther |= _mm512_cmpeq_epi16_mask(high, otherPages[k]);
    // A unit kNoUnit left as it is would read as one removed.
    const __mmask32 noUnits = _mm512_cmpeq_epi16_mask(units, none);
    if ((onHot | onOther | noUnits) == 0) {
      _mm512_storeu_si512(w, units);
      w += 32;
      i += 32;
      continue;
    }
    const __m512i low = _mm512_and_si512(units, lowBytes);
    const __mmask32 low6 = _mm512_test_epi16_mask(low, bit6);
    const __mmask32 low7 = _mm512_test_epi16_mask(low, bit7);
    __m512i firsts = _mm512_mask_blend_epi16(onHot, units, lookUp(first, low, low6, low7));
    __m512i seconds = _mm512_mask_blend_epi16(onHot, none, lookUp(second, low, low6, low7));
    if (onOther != 0) {
      // Each half of sixteen units that holds some, by their entries.
      for (unsigned h = 0; h < 2; ++h) {
        const auto lanes = __mmask16(onOther >> (16 * h));
        if (lanes == 0) continue;
        const __m512i wide = _mm512_maskz_cvtepu16_epi32(
            0xFFFF, h == 0 ? _mm512_maskz_extracti64x4_epi64(0xF, units, 0)
                           : _mm512_maskz_extracti64x4_epi64(0xF, units, 1));
        const __m512i starts = _mm512_mask_i32gather_epi32(
            _mm512_setzero_si512(), lanes, _mm512_maskz_srli_epi32(0xFFFF, wide, 8), pageStarts, 4);
        const __m512i found = _mm512_mask_i32gather_epi32(
            _mm512_setzero_si512(), lanes,
            _mm512_add_epi32(starts, _mm512_and_si512(wide, lowEntryBytes)), entries, 4);
        const __m256i f = _mm512_maskz_cvtepi32_epi16(0xFFFF, _mm512_and_si512(found, lowHalves));
        const __m256i g =
            _mm512_maskz_cvtepi32_epi16(0xFFFF, _mm512_maskz_srli_epi32(0xFFFF, found, 16));
        const auto at = __mmask32(std::uint32_t(lanes) << (16 * h));
        if (h == 0) {
          firsts = _mm512_mask_blend_epi16(at, firsts,
                                           _mm512_mask_inserti64x4(firsts, 0xFF, firsts, f, 0));
          seconds = _mm512_mask_blend_epi16(at, seconds,
                                            _mm512_mask_inserti64x4(seconds, 0xFF, seconds, g, 0));
        } else {
          firsts = _mm512_mask_blend_epi16(at, firsts,
                                           _mm512_mask_inserti64x4(firsts, 0xFF, firsts, f, 1));
          seconds = _mm512_mask_blend_epi16(at, seconds,
                                            _mm512_mask_inserti64x4(seconds, 0xFF, seconds, g, 1));
        }
      }
    }
    const auto stops = std::uint32_t(
        (_mm512_cmpeq_epi16_mask(firsts, none) & _mm512_cmpneq_epi16_mask(seconds, none)) |
        noUnits);
    const std::size_t taken = stops != 0 ? std::size_t(std::countr_zero(stops)) : 32;
    // Lanes of the units taken: a unit's bit, or its two bits once paired.
    auto unitLanes = [](std::size_t n) {
      return n >= 32 ? ~std::uint32_t(0) : (std::uint32_t(1) << n) - 1;
    };
    if (!inPlace) {
      const __m512i lowUnits = _mm512_permutex2var_epi16(firsts, lowPairs, seconds);
      const __m512i highUnits = _mm512_permutex2var_epi16(firsts, highPairs, seconds);
      const auto keepLow = __mmask32(_mm512_cmpneq_epi16_mask(lowUnits, none) &
                                     unitLanes(2 * std::min<std::size_t>(taken, 16)));
      const auto keepHigh = __mmask32(_mm512_cmpneq_epi16_mask(highUnits, none) &
                                      unitLanes(2 * (taken > 16 ? taken - 16 : 0)));
      _mm512_storeu_si512(w, _mm512_maskz_compress_epi16(keepLow, lowUnits));
      w += std::popcount(std::uint32_t(keepLow));
      _mm512_storeu_si512(w, _mm512_maskz_compress_epi16(keepHigh, highUnits));
      w += std::popcount(std::uint32_t(keepHigh));
    } else {
      // At most one unit for each: no further than the units read, and,
      // short of all of them, none past those mapped.
      const auto keep = __mmask32(_mm512_cmpneq_epi16_mask(firsts, none) & unitLanes(taken));
      if (taken == 32)
        _mm512_storeu_si512(w, _mm512_maskz_compress_epi16(keep, firsts));
      else
        _mm512_mask_compressstoreu_epi16(w, keep, firsts);
      w += std::popcount(std::uint32_t(keep));
    }
    i += taken;
    if (stops != 0) {
      written = w;
      return i;
    }
  }
  written = w;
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
      sameLengthUnits_ += replacement.empty() ? u'\0' : replacement[0];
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
      HalfPage& half = halfPages_.emplace_back();
      for (std::size_t c = 0; c < 256; ++c) {
        const std::uint32_t pair = pairEntries_[std::size_t(pageStarts_[p]) + c];
        half.first[c] = char16_t(pair);
        half.second[c] = char16_t(pair >> 16);
      }
      halfPageHighs_.push_back(char16_t(p));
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
    [[maybe_unused]] Wide wide = usesWindow() ? Wide::OneToOne : Wide::None;
    [[maybe_unused]] const bool compressing = widestVectorsInUse();
    [[maybe_unused]] const auto hot =
        compressing ? hotPageFor(src, i, text.size()) : std::optional<HotPage>();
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
        if (wide != Wide::None) stop = mapManyAtOnce(src, i, end, w, false, wide, hot, worthIt);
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
      std::size_t from = at + 1;
#ifdef VESKO_TABLE_GATHER
      // Close together: every unit compared with the table's few.
      if (widestVectorsInUse()) {
        from = replaceFewWidest(data, from, size, domain_.data(), sameLengthUnits_.data(),
                                domain_.size());
      }
      if (wideVectorsInUse()) {
        from = replaceFewWide(data, from, size, domain_.data(), sameLengthUnits_.data(),
                              domain_.size());
      }
#endif
      mapInPlace(text, from, from);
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
    [[maybe_unused]] Wide wide = usesWindow() ? Wide::OneToOne : Wide::None;
    [[maybe_unused]] const bool compressing = widestVectorsInUse();
    [[maybe_unused]] const auto hot =
        compressing ? hotPageFor(data, i, size) : std::optional<HotPage>();
    [[maybe_unused]] WindowPayoff worthIt;
    while (i < size) {
      // Many units at a time up to one that maps to no unit or to several,
      // then that one (or all, without the window) one unit at a time.
      std::size_t stop = size;
#ifdef VESKO_TABLE_GATHER
      if (wide != Wide::None) {
        char16_t* out = data + w;
        stop = mapManyAtOnce(data, i, size, out, true, wide, hot, worthIt);
        w = std::size_t(out - data);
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

  // The ways of mapping many units at a time, tried in this order.
  enum class Wide { OneToOne, Compressing, None };

  // The page of the table that most units of the text look up, judged by
  // some of them from i on, and its other pages; nothing where it has more
  // than mapPagesCompressing takes.
  struct HotPage {
    const HalfPage* half;
    char16_t high;
    std::vector<char16_t> others;
  };
  std::optional<HotPage> hotPageFor(const char16_t* data, std::size_t i, std::size_t size) const {
    if (halfPages_.empty() || halfPages_.size() > kMaxOtherPages + 1) return std::nullopt;
    constexpr std::size_t kSamples = 256;
    std::array<std::size_t, kMaxOtherPages + 1> counts{};
    const std::size_t stride = std::max<std::size_t>(1, (size - i) / kSamples);
    for (std::size_t k = i; k < size; k += stride) {
      for (std::size_t p = 0; p < halfPageHighs_.size(); ++p)
        counts[p] += std::size_t((data[k] >> 8) == halfPageHighs_[p]);
    }
    const auto most =
        std::size_t(std::max_element(counts.begin(), counts.begin() + long(halfPageHighs_.size())) -
                    counts.begin());
    HotPage hot{&halfPages_[most], halfPageHighs_[most], {}};
    for (std::size_t p = 0; p < halfPageHighs_.size(); ++p) {
      if (p != most) hot.others.push_back(halfPageHighs_[p]);
    }
    return hot;
  }

#ifdef VESKO_TABLE_GATHER
  // Maps the units from i on many at a time, the way `wide` names, writing
  // from w on (over the text itself when inPlace); returns where the walk of
  // one unit at a time after it stops: past the unit that stopped the
  // vectors, or at end. Where they stop too often for what they gain, turns
  // to the next way.
  std::size_t mapManyAtOnce(const char16_t* src, std::size_t& i, std::size_t end, char16_t*& w,
                            bool inPlace, Wide& wide, const std::optional<HotPage>& hot,
                            WindowPayoff& worthIt) const {
    const std::size_t from = i;
    std::size_t span = 16;  // units taken at a time
    if (wide == Wide::OneToOne) {
      i = mapOneToOneWide(src, i, end, w, window_.data(), windowBase_, windowLast_, windowBeyond_,
                          inPlace);
    } else {
      span = 32;
      i = mapPagesCompressing(src, i, end, w, *hot->half, hot->high, hot->others,
                              pageStarts_.data(), pairEntries_.data(), inPlace);
    }
    if (!worthIt.keep(i - from)) {
      // Too many stops for sixteen units that map one to one each: then for
      // those that map to none or two as well, if the processor can.
      wide = wide == Wide::OneToOne && hot ? Wide::Compressing : Wide::None;
      worthIt = WindowPayoff();
    }
    return i + span <= end ? i + 1 : end;  // the unit that stopped it
  }
#endif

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
  // The table's pages as mapPagesCompressing takes them: entries by page,
  // and each page in halves, with its high byte.
  std::array<std::int32_t, 256> pageStarts_{};
  std::vector<std::uint32_t> pairEntries_;
  std::vector<HalfPage> halfPages_;
  std::vector<char16_t> halfPageHighs_;
  // What each unit of the window maps to (see mapOneToOneWide).
  std::vector<std::uint32_t> window_;
  char16_t windowBase_ = 0;
  char16_t windowLast_ = 0;         // the last unit of the window, less its base
  char16_t windowBeyond_ = 0xFFFF;  // the first unit of the table past the window
  bool shortReplacements_ = true;
  bool sameLength_ = true;
  // With sameLength_, the unit each unit of domain_ becomes, in its order.
  std::u16string sameLengthUnits_;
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
