#include "search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The C library's header is C: clang takes its _Bool only in C.
#if defined(__clang__)
#define _Bool bool  // NOLINT(bugprone-reserved-identifier)
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define VESKO_AVX2 1
#endif

namespace vesko::detail {

namespace {

constexpr std::size_t npos = std::u16string_view::npos;

#ifdef VESKO_AVX2
// Whether the processor has AVX2, as the C library found at start-up. The
// compiler's own test would link in a second start-up probe of the
// processor, whose CPUID instructions each cost a trip to the hypervisor on
// a virtual machine, in every process.
bool hasAvx2() { return CPU_FEATURE_ACTIVE(AVX2); }

// Sixteen units at a time where the processor has AVX2; tests turn it off to
// check the eight-at-a-time paths too.
bool& wideVectorsWanted() {
  static bool wanted = hasAvx2();
  return wanted;
}

__attribute__((target("avx2"))) std::size_t findUnitWide(const char16_t* data, std::size_t size,
                                                         std::size_t i, char16_t unit) {
  const __m256i units = _mm256_set1_epi16(static_cast<short>(unit));
  for (; i + 16 <= size; i += 16) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    if (const auto mask = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(block, units)))) {
      return i + std::countr_zero(mask) / 2;
    }
  }
  return i;  // the units from here are left to the caller
}

// Candidates for a literal: the first and the last unit both fit. Sets found
// to a match, or returns where the scan stopped.
__attribute__((target("avx2"))) std::size_t findLiteralWide(const char16_t* data, std::size_t last,
                                                            std::size_t i,
                                                            std::u16string_view literal,
                                                            std::size_t& found) {
  const std::size_t n = literal.size();
  const std::u16string_view middle = literal.substr(1, n - 2);
  const __m256i first = _mm256_set1_epi16(static_cast<short>(literal[0]));
  const __m256i final = _mm256_set1_epi16(static_cast<short>(literal[n - 1]));
  for (; i + 16 <= last + 1; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + n - 1));
    auto mask = unsigned(_mm256_movemask_epi8(
                    _mm256_and_si256(_mm256_cmpeq_epi16(a, first), _mm256_cmpeq_epi16(b, final)))) &
                0x55555555U;
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + std::countr_zero(mask) / 2;
      if (std::u16string_view(data + at + 1, n - 2) == middle) {
        found = at;
        return i;
      }
    }
  }
  return i;
}
#endif

#ifdef __SSE2__
// Lanes equal to one of the units (at most kMaxUnitsAtOnce of them).
class AnyOf {
 public:
  explicit AnyOf(std::u16string_view units) : count_(std::min(units.size(), kMaxUnitsAtOnce)) {
    for (std::size_t k = 0; k < count_; ++k)
      units_[k] = _mm_set1_epi16(static_cast<short>(units[k]));
  }
  // Two mask bits per lane that holds one of the units.
  unsigned mask(const char16_t* at) const {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hits = _mm_cmpeq_epi16(block, units_[0]);
    for (std::size_t k = 1; k < count_; ++k)
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(block, units_[k]));
    return unsigned(_mm_movemask_epi8(hits));
  }

 private:
  __m128i units_[kMaxUnitsAtOnce];  // NOLINT(modernize-avoid-c-arrays): vector lanes keep their
                                    // alignment
  std::size_t count_;
};

// Bit 2k of the mask is set where lane k equals the unit.
inline unsigned equalMask(const char16_t* at, __m128i units) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(block, units)));
}
#endif

}  // namespace

void useWideVectors(bool wanted) {
#ifdef VESKO_AVX2
  wideVectorsWanted() = wanted && hasAvx2();
#else
  (void)wanted;
#endif
}

bool wideVectorsInUse() {
#ifdef VESKO_AVX2
  return wideVectorsWanted();
#else
  return false;
#endif
}

#ifdef VESKO_AVX2
namespace {

// AVX-512 with the instructions that gather 32-bit entries, compare into
// masks, and compress 16-bit lanes, and the bit deposits the encoder's
// masks are spread with.
bool hasAvx512Compress() {
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
         CPU_FEATURE_ACTIVE(AVX512VL) && CPU_FEATURE_ACTIVE(AVX512_VBMI2) &&
         CPU_FEATURE_ACTIVE(BMI2);
}

bool& compressWanted() {
  static bool wanted = hasAvx512Compress();
  return wanted;
}

}  // namespace
#endif

void useWidestVectors(bool wanted) {
#ifdef VESKO_AVX2
  compressWanted() = wanted && hasAvx512Compress();
#else
  (void)wanted;
#endif
}

bool widestVectorsInUse() {
#ifdef VESKO_AVX2
  return compressWanted() && wideVectorsWanted();
#else
  return false;
#endif
}

std::size_t findUnit(std::u16string_view text, std::size_t from, char16_t unit) {
  const char16_t* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = from;
#ifdef VESKO_AVX2
  if (wideVectorsWanted()) {
    i = findUnitWide(data, size, i, unit);
    if (i + 16 <= size) return i;  // found
  }
#endif
#ifdef __SSE2__
  const __m128i units = _mm_set1_epi16(static_cast<short>(unit));
  for (; i + 8 <= size; i += 8) {
    if (unsigned mask = equalMask(data + i, units)) return i + std::countr_zero(mask) / 2;
  }
#else
  // Four units at a time: a 16-bit lane of x ^ unit is zero where x holds it.
  const std::uint64_t pattern = unit * 0x0001000100010001ULL;
  for (; i + 4 <= size; i += 4) {
    std::uint64_t block = 0;
    std::memcpy(&block, data + i, sizeof block);
    const std::uint64_t x = block ^ pattern;
    if (((x - 0x0001000100010001ULL) & ~x & 0x8000800080008000ULL) != 0) break;
  }
#endif
  for (; i < size; ++i) {
    if (data[i] == unit) return i;
  }
  return npos;
}

std::size_t findAnyOf(std::u16string_view text, std::size_t from, std::u16string_view units) {
  if (units.size() == 1) return findUnit(text, from, units[0]);
  const char16_t* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = from;
#ifdef __SSE2__
  const AnyOf any(units);
  for (; i + 8 <= size; i += 8) {
    if (const unsigned mask = any.mask(data + i)) return i + std::countr_zero(mask) / 2;
  }
#endif
  for (; i < size; ++i) {
    if (units.find(data[i]) != std::u16string_view::npos) return i;
  }
  return npos;
}

std::size_t findAdjacentOf(std::u16string_view text, std::size_t from, std::u16string_view first,
                           std::u16string_view second) {
  if (text.size() < 2) return npos;
  const std::size_t last = text.size() - 2;  // the last position it can be at
  const char16_t* data = text.data();
  std::size_t i = from;
#ifdef __SSE2__
  const AnyOf firsts(first), seconds(second);
  for (; i + 8 <= last + 1; i += 8) {
    if (const unsigned mask = firsts.mask(data + i) & seconds.mask(data + i + 1)) {
      return i + std::countr_zero(mask) / 2;
    }
  }
#endif
  for (; i <= last; ++i) {
    if (first.find(data[i]) != std::u16string_view::npos &&
        second.find(data[i + 1]) != std::u16string_view::npos) {
      return i;
    }
  }
  return npos;
}

std::size_t findUnitPair(std::u16string_view text, std::size_t from, char16_t first,
                         char16_t second, std::size_t distance) {
  if (text.size() <= distance) return npos;
  const std::size_t last = text.size() - 1 - distance;  // the last position it can be at
  const char16_t* data = text.data();
  std::size_t i = from;
#ifdef __SSE2__
  const __m128i firsts = _mm_set1_epi16(static_cast<short>(first));
  const __m128i seconds = _mm_set1_epi16(static_cast<short>(second));
  for (; i + 8 <= last + 1; i += 8) {
    const unsigned mask = equalMask(data + i, firsts) & equalMask(data + i + distance, seconds);
    if (mask != 0) return i + std::countr_zero(mask) / 2;
  }
#endif
  for (; i <= last; ++i) {
    if (data[i] == first && data[i + distance] == second) return i;
  }
  return npos;
}

std::size_t findLiteral(std::u16string_view text, std::size_t from, std::u16string_view literal) {
  const std::size_t n = literal.size();
  if (text.size() < n) return npos;
  const std::size_t last = text.size() - n;  // the last position a match can begin at
  if (n == 1) return findUnit(text, from, literal[0]);
  const char16_t* data = text.data();
  const std::u16string_view middle = literal.substr(1, n - 2);
  std::size_t i = from;
#ifdef VESKO_AVX2
  if (wideVectorsWanted()) {
    std::size_t found = npos;
    i = findLiteralWide(data, last, i, literal, found);
    if (found != npos) return found;
  }
#endif
#ifdef __SSE2__
  const __m128i first = _mm_set1_epi16(static_cast<short>(literal[0]));
  const __m128i final = _mm_set1_epi16(static_cast<short>(literal[n - 1]));
  for (; i + 8 <= last + 1; i += 8) {
    // One bit per lane: where the first and the last unit both fit.
    unsigned mask = equalMask(data + i, first) & equalMask(data + i + n - 1, final) & 0x5555U;
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + std::countr_zero(mask) / 2;
      if (std::u16string_view(data + at + 1, n - 2) == middle) return at;
    }
  }
#endif
  for (; i <= last; ++i) {
    if (data[i] == literal[0] && data[i + n - 1] == literal[n - 1] &&
        std::u16string_view(data + i + 1, n - 2) == middle) {
      return i;
    }
  }
  return npos;
}

namespace {

#ifdef VESKO_AVX2
// For each mask of eight 16-bit lanes, the shuffle that moves the lanes the
// mask keeps to the front, in order.
const std::array<std::array<std::uint8_t, 16>, 256>& leftPacks() {
  static const auto packs = [] {
    std::array<std::array<std::uint8_t, 16>, 256> t{};
    for (std::size_t mask = 0; mask < 256; ++mask) {
      t[mask].fill(0x80);
      std::size_t to = 0;
      for (std::size_t lane = 0; lane < 8; ++lane) {
        if (!(mask >> lane & 1)) continue;
        t[mask][2 * to] = std::uint8_t(2 * lane);
        t[mask][2 * to + 1] = std::uint8_t(2 * lane + 1);
        ++to;
      }
    }
    return t;
  }();
  return packs;
}

// Lanes equal to one of the n units in wanted.
__attribute__((target("avx2"))) inline __m256i anyOfWide(__m256i block, const __m256i* wanted,
                                                         std::size_t n) {
  __m256i hits = _mm256_cmpeq_epi16(block, wanted[0]);
  for (std::size_t k = 1; k < n; ++k)
    hits = _mm256_or_si256(hits, _mm256_cmpeq_epi16(block, wanted[k]));
  return hits;
}

// Sixteen units at a time while seventeen are left; returns where it
// stopped reading, w where it stopped writing.
__attribute__((target("avx2"))) std::size_t keepLastOfRunsWide(char16_t* data, std::size_t size,
                                                               std::u16string_view units,
                                                               std::size_t& w) {
  const auto& packs = leftPacks();
  __m256i wanted[kMaxUnitsAtOnce];  // NOLINT(modernize-avoid-c-arrays): vector lanes keep their
                                    // alignment
  const std::size_t n = units.size();
  for (std::size_t k = 0; k < n; ++k) wanted[k] = _mm256_set1_epi16(static_cast<short>(units[k]));
  std::size_t i = 0;
  for (; i + 17 <= size; i += 16) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
    const __m256i gone = _mm256_and_si256(anyOfWide(block, wanted, n), anyOfWide(next, wanted, n));
    // One byte per lane, eight lanes to each half: a bit per lane kept.
    const auto bytes =
        unsigned(_mm256_movemask_epi8(_mm256_packs_epi16(gone, _mm256_setzero_si256())));
    const unsigned low = ~bytes & 0xFFU, high = ~(bytes >> 16) & 0xFFU;
    // Everything up to i + 16 is read: the writes, all behind it, may run on
    // past what they keep.
    const __m128i first =
        _mm_shuffle_epi8(_mm256_castsi256_si128(block),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(packs[low].data())));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + w), first);
    w += std::size_t(std::popcount(low));
    const __m128i second =
        _mm_shuffle_epi8(_mm256_extracti128_si256(block, 1),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(packs[high].data())));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + w), second);
    w += std::size_t(std::popcount(high));
  }
  return i;
}
#endif

}  // namespace

std::size_t keepLastOfRuns(char16_t* data, std::size_t size, std::u16string_view units) {
  std::size_t i = 0, w = 0;
#ifdef VESKO_AVX2
  if (wideVectorsWanted() && !units.empty() && units.size() <= kMaxUnitsAtOnce)
    i = keepLastOfRunsWide(data, size, units, w);
#endif
  auto in = [&](char16_t unit) { return units.find(unit) != std::u16string_view::npos; };
  for (; i < size; ++i) {
    const char16_t unit = data[i];
    data[w] = unit;
    w += std::size_t(!(i + 1 < size && in(unit) && in(data[i + 1])));
  }
  return w;
}

namespace {

std::vector<std::pair<std::size_t, SetSequenceSearch::Ranges>> atPositions(
    const std::vector<SetSequenceSearch::Ranges>& sets) {
  std::vector<std::pair<std::size_t, SetSequenceSearch::Ranges>> out;
  for (std::size_t k = 0; k < sets.size(); ++k) out.emplace_back(k, sets[k]);
  return out;
}

}  // namespace

SetSequenceSearch::SetSequenceSearch(const std::vector<Ranges>& sets)
    : SetSequenceSearch(atPositions(sets)) {}

SetSequenceSearch::SetSequenceSearch(std::vector<std::pair<std::size_t, Ranges>> sets)
    : sets_(std::move(sets)) {
  for (std::size_t k = 0; k < sets_.size(); ++k) {
    const auto& [offset, ranges] = sets_[k];
    span_ = std::max(span_, offset + 1);
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      const auto [low, high] = ranges[r];
      checks_.push_back({offset, low, char16_t(high - low), r == 0});
    }
    if (ranges.size() == 1 && ranges[0].first == ranges[0].second) {
      if (!oneUnit_)
        oneUnit_ = k;
      else if (!otherUnit_)
        otherUnit_ = k;
    }
  }
}

bool SetSequenceSearch::matchesAt(const char16_t* at) const {
  for (const auto& [offset, ranges] : sets_) {
    const char16_t c = at[offset];
    bool in = false;
    for (const auto& [low, high] : ranges) in = in || (c >= low && c <= high);
    if (!in) return false;
  }
  return true;
}

#ifdef VESKO_AVX2
__attribute__((target("avx2"))) std::size_t SetSequenceSearch::findWide(const char16_t* data,
                                                                        std::size_t last,
                                                                        std::size_t i) const {
  const std::size_t n = checks_.size();
  __m256i lows[kMaxChecks];   // NOLINT(modernize-avoid-c-arrays): vector lanes keep their alignment
  __m256i spans[kMaxChecks];  // NOLINT(modernize-avoid-c-arrays)
  for (std::size_t c = 0; c < n; ++c) {
    lows[c] = _mm256_set1_epi16(static_cast<short>(checks_[c].low));
    spans[c] = _mm256_set1_epi16(static_cast<short>(checks_[c].span));
  }
  const __m256i zero = _mm256_setzero_si256();
  const std::size_t oneUnitOffset = oneUnit_ ? sets_[*oneUnit_].first : 0;
  const __m256i oneUnit =
      _mm256_set1_epi16(static_cast<short>(oneUnit_ ? sets_[*oneUnit_].second[0].first : 0));
  // With a second set of one unit, both rule out start positions together.
  const std::size_t otherUnitOffset = otherUnit_ ? sets_[*otherUnit_].first : oneUnitOffset;
  const __m256i otherUnit =
      otherUnit_ ? _mm256_set1_epi16(static_cast<short>(sets_[*otherUnit_].second[0].first))
                 : oneUnit;
  for (; i + 16 <= last + 1; i += 16) {
    if (oneUnit_) {
      const __m256i block =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + oneUnitOffset));
      const __m256i other =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + otherUnitOffset));
      if (_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi16(block, oneUnit),
                                                _mm256_cmpeq_epi16(other, otherUnit))) == 0) {
        continue;
      }
    }
    __m256i all = _mm256_set1_epi16(-1);
    __m256i in = zero;
    for (std::size_t c = 0; c < n; ++c) {
      if (checks_[c].startsSet) {
        all = _mm256_and_si256(all, c == 0 ? all : in);
        in = zero;
      }
      const __m256i block =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + checks_[c].offset));
      const __m256i offset = _mm256_sub_epi16(block, lows[c]);
      in = _mm256_or_si256(in, _mm256_cmpeq_epi16(_mm256_subs_epu16(offset, spans[c]), zero));
    }
    all = _mm256_and_si256(all, in);
    if (const auto mask = unsigned(_mm256_movemask_epi8(all)))
      return i + std::countr_zero(mask) / 2;
  }
  return i;
}
#endif

#ifdef VESKO_AVX2
namespace {

// A sequence's set ranges broadcast to 32 lanes once, and the test of 32
// start positions against them that the search and the pair rewrite share.
template <std::size_t MaxChecks>
class WidestChecks {
 public:
  template <class Checks>
  __attribute__((target("avx512f,avx512bw,avx512vl"),
                 always_inline)) explicit WidestChecks(const Checks& checks) {
    for (std::size_t c = 0; c < checks.size(); ++c) {
      lows_[c] = _mm512_set1_epi16(static_cast<short>(checks[c].low));
      spans_[c] = _mm512_set1_epi16(static_cast<short>(checks[c].span));
    }
  }

  // Bit k set where a match starts at i + k. Each set holds the unit at its
  // offset when one of its ranges does: unit - low <= span, unsigned.
  template <class Checks>
  __attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) __mmask32 starts(
      const Checks& checks, const char16_t* data, std::size_t i) const {
    __mmask32 all = ~__mmask32(0);
    __mmask32 in = 0;
    for (std::size_t c = 0; c < checks.size(); ++c) {
      if (checks[c].startsSet && c > 0) {
        all &= in;
        in = 0;
      }
      const __m512i offset =
          _mm512_sub_epi16(_mm512_loadu_si512(data + i + checks[c].offset), lows_[c]);
      in |= _mm512_cmple_epu16_mask(offset, spans_[c]);
    }
    return all & in;
  }

 private:
  __m512i lows_[MaxChecks];   // NOLINT(modernize-avoid-c-arrays): vector lanes keep their alignment
  __m512i spans_[MaxChecks];  // NOLINT(modernize-avoid-c-arrays)
};

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vl"))) std::size_t SetSequenceSearch::findWidest(
    const char16_t* data, std::size_t last, std::size_t i, bool& found) const {
  const WidestChecks<kMaxChecks> checks(checks_);
  const std::size_t oneUnitOffset = oneUnit_ ? sets_[*oneUnit_].first : 0;
  const __m512i oneUnit =
      _mm512_set1_epi16(static_cast<short>(oneUnit_ ? sets_[*oneUnit_].second[0].first : 0));
  const std::size_t otherUnitOffset = otherUnit_ ? sets_[*otherUnit_].first : oneUnitOffset;
  const __m512i otherUnit =
      otherUnit_ ? _mm512_set1_epi16(static_cast<short>(sets_[*otherUnit_].second[0].first))
                 : oneUnit;
  for (; i + 32 <= last + 1; i += 32) {
    if (oneUnit_ &&
        (_mm512_cmpeq_epi16_mask(_mm512_loadu_si512(data + i + oneUnitOffset), oneUnit) &
         _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(data + i + otherUnitOffset), otherUnit)) == 0) {
      continue;
    }
    const __mmask32 all = checks.starts(checks_, data, i);
    if (all != 0) {
      found = true;
      return i + std::size_t(std::countr_zero(std::uint32_t(all)));
    }
  }
  found = false;
  return i;
}
#endif

#ifdef VESKO_AVX2
__attribute__((target("avx2"))) std::uint32_t SetSequenceSearch::blockMatchesWide(
    const char16_t* data, std::size_t i) const {
  const __m256i zero = _mm256_setzero_si256();
  __m256i all = _mm256_set1_epi16(-1);
  __m256i in = zero;
  for (std::size_t c = 0; c < checks_.size(); ++c) {
    const Check& check = checks_[c];
    if (check.startsSet && c > 0) {
      all = _mm256_and_si256(all, in);
      in = zero;
    }
    const __m256i block =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + check.offset));
    const __m256i offset =
        _mm256_sub_epi16(block, _mm256_set1_epi16(static_cast<short>(check.low)));
    in = _mm256_or_si256(
        in,
        _mm256_cmpeq_epi16(
            _mm256_subs_epu16(offset, _mm256_set1_epi16(static_cast<short>(check.span))), zero));
  }
  all = _mm256_and_si256(all, in);
  // One byte per lane, eight lanes to each half: a bit per lane.
  const auto bytes = unsigned(_mm256_movemask_epi8(_mm256_packs_epi16(all, zero)));
  return (bytes & 0xFFU) | ((bytes >> 8) & 0xFF00U);
}
#endif

#ifdef VESKO_AVX2
namespace {

// All bits set in lane k where bit k of the mask is (the first sixteen).
__attribute__((target("avx2"))) inline __m256i laneMask(std::uint32_t mask) {
  const __m256i laneBits =
      _mm256_setr_epi16(0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800,
                        0x1000, 0x2000, 0x4000, static_cast<short>(0x8000));
  const __m256i bits = _mm256_and_si256(_mm256_set1_epi16(static_cast<short>(mask)), laneBits);
  return _mm256_cmpeq_epi16(bits, laneBits);
}

// The units a source gives where matches start in every lane: its fixed
// unit, or the units at the match's first or second position.
__attribute__((target("avx2"))) inline __m256i pairUnits(const SetSequenceSearch::PairSource& s,
                                                         __m256i atFirst, __m256i atSecond) {
  if (s.fixed) return _mm256_set1_epi16(static_cast<short>(s.unit));
  return s.offset == 0 ? atFirst : atSecond;
}

// The matches a global replacement takes, left to right without overlaps,
// among those found at bits of a block: each takes its two units from the
// match after it, unless no match's second unit can begin one (apart).
inline std::uint32_t takenMatches(std::uint32_t matches, bool apart) {
  if (apart) return matches;
  std::uint32_t taken = 0;
  while (matches != 0) {
    const auto k = unsigned(std::countr_zero(matches));
    taken |= 1U << k;
    matches &= ~(std::uint64_t(3) << k);
  }
  return taken;
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) inline __m512i pairUnitsWidest(
    const SetSequenceSearch::PairSource& s, __m512i atFirst, __m512i atSecond) {
  if (s.fixed) return _mm512_set1_epi16(static_cast<short>(s.unit));
  return s.offset == 0 ? atFirst : atSecond;
}

}  // namespace

// Past a block of start positions without a match: on to the next block
// while matches come close, else to the next match by the search that skips
// fastest, so that matches far apart cost no block tests and close ones no
// call to the search. False when no match is left.
bool SetSequenceSearch::passEmptyBlock(std::u16string_view text, std::size_t block, std::size_t& i,
                                       bool& carried, std::size_t& empty) const {
  i += block;
  if (++empty < kEmptyBeforeSearch) {
    carried = false;
    return true;
  }
  const std::size_t at = find(text, i - block + (carried ? 1 : 0));
  if (at == npos) return false;
  i = at;
  carried = false;
  empty = 0;
  return true;
}

__attribute__((target("avx2"))) std::size_t SetSequenceSearch::rewritePairsWide(
    char16_t* data, std::size_t size, const std::array<PairSource, 2>& sources, bool apart,
    bool& changed) const {
  const std::u16string_view text(data, size);
  const std::size_t n = checks_.size();
  __m256i lows[kMaxChecks];   // NOLINT(modernize-avoid-c-arrays): vector lanes keep their alignment
  __m256i spans[kMaxChecks];  // NOLINT(modernize-avoid-c-arrays)
  for (std::size_t c = 0; c < n; ++c) {
    lows[c] = _mm256_set1_epi16(static_cast<short>(checks_[c].low));
    spans[c] = _mm256_set1_epi16(static_cast<short>(checks_[c].span));
  }
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  bool carried = false;   // a match at i - 1 took the unit at i
  std::size_t empty = 0;  // blocks in a row without a match
  while (i + kBlock + 1 <= size) {
    // Bit k where a match starts at i + k, as blockMatchesWide finds them.
    __m256i all = _mm256_set1_epi16(-1);
    __m256i in = zero;
    for (std::size_t c = 0; c < n; ++c) {
      if (checks_[c].startsSet && c > 0) {
        all = _mm256_and_si256(all, in);
        in = zero;
      }
      const __m256i block =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + checks_[c].offset));
      const __m256i offset = _mm256_sub_epi16(block, lows[c]);
      in = _mm256_or_si256(in, _mm256_cmpeq_epi16(_mm256_subs_epu16(offset, spans[c]), zero));
    }
    all = _mm256_and_si256(all, in);
    const auto bytes = unsigned(_mm256_movemask_epi8(_mm256_packs_epi16(all, zero)));
    std::uint32_t matches =
        ((bytes & 0xFFU) | ((bytes >> 8) & 0xFF00U)) & (carried ? ~std::uint32_t(1) : ~0U);
    if (matches == 0) {
      if (!passEmptyBlock(text, kBlock, i, carried, empty)) return size;
      continue;
    }
    empty = 0;
    const std::uint32_t taken = takenMatches(matches, apart);
    const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
    // Each lane's unit before it (lane 0 is never a match's second unit).
    const __m256i before =
        _mm256_alignr_epi8(units, _mm256_permute2x128_si256(units, units, 0x08), 14);
    __m256i result =
        _mm256_blendv_epi8(units, pairUnits(sources[0], units, after), laneMask(taken));
    result = _mm256_blendv_epi8(result, pairUnits(sources[1], before, units), laneMask(taken << 1));
    const char16_t last = data[i + kBlock - 1], past = data[i + kBlock];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), result);
    // A match at the last start ends past the block.
    carried = (taken >> (kBlock - 1)) & 1;
    if (carried) {
      const PairSource& s = sources[1];
      data[i + kBlock] = s.fixed ? s.unit : (s.offset == 0 ? last : past);
    }
    changed = true;
    i += kBlock;
  }
  return i + (carried ? 1 : 0);
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) std::size_t
SetSequenceSearch::rewritePairsWidest(char16_t* data, std::size_t size,
                                      const std::array<PairSource, 2>& sources, bool apart,
                                      bool& changed) const {
  constexpr std::size_t kWidest = 32;
  const std::u16string_view text(data, size);
  const WidestChecks<kMaxChecks> checks(checks_);
  // Each lane's unit before it, by a permutation (lane 0 is never a match's
  // second unit: a match at the block before is carried).
  alignas(64) std::array<std::uint16_t, kWidest> previous{};
  for (std::size_t k = 1; k < kWidest; ++k) previous[k] = std::uint16_t(k - 1);
  const __m512i previousLane = _mm512_load_si512(previous.data());
  std::size_t i = 0;
  bool carried = false;   // a match at i - 1 took the unit at i
  std::size_t empty = 0;  // blocks in a row without a match
  while (i + kWidest + 1 <= size) {
    const __mmask32 all = checks.starts(checks_, data, i);
    const std::uint32_t matches = all & (carried ? ~std::uint32_t(1) : ~std::uint32_t(0));
    if (matches == 0) {
      if (!passEmptyBlock(text, kWidest, i, carried, empty)) return size;
      continue;
    }
    empty = 0;
    const std::uint32_t taken = takenMatches(matches, apart);
    const __m512i units = _mm512_loadu_si512(data + i);
    const __m512i after = _mm512_loadu_si512(data + i + 1);
    const __m512i before = _mm512_permutexvar_epi16(previousLane, units);
    __m512i result = _mm512_mask_mov_epi16(units, taken, pairUnitsWidest(sources[0], units, after));
    result = _mm512_mask_mov_epi16(result, taken << 1, pairUnitsWidest(sources[1], before, units));
    const char16_t last = data[i + kWidest - 1], past = data[i + kWidest];
    _mm512_storeu_si512(data + i, result);
    // A match at the last start ends past the block.
    carried = (taken >> (kWidest - 1)) & 1;
    if (carried) {
      const PairSource& s = sources[1];
      data[i + kWidest] = s.fixed ? s.unit : (s.offset == 0 ? last : past);
    }
    changed = true;
    i += kWidest;
  }
  return i + (carried ? 1 : 0);
}
#endif

bool SetSequenceSearch::rewritePairs(char16_t* data, std::size_t size,
                                     const std::array<PairSource, 2>& sources) const {
  bool changed = false;
  std::size_t next = 0;  // where the next match may start
#ifdef VESKO_AVX2
  // A match's second unit that could begin a match makes matches compete.
  bool apart = true;
  for (const auto& [low, high] : sets_[0].second) {
    for (const auto& [otherLow, otherHigh] : sets_[1].second)
      apart = apart && (high < otherLow || otherHigh < low);
  }
  // Two sets at one offset constrain one unit: taken as competing.
  apart = apart && sets_[0].first != sets_[1].first;
  if (widestVectorsInUse() && checks_.size() <= kMaxChecks) {
    next = rewritePairsWidest(data, size, sources, apart, changed);
  } else if (wideVectorsWanted() && checks_.size() <= kMaxChecks) {
    next = rewritePairsWide(data, size, sources, apart, changed);
  }
#endif
  const std::u16string_view text(data, size);
  for (std::size_t at = next < size ? find(text, next) : npos; at != npos;
       at = find(text, at + 2)) {
    const char16_t first = data[at], second = data[at + 1];
    for (std::size_t k = 0; k < 2; ++k) {
      const PairSource& s = sources[k];
      data[at + k] = s.fixed ? s.unit : (s.offset == 0 ? first : second);
    }
    changed = true;
  }
  return changed;
}

std::uint32_t SetSequenceSearch::blockMatches(const char16_t* data, std::size_t i) const {
#ifdef VESKO_AVX2
  if (wideVectorsWanted()) return blockMatchesWide(data, i);
#endif
  std::uint32_t mask = 0;
  for (std::size_t k = 0; k < kBlock; ++k) mask |= std::uint32_t(matchesAt(data + i + k)) << k;
  return mask;
}

std::size_t SetSequenceSearch::find(std::u16string_view text, std::size_t from) const {
  if (text.size() < span_) return npos;
  const std::size_t last = text.size() - span_;  // the last position a match can begin at
  const char16_t* data = text.data();
  std::size_t i = from;
#ifdef VESKO_AVX2
  if (wideVectorsWanted() && checks_.size() <= kMaxChecks) {
    // A match found is returned as such; else the scan goes on from where
    // the wide one stopped.
    if (widestVectorsInUse()) {
      bool found = false;
      i = findWidest(data, last, i, found);
      if (found) return i;
    }
    i = findWide(data, last, i);
    if (i + 16 <= last + 1) return i;
  }
#endif
#ifdef __SSE2__
  // Each check is one range of one position's set: unit - low <= span,
  // unsigned, is a saturating subtraction that leaves zero.
  const std::size_t n = std::min(checks_.size(), kMaxChecks);
  __m128i lows[kMaxChecks];   // NOLINT(modernize-avoid-c-arrays): vector lanes keep their alignment
  __m128i spans[kMaxChecks];  // NOLINT(modernize-avoid-c-arrays)
  for (std::size_t c = 0; c < n; ++c) {
    lows[c] = _mm_set1_epi16(static_cast<short>(checks_[c].low));
    spans[c] = _mm_set1_epi16(static_cast<short>(checks_[c].span));
  }
  const __m128i zero = _mm_setzero_si128();
  const std::size_t oneUnitOffset = oneUnit_ ? sets_[*oneUnit_].first : 0;
  const __m128i oneUnit =
      _mm_set1_epi16(static_cast<short>(oneUnit_ ? sets_[*oneUnit_].second[0].first : 0));
  const std::size_t otherUnitOffset = otherUnit_ ? sets_[*otherUnit_].first : oneUnitOffset;
  const __m128i otherUnit =
      otherUnit_ ? _mm_set1_epi16(static_cast<short>(sets_[*otherUnit_].second[0].first)) : oneUnit;
  for (; n == checks_.size() && i + 8 <= last + 1; i += 8) {
    if (oneUnit_) {
      // A position of one unit alone rules out eight starts most of the time.
      const __m128i block =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + oneUnitOffset));
      const __m128i other =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + otherUnitOffset));
      if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(block, oneUnit),
                                          _mm_cmpeq_epi16(other, otherUnit))) == 0) {
        continue;
      }
    }
    __m128i all = _mm_set1_epi16(-1);
    __m128i in = zero;
    for (std::size_t c = 0; c < n; ++c) {
      if (checks_[c].startsSet) {
        all = _mm_and_si128(all, c == 0 ? all : in);
        in = zero;
      }
      const __m128i block =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + checks_[c].offset));
      const __m128i offset = _mm_sub_epi16(block, lows[c]);
      in = _mm_or_si128(in, _mm_cmpeq_epi16(_mm_subs_epu16(offset, spans[c]), zero));
    }
    all = _mm_and_si128(all, in);
    if (const auto mask = unsigned(_mm_movemask_epi8(all))) return i + std::countr_zero(mask) / 2;
  }
#endif
  for (; i <= last; ++i) {
    if (matchesAt(data + i)) return i;
  }
  return npos;
}

}  // namespace vesko::detail
