// convertRuns under every font of the registry: a list of one run converts
// like the text; a font whose keys act across runs converts the list like the
// joined text, every other font each run like the run alone; and the UTF-8
// form gives what the UTF-16 one gives.
#include <gtest/gtest.h>

#include <random>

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

TEST(Runs, EveryFontConvertsRunsAsItsManifestSays) {
  std::mt19937 rng(11);
  for (const FontRecord& font : fontRegistry()) {
    for (const auto& runs : runListsFor(font, rng)) {
      const std::vector<std::u16string> out = convertRuns(runs, font.id);
      ASSERT_EQ(out.size(), runs.size()) << font.id;
      std::u16string joined, outJoined;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        joined += runs[i];
        outJoined += out[i];
        if (!font.keysActAcrossRuns) {
          ASSERT_EQ(written(out[i]), written(convertText(runs[i], font.id)))
              << font.id << ": run " << i << " " << written(runs[i]);
        } else if (runs[i].empty()) {
          ASSERT_TRUE(out[i].empty()) << font.id << ": an empty run gets output";
        }
      }
      if (font.keysActAcrossRuns) {
        ASSERT_EQ(written(outJoined), written(convertText(joined, font.id)))
            << font.id << ": " << written(joined);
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
