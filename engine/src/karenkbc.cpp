// KarenKBC: a character map with two key pairs and the medial-ra move, on a
// list of runs treated as one text.
#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include "converters.h"
#include "tables.h"
#include "vesko/engine.h"

namespace vesko {

namespace {

constexpr char16_t kMedialRa = u'\u103C';

bool startsWithRaConsonant(const std::u16string& text) {
  if (text.empty()) return false;
  char16_t c = text[0];
  return (c >= u'\u1000' && c <= u'\u1021') || c == u'\u1027' || c == u'\u103F' || c == u'\u1061' ||
         c == u'\u1065' || c == u'\u1066';
}

// The map's keys are all printable ASCII, so a table indexed by unit serves.
const std::array<std::u16string_view, 128>& asciiMap() {
  static const auto table = [] {
    std::array<std::u16string_view, 128> t{};
    for (const MapEntry& e : tables::karenKbcMap) {
      if (e.key >= 128) throw std::logic_error("KarenKBC map key outside ASCII");
      t[e.key] = e.value;
    }
    return t;
  }();
  return table;
}

// source is a view into the caller's runs, so items must not outlive them. segment is the index of
// the run the output returns to.
struct Item {
  std::u16string_view source;  // one code point
  std::size_t segment;
  std::u16string output;
};

}  // namespace

std::vector<std::u16string> convertSegments(const std::vector<std::u16string>& runs) {
  std::vector<Item> items;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::u16string_view run = runs[r];
    for (std::size_t i = 0; i < run.size();) {
      // A surrogate without its partner becomes an item of its own and is copied through
      // unchanged.
      bool pair = i + 1 < run.size() && run[i] >= 0xD800 && run[i] < 0xDC00 &&
                  run[i + 1] >= 0xDC00 && run[i + 1] < 0xE000;
      std::size_t len = pair ? 2 : 1;
      items.push_back({run.substr(i, len), r, {}});
      i += len;
    }
  }

  const auto& map = asciiMap();
  for (std::size_t o = 0; o < items.size();) {
    std::u16string_view r = items[o].source;
    // The pair may straddle two runs; the quote goes to the first one's run and the second item's
    // output stays empty. Pairs are taken from the left, so "===" gives one quote and then a
    // single "=".
    if (o + 1 < items.size() && r == items[o + 1].source && (r == u"=" || r == u"+")) {
      items[o].output = (r == u"=") ? u"\u201C" : u"\u201D";
      o += 2;
      continue;
    }
    // An empty value marks a unit with no mapping, which is copied as it is.
    if (r.size() == 1 && r[0] < 128 && !map[r[0]].empty()) {
      items[o].output = map[r[0]];
    } else {
      items[o].output = r;
    }
    ++o;
  }

  // Runs after all mapping because it tests outputs, not keys. Outputs U+103C and U+1000 become
  // nothing and U+1000 U+103C: the sign goes in right after the consonant, ahead of anything else
  // in that output, and moves into that item's run. The receiving output then has two units or
  // more, so it is not moved again.
  for (std::size_t o = 0; o + 1 < items.size(); ++o) {
    if (items[o].output.size() == 1 && items[o].output[0] == kMedialRa &&
        startsWithRaConsonant(items[o + 1].output)) {
      items[o].output.clear();
      items[o + 1].output.insert(1, 1, kMedialRa);
    }
  }

  // Sized by runs, not items, so an empty run still gets its empty string.
  std::vector<std::u16string> out(runs.size());
  for (const Item& item : items) out[item.segment] += item.output;
  return out;
}

namespace detail {

std::u16string convertKarenKbc(std::u16string_view text) {
  return convertSegments({std::u16string(text)}).front();
}

}  // namespace detail

}  // namespace vesko
