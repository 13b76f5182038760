// KarenKBC on lists of runs: key pairs and the medial-ra move across run
// boundaries, and every output character back in its run.
#include <gtest/gtest.h>

#include <random>

#include "notation.h"
#include "vesko/engine.h"

namespace vesko {
namespace {

using testing::notation;
using testing::written;

std::vector<std::u16string> runs(std::initializer_list<const char*> written) {
  std::vector<std::u16string> out;
  for (const char* w : written) out.push_back(notation(w));
  return out;
}

// Output belongs to the run of the key that produced it, and a run left empty keeps its place. For
// {"+", "+", "+"} the first two keys pair into one U+201D in run 0, run 1 is empty, and the last
// key gives its own U+201D.
TEST(KarenKbcSegments, DocumentedRunLists) {
  struct Case {
    std::vector<std::u16string> input, expected;
  } cases[] = {
      {runs({"a=", "=b"}), runs({"\\u1060\\u201C", "\\u1018"})},
      {runs({"j=", "=u"}), runs({"\\u103C\\u201C", "\\u1000"})},
      {runs({"j", "u"}), runs({"", "\\u1000\\u103C"})},
      {runs({"j", "", "u"}), runs({"", "", "\\u1000\\u103C"})},
      {runs({""}), runs({""})},
      {runs({"", "u"}), runs({"", "\\u1000"})},
      {runs({"+", "+", "+"}), runs({"\\u201D", "", "\\u201D"})},
      {runs({"j", "X"}), runs({"", "\\u1012\\u103C\\u102E\\u1038"})},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto out = convertRuns(c.input, "karenkbc");
    // Must stop the test on a mismatch, since the loop indexes c.expected by the size of out.
    ASSERT_EQ(out.size(), c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(written(out[i]), written(c.expected[i])) << "run " << i;
    }
  }
}

TEST(KarenKbcSegments, JoinedRunsConvertLikeTheJoinedText) {
  // Strings rather than single units, because U+1F600 takes two; a surrogate pair is thus never
  // split between runs.
  const std::u16string alphabet[] = {u"=", u"+", u"j",      u"B",      u"`",          u"u",
                                     u"0", u"T", u"X",      u"m",      u"1",          u"I",
                                     u"a", u" ", u"\u103C", u"\u1000", u"\U0001F600", u"\n"};
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    std::vector<std::u16string> input(std::uniform_int_distribution<int>(0, 5)(rng));
    std::u16string joined;
    for (auto& run : input) {
      // Zero is included so that empty runs occur among filled ones, which the last check needs.
      int length = std::uniform_int_distribution<int>(0, 4)(rng);
      for (int i = 0; i < length; ++i) {
        run +=
            alphabet[std::uniform_int_distribution<std::size_t>(0, std::size(alphabet) - 1)(rng)];
      }
      joined += run;
    }
    auto out = convertRuns(input, "karenkbc");
    ASSERT_EQ(out.size(), input.size());
    std::u16string outJoined;
    for (const auto& run : out) outJoined += run;
    ASSERT_EQ(written(outJoined), written(convertText(joined, "karenkbc"))) << written(joined);
    // A run with no input contributes nothing.
    for (std::size_t i = 0; i < input.size(); ++i) {
      // The joined comparison can't see this: text placed in the wrong run still joins to the same
      // string.
      if (input[i].empty()) {
        ASSERT_TRUE(out[i].empty());
      }
    }
  }
}

}  // namespace
}  // namespace vesko
