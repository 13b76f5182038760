// convertRuns under every font of the registry: the runs of a paragraph
// convert as one text, each run keeping the output of its own input; a list
// of one run converts like the text; and the UTF-8 form gives what the UTF-16
// one gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

#include "bench_text.h"
#include "font_tables.h"
#include "notation.h"
#include "table_units.h"
#include "vesko/engine.h"
#include "vesko/utf.h"

namespace vesko {
namespace {

using testing::written;

// The units a font's first stage reacts to, and a few it does not.
std::u16string unitsOf(const FontRecord& font) {
  const detail::TableSection& first = *font.pipeline->stages.front().section;
  std::u16string units =
      first.isMap ? detail::namedUnits(first.map) : detail::namedUnits(first.rules);
  return units + u" \u1000\u1031\u103C\n";
}

// Lists of zero to five runs of zero to six units, an astral character
// among them.
std::vector<std::vector<std::u16string>> runListsFor(const FontRecord& font, std::mt19937& rng) {
  const std::u16string units = unitsOf(font);
  std::vector<std::vector<std::u16string>> lists;
  for (int n = 0; n < 1500; ++n) {
    std::vector<std::u16string> runs(std::uniform_int_distribution<std::size_t>(0, 5)(rng));
    for (auto& run : runs) {
      for (int i = std::uniform_int_distribution<int>(0, 6)(rng); i > 0; --i) {
        if (std::uniform_int_distribution<int>(0, 30)(rng) == 0) {
          run += u"\U0001F600";
        } else {
          run += units[std::uniform_int_distribution<std::size_t>(0, units.size() - 1)(rng)];
        }
      }
    }
    lists.push_back(runs);
  }
  return lists;
}

// The runs joined, and the runs' outputs joined.
std::pair<std::u16string, std::u16string> joinedOf(const std::vector<std::u16string>& runs,
                                                   const std::vector<std::u16string>& out) {
  std::u16string in, converted;
  for (const auto& run : runs) in += run;
  for (const auto& run : out) converted += run;
  return {in, converted};
}

TEST(Runs, EveryFontConvertsRunsAsOneText) {
  std::mt19937 rng(11);
  for (const FontRecord& font : fontRegistry()) {
    for (const auto& runs : runListsFor(font, rng)) {
      const std::vector<std::u16string> out = convertRuns(runs, font.id);
      ASSERT_EQ(out.size(), runs.size()) << font.id;
      const auto [joined, outJoined] = joinedOf(runs, out);
      ASSERT_EQ(written(outJoined), written(convertText(joined, font.id)))
          << font.id << ": " << written(joined);
      for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].empty()) ASSERT_TRUE(out[i].empty()) << font.id << ": an empty run gets output";
      }
      if (!runs.empty()) {
        ASSERT_EQ(written(convertRuns({joined}, font.id).front()),
                  written(convertText(joined, font.id)))
            << font.id << ": one run " << written(joined);
      }
      std::vector<std::string> utf8Runs;
      for (const auto& run : runs) utf8Runs.push_back(encodeUtf8(run));
      const std::vector<std::string> utf8Out = convertRuns(utf8Runs, font.id);
      ASSERT_EQ(utf8Out.size(), out.size()) << font.id;
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(utf8Out[i], encodeUtf8(out[i])) << font.id << ": UTF-8 run " << i;
      }
    }
  }
}

// Realistic text of every font cut into runs at random places, as a word
// processor cuts words for marks a reader never sees.
TEST(Runs, RealisticTextCutAnywhereConvertsAsTheJoinedText) {
  std::mt19937 rng(5);
  for (const FontRecord& font : fontRegistry()) {
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
      const std::u16string text = bench::realisticText(font.id, 60, seed);
      std::vector<std::size_t> cuts(std::uniform_int_distribution<std::size_t>(1, 6)(rng));
      for (auto& cut : cuts) cut = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
      std::sort(cuts.begin(), cuts.end());
      std::vector<std::u16string> runs;
      std::size_t start = 0;
      for (std::size_t cut : cuts) {
        runs.push_back(text.substr(start, cut - start));
        start = cut;
      }
      runs.push_back(text.substr(start));
      const std::vector<std::u16string> out = convertRuns(runs, font.id);
      ASSERT_EQ(out.size(), runs.size()) << font.id;
      ASSERT_EQ(written(joinedOf(runs, out).second), written(convertText(text, font.id)))
          << font.id << ": " << written(text);
    }
  }
}

TEST(Runs, UnknownFontsAndInvalidUtf8AreRefused) {
  EXPECT_THROW(convertRuns(std::vector<std::u16string>{u"ju"}, "nope"), UnknownFontError);
  EXPECT_THROW(convertRuns(std::vector<std::string>{"ju"}, "nope"), UnknownFontError);
  for (const FontRecord& font : fontRegistry()) {
    try {
      convertRuns(std::vector<std::string>{"ju", "u\xFF"}, font.id);
      ADD_FAILURE() << font.id << ": no error";
    } catch (const InvalidUtf8Error& e) {
      EXPECT_EQ(e.offset(), 1U) << font.id;
    }
  }
}

}  // namespace
}  // namespace vesko
