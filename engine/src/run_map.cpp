// The run-map stage (KarenKBC's keys): a character map of ASCII keys with two
// key pairs and the medial-ra move, on a list of runs treated as one text.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "stages.h"

namespace vesko::detail {

namespace {

constexpr char16_t kMedialRa = u'\u103C';

bool isRaConsonant(char16_t c) {
  return (c >= u'\u1000' && c <= u'\u1021') || c == u'\u1027' || c == u'\u103F' || c == u'\u1061' ||
         c == u'\u1065' || c == u'\u1066';
}

// What one ASCII character gives: the map's value (at most three units), or
// the character itself.
struct Key {
  std::array<char16_t, 3> units;
  std::uint8_t length;
  bool isRa;                 // exactly a medial ra
  bool startsWithConsonant;  // a medial ra before it moves behind its first unit
  bool plain;                // not a key of a pair: = or +
};

std::array<Key, 128> keyTableOf(std::span<const MapEntry> map) {
  std::array<Key, 128> t{};
  for (char16_t c = 0; c < 128; ++c) t[c] = {{c, 0, 0}, 1, false, false, c != u'=' && c != u'+'};
  for (const MapEntry& e : map) {
    if (e.key >= 128 || e.value.empty() || e.value.size() > 3) {
      throw std::logic_error("run map entry outside the supported shape");
    }
    Key& key = t[e.key];
    std::copy(e.value.begin(), e.value.end(), key.units.begin());
    key.length = std::uint8_t(e.value.size());
  }
  for (Key& key : t) {
    key.isRa = key.length == 1 && key.units[0] == kMedialRa;
    key.startsWithConsonant = isRaConsonant(key.units[0]);
  }
  return t;
}

// Each ASCII key once more, as the plain walk below takes it: its units as
// one word, from the low end, the same after a medial ra that moves behind
// its first unit, its length and what it is, side by side.
struct Plain {
  std::uint64_t units;
  std::uint64_t movedUnits;
  std::uint8_t length;
  std::uint8_t flags;
};
constexpr std::uint8_t kPairKey = 1;    // = or +, left to the full walk
constexpr std::uint8_t kRa = 2;         // exactly a medial ra
constexpr std::uint8_t kConsonant = 4;  // a medial ra before it moves

std::array<Plain, 128> plainTableOf(const std::array<Key, 128>& keys) {
  std::array<Plain, 128> t{};
  for (std::size_t c = 0; c < 128; ++c) {
    const Key& key = keys[c];
    Plain& plain = t[c];
    plain.length = key.length;
    plain.movedUnits = key.units[0] | std::uint64_t(kMedialRa) << 16;
    for (std::size_t k = 0; k < key.length; ++k) {
      plain.units |= std::uint64_t(key.units[k]) << (16 * k);
      if (k > 0) plain.movedUnits |= std::uint64_t(key.units[k]) << (16 * (k + 1));
    }
    plain.flags = std::uint8_t((key.plain ? 0 : kPairKey) | (key.isRa ? kRa : 0) |
                               (key.startsWithConsonant ? kConsonant : 0));
  }
  return t;
}

// A run map ready for the walk: both forms of every ASCII key.
struct RunMapTables {
  explicit RunMapTables(std::span<const MapEntry> map)
      : keys(keyTableOf(map)), plains(plainTableOf(keys)) {}
  std::array<Key, 128> keys;
  std::array<Plain, 128> plains;
};

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// Room for every character's longest output in a run, and for a medial ra
// moved into it (a ra moving out, or a pair, only shortens it).
std::size_t roomFor(const RunMapTables& map, std::u16string_view run) {
  const auto& keys = map.keys;
  std::size_t room = 4;
  for (char16_t c : run) room += c < 128 ? keys[c].length : 1;
  return room + 1;
}

// Converts the runs as one text, in one walk over the characters. Each
// character's output goes to the end of its run's output, ends[r], which has
// roomFor(run) units; the ends are left past each run's output. The output of
// the character before is always the last thing in its run: that is where a
// key pair's quote is put and where a medial ra is taken from.
void walkRuns(const RunMapTables& map, std::span<const std::u16string_view> runs,
              std::span<char16_t*> ends) {
  const auto& keys = map.keys;
  const auto& plains = map.plains;
  std::size_t lastRun = 0;     // the run of the previous character's output
  std::size_t lastLength = 0;  // and its length
  bool lastIsRa = false;       // that output is exactly a medial ra
  bool pairOpen = false;       // the previous character is a single = or + that may pair
  char16_t pairKey = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::u16string_view run = runs[r];
    char16_t* w = ends[r];
    for (std::size_t i = 0; i < run.size();) {
      // Most characters are plain keys: their output is the map's value,
      // written at once, with a medial ra before moved behind its first unit
      // when that is a consonant, without a branch. A medial ra in another
      // run is left to the full walk.
      if (!lastIsRa || lastRun == r) {
        const std::size_t start = i;
        unsigned ra = lastIsRa ? 1 : 0;
        std::size_t length = lastLength;
        for (; i < run.size() && run[i] < 128; ++i) {
          // Whether a ra moves depends on this key and the one before alone,
          // so that no key waits for the one before to be written; the key
          // is read whole before the write, which could alias it.
          const Plain& plain = plains[run[i]];
          const std::uint8_t flags = plain.flags;
          const std::size_t keyLength = plain.length;
          if (flags & kPairKey) break;
          const unsigned moved = ra & unsigned(flags >> 2);
          const std::uint64_t select = 0 - std::uint64_t(moved);
          const std::uint64_t units = (plain.movedUnits & select) | (plain.units & ~select);
          std::memcpy(w - moved, &units, sizeof units);
          w += keyLength;
          length = keyLength + moved;
          ra = (flags >> 1) & 1;
        }
        if (i > start) {
          lastLength = length;
          lastIsRa = ra != 0;
          lastRun = r;
          pairOpen = false;
          continue;
        }
      }
      const char16_t c = run[i];
      Key key;
      if (c < 128) {
        ++i;
        if (c == u'=' || c == u'+') {
          if (pairOpen && c == pairKey) {
            // A pair: its quote replaces the first key's output; the second
            // key contributes nothing.
            char16_t*& first = (lastRun == r) ? w : ends[lastRun];
            first -= lastLength;
            *first++ = (c == u'=') ? u'\u201C' : u'\u201D';
            // The previous output is now the second key's, which is empty.
            lastRun = r;
            lastLength = 0;
            lastIsRa = false;
            pairOpen = false;
            continue;
          }
          pairOpen = true;
          pairKey = c;
        } else {
          pairOpen = false;
        }
        key = keys[c];
      } else if (isHighSurrogate(c) && i + 1 < run.size() && isLowSurrogate(run[i + 1])) {
        key = {{c, run[i + 1], 0}, 2, false, false, true};
        i += 2;
        pairOpen = false;
      } else {
        key = {{c, 0, 0}, 1, c == kMedialRa, isRaConsonant(c), true};
        ++i;
        pairOpen = false;
      }
      if (lastIsRa && key.startsWithConsonant) {
        // The medial ra moves behind the consonant, into this run.
        if (lastRun == r)
          --w;
        else
          --ends[lastRun];
        *w++ = key.units[0];
        *w++ = kMedialRa;
        for (std::size_t k = 1; k < key.length; ++k) *w++ = key.units[k];
        lastLength = key.length + 1U;
        lastIsRa = false;
      } else {
        w[0] = key.units[0];
        w[1] = key.units[1];
        w[2] = key.units[2];
        w += key.length;
        lastLength = key.length;
        lastIsRa = key.isRa;
      }
      lastRun = r;
    }
    ends[r] = w;
  }
}

std::vector<std::u16string> convertRuns(const RunMapTables& map,
                                        std::span<const std::u16string_view> runs) {
  std::vector<std::u16string> out(runs.size());
  std::vector<char16_t*> ends(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    out[r].resize(roomFor(map, runs[r]));
    ends[r] = out[r].data();
  }
  walkRuns(map, runs, ends);
  for (std::size_t r = 0; r < runs.size(); ++r) out[r].resize(std::size_t(ends[r] - out[r].data()));
  return out;
}

class RunMapStage final : public CompiledStage {
 public:
  explicit RunMapStage(std::span<const MapEntry> map) : map_(map) {}

  void apply(TextBuffer& text) const override {
    thread_local TextBuffer out;
    const std::u16string_view view = text;
    // At most three units a character, a moved medial ra and a word written
    // past the end: memory reserved, touched only where written.
    out.resizeForOverwrite(3 * view.size() + 5);
    char16_t* end = out.data();
    walkRuns(map_, {&view, 1}, {&end, 1});
    out.resizeForOverwrite(std::size_t(end - out.data()));
    text.swap(out);
    releaseIfLong(out);
  }

  std::u16string convert(std::u16string_view text) const override {
    return std::move(convertRuns(map_, {&text, 1}).front());
  }

  std::vector<std::u16string> convertJoined(
      std::span<const std::u16string_view> runs) const override {
    return convertRuns(map_, runs);
  }

 private:
  RunMapTables map_;
};

}  // namespace

std::unique_ptr<CompiledStage> runMapStage(std::span<const MapEntry> map) {
  return std::make_unique<RunMapStage>(map);
}

}  // namespace vesko::detail
