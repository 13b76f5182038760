#include "vesko/utf.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "utf_buffer.h"

#include "search.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VESKO_WIDE_DECODER 1
#endif

namespace vesko {

namespace {

#ifdef VESKO_WIDE_DECODER
// Sixteen bytes at a time: ASCII is widened as it stands; otherwise the
// first four characters of one to three bytes are found by where each ends
// (the byte after it is not a continuation byte), gathered one to a 32-bit
// lane by a shuffle, checked and put together. The twelve bits that say
// where characters end among the first twelve bytes pick the shuffle.
class WideDecoder {
 public:
  WideDecoder() {
    for (unsigned lengths = 0; lengths < kLayouts; ++lengths) {
      if ((lengths & (lengths >> 1) & 0x55) != 0) continue;  // a character of four bytes
      Layout& layout = layouts_[lengths];
      std::array<std::uint8_t, 16> shuffle{}, leadMask{}, leadValue{};
      std::array<std::uint32_t, 4> minimum{};
      shuffle.fill(0x80);  // a shuffle index with the high bit set gives zero
      std::size_t start = 0;
      for (std::size_t c = 0; c < 4; ++c) {
        const std::size_t length = (lengths >> (2 * c) & 3) + 1;
        // The lane holds the last byte lowest and the first highest.
        for (std::size_t k = 0; k < length; ++k)
          shuffle[4 * c + k] = std::uint8_t(start + length - 1 - k);
        static constexpr std::uint8_t kLeadMasks[] = {0x80, 0xE0, 0xF0};
        static constexpr std::uint8_t kLeadValues[] = {0x00, 0xC0, 0xE0};
        static constexpr std::uint32_t kMinimums[] = {0, 0x80, 0x800};
        leadMask[4 * c + length - 1] = kLeadMasks[length - 1];
        leadValue[4 * c + length - 1] = kLeadValues[length - 1];
        minimum[c] = kMinimums[length - 1];
        start += length;
      }
      std::memcpy(&layout.shuffle, shuffle.data(), 16);
      std::memcpy(&layout.leadMask, leadMask.data(), 16);
      std::memcpy(&layout.leadValue, leadValue.data(), 16);
      std::memcpy(&layout.minimum, minimum.data(), 16);
    }
    for (unsigned ends = 0; ends < (1U << 12); ++ends) {
      unsigned lengths = 0;
      std::size_t start = 0;
      bool fits = true;
      for (std::size_t c = 0; c < 4 && fits; ++c) {
        std::size_t end = start;
        while (end < 12 && !(ends >> end & 1)) ++end;
        fits = end < 12 && end - start < 3;
        if (fits) lengths |= unsigned(end - start) << (2 * c);
        start = end + 1;
      }
      steps_[ends] = fits ? Step{std::uint8_t(lengths), std::uint8_t(start)} : Step{0, 0};
    }
  }

  // Decodes from s[i] on while seventeen bytes are left and what they begin
  // with is ASCII or characters of up to three bytes in their shortest form;
  // stops at anything else, for the full decoder to take or refuse.
  // With `widest`, sixty-four bytes of characters of up to three bytes are
  // taken at once where they come so.
  __attribute__((target("avx2"))) void decode(const unsigned char* s, std::size_t n, std::size_t& i,
                                              char16_t*& w, bool widest) const {
    // Continuation bytes are 0x80 to 0xBF: as signed bytes, below -64.
    const __m128i firstLead = _mm_set1_epi8(-64);
    // Sixty-four bytes at a time, their masks found first, so that moving
    // on waits for a table lookup alone; what is left, sixteen at a time.
    while (i + 80 <= n) {
      if (widest && decodeWidest(s + i, i, w)) continue;
      std::uint64_t highs = 0, ends = 0;  // bit k: byte i + k; and byte i + k + 1
      for (std::size_t k = 0; k < 64; k += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k + 1));
        highs |= std::uint64_t(unsigned(_mm_movemask_epi8(block))) << k;
        ends |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(firstLead, next)))) << k;
      }
      ends = ~ends;
      std::size_t at = 0;
      while (at <= 48) {
        if (!decodeBlock(s + i + at, std::uint32_t(highs >> at), std::uint32_t(ends >> at), at,
                         w)) {
          i += at;
          return;
        }
      }
      i += at;
    }
    while (i + 17 <= n) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
      const auto highs = unsigned(_mm_movemask_epi8(block));
      const auto ends = ~unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(firstLead, next)));
      if (!decodeBlock(s + i, highs, ends, i, w)) return;
    }
  }

 private:
  // Decodes the characters of up to three bytes that begin among the 64
  // bytes at s (which has 66 readable), and moves at and w on; false, with
  // nothing written, if those bytes hold anything else or a bad form. Each
  // character is put together in the 16-bit lane of its first byte from the
  // bytes of that lane and the next two, and the lanes of first bytes are
  // packed by a compress.
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2"))) static bool decodeWidest(
      const unsigned char* s, std::size_t& at, char16_t*& w) {
    const __m512i block = _mm512_loadu_si512(s);
    const __m512i next = _mm512_loadu_si512(s + 1);
    // Bytes from 0x80 to 0xBF, 0xC2 to 0xDF and 0xE0 to 0xEF: each range
    // tested by a subtraction and one compare.
    const __mmask64 ascii = _mm512_movepi8_mask(block) ^ ~__mmask64{0};
    const __mmask64 follows = _mm512_cmplt_epu8_mask(
        _mm512_sub_epi8(block, _mm512_set1_epi8(char(0x80))), _mm512_set1_epi8(0x40));
    const __mmask64 two = _mm512_cmplt_epu8_mask(
        _mm512_sub_epi8(block, _mm512_set1_epi8(char(0xC2))), _mm512_set1_epi8(0xDF - 0xC2 + 1));
    const __mmask64 three = _mm512_cmplt_epu8_mask(
        _mm512_sub_epi8(block, _mm512_set1_epi8(char(0xE0))), _mm512_set1_epi8(0x10));
    // Every continuation byte where a first byte asks for one (the last
    // character may run past the block), no other byte, no overlong form or
    // surrogate (0xE0 then below 0xA0, 0xED then above 0x9F).
    const __mmask64 asked = (two << 1) | (three << 1) | (three << 2);
    const __mmask64 overlong = _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8(char(0xE0))) &
                               _mm512_cmplt_epu8_mask(next, _mm512_set1_epi8(char(0xA0)));
    const __mmask64 surrogate = _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8(char(0xED))) &
                                _mm512_cmpgt_epu8_mask(next, _mm512_set1_epi8(char(0x9F)));
    if ((ascii | follows | two | three) != ~__mmask64{0} || follows != asked ||
        (overlong | surrogate) != 0)
      return false;
    __mmask64 firsts = ~follows;
    if (firsts == 0) return false;  // cannot be: no continuation byte comes first
    // A last character that runs past the block is left for the next one.
    const unsigned last = 63 - unsigned(std::countl_zero(std::uint64_t(firsts)));
    const unsigned lastLength = 1 + unsigned(two >> last & 1) + 2 * unsigned(three >> last & 1);
    std::size_t used = 64;
    if (last + lastLength > 64) {
      firsts &= ~(__mmask64{1} << last);
      used = last;
    }
    const __m512i low6 = _mm512_set1_epi16(0x3F);
    for (std::size_t half = 0; half < 2; ++half) {
      const auto* p = reinterpret_cast<const __m256i*>(s + 32 * half);
      const __m512i b0 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(p));
      const __m512i b1 = _mm512_and_si512(_mm512_cvtepu8_epi16(_mm256_loadu_si256(
                                              reinterpret_cast<const __m256i*>(s + 32 * half + 1))),
                                          low6);
      const __m512i b2 = _mm512_and_si512(_mm512_cvtepu8_epi16(_mm256_loadu_si256(
                                              reinterpret_cast<const __m256i*>(s + 32 * half + 2))),
                                          low6);
      const __m512i ofTwo =
          _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(b0, _mm512_set1_epi16(0x1F)), 6), b1);
      const __m512i ofThree =
          _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi16(b0, 12), _mm512_slli_epi16(b1, 6)), b2);
      __m512i units = _mm512_mask_mov_epi16(b0, __mmask32(two >> (32 * half)), ofTwo);
      units = _mm512_mask_mov_epi16(units, __mmask32(three >> (32 * half)), ofThree);
      const auto keep = __mmask32(firsts >> (32 * half));
      _mm512_storeu_si512(w, _mm512_maskz_compress_epi16(keep, units));
      w += std::popcount(std::uint32_t(keep));
    }
    at += used;
    return true;
  }

  // Decodes sixteen ASCII bytes or four characters at s, given the high bits
  // of its bytes and where characters end, and moves at and w on; false if
  // they are neither.
  __attribute__((target("avx2"))) bool decodeBlock(const unsigned char* s, std::uint32_t highs,
                                                   std::uint32_t ends, std::size_t& at,
                                                   char16_t*& w) const {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    if ((highs & 0xFFFF) == 0) {
      const __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi8(block, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 8), _mm_unpackhi_epi8(block, zero));
      at += 16;
      w += 16;
      return true;
    }
    const Step step = steps_[ends & 0xFFF];
    if (step.bytes == 0) return false;
    const Layout& layout = layouts_[step.lengths];
    const __m128i lanes = _mm_shuffle_epi8(block, layout.shuffle);
    const __m128i point =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(lanes, _mm_set1_epi32(0x7F)),
                                  _mm_srli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x3F00)), 2)),
                     _mm_srli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x0F0000)), 4));
    // Each lead byte as its length says, no overlong form, no surrogate.
    const __m128i badLead = _mm_xor_si128(_mm_and_si128(lanes, layout.leadMask), layout.leadValue);
    const __m128i bad = _mm_or_si128(
        _mm_or_si128(badLead, _mm_cmpgt_epi32(layout.minimum, point)),
        _mm_cmpeq_epi32(_mm_and_si128(point, _mm_set1_epi32(0xF800)), _mm_set1_epi32(0xD800)));
    if (!_mm_testz_si128(bad, bad)) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi32(point, point));
    at += step.bytes;
    w += 4;
    return true;
  }

  static constexpr unsigned kLayouts = 1U << 8;  // two bits of length per character
  struct Layout {
    __m128i shuffle, leadMask, leadValue, minimum;
  };
  struct Step {
    std::uint8_t lengths;  // the layout
    std::uint8_t bytes;    // the bytes of the four characters; 0 if they do not fit
  };
  std::array<Layout, kLayouts> layouts_{};
  std::array<Step, 1U << 12> steps_{};
};

// Texts this long are worth the decoder's tables.
constexpr std::size_t kWideDecoding = 256;

const WideDecoder* wideDecoder(std::size_t bytes) {
  if (bytes < kWideDecoding || !detail::wideVectorsInUse()) return nullptr;
  static const WideDecoder decoder;
  return &decoder;
}
#endif

// Decodes into out, which has room for bytes.size() units; returns the number
// of units written, or nothing on error.
std::optional<std::size_t> decode(std::string_view bytes, char16_t* out, std::size_t* errorOffset) {
  char16_t* w = out;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto fail = [&](std::size_t at) -> std::optional<std::size_t> {
    if (errorOffset) *errorOffset = at;
    return std::nullopt;
  };
#ifdef VESKO_WIDE_DECODER
  const WideDecoder* wide = wideDecoder(n);
  const bool widest = wide && detail::widestVectorsInUse();
#else
  const void* wide = nullptr;
#endif
  while (i < n) {
#ifdef VESKO_WIDE_DECODER
    if (wide) wide->decode(s, n, i, w, widest);
#endif
    // Eight ASCII bytes at a time.
    while (!wide && i + 8 <= n) {
      std::uint64_t block = 0;
      std::memcpy(&block, s + i, 8);
      if (block & 0x8080808080808080ULL) break;
      for (int k = 0; k < 8; ++k) *w++ = char16_t(s[i + k]);
      i += 8;
    }
    // Runs of three-byte characters (most of the Basic Multilingual Plane,
    // Myanmar included); anything else, or a bad form, is left to the full
    // decoder below.
    while (!wide && i + 3 <= n) {
      const unsigned b0 = s[i], b1 = s[i + 1], b2 = s[i + 2];
      if (b0 < 0x80) {  // a space or other ASCII between them
        *w++ = char16_t(b0);
        ++i;
        continue;
      }
      if ((b0 & 0xF0) != 0xE0 || ((b1 | (b2 << 8)) & 0xC0C0) != 0x8080) break;
      const unsigned cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
      if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) break;
      *w++ = char16_t(cp);
      i += 3;
    }
    if (i >= n) break;
    unsigned char b = s[i];
    if (b < 0x80) {
      *w++ = char16_t(b);
      ++i;
      continue;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lower = 0xA0;  // no overlong forms
      if (b == 0xED) upper = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;  // nothing past U+10FFFF
    } else {
      return fail(i);
    }
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= n) return fail(i);
      unsigned char c = s[i + k];
      if (c < lower || c > upper) return fail(i);
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *w++ = char16_t(0xD800 + (cp >> 10));
      *w++ = char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      *w++ = char16_t(cp);
    }
    i += need + 1;
  }
  return std::size_t(w - out);
}

}  // namespace

std::optional<std::u16string> decodeUtf8(std::string_view bytes, std::size_t* errorOffset) {
  std::u16string out(bytes.size(), u'\0');
  auto units = decode(bytes, out.data(), errorOffset);
  if (!units) return std::nullopt;
  out.resize(*units);
  return out;
}

namespace detail {

bool decodeUtf8To(std::string_view bytes, TextBuffer& out, std::size_t* errorOffset) {
  out.resizeForOverwrite(bytes.size());
  auto units = decode(bytes, out.data(), errorOffset);
  out.resizeForOverwrite(units.value_or(0));
  return units.has_value();
}

}  // namespace detail

namespace {

// The length of a text in UTF-8, counting a surrogate as three bytes (a pair
// takes four; a lone one becomes U+FFFD).
std::size_t utf8Length(std::u16string_view text) {
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  std::size_t bytes = 3 * n;
  std::size_t i = 0;
#ifdef __SSE2__
  // Eight units at a time: a unit below 0x80 takes two bytes fewer, one
  // below 0x800 one byte fewer.
  const __m128i below80 = _mm_set1_epi16(0x7F);
  const __m128i below800 = _mm_set1_epi16(0x7FF);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const auto ascii =
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(block, below80), zero)));
    const auto short2 =
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(block, below800), zero)));
    bytes -= std::size_t(std::popcount(ascii) + std::popcount(short2)) / 2;
  }
#endif
  for (; i < n; ++i) bytes -= std::size_t(s[i] < 0x80) + std::size_t(s[i] < 0x800);
  return bytes;
}

}  // namespace

namespace {

#ifdef VESKO_WIDE_DECODER
// Encodes sixteen units at a time from s[i] on, each as one, two or three
// bytes, up to a block that holds a surrogate, while 48 units or more stay
// after the block: of the 64 bytes stored for a block, those past its own
// then lie within their UTF-8 form. Returns where it stopped, the units
// there left to the caller, with w moved on as far.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2"))) std::size_t encodeCompressing(
    const char16_t* s, std::size_t n, std::size_t i, unsigned char*& written) {
  unsigned char* w = written;  // in a register: the vector stores could alias the caller's
  const __m256i surrogateBits = _mm256_set1_epi16(static_cast<short>(0xF800));
  const __m256i surrogates = _mm256_set1_epi16(static_cast<short>(0xD800));
  const __m256i twoBytes = _mm256_set1_epi16(0x80);
  const __m256i threeBytes = _mm256_set1_epi16(0x800);
  const __m512i low6 = _mm512_set1_epi32(0x3F);
  const __m512i mark = _mm512_set1_epi32(0x80);
  for (; i + 64 < n; i += 16) {
    const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    if (_mm256_cmpeq_epi16_mask(_mm256_and_si256(units, surrogateBits), surrogates) != 0) break;
    const __mmask16 two = _mm256_cmpge_epu16_mask(units, twoBytes);
    const __mmask16 three = _mm256_cmpge_epu16_mask(units, threeBytes);
    // Each unit's bytes from the low end of its 32-bit lane.
    const __m512i c = _mm512_maskz_cvtepu16_epi32(0xFFFF, units);
    const __m512i last = _mm512_or_si512(_mm512_and_si512(c, low6), mark);
    const __m512i middle =
        _mm512_or_si512(_mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, c, 6), low6), mark);
    const __m512i twoForm = _mm512_or_si512(
        _mm512_or_si512(_mm512_maskz_srli_epi32(0xFFFF, c, 6), _mm512_set1_epi32(0xC0)),
        _mm512_maskz_slli_epi32(0xFFFF, last, 8));
    const __m512i threeForm = _mm512_or_si512(
        _mm512_or_si512(_mm512_maskz_srli_epi32(0xFFFF, c, 12), _mm512_set1_epi32(0xE0)),
        _mm512_or_si512(_mm512_maskz_slli_epi32(0xFFFF, middle, 8),
                        _mm512_maskz_slli_epi32(0xFFFF, last, 16)));
    const __m512i forms =
        _mm512_mask_blend_epi32(three, _mm512_mask_blend_epi32(two, c, twoForm), threeForm);
    // The bytes each unit takes: its first always, its second and third
    // where it has them.
    const std::uint64_t keep = 0x1111111111111111ULL |
                               _pdep_u64(std::uint64_t(two), 0x2222222222222222ULL) |
                               _pdep_u64(std::uint64_t(three), 0x4444444444444444ULL);
    _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(keep, forms));
    w += std::popcount(keep);
  }
  written = w;
  return i;
}

// Eight units at a time while each takes one byte or three (ASCII and the
// rest of the Basic Multilingual Plane from U+0800, the Myanmar block
// among them): the three bytes of every unit are computed side by side,
// and each half of four units is gathered into its bytes by one shuffle
// that leaves out the second and third byte of its ASCII units, the
// shuffle chosen by which of the four are ASCII.
class WideEncoder {
 public:
  WideEncoder() {
    for (std::size_t half = 0; half < 2; ++half) {
      for (unsigned ascii = 0; ascii < 16; ++ascii) {
        Gather& g = gathers_[half][ascii];
        std::array<std::uint8_t, 16> leads{}, lasts{};
        leads.fill(0x80);  // a shuffle index with the high bit set gives zero
        lasts.fill(0x80);
        std::size_t at = 0;
        for (std::size_t k = 0; k < 4; ++k) {
          const auto unit = static_cast<std::uint8_t>(4 * half + k);
          leads[at++] = unit;  // the first byte, or the ASCII unit
          if ((ascii >> k) & 1) continue;
          leads[at++] = 8 + unit;  // the second byte
          lasts[at++] = unit;      // the third byte, from the other register
        }
        std::memcpy(&g.leads, leads.data(), sizeof g.leads);
        std::memcpy(&g.lasts, lasts.data(), sizeof g.lasts);
        g.length = at;
      }
    }
  }

  // Encodes from s[i] on while at least one unit stays after the block, so
  // that the sixteen bytes stored for a half (of which at least four are
  // written) end no more than twelve bytes past the text's UTF-8 form, or
  // within three bytes a unit; returns where it stopped, the units there
  // left to the caller.
  __attribute__((target("avx2"))) std::size_t encode(const char16_t* s, std::size_t n,
                                                     std::size_t i, unsigned char*& w) const {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 < n; i += 8) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(c, _mm_set1_epi16(-0x80)), zero);
      const __m128i top = _mm_and_si128(c, _mm_set1_epi16(static_cast<short>(0xF800)));
      // Two bytes (U+0080 to U+07FF) or a surrogate: the caller takes it.
      const __m128i other =
          _mm_or_si128(_mm_andnot_si128(ascii, _mm_cmpeq_epi16(top, zero)),
                       _mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800))));
      if (_mm_movemask_epi8(other) != 0) break;
      const __m128i mask6 = _mm_set1_epi16(0x3F), mark = _mm_set1_epi16(0x80);
      const __m128i first =
          _mm_blendv_epi8(_mm_or_si128(_mm_srli_epi16(c, 12), _mm_set1_epi16(0xE0)), c, ascii);
      const __m128i second = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(c, 6), mask6), mark);
      const __m128i third = _mm_or_si128(_mm_and_si128(c, mask6), mark);
      const __m128i leads = _mm_packus_epi16(first, second);
      const __m128i lasts = _mm_packus_epi16(third, third);
      const auto asciiBits = unsigned(_mm_movemask_epi8(_mm_packs_epi16(ascii, zero)));
      for (std::size_t half = 0; half < 2; ++half) {
        const Gather& g = gathers_[half][(asciiBits >> (4 * half)) & 0xF];
        const __m128i bytes = _mm_or_si128(_mm_shuffle_epi8(leads, _mm_load_si128(&g.leads)),
                                           _mm_shuffle_epi8(lasts, _mm_load_si128(&g.lasts)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
        w += g.length;
      }
    }
    return i;
  }

 private:
  struct Gather {
    __m128i leads;  // from the first and second bytes
    __m128i lasts;  // from the third bytes
    std::size_t length;
  };
  std::array<std::array<Gather, 16>, 2> gathers_{};
};
#endif

}  // namespace

namespace detail {

char* encodeUtf8To(std::u16string_view text, char* out) {
  auto* w = reinterpret_cast<unsigned char*>(out);
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  // Encodes the unit at i (with the one after it, for a surrogate pair);
  // returns where the next unit is.
  auto encodeAt = [&](std::size_t i) {
    const std::uint32_t c = s[i];
    if ((c & 0xF800) != 0xD800) {
      // One, two or three bytes, chosen without branches and written as one
      // four-byte store.
      const std::uint32_t one = c;
      const std::uint32_t two = (0xC0 | (c >> 6)) | ((0x80 | (c & 0x3F)) << 8);
      const std::uint32_t three =
          (0xE0 | (c >> 12)) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
      // All ones where c takes at least two, or three, bytes.
      const std::uint32_t atLeastTwo = 0U - std::uint32_t(c >= 0x80);
      const std::uint32_t atLeastThree = 0U - std::uint32_t(c >= 0x800);
      const std::uint32_t bytesOf =
          (one & ~atLeastTwo) | (two & atLeastTwo & ~atLeastThree) | (three & atLeastThree);
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(w, &bytesOf, sizeof bytesOf);
      } else {
        for (int k = 0; k < 3; ++k) w[k] = static_cast<unsigned char>(bytesOf >> (8 * k));
      }
      w += 1 + std::size_t(c >= 0x80) + std::size_t(c >= 0x800);
      return i + 1;
    }
    if (c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // A pair: four bytes for the two units counted as six.
      const char32_t cp = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      w[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      w[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      w[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      w[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      w += 4;
      return i + 2;
    }
    // A lone surrogate: U+FFFD.
    w[0] = 0xEF;
    w[1] = 0xBF;
    w[2] = 0xBD;
    w += 3;
    return i + 1;
  };
  std::size_t i = 0;
#ifdef VESKO_WIDE_DECODER
  if (wideVectorsInUse()) {
    static const WideEncoder wide;
    // Sixteen units at a time where the processor can, else (and near the
    // end) eight.
    const bool compressing = widestVectorsInUse();
    auto encodeWide = [&](std::size_t from) {
      if (compressing) from = encodeCompressing(s, n, from, w);
      return wide.encode(s, n, from, w);
    };
    // A block the wide encoder stops at, for a unit of two bytes or a
    // surrogate in it, is taken here a unit at a time.
    constexpr std::size_t kBlock = 8;
    for (i = encodeWide(i); i + kBlock < n; i = encodeWide(i)) {
      for (const std::size_t end = i + kBlock; i < end;) i = encodeAt(i);
    }
  }
#endif
  while (i < n) i = encodeAt(i);
  return reinterpret_cast<char*>(w);
}

namespace {

// The UTF-8 form of every unit of the Basic Multilingual Plane but the
// surrogates, its bytes first to last from the low end and its length in the
// high byte (0 for a surrogate): one lookup a unit for long texts.
const std::vector<std::uint32_t>& unitForms() {
  static const std::vector<std::uint32_t> forms = [] {
    std::vector<std::uint32_t> t(0x10000);
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
      if (c < 0x80) {
        t[c] = c | 1U << 24;
      } else if (c < 0x800) {
        t[c] = (0xC0 | (c >> 6)) | (0x80 | (c & 0x3F)) << 8 | 2U << 24;
      } else if ((c & 0xF800) != 0xD800) {
        t[c] = (0xE0 | (c >> 12)) | (0x80 | ((c >> 6) & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16 |
               3U << 24;
      }
    }
    return t;
  }();
  return forms;
}

// Encodes by the table; a surrogate is left to encodeUtf8To.
char* encodeByTable(std::u16string_view text, char* out) {
  const std::uint32_t* forms = unitForms().data();
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t form = forms[s[i]];
    if (form == 0) {
      // A surrogate: with the unit after it, a pair or U+FFFD.
      const std::size_t pair = i + 1 < n ? 2 : 1;
      out = encodeUtf8To(text.substr(i, pair), out);
      i += pair - 1;
      continue;
    }
    std::memcpy(out, &form, sizeof form);
    out += form >> 24;
  }
  return out;
}

}  // namespace

void encodeUtf8InPieces(std::u16string_view text,
                        const std::function<void(std::string_view)>& write) {
  constexpr std::size_t kPiece = std::size_t(1) << 14;  // units
  // Building the table costs about what encoding a quarter of a million
  // units one by one costs.
  constexpr std::size_t kLong = std::size_t(1) << 18;
  // The wide encoder, where the processor has it, is faster still.
  const bool byTable =
      std::endian::native == std::endian::little && text.size() >= kLong && !wideVectorsInUse();
  std::string piece(3 * kPiece + 4, '\0');
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = std::min(kPiece, text.size() - i);
    // Never cut between the two halves of a surrogate pair.
    if (i + n < text.size() && text[i + n - 1] >= 0xD800 && text[i + n - 1] < 0xDC00) --n;
    const char* end = byTable ? encodeByTable(text.substr(i, n), piece.data())
                              : encodeUtf8To(text.substr(i, n), piece.data());
    write(std::string_view(piece.data(), std::size_t(end - piece.data())));
    i += n;
  }
}

}  // namespace detail

std::string encodeUtf8(std::u16string_view text) {
  // A short text gets room for its longest form at once; a long one is
  // counted first, so that it touches no more memory than it needs.
  std::size_t bytes = text.size() * 3;
  if (text.size() > (std::size_t(1) << 16)) bytes = utf8Length(text);
  // Room past the end for what encodeUtf8To stores beyond what it writes.
  std::string out(bytes + detail::kEncodeSlack, '\0');
  out.resize(std::size_t(detail::encodeUtf8To(text, out.data()) - out.data()));
  return out;
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence at i, or 0 with `consumed` set to the
// bytes that one replacement character stands for (the maximal subpart).
std::size_t validSequence(std::string_view s, std::size_t i, std::size_t& consumed) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      consumed = k;
      return 0;
    }
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lower || c > upper) {
      consumed = k;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return need + 1;
}

// Where the valid UTF-8 that starts at i ends: at the first malformed
// sequence, with `consumed` set as validSequence sets it, or at the end.
std::size_t validUntil(std::string_view s, std::size_t i, std::size_t& consumed) {
  const std::size_t n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time: most of the markup of a part.
    for (std::uint64_t block = 0; i + 8 <= n; i += 8) {
      std::memcpy(&block, s.data() + i, 8);
      if (block & 0x8080808080808080ULL) break;
    }
    if (i >= n) break;
    std::size_t length = validSequence(s, i, consumed);
    if (length == 0) return i;
    i += length;
  }
  return n;
}

}  // namespace

std::string decodeUtf8Lossy(std::string_view bytes) {
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  std::string out;
  std::size_t copied = 0;  // bytes[copied, i) are valid and not yet in out
  std::size_t consumed = 0;
  for (std::size_t i = validUntil(bytes, 0, consumed); i < bytes.size();
       i = validUntil(bytes, i, consumed)) {
    if (out.empty()) out.reserve(bytes.size() + 16);
    out.append(bytes.substr(copied, i - copied));
    out.append(kReplacement);
    i += consumed;
    copied = i;
  }
  if (copied == 0) return std::string(bytes);
  out.append(bytes.substr(copied));
  return out;
}

bool isPlainUtf8(std::string_view bytes) {
  std::size_t consumed = 0;
  return !bytes.starts_with(kByteOrderMark) && validUntil(bytes, 0, consumed) == bytes.size();
}

}  // namespace vesko
