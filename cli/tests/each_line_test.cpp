/*
 * Checks that converting, detecting and validating a stream block by block gives the same result
 * whatever the block size, and for the first two whatever the number of jobs. Expected text is
 * built one record at a time, from records.h, the detector or a small fixed table, then compared
 * with runs that go through string streams. Generated input comes from a fixed seed, so a failure
 * repeats on the next run.
 */
#include "each_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "records.h"

namespace vesko::cli {
namespace {

struct Outcome {
  bool ok;
  std::string out, err;
};

// The name "input" passed here is the one that error messages carry, so tests that compare err
// spell it out.
Outcome convertWith(const std::string& input, const EachLineSettings& settings) {
  std::istringstream in(input);
  std::ostringstream out, err;
  const bool ok = convertEachLine(in, "input", settings, out, err);
  return {ok, out.str(), err.str()};
}

// One row of conversion options; myanmar picks the key set the input is generated from, not an
// option of the converter.
struct Setting {
  const char* fontId;
  bool myanmar;
  char separator;
  bool ifZawgyi, fixOrder;
};

// In the rows that end records at NUL the generated records hold line feeds as well, which must
// pass through as data and not split a record.
const Setting kSettings[] = {
    {"knu", false, '\n', false, false},      {"knu", false, '\n', false, true},
    {"karenkbc", false, '\n', false, false}, {"kp1", false, '\0', false, false},
    {"zawgyi", true, '\n', true, false},     {"zawgyi", true, '\0', true, true},
};

// Records never straddle blocks, and the blocks come back in order, however
// small the blocks and however many threads convert them.
TEST(EachLine, AnyBlockSizeAndAnyJobsGiveEachRecordConverted) {
  for (const Setting& s : kSettings) {
    // The fifty-first record gets 200 keys, at least 200 bytes, so it alone outgrows the blocks of
    // up to 64 bytes, while 1 << 20 holds the whole input in one block.
    const std::string input =
        generatedRecords(s.myanmar ? myanmarKeys() : keyboardKeys(), 6000, s.separator, 200);
    const std::string expected =
        eachRecordConverted(input, s.fontId, s.separator, s.ifZawgyi, s.fixOrder);
    for (std::size_t blockBytes : {1, 2, 3, 64, 1000, 1 << 20}) {
      for (unsigned jobs : {1, 2, 3}) {
        // The settings are filled by position, so a change in the order of the fields of
        // EachLineSettings must be followed here; detect keeps its default.
        const Outcome run =
            convertWith(input, {s.fontId, s.separator, s.ifZawgyi, s.fixOrder, jobs, blockBytes});
        EXPECT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.out, expected)
            << s.fontId << " blocks of " << blockBytes << ", " << jobs << " jobs";
      }
    }
  }
}

// Detection streams like conversion: one verdict line for each line read,
// the same as the detector gives the line alone, and none for the empty
// line after the last line feed.
TEST(EachLine, DetectionGivesOneVerdictForEachLine) {
  const std::string generated = generatedRecords(myanmarKeys(), 6000, '\n', 200);
  // The first input ends without a line feed and the second with one, yet both have the same
  // number of lines; "\n\n" gives two verdicts and the empty input none.
  for (const std::string& input :
       {generated, generated + "\n", std::string("\n\n"), std::string()}) {
    std::string expected;
    std::string_view rest = input;
    // Stopping once nothing is left, and not after the last separator found, is what keeps "a\n"
    // at one verdict.
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const auto p = zawgyiProbability(rest.substr(0, end));
      // A value from 0 to 1 prints as "0.1234\n", eight bytes with the terminator.
      char line[16];
      std::snprintf(line, sizeof line, "%.4f\n", p.value_or(0));
      expected += p ? line : "-\n";
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    for (std::size_t blockBytes : {1, 64, 1 << 20}) {
      for (unsigned jobs : {1, 3}) {
        EachLineSettings settings;
        settings.jobs = jobs;
        settings.blockBytes = blockBytes;
        settings.detect = true;
        const Outcome run = convertWith(input, settings);
        EXPECT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.out, expected) << "blocks of " << blockBytes << ", " << jobs << " jobs";
      }
    }
  }
}

TEST(EachLine, EmptyRecordsAndTheLastSeparator) {
  struct Case {
    std::string input, output;
  } cases[] = {
      {"", ""},
      {"\n", "\n"},
      {"\n\n", "\n\n"},
      {"u", "\xE1\x80\x80"},
      {"u\n", "\xE1\x80\x80\n"},
      {"\nu\n\nu", "\n\xE1\x80\x80\n\n\xE1\x80\x80"},
  };
  for (const Case& c : cases) {
    for (std::size_t blockBytes : {1, 2, 64}) {
      for (unsigned jobs : {1, 2}) {
        const Outcome run = convertWith(c.input, {"knu", '\n', false, false, jobs, blockBytes});
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.out, c.output) << c.input << " blocks of " << blockBytes;
      }
    }
  }
}

// The run stops at the record that holds the first bad byte: every record
// before it is written, in every block size and number of jobs alike.
TEST(EachLine, AnInvalidByteStopsAtItsRecord) {
  const std::string records = generatedRecords(keyboardKeys(), 3000, '\n');
  for (std::size_t at : {std::size_t(0), std::size_t(1), records.find('\n'), records.find('\n') + 1,
                         records.size() / 2, records.size()}) {
    // The expected offset holds only if the insertion falls between characters: inside the two
    // bytes of ± the lead byte before it would already be bad.
    std::string input = records;
    // C3 opens a two-byte sequence and "(" cannot continue it, so the first bad byte is exactly at
    // the insertion.
    input.insert(at, "\xC3(");
    // With the first line feed at 8, inserting at 8 still spoils the first record and gives 0, as
    // rfind finds nothing and npos + 1 wraps to 0; inserting at 9 gives 9. Offset 0 is handled
    // apart because at - 1 would wrap and search the whole input.
    const std::size_t recordStart = at == 0 ? 0 : input.rfind('\n', at - 1) + 1;
    const std::string expected =
        recordStart == 0 ? ""
                         : eachRecordConverted(std::string_view(input).substr(0, recordStart - 1),
                                               "knu", '\n', false, false) +
                               "\n";
    for (std::size_t blockBytes : {1, 100, 1 << 20}) {
      for (unsigned jobs : {1, 2, 3}) {
        const Outcome run = convertWith(input, {"knu", '\n', false, false, jobs, blockBytes});
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.out, expected) << "bad byte at " << at << ", blocks of " << blockBytes;
        // The offset counts from the start of the input, not of the block or record.
        EXPECT_EQ(run.err,
                  "vesko: input: not valid UTF-8 at byte offset " + std::to_string(at) + "\n");
      }
    }
  }
}

TEST(EachLine, CheckingFindsTheFirstBadByteWhereverTheBlocksEnd) {
  const std::string records = generatedRecords(myanmarKeys(), 3000, '\n');
  // These offsets too must fall between characters: a lone 80 inserted after E1 80 would complete
  // that character instead of being stray.
  for (std::size_t at : {std::size_t(0), records.size() / 3, records.size()}) {
    // A sequence cut short, an encoded surrogate and a stray continuation.
    for (std::string bad : {"\xE1\x80", "\xED\xA0\x80", "\x80"}) {
      std::string input = records;
      // The line feed comes where E1 80 still needs a third byte, so the sequence stays cut short
      // even at the end of the text.
      input.insert(at, bad + "\n");
      for (std::size_t blockBytes : {1, 100, 1 << 20}) {
        std::istringstream in(input);
        std::ostringstream err;
        EXPECT_FALSE(checkUtf8(in, "input", '\n', blockBytes, err));
        EXPECT_EQ(err.str(),
                  "vesko: input: not valid UTF-8 at byte offset " + std::to_string(at) + "\n");
      }
    }
    // The same text without the insertion passes, so the failures above come from the inserted
    // bytes alone.
    std::istringstream good(records);
    std::ostringstream err;
    EXPECT_TRUE(checkUtf8(good, "input", '\n', 100, err)) << err.str();
  }
}

}  // namespace
}  // namespace vesko::cli
