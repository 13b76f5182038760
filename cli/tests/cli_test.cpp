/*
 * Runs the command line inside the test process, with strings standing in for standard input,
 * output and errors, and compares the exit status and both streams with what is expected. Status 0
 * is success, 1 an input or output that failed, 2 a usage error. Tests that need files use a
 * fixture with a folder of its own. The tests of line by line conversion generate inputs of
 * several blocks and compare them with the records converted one at a time, so that neither block
 * borders nor threads may show in the output. Tests that limit or measure memory run in a child
 * process.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli.h"
#include "little_memory.h"
#include "records.h"

namespace vesko::cli {
namespace {

// What one run left behind: its exit status and everything it wrote to each stream.
struct Result {
  int status;
  std::string out, err;
};

// Calls run() with string streams. The input is offered even when the arguments name files, and
// errIsTerminal takes the place of the isatty() answer that main() passes.
Result runWith(std::vector<std::string> args, const std::string& input = "",
               bool errIsTerminal = false) {
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = run(args, in, out, err, errIsTerminal);
  return {status, out.str(), err.str()};
}

// Standard output on a full disk: every write fails.
struct FullBuffer : std::streambuf {
  // The buffer has no put area, so each character written arrives here, and returning eof makes
  // the stream over it go bad.
  int overflow(int /*c*/) override { return traits_type::eof(); }
};

// Each constant is one code point of three bytes. Under knu the key u gives kKa, j gives kRa and a
// gives kE, which is how the expected strings below are put together.
const std::string kKa = "\xE1\x80\x80";  // U+1000
const std::string kRa = "\xE1\x80\xBC";  // U+103C
const std::string kE = "\xE1\x80\xB1";   // U+1031

// Under knu, j is typed before its consonant but its sign is written after it, so "ju" becomes kKa
// + kRa. In the -z case the separator is the zero byte, so "j\nu" is one record: the line break
// stays inside it and keeps j from moving behind u. That input needs its explicit length of 5, or
// the string would end at the zero byte.
TEST(CliText, ConvertsStandardInput) {
  struct Case {
    std::vector<std::string> args;
    std::string input, output;
  } cases[] = {
      {{"text", "--font", "knu"}, "ju", kKa + kRa},
      {{"text", "--font=knu"}, "ju", kKa + kRa},
      {{"text", "--font", "kp1"}, "au", kKa + kE},
      {{"text", "--font", "knu"}, "", ""},
      // The whole input is one text: line breaks stay part of it.
      {{"text", "--font", "knu"}, "ju\nju\n", kKa + kRa + "\n" + kKa + kRa + "\n"},
      {{"text", "--font", "knu", "--each-line"}, "ju\n\\\nu", kKa + kRa + "\n\\\n" + kKa},
      {{"text", "--font", "knu", "--each-line", "-z"},
       std::string("j\nu\0u", 5),
       "\xE1\x80\xBC\n" + kKa + std::string(1, '\0') + kKa},
  };
  for (const auto& c : cases) {
    Result r = runWith(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.output) << c.input;
  }
}

// The same keys with and without the repair: "au" gives kE + kKa as typed and kKa + kE once
// repaired. The repair stays within a record: in "au\nu\na" the last a has no consonant after it,
// so its sign stays alone.
TEST(CliText, FixOrderMovesVowelSignsBehindTheirConsonant) {
  // KNU keeps a vowel sign E where it was typed, in front of its consonant.
  struct Case {
    std::vector<std::string> args;
    std::string input, output;
  } cases[] = {
      {{"text", "--font", "knu"}, "ju au", kKa + kRa + " " + kE + kKa},
      {{"text", "--font", "knu", "--fix-order"}, "ju au", kKa + kRa + " " + kKa + kE},
      {{"text", "--font", "knu", "--fix-order"}, "auau", kKa + kE + kKa + kE},
      {{"text", "--font", "knu", "--fix-order", "--each-line"},
       "au\nu\na",
       kKa + kE + "\n" + kKa + "\n" + kE},
      {{"text", "--font", "knu", "--each-line", "-z", "--fix-order"},
       std::string("au\0a", 4),
       kKa + kE + std::string(1, '\0') + kE},
      // A vowel sign E behind a consonant already stands where Unicode wants it.
      {{"text", "--font", "knu", "--fix-order"}, "uau", kKa + kE + kKa},
  };
  for (const auto& c : cases) {
    Result r = runWith(c.args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.output) << c.input;
  }
}

// Checks that records are cut before conversion, so that no rule for neighbouring characters
// reaches across a separator. A lone U+1040 on each of two lines comes out as it went in.
TEST(CliText, EachLineKeepsLinesApart) {
  // Under KNU a backslash takes the next character, but not across lines.
  Result whole = runWith({"text", "--font", "knu"}, "\\\nu");
  Result lines = runWith({"text", "--font", "knu", "--each-line"}, "\\\nu");
  EXPECT_EQ(whole.out, "\\\n" + kKa);
  EXPECT_EQ(lines.out, "\\\n" + kKa);
  Result zawgyi =
      runWith({"text", "--font", "zawgyi", "--each-line"}, "\xE1\x81\x80\n\xE1\x81\x80");
  EXPECT_EQ(zawgyi.out, "\xE1\x81\x80\n\xE1\x81\x80");
}

// Usage errors end with status 2 and leave standard output empty, although input is waiting. Each
// message is searched for as a part of the error output, so a case may quote just the words that
// matter, such as "not '-2'".
TEST(CliText, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "usage: vesko"},
      {{"nonsense"}, "unknown command 'nonsense'"},
      {{"text"}, "--font is required"},
      {{"text", "--font"}, "--font needs a font id"},
      {{"text", "--font", "xyz"}, "unknown font 'xyz'; valid fonts: knu, newkaren, sawkanyaw"},
      {{"text", "--font", "knu", "--bogus"}, "unknown option '--bogus'"},
      {{"text", "--font", "knu", "-z"}, "-z only applies with --each-line"},
      {{"text", "--font", "zawgyi", "--if-zawgyi"}, "--if-zawgyi only applies with --each-line"},
      {{"text", "--font", "knu", "--each-line", "--if-zawgyi"},
       "--if-zawgyi only applies with a font of Myanmar code points"},
      {{"text", "--font", "knu", "--each-line", "--jobs"}, "--jobs needs a number of threads"},
      {{"text", "--font", "knu", "--each-line", "--jobs", "0"},
       "--jobs takes a number of threads from 1 to 1024, not '0'"},
      {{"text", "--font", "knu", "--each-line", "--jobs=x"},
       "--jobs takes a number of threads from 1 to 1024, not 'x'"},
      {{"text", "--font", "knu", "--each-line", "--jobs", "-2"}, "not '-2'"},
      {{"text", "--font", "knu", "--each-line", "--jobs", "1025"}, "not '1025'"},
      {{"text", "--font", "knu", "--jobs", "2"}, "--jobs only applies with --each-line"},
      {{"detect", "--bogus"}, "unknown option '--bogus'"},
      {{"fonts", "extra"}, "fonts takes no arguments"},
  };
  for (const auto& c : cases) {
    Result r = runWith(c.args, "ju");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// "Myanmar" typed in Zawgyi, and in Unicode.
const std::string kZawgyiLine =
    "\xE1\x80\xBB\xE1\x80\x99\xE1\x80\x94\xE1\x80\xB9\xE1\x80\x99\xE1\x80\xAC";
// Both spellings are six code points, 18 bytes. Zawgyi puts its medial ra, U+103B, before the
// consonant and writes the asat as U+1039; Unicode has U+103C after the consonant and U+103A.
const std::string kUnicodeLine =
    "\xE1\x80\x99\xE1\x80\xBC\xE1\x80\x94\xE1\x80\xBA\xE1\x80\x99\xE1\x80\xAC";

// The line "plain" has no Myanmar letters, so the detector gives no probability for it;
// convertRecord takes that as 0 and copies the line, as it does the Unicode one.
TEST(CliText, IfZawgyiConvertsOnlyTheZawgyiLines) {
  const std::string mixed = kZawgyiLine + "\n" + kUnicodeLine + "\nplain\n";
  // Converted as Zawgyi, the Unicode line would change.
  Result all = runWith({"text", "--font", "zawgyi", "--each-line"}, mixed);
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out, kUnicodeLine + "\n" + kUnicodeLine + "\nplain\n");
  // Runs once without and once with --fix-order: the repair must leave the copied lines alone and
  // must not change the converted one, which is already in order.
  for (auto extra : {std::vector<std::string>{}, {"--fix-order"}}) {
    std::vector<std::string> args{"text", "--font", "zawgyi", "--each-line", "--if-zawgyi"};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = runWith(args, mixed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kUnicodeLine + "\n" + kUnicodeLine + "\nplain\n");
  }
}

// The probability on each line of detect's output, or -1 for "-".
std::vector<double> detected(const std::string& out) {
  // No probability is negative, so -1 cannot be mistaken for one.
  std::vector<double> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "-") {
      values.push_back(-1);
    } else {
      // A probability printed with "%.4f" has one digit, the point and four decimals.
      EXPECT_EQ(line.size(), 6U) << line;  // "0.1234"
      values.push_back(std::stod(line));
    }
  }
  return values;
}

// An input with no bytes gives no line, and "\n\n" gives two, since nothing is printed for the
// empty record after a last separator. A last line without a line break still counts, as the third
// case shows. In the fourth the carriage returns stay in their records without upsetting the
// verdict, and U+1045, a Myanmar digit, does not count as a letter.
TEST(CliDetect, OneLineOutForEachLineIn) {
  struct Case {
    std::string input;
    std::vector<int> expected;  // 1 Zawgyi, 0 Unicode, -1 no Myanmar letters
  } cases[] = {
      {"", {}},
      {"\n\n", {-1, -1}},
      {"ascii\n" + kZawgyiLine + "\n" + kUnicodeLine, {-1, 1, 0}},
      {kUnicodeLine + "\r\n" + kZawgyiLine + "\r\n\xE1\x81\x85\n", {0, 1, -1}},
  };
  for (const auto& c : cases) {
    Result r = runWith({"detect"}, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<double> values = detected(r.out);
    // Must stop the test when the sizes differ, because the loop below indexes both vectors with
    // the same i.
    ASSERT_EQ(values.size(), c.expected.size()) << r.out;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (c.expected[i] < 0) {
        EXPECT_EQ(values[i], -1) << r.out;
      } else {
        // Together the two comparisons demand a clear verdict: a value of 0.5 would fail the first
        // when Zawgyi is expected and the second when Unicode is.
        EXPECT_EQ(values[i] > 0.95, c.expected[i] == 1) << r.out;
        EXPECT_EQ(values[i] < 0.05, c.expected[i] == 0) << r.out;
      }
    }
  }
}

// The byte C3 opens a sequence of two bytes, but "(" cannot continue it. The offset reported is
// that of the opening byte, 2, and the valid "ju" before it is not written either.
TEST(CliText, InvalidUtf8NamesTheInputAndOffsetAndWritesNothing) {
  Result r = runWith({"text", "--font", "knu"}, "ju\xC3(");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("standard input: not valid UTF-8 at byte offset 2"), std::string::npos)
      << r.err;
}

// Gives each test an empty folder to write its input files in, and removes it with its contents
// afterwards.
class CliFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder's, so that tests of this fixture running at the same
    // time in separate processes do not share one.
    dir_ = std::filesystem::temp_directory_path() /
           ("vesko-cli-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Creates or replaces a file and returns its path, ready to be an argument. The stream is a
  // temporary, closed at the end of its statement, so the bytes are in the file before the path is
  // returned.
  std::string write(const std::string& name, const std::string& bytes) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(CliFiles, EachFileIsConvertedOnItsOwnInOrder) {
  std::string a = write("a.txt", "j");
  std::string b = write("b.txt", "u");
  // As a single input the same keys, "ju", would give kKa + kRa.
  Result r = runWith({"text", "--font", "knu", a, b});
  EXPECT_EQ(r.status, 0);
  // The medial ra of the first file does not move into the second.
  EXPECT_EQ(r.out, kRa + kKa);
}

// Joined, the four keys would be "auau" and give kKa + kE + kKa + kE; kept apart, the first kE has
// no consonant to move behind.
TEST_F(CliFiles, EachFileIsRepairedOnItsOwn) {
  std::string a = write("a.txt", "a");
  std::string b = write("b.txt", "u");
  std::string c = write("c.txt", "au");
  Result r = runWith({"text", "--font", "knu", "--fix-order", a, b, c});
  EXPECT_EQ(r.status, 0) << r.err;
  // The vowel sign E at the end of the first file stays there.
  EXPECT_EQ(r.out, kE + kKa + kKa + kE);
}

// ED A0 80 would encode the surrogate U+D800, which UTF-8 does not allow, so the offset is 2, just
// after "ab". The good file comes first, so an empty output shows that both files are checked
// before anything is written.
TEST_F(CliFiles, ABadFileStopsEverythingBeforeAnyOutput) {
  std::string good = write("good.txt", "ju");
  std::string bad = write("bad.txt", "ab\xED\xA0\x80");
  Result r = runWith({"text", "--font", "knu", good, bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("bad.txt: not valid UTF-8 at byte offset 2"), std::string::npos) << r.err;

  Result missing = runWith({"text", "--font", "knu", (dir_ / "missing.txt").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

// A file that cannot be read is named with the reason, whichever command
// reads it, and nothing is written. A folder opens as a file does on Linux:
// it was once read as a file whose size is its seek offset, and reported as
// too large for memory.
TEST_F(CliFiles, AFileThatCannotBeReadIsNamedWithTheReason) {
  const std::string good = write("good.txt", "ju\n");
  const std::string folder = (dir_ / "folder").string();
  std::filesystem::create_directories(folder);
  const std::string missing = (dir_ / "missing.txt").string();
  const std::vector<std::vector<std::string>> commands = {
      {"text", "--font", "knu"}, {"text", "--font", "knu", "--each-line"}, {"detect"}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {folder, "vesko: " + folder + ": is a directory\n"},
      {missing, "vesko: cannot open " + missing + ": No such file or directory\n"},
  };
  for (const auto& command : commands) {
    for (const auto& [file, message] : cases) {
      std::vector<std::string> args = command;
      // The readable file goes first, so that its conversion would appear in the output if the
      // second file were looked at too late.
      args.insert(args.end(), {good, file});
      Result r = runWith(args);
      EXPECT_EQ(r.status, 1) << command[0] << " " << file;
      EXPECT_EQ(r.out, "") << command[0] << " " << file;
      // Compares the whole error output, so that a second message would fail too.
      EXPECT_EQ(r.err, message) << command[0] << " " << file;
    }
  }
}

// "-" is standard input, as no file at all is, for every command that reads
// text; among files it is a usage error, before anything is read or written.
TEST_F(CliFiles, ADashIsStandardInputAndNotAFile) {
  const std::string file = write("ju.txt", "ju\n");
  const std::vector<std::vector<std::string>> commands = {
      {"text", "--font", "knu"}, {"text", "--font", "knu", "--each-line"}, {"detect"}};
  for (const auto& command : commands) {
    std::vector<std::string> dash = command;
    dash.push_back("-");
    const Result none = runWith(command, "ju\n");
    const Result alone = runWith(dash, "ju\n");
    EXPECT_EQ(alone.status, 0) << command[0];
    EXPECT_EQ(alone.out, none.out) << command[0];
    // Without this, two runs that both wrote nothing would pass as equal.
    EXPECT_NE(alone.out, "") << command[0];
    EXPECT_EQ(alone.err, "") << command[0];

    // The dash is refused on either side of the file, so its position must not matter.
    for (auto args : {std::vector<std::string>{file, "-"}, std::vector<std::string>{"-", file}}) {
      args.insert(args.begin(), command.begin(), command.end());
      const Result mixed = runWith(args, "ju\n");
      EXPECT_EQ(mixed.status, 2) << command[0];
      EXPECT_EQ(mixed.out, "") << command[0];
      EXPECT_EQ(mixed.err,
                "vesko: - (standard input) cannot be read together with files; see "
                "'vesko " +
                    command[0] + " --help'\n")
          << command[0];
    }
  }
}

TEST_F(CliFiles, DetectReadsTheFilesInOrderAndStopsAtABadOne) {
  std::string a = write("a.txt", kZawgyiLine);
  std::string b = write("b.txt", kUnicodeLine + "\n");
  Result r = runWith({"detect", b, a});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<double> values = detected(r.out);
  ASSERT_EQ(values.size(), 2U) << r.out;
  EXPECT_LT(values[0], 0.05);
  EXPECT_GT(values[1], 0.95);

  std::string bad = write("bad.txt", kUnicodeLine + "\xC3(");
  Result failed = runWith({"detect", a, bad});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("bad.txt: not valid UTF-8 at byte offset 18"), std::string::npos)
      << failed.err;
}

TEST_F(CliFiles, AFileLargerThanMemoryFailsWithAMessage) {
#ifdef VESKO_ADDRESS_SPACE_RESERVED
  // Skipping returns from the test, so nothing below it runs in such a build.
  GTEST_SKIP() << "the address space cannot be limited under the address sanitizer";
#endif
  std::string huge = write("huge.txt", "");
  // The file reads as 4 GiB of zero bytes. These are valid UTF-8 and hold no line break, so with
  // --each-line it is a single record: BlockReader doubles its block in search of a separator
  // until memory runs out, and withinMemory turns that into the message. The shift is done in
  // uintmax_t because the size does not fit an int.
  std::filesystem::resize_file(huge, std::uintmax_t{4} << 30);  // sparse: no disk space used
  EXPECT_EXIT(runWithLittleMemory({"text", "--font", "knu", write("a.txt", "u"), huge}),
              ::testing::ExitedWithCode(1), "vesko: .*huge.txt: not enough memory to read it\n$");
  // Line by line, a record longer than memory stops the check of the files.
  EXPECT_EXIT(
      runWithLittleMemory({"text", "--font", "knu", "--each-line", write("a.txt", "u"), huge}),
      ::testing::ExitedWithCode(1), "^vesko: .*huge.txt: not enough memory to read it\n$");
}

// A few blocks' worth of records, and one record longer than a block.
struct EachLineCase {
  // The font id must stay at index 1, where the tests take it from to compute the expected output.
  std::vector<std::string> options;
  // Whether the records are made of Myanmar text rather than of keyboard characters.
  bool myanmar;
  // This and the two flags below repeat what the options say, for the side that computes the
  // expected output. They must agree with the options: '\0' goes with -z, for example.
  char separator;
  bool ifZawgyi, fixOrder;
};

const EachLineCase kEachLineCases[] = {
    {{"--font", "knu"}, false, '\n', false, false},
    {{"--font", "karenkbc"}, false, '\n', false, false},
    {{"--font", "kp1", "--fix-order"}, false, '\n', false, true},
    {{"--font", "zawgyi", "--if-zawgyi"}, true, '\n', true, false},
    {{"--font", "zawgyi", "--if-zawgyi", "-z", "--fix-order"}, true, '\0', true, true},
};

// The size asked for is three times 128 KiB, the value of kBlockBytes, so that several blocks are
// in play. The length 150000 is above the 131072 bytes of a block, so such a record makes
// BlockReader read on until it finds a separator. If kBlockBytes grows, both numbers have to grow
// with it.
std::string eachLineInput(const EachLineCase& c) {
  return generatedRecords(c.myanmar ? myanmarKeys() : keyboardKeys(), 3 * (std::size_t(128) << 10),
                          c.separator, 150000);
}

// Callers may append file names to the result, since the options come last.
std::vector<std::string> eachLineArgs(const EachLineCase& c, const std::string& jobs) {
  std::vector<std::string> args{"text", "--each-line", "--jobs", jobs};
  args.insert(args.end(), c.options.begin(), c.options.end());
  return args;
}

// One job converts on the calling thread; two or three go through BlockPool, where a later block
// can be finished before an earlier one and takeOldest has to restore the order.
TEST(CliEachLine, EveryNumberOfJobsWritesTheSameBytes) {
  for (const EachLineCase& c : kEachLineCases) {
    const std::string input = eachLineInput(c);
    const std::string expected =
        eachRecordConverted(input, c.options[1], c.separator, c.ifZawgyi, c.fixOrder);
    for (const char* jobs : {"1", "2", "3"}) {
      Result r = runWith(eachLineArgs(c, jobs), input);
      EXPECT_EQ(r.status, 0) << r.err;
      // Compares inside EXPECT_TRUE, so that a failure does not print hundreds of kilobytes of
      // text.
      EXPECT_TRUE(r.out == expected) << c.options[1] << " with " << jobs << " jobs";
    }
  }
}

// On standard input the records are written as they are converted: those
// before the record that holds the first bad byte are written.
TEST(CliEachLine, StandardInputWritesTheRecordsBeforeAnInvalidByte) {
  for (const EachLineCase& c : kEachLineCases) {
    std::string input = eachLineInput(c);
    // The start of a record about two thirds into the input, so that whole blocks come before it.
    const std::size_t record = input.find(c.separator, input.size() * 2 / 3) + 1;
    // The separator that ends this record: the bad bytes go in just before it. The start of the
    // record is valid, yet the expected output stops at the separator before the record, because a
    // record is written whole or not at all.
    const std::size_t bad = record + input.find(c.separator, record) - record;
    input.insert(bad, "\xF4\x90\x80\x80");  // past U+10FFFF
    const std::string expected =
        eachRecordConverted(std::string_view(input).substr(0, record - 1), c.options[1],
                            c.separator, c.ifZawgyi, c.fixOrder) +
        c.separator;
    for (const char* jobs : {"1", "2", "3"}) {
      Result r = runWith(eachLineArgs(c, jobs), input);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.out == expected) << c.options[1] << " with " << jobs << " jobs";
      // The offset counts from the start of the input, though the byte is found in a later block:
      // convertBlock adds the block's own offset.
      EXPECT_EQ(r.err, "vesko: standard input: not valid UTF-8 at byte offset " +
                           std::to_string(bad) + "\n");
    }
  }
}

// Files are checked in full before any is converted, unlike standard input. The bad byte is ten
// bytes from the end, so the check has to read through to the last block to find it, and the
// result must be the same whether the broken file is named first or last.
TEST_F(CliFiles, EachLineWritesNothingWhenAFileIsNotUtf8) {
  const EachLineCase& c = kEachLineCases[0];
  std::string good = write("good.txt", eachLineInput(c));
  std::string input = eachLineInput(c);
  const std::size_t bad = input.size() - 10;
  // The byte FF never occurs in UTF-8, whatever stands around it.
  input[bad] = '\xFF';
  std::string broken = write("broken.txt", input);
  for (const char* jobs : {"1", "2"}) {
    for (const auto& files : {std::vector<std::string>{good, broken}, {broken, good}}) {
      std::vector<std::string> args = eachLineArgs(c, jobs);
      args.insert(args.end(), files.begin(), files.end());
      Result r = runWith(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vesko: " + broken + ": not valid UTF-8 at byte offset " +
                           std::to_string(bad) + "\n");
    }
  }
  std::vector<std::string> args = eachLineArgs(c, "2");
  args.insert(args.end(), {good, (dir_ / "missing.txt").string()});
  Result missing = runWith(args);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

TEST_F(CliFiles, EachLineShowsItsProgressOnATerminalOnly) {
  const std::string input = eachLineInput(kEachLineCases[0]);
  std::string a = write("a.txt", input), b = write("b.txt", input);
  const std::vector<std::string> args{"text", "--font", "knu", "--each-line", a, b};
  Result shown = runWith(args, "", true);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, runWith(args).out);
  // Both passes over both files, each file a few percent at a time.
  for (const char* step : {"\rvesko: checking 50%", "\rvesko: checking 100%",
                           "\rvesko: converting 50%", "\rvesko: converting 100%"}) {
    EXPECT_NE(shown.err.find(step), std::string::npos) << step << " in " << shown.err;
  }
  // After the last percentage the cursor returns to the start of the line and ESC [ K erases it,
  // so no trace of the bar is left on the terminal.
  EXPECT_TRUE(shown.err.ends_with("100%\r\x1b[K")) << shown.err;
  EXPECT_EQ(runWith(args).err, "");
  // Converting standard input draws no bar, even when the errors go to a terminal.
  EXPECT_EQ(runWith({"text", "--font", "knu", "--each-line"}, input, true).err, "");
}

// Standard output that checks what it is given against one line repeated.
struct RepeatedLine : std::streambuf {
  // The line must not be empty, as positions are taken modulo its length. Nothing written is
  // stored, so checking a large output adds nothing to the memory being measured.
  explicit RepeatedLine(std::string line) : line(std::move(line)) {}
  // A call with eof carries no character, and any value other than eof reports success. A real
  // character takes the same path as a longer write.
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  // The count runs on from call to call, so a write may start anywhere in the line: with a line of
  // 5 bytes and 7 written, the next byte is compared with line[2]. At the first difference it
  // returns a short count, which makes the stream fail, and written stays at the number of bytes
  // that matched.
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    for (std::streamsize i = 0; i < count; ++i, ++written) {
      if (bytes[i] != line[written % line.size()]) return i;
    }
    return count;
  }
  std::string line;
  std::size_t written = 0;
};

// The peak of the memory the process has held, in bytes.
std::size_t peakResident() {
  // Linux gives ru_maxrss in KiB, hence the shift. It is a high-water mark that never falls, so
  // the difference between two calls is how far the peak rose between them.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::size_t(usage.ru_maxrss) << 10;
}

TEST_F(CliFiles, EachLineConvertsAFileMuchLargerThanItsMemory) {
#ifdef VESKO_ADDRESS_SPACE_RESERVED
  GTEST_SKIP() << "the address space cannot be limited under the address sanitizer";
#endif
  // 96 MiB of lines, three times the memory the conversion may take; the
  // whole text at once would take ten times as much.
  std::string line;
  while (line.size() < 1000) line += "ju au kau ";
  // The loop stops at exactly 1000 bytes, 100 times the 10 bytes added, so the line is 1001 bytes
  // long and 100562 of them fit in 96 MiB.
  line += '\n';
  const std::size_t lines = (std::size_t(96) << 20) / line.size();
  const std::string path = (dir_ / "large.txt").string();
  {
    // The inner scope closes the file, so that everything is written out before a run reads it.
    std::ofstream file(path, std::ios::binary);
    for (std::size_t i = 0; i < lines; ++i) file << line;
  }
  // Each line is converted on its own, so converting one gives the text that the output has to
  // repeat.
  const std::string converted =
      convertText(std::string_view(line).substr(0, line.size() - 1), "knu") + "\n";
  constexpr std::size_t kSpare = std::size_t(32) << 20;
  for (unsigned jobs : {1U, 2U}) {
    // The statement runs in a child process, so the address space limit ends with it. The parent
    // sees just the exit status and the error output, which is why the checks are made inside and
    // reported as text.
    EXPECT_EXIT(
        {
          // Each thread that converts reserves a stack of 256 MiB for the
          // pattern engine and an arena for the allocator, of which it
          // touches only what it uses: with threads, the memory the process
          // holds is what is measured.
          if (jobs == 1) limitAddressSpace(kSpare);
          const std::size_t before = peakResident();
          RepeatedLine checked(converted);
          std::ostream out(&checked);
          std::istringstream in;
          const int status =
              run({"text", "--font", "knu", "--each-line", "--jobs", std::to_string(jobs), path},
                  in, out, std::cerr);
          if (checked.written != lines * converted.size()) std::cerr << "output differs\n";
          if (peakResident() - before > kSpare) {
            // Any text on the error output fails the test, since the parent expects none.
            std::cerr << "held " << ((peakResident() - before) >> 20) << " MiB\n";
          }
          std::_Exit(status);
        },
        ::testing::ExitedWithCode(0), "^$")
        << jobs << " jobs";
  }
}

TEST(CliFonts, ListsTheRegistryWithDisplayFonts) {
  Result r = runWith({"fonts"});
  EXPECT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // Guards the indexing below. A font added to the registry changes this count and may shift the
  // row looked up by number.
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows.front(), "knu\tKNU\tKarenKBC Unicode");
  EXPECT_EQ(rows[9], "kp1\tKp1 (East Poe Karen)\tKawthoolei 1.2");
  EXPECT_EQ(rows.back(), "karenkbc\tKarenKBC\tKarenKBC Unicode");
}

// Help that was asked for is a success; the same usage text after a command line without a command
// goes to the error output with status 2.
TEST(CliHelp, HelpGoesToStandardOutput) {
  for (auto args : {std::vector<std::string>{"--help"},
                    {"text", "--help"},
                    {"fonts", "--help"},
                    {"detect", "--help"}}) {
    Result r = runWith(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: vesko"), std::string::npos);
  }
}

TEST(CliHelp, VersionIsTheProjectsOwn) {
  Result r = runWith({"--version"});
  EXPECT_EQ(r.status, 0);
  // The macro has to expand to a string literal, as it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(r.out, "vesko " VESKO_PROJECT_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

// In the cases with status 1 the text written is the command's whole result, so losing it must not
// pass as success. The unknown font stops its run before any output, so there is no failed write
// to report and the status stays 2.
TEST(CliOutput, WhatCannotBeWrittenIsReportedAndFails) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"text", "--font", "knu"}, 1},
      {{"text", "--font", "knu", "--each-line"}, 1},
      {{"fonts"}, 1},
      {{"--help"}, 1},
      {{"text", "--help"}, 1},
      {{"fonts", "--help"}, 1},
      {{"--version"}, 1},
      {{"text", "--font", "arial"}, 2},  // the usage error keeps its status
  };
  for (const Case& c : cases) {
    std::istringstream in("ju");
    FullBuffer full;
    std::ostream broken(&full);
    std::ostringstream err;
    EXPECT_EQ(run(c.args, in, broken, err), c.status) << c.args[0];
    // The message has to appear exactly when the status is 1: its absence after the usage error is
    // checked as well.
    EXPECT_EQ(err.str().find("vesko: cannot write to standard output\n") != std::string::npos,
              c.status == 1)
        << c.args[0] << "\n"
        << err.str();
  }
}

}  // namespace
}  // namespace vesko::cli
