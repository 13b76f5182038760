/*
 * Runs the command line's run() in process, mostly its convert command, and checks the exit
 * status, the text on both output streams and the files left on disk. The Convert fixture gives
 * each test a temporary folder. Tests usually put inputs there with write(), call convert(), and
 * compare the returned Result, read() and files() with what they expect. The exact listing from
 * files() also shows that no temporary or unexpected regular file stays behind. Further helpers
 * build or normalize ZIP packages, so that a false size can be declared and the results of
 * parallel runs compared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <sys/stat.h>

#include "cli.h"

#include <iterator>
#include "little_memory.h"

namespace vesko::cli {
namespace {

namespace fs = std::filesystem;

// With the font id "knu", the input byte "u" becomes kKa and "j" becomes kRa. The sign for "j" is
// typed before its consonant but stored after it, so "ju" is expected as kKa + kRa and not in the
// order typed.
const std::string kKa = "\xE1\x80\x80";  // U+1000
const std::string kRa = "\xE1\x80\xBC";  // U+103C

// Standard output on a full disk: every write fails.
struct FullBuffer : std::streambuf {
  // The buffer never sets up a put area, so each character written ends up here. Returning eof
  // makes the stream that uses the buffer set its badbit, which the code under test can notice.
  int overflow(int /*c*/) override { return traits_type::eof(); }
};

// What one run gave: status is run()'s return value, which these tests expect to be 0 on success,
// 1 when a file or the output failed, and 2 for a usage error.
struct Result {
  int status;
  std::string out, err;
};

// GoogleTest makes a new fixture object for each test, so dir_ and the files under it are not
// shared between tests.
class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps tests that run at the same time in separate processes out of each
    // other's folders. The seed can be the same from one run to the next, so the folder may
    // already exist.
    dir_ = fs::temp_directory_path() /
           ("vesko-convert-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that crashed never reached TearDown, and its leftover results would make conversions
    // fail as already existing. Removing a folder that is not there is no error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates a file under dir_, with its parent folders, and returns its full path for use as an
  // argument. An existing file is replaced. Binary mode keeps bytes such as \x80 as given, and the
  // temporary stream is closed at the end of its statement, so the content is on file before the
  // path is returned.
  std::string write(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Returns the whole file as bytes. A file that is missing gives an empty string, just as an
  // empty file does, so a comparison with non-empty text also proves that the file exists.
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Lists regular files by their path relative to dir_, sorted because directory iteration has no
  // fixed order. Links to folders are not entered, while a link to a file counts as that file.
  // Folders, pipes and dangling links are left out, so a test that cares about those must check
  // them separately.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      if (e.is_regular_file()) names.push_back(e.path().lexically_relative(dir_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Puts the command name in front of the arguments and runs with empty standard input. The
  // terminal flag tells run() whether to behave as if it were writing to a terminal, which is what
  // turns the progress bar on.
  Result convert(std::vector<std::string> args, bool terminal = false) {
    args.insert(args.begin(), "convert");
    std::istringstream in;
    std::ostringstream out, err;
    int status = run(args, in, out, err, terminal);
    return {status, out.str(), err.str()};
  }

  fs::path dir_;
};

// The suffix goes before the extension, whose capitals are kept: NOTES.TXT gives
// NOTES-unicode.TXT. Standard output carries the path of the result and nothing else, one to a
// line.
TEST_F(Convert, WritesNextToTheInputUnderTheSuggestedName) {
  std::string input = write("NOTES.TXT", "ju");
  Result r = convert({"--font", "knu", input});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, (dir_ / "NOTES-unicode.TXT").string() + "\n");
  EXPECT_EQ(read("NOTES-unicode.TXT"), kKa + kRa);
}

// --output-dir keeps the suggested name and changes only the folder, while --output gives the
// whole path. Both ways of passing a value, "--font knu" and "--font=knu", are covered. The
// listing at the end shows that nothing was also written beside the input.
TEST_F(Convert, WritesWhereTheOptionsSay) {
  std::string input = write("in/a.txt", "u");
  fs::create_directories(dir_ / "out");
  EXPECT_EQ(convert({"--font", "knu", "--output-dir", (dir_ / "out").string(), input}).status, 0);
  EXPECT_EQ(read("out/a-unicode.txt"), kKa);
  EXPECT_EQ(convert({"--font=knu", "--output", (dir_ / "mine.txt").string(), input}).status, 0);
  EXPECT_EQ(read("mine.txt"), kKa);
  EXPECT_EQ(files(), (std::vector<std::string>{"in/a.txt", "mine.txt", "out/a-unicode.txt"}));
}

// Without --force an existing result is a failure with status 1 and its content stays; with
// --force it is replaced.
TEST_F(Convert, NeverReplacesAFileWithoutForce) {
  std::string input = write("a.txt", "u");
  write("a-unicode.txt", "old");
  Result r = convert({"--font", "knu", input});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a-unicode.txt already exists; use --force to replace it"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read("a-unicode.txt"), "old");
  EXPECT_EQ(convert({"--font", "knu", "--force", input}).status, 0);
  EXPECT_EQ(read("a-unicode.txt"), kKa);
  EXPECT_EQ(files(), (std::vector<std::string>{"a-unicode.txt", "a.txt"}));

  // A folder in the output's place is never replaced, and --force is no
  // advice for it.
  const std::string folder = (dir_ / "folder").string();
  // The inner folder makes the target non-empty. It is what the last check of the loop looks for,
  // since it would be gone if the target had been deleted to make room.
  fs::create_directories(dir_ / "folder" / "inside");
  // Without --force the folder is refused with its own message, which does not suggest --force.
  // With --force the attempt goes on and ends in the system's error text. In both cases the
  // message must be all of standard error.
  for (const auto& [force, message] :
       {std::pair<std::vector<std::string>, std::string>{{}, folder + " is a directory"},
        {{"--force"}, "cannot write " + folder + ": Is a directory"}}) {
    std::vector<std::string> args = {"--font", "knu", "--output", folder, input};
    args.insert(args.end(), force.begin(), force.end());
    Result onFolder = convert(args);
    EXPECT_EQ(onFolder.status, 1);
    EXPECT_EQ(onFolder.err, "vesko: " + input + ": " + message + "\n");
    EXPECT_TRUE(fs::is_directory(dir_ / "folder" / "inside"));
  }
}

// The output may name the input through another spelling, a relative path, a hard link or a
// symbolic link, so comparing the path texts would not be enough. --force does not lift this rule.
TEST_F(Convert, NeverWritesOverAnInputFile) {
  std::string input = write("in/a.txt", "u");
  // This is the name that a.txt's own result would get, so once both files are inputs, converting
  // the first would destroy the second.
  std::string other = write("in/a-unicode.txt", "j");
  fs::create_hard_link(input, dir_ / "hard.txt");
  fs::create_symlink(input, dir_ / "soft.txt");
  fs::create_symlink(dir_ / "in", dir_ / "folder");
  // The message for a single input ends in a full stop. The cases with several inputs cut it off
  // with substr and add the name of the other input: "... replace the input file." becomes "...
  // replace the input file <other>.".
  const std::string own = input + ": the output would replace the input file.";
  // Each case lists the arguments after the font, and a part of the message expected for them. All
  // must end with status 1 and with both inputs unchanged.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--output", input, input}, own},
      {{"--force", "--output", input, input}, own},
      {{"--force", "--output", (dir_ / "in/../in/./a.txt").string(), input}, own},
      {{"--force", "--output", fs::relative(input).string(), input}, own},
      {{"--force", "--output", (dir_ / "hard.txt").string(), input}, own},
      {{"--force", "--output", (dir_ / "soft.txt").string(), input}, own},
      {{"--force", "--output", input, (dir_ / "soft.txt").string()},
       (dir_ / "soft.txt").string() + ": the output would replace the input file."},
      // Several inputs: one's output is another input.
      {{"--force", input, other}, own.substr(0, own.size() - 1) + " " + other + "."},
      {{"--force", "--output-dir", (dir_ / "folder").string(), other, input},
       own.substr(0, own.size() - 1) + " " + other + "."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--font", "knu"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = convert(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
    EXPECT_EQ(read("in/a.txt"), "u") << c.message;
    EXPECT_EQ(read("in/a-unicode.txt"), "j") << c.message;
    // When a-unicode.txt is itself an input, its own result has this name and is allowed. It is
    // removed so that the next case and the final listing start from the same files; removing a
    // missing file does nothing.
    fs::remove(dir_ / "in/a-unicode-unicode.txt");
  }
  EXPECT_EQ(files(),
            (std::vector<std::string>{"hard.txt", "in/a-unicode.txt", "in/a.txt", "soft.txt"}));
}

// Adds up to 241 + 8 for "-unicode" + 4 for ".txt" = 253 characters. A temporary file named by
// adding three or more characters to the output name would pass the limit of 255 and fail to open.
TEST_F(Convert, TheTemporaryFileFitsBesideAnyNameAndIsRemovedOnFailure) {
  // The output name, 253 characters, is within the file system's 255.
  const std::string name = std::string(241, 'x') + ".txt";
  std::string input = write(name, "u");
  Result r = convert({"--font", "knu", input});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(std::string(241, 'x') + "-unicode.txt"), kKa);
  // A folder in the way: the temporary file is written, then cannot take its place.
  write("taken.txt/inside", "");
  // taken.txt is a folder with a file in it, so no file can be renamed onto it, even with --force.
  Result blocked = convert({"--font", "knu", "--force", "--output", dir_ / "taken.txt", input});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("cannot write " + (dir_ / "taken.txt").string()), std::string::npos)
      << blocked.err;
  // The file inside the folder is still there and no temporary file is left. The result sorts
  // before its input because '-' comes before '.'.
  EXPECT_EQ(files(), (std::vector<std::string>{"taken.txt/inside",
                                               std::string(241, 'x') + "-unicode.txt", name}));
}

// A result whose path cannot be printed counts as a failure, although the file has been written.
// The help text fails in the same way, because it too goes to standard output.
TEST_F(Convert, APathThatCannotBePrintedIsReportedAndFails) {
  // The byte \x80 cannot follow "j" in valid UTF-8, so b.txt fails by itself and the second case
  // mixes both kinds of failure. That case needs --force because the first one has already written
  // a-unicode.txt.
  std::string a = write("a.txt", "u"), b = write("b.txt", "j\x80");
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"convert", "--font", "knu", a}, 1},
      {{"convert", "--font", "knu", "--force", a, b}, 1},
      {{"convert", "--help"}, 1},
      {{"convert", "--font", "knu"}, 2},
  };
  for (const Case& c : cases) {
    std::istringstream in;
    FullBuffer full;
    std::ostream broken(&full);
    std::ostringstream err;
    EXPECT_EQ(run(c.args, in, broken, err), c.status) << c.args.back();
    // Compares two truth values, so the message must appear when the status is 1 and must be
    // absent when it is 2. A usage error is reported on standard error and leaves the broken
    // stream alone.
    EXPECT_EQ(err.str().find("vesko: cannot write to standard output\n") != std::string::npos,
              c.status == 1)
        << err.str();
  }
  EXPECT_EQ(read("a-unicode.txt"), kKa);  // the file itself was written
}

// One good file stands among inputs that each fail for a different reason. Each failure must be
// named, the good file must still be converted, and the status must be 1.
TEST_F(Convert, ReportsEachFailedFileAndGoesOn) {
  std::vector<std::string> inputs = {
      write("bad.txt", "j\x80u"),
      write("good.txt", "u"),
      write("empty.txt", ""),
      write("notes.doc", "u"),
      write("fake.docx", "not a package"),
      (dir_ / "missing.txt").string(),
  };
  // The name ends in .txt, so the extension alone does not rule the folder out.
  fs::create_directories(dir_ / "folder.txt");
  inputs.push_back((dir_ / "folder.txt").string());
  // A pipe has no size to check against the limit: it was once refused as
  // too large by scan.
  ASSERT_EQ(mkfifo((dir_ / "pipe.docx").c_str(), 0600), 0);
  // Opening a pipe for reading normally waits until something opens it for writing. Nothing does
  // so here, so a plain blocking open would hang the test instead of failing it. The last three
  // inputs must stay the missing file, the folder and the pipe, since the scan below takes them by
  // position.
  inputs.push_back((dir_ / "pipe.docx").string());
  std::vector<std::string> args = {"--font", "knu"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  Result r = convert(args);
  EXPECT_EQ(r.status, 1);
  for (std::string expected :
       {"bad.txt: This text file is not valid UTF-8.", "empty.txt: This file is empty.",
        "notes.doc: Choose a Word (.docx), Excel (.xlsx), PowerPoint (.pptx), or TXT (.txt) file.",
        "fake.docx: This file is damaged or is not an Office document.", "missing.txt: cannot read",
        "folder.txt: is a directory", "pipe.docx: not a regular file"}) {
    EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
  }
  EXPECT_EQ(read("good-unicode.txt"), kKa);
  // Nothing else was written, not even a temporary file.
  EXPECT_EQ(files(), (std::vector<std::string>{"bad.txt", "empty.txt", "fake.docx",
                                               "good-unicode.txt", "good.txt", "notes.doc"}));

  // scan reads its files the same way.
  std::vector<std::string> scanArgs = {"scan"};
  // Takes just the last three inputs: the missing file, the folder and the pipe.
  scanArgs.insert(scanArgs.end(), inputs.end() - 3, inputs.end());
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(run(scanArgs, in, out, err, false), 1);
  // end()[-3] counts back from the end, so the three lines are expected in the order of the
  // arguments. The comparison covers all of standard error and so rules out further messages.
  EXPECT_EQ(err.str(), "vesko: " + inputs.end()[-3] + ": cannot read: No such file or directory\n" +
                           "vesko: " + inputs.end()[-2] + ": is a directory\n" +
                           "vesko: " + inputs.end()[-1] + ": not a regular file\n");
}

// The file has eleven bytes, one more than the limit of 10. The suffix K multiplies by 1024, so 1K
// leaves ample room.
TEST_F(Convert, TheSizeLimitCanBeRaised) {
  std::string input = write("eleven.txt", "uuuuuuuuuuu");
  Result small = convert({"--font", "knu", "--max-size", "10", input});
  EXPECT_EQ(small.status, 1);
  EXPECT_NE(small.err.find("Please choose a file smaller than 10 bytes. (use --max-size to raise "
                           "the limit)"),
            std::string::npos)
      << small.err;
  EXPECT_EQ(convert({"--font", "knu", "--max-size", "1K", input}).status, 0);
}

// A package of one deflated member whose central directory says, in a ZIP64
// field, that it unpacks to `declared` bytes.
std::string packageClaiming(std::uint64_t declared) {
  // Appends the lowest bytes of value, least significant first, as ZIP stores its numbers. For
  // example, put(out, 45, 2) appends 0x2D and then 0x00. With eight bytes the largest shift is 56,
  // which stays within the 64-bit type.
  auto put = [](std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  // The data holds a zero byte, so its length is given explicitly; built from the literal alone,
  // the string would stop after the first byte.
  const std::string name = "word/document.xml", data("\x03\x00", 2);  // deflated nothing
  std::string local, central, end;
  // The local file header, 30 bytes as pairs of value and width. It gives the unpacked size as 0,
  // so the false size stands only in the central directory.
  for (auto [value, bytes] : std::initializer_list<std::pair<std::uint64_t, int>>{{0x04034b50, 4},
                                                                                  {20, 2},
                                                                                  {0, 2},
                                                                                  {8, 2},
                                                                                  {0, 2},
                                                                                  {0x21, 2},
                                                                                  {0, 4},
                                                                                  {data.size(), 4},
                                                                                  {0, 4},
                                                                                  {name.size(), 2},
                                                                                  {0, 2}}) {
    put(local, value, bytes);
  }
  local += name + data;
  // The central directory record, 46 bytes before the name. 0xFFFFFFFF as the unpacked size tells
  // a reader to look in the ZIP64 field instead. The 12 is the length of that field: 2 bytes of
  // id, 2 of length and 8 of value.
  for (auto [value, bytes] : std::initializer_list<std::pair<std::uint64_t, int>>{{0x02014b50, 4},
                                                                                  {45, 2},
                                                                                  {45, 2},
                                                                                  {0, 2},
                                                                                  {8, 2},
                                                                                  {0, 2},
                                                                                  {0x21, 2},
                                                                                  {0, 4},
                                                                                  {data.size(), 4},
                                                                                  {0xFFFFFFFF, 4},
                                                                                  {name.size(), 2},
                                                                                  {12, 2},
                                                                                  {0, 2},
                                                                                  {0, 2},
                                                                                  {0, 2},
                                                                                  {0, 4},
                                                                                  {0, 4}}) {
    put(central, value, bytes);
  }
  central += name;
  put(central, 1, 2);  // the ZIP64 field: the unpacked size
  put(central, 8, 2);
  put(central, declared, 8);
  // The end record gives the size of the central directory and where it starts, so both strings
  // must be complete by now. With a name of 17 characters, local is 30 + 17 + 2 = 49 bytes and
  // central is 46 + 17 + 12 = 75.
  for (auto [value, bytes] :
       std::initializer_list<std::pair<std::uint64_t, int>>{{0x06054b50, 4},
                                                            {0, 2},
                                                            {0, 2},
                                                            {1, 2},
                                                            {1, 2},
                                                            {central.size(), 4},
                                                            {local.size(), 4},
                                                            {0, 2}}) {
    put(end, value, bytes);
  }
  return local + central + end;
}

// A very large limit must neither wrap around to a small one, which would refuse ordinary files,
// nor switch off the check on the unpacked size, which has to refuse the package with the false
// claim.
TEST_F(Convert, AnySizeLimitThatCanBeCountedConvertsAndStillBoundsPackages) {
  const fs::path corpus = fs::path(VESKO_CORPUS_DIR) / "office/docx/poi-FldSimple.docx";
  std::ifstream stream(corpus, std::ios::binary);
  // Stops the test if the corpus file cannot be opened. Without this, an empty report.docx would
  // fail later with a misleading message.
  ASSERT_TRUE(stream) << "missing " << corpus;
  std::string text = write("a.txt", "u");
  std::string docx = write("report.docx", std::string(std::istreambuf_iterator<char>(stream), {}));
  // Twenty times these limits is more than 2^64 - 1: the unpack bound saturates.
  std::string claims = write("claims.docx", packageClaiming((std::uint64_t{1} << 63) + 5));
  // The first four are the largest whole counts in bytes, K, M and G that stay below 2^64. For
  // example, 17179869184G would be 2^34 * 2^30 = 2^64, so the largest count in G is one less.
  for (std::string size : {"18446744073709551615", "18014398509481983K", "17592186044415M",
                           "17179869183G", "536870911G"}) {
    Result r = convert({"--font", "knu", "--force", "--max-size", size, text, docx});
    EXPECT_EQ(r.status, 0) << size << "\n" << r.err;
    EXPECT_EQ(read("a-unicode.txt"), kKa);
    // A ZIP package begins with "PK", so this shows that the result is a package without fixing
    // its exact bytes.
    EXPECT_EQ(read("report-unicode.docx").substr(0, 2), "PK") << size;
    Result hostile = convert({"--font", "knu", "--max-size", size, claims});
    EXPECT_EQ(hostile.status, 1) << size;
    EXPECT_NE(hostile.err.find("claims.docx: This file is too large to convert once unpacked."),
              std::string::npos)
        << size << "\n"
        << hostile.err;
    // With the results gone, the next round's reads can only see what that round wrote.
    fs::remove(dir_ / "a-unicode.txt");
    fs::remove(dir_ / "report-unicode.docx");
  }
}

// The size is 4 GiB and the limit 8G, so the size check lets the file through and reading it is
// what fails. That failure must cost only this one file: the small one after it is still
// converted.
TEST_F(Convert, AFileLargerThanMemoryFailsAndTheOthersGoOn) {
#ifdef VESKO_ADDRESS_SPACE_RESERVED
  // GTEST_SKIP returns from the test, so nothing below runs in such a build.
  GTEST_SKIP() << "the address space cannot be limited under the address sanitizer";
#endif
  std::string huge = write("huge.txt", "");
  fs::resize_file(huge, std::uintmax_t{4} << 30);  // sparse: no disk space used
  std::string small = write("small.txt", "u");
  // EXPECT_EXIT runs the statement in a child process and expects it to exit with status 1, so a
  // memory limit set there does not reach the other tests. What the child writes to disk stays,
  // which is why the results can be checked afterwards.
  EXPECT_EXIT(runWithLittleMemory({"convert", "--font", "knu", "--max-size", "8G", huge, small}),
              ::testing::ExitedWithCode(1), "vesko: .*huge.txt: not enough memory to read it\n$");
  EXPECT_EQ(read("small-unicode.txt"), kKa);
  EXPECT_EQ(files(), (std::vector<std::string>{"huge.txt", "small-unicode.txt", "small.txt"}));
}

// The first run is not on a terminal and must leave standard error empty. The second needs --force
// because the first has already written the result.
TEST_F(Convert, DrawsProgressOnlyOnATerminal) {
  std::string input = write("a.txt", "u");
  Result quiet = convert({"--font", "knu", input});
  EXPECT_EQ(quiet.err, "");
  Result shown = convert({"--font", "knu", "--force", input}, true);
  EXPECT_EQ(shown.status, 0);
  // rfind with position 0 tests whether the text begins with the pattern: a bar of 30 dots, 0%,
  // and none of one file done. The sequence \x1b[K erases the rest of the line.
  EXPECT_EQ(shown.err.rfind("\r[..............................] 0% 0/1\x1b[K", 0), 0u) << shown.err;
  // The clearing sequence is four bytes long: the carriage return, the escape, '[' and 'K'.
  EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K");  // the bar is cleared
}

// Runs the same six files first without a bar and then with one. Once all drawings are taken out,
// what is left must equal the plain run's messages byte for byte, so a bar drawn over part of a
// message would show.
TEST_F(Convert, OneBarForTheWholeRunHidesNoMessage) {
  std::vector<std::string> args = {"--font", "knu", "--jobs", "2"};
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) args.push_back(write(name, "ju"));
  args.push_back(write("bad.txt", "j\x80"));
  args.push_back(write("e.txt", "u"));
  Result plain = convert(args);
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    // Neither run uses --force, so results left from the first would make the second report
    // "already exists" and differ for that reason alone. bad.txt has no result to remove.
    fs::remove(dir_ / (name + std::string("-unicode.txt")));
  }
  Result shown = convert(args, true);
  EXPECT_EQ(shown.status, plain.status);
  EXPECT_EQ(shown.out, plain.out);
  // Each drawing counts all six files and names those being converted, and
  // is cleared before a message: without them, the messages are as plain.
  static const std::regex kDrawing(
      "\r\\[[#.]{30}\\] \\d+% \\d/6((?: |, )(?:[a-e]|bad)\\.txt)*\x1b\\[K|\r\x1b\\[K");
  // The pattern matches either a full drawing, with its bar, percentage, count out of six and any
  // file names, or a clearing by itself. Both are replaced with nothing.
  const std::string messages = std::regex_replace(shown.err, kDrawing, "");
  EXPECT_EQ(messages, plain.err) << shown.err;
  // Makes sure that something was drawn; without a bar the comparison above would pass and prove
  // nothing.
  EXPECT_LT(messages.size(), shown.err.size());
  // The last drawing is cleared.
  EXPECT_NE(shown.err.find("\r\x1b[K", shown.err.rfind("\r[")), std::string::npos) << shown.err;
}

// Returns an empty string if the file cannot be opened, because the iterator of a failed stream is
// at its end at once. The caller must check for that.
std::string corpusDocx() {
  const fs::path corpus = fs::path(VESKO_CORPUS_DIR) / "office/docx/poi-FldSimple.docx";
  std::ifstream stream(corpus, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// Covers a tree with files to convert, a file of another type, a damaged package and three kinds
// of links. The folder "out" lies beside "in" and not inside it, so the walk does not meet its own
// results.
TEST_F(Convert, RecursiveMirrorsTheTreeAndGoesOnPastFailures) {
  const std::string docx = corpusDocx();
  ASSERT_FALSE(docx.empty()) << "missing corpus file";
  write("in/notes.txt", "u");
  write("in/sub/deeper/report.docx", docx);
  write("in/sub/picture.png", "u");
  write("in/sub/broken.docx", "not a package");
  write("in/sub/zz.txt", "j");
  // Following this link would lead back into "in" without end, so it must be skipped. The link to
  // a file below is converted under the link's own name, and the dangling link counts as a
  // failure.
  fs::create_symlink(dir_ / "in", dir_ / "in/loop");
  fs::create_symlink(dir_ / "in/notes.txt", dir_ / "in/link.txt");
  fs::create_symlink(dir_ / "in/none.txt", dir_ / "in/gone.txt");
  fs::create_directories(dir_ / "out");
  const std::string in = (dir_ / "in").string(), out = (dir_ / "out").string();

  Result r = convert({"--font", "knu", "--recursive", in, "--output-dir", out});
  EXPECT_EQ(r.status, 1);
  // In the order of the names, folder by folder.
  EXPECT_EQ(r.out, out + "/link-unicode.txt\n" + out + "/notes-unicode.txt\n" + out +
                       "/sub/deeper/report-unicode.docx\n" + out + "/sub/zz-unicode.txt\n");
  // Skipped and failed entries come in the same name order, followed by the summary. Converted are
  // link.txt, notes.txt, report.docx and zz.txt; skipped are loop and picture.png; failed are
  // gone.txt and broken.docx.
  EXPECT_EQ(r.err, "vesko: " + in + "/gone.txt: cannot read: No such file or directory\n" +
                       "vesko: " + in + "/loop: skipped (a link to a folder, not followed)\n" +
                       "vesko: " + in +
                       "/sub/broken.docx: This file is damaged or is not an Office document.\n" +
                       "vesko: " + in +
                       "/sub/picture.png: skipped (not a .txt, .docx, .pptx or .xlsx file)\n" +
                       "vesko: 4 files converted, 2 skipped, 2 failed\n");
  EXPECT_EQ(read("out/notes-unicode.txt"), kKa);
  EXPECT_EQ(read("out/link-unicode.txt"), kKa);
  EXPECT_EQ(read("out/sub/zz-unicode.txt"), kRa);
  EXPECT_EQ(read("out/sub/deeper/report-unicode.docx").substr(0, 2), "PK");
  const std::vector<std::string> tree = {"in/link.txt",
                                         "in/notes.txt",
                                         "in/sub/broken.docx",
                                         "in/sub/deeper/report.docx",
                                         "in/sub/picture.png",
                                         "in/sub/zz.txt",
                                         "out/link-unicode.txt",
                                         "out/notes-unicode.txt",
                                         "out/sub/deeper/report-unicode.docx",
                                         "out/sub/zz-unicode.txt"};
  EXPECT_EQ(files(), tree);

  // Existing results are kept without --force, each a failure, and replaced with it.
  write("out/notes-unicode.txt", "old");
  // The four results of the first run now stand in the way, so the count of failures goes from 2
  // to 2 + 4 = 6 and no path is printed.
  Result again = convert({"--font", "knu", "--recursive", in, "--output-dir", out});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("vesko: " + in + "/notes.txt: " + out +
                           "/notes-unicode.txt already exists; use --force to replace it\n"),
            std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find("vesko: 0 files converted, 2 skipped, 6 failed\n"), std::string::npos)
      << again.err;
  EXPECT_EQ(read("out/notes-unicode.txt"), "old");
  // Links, files of other types and damaged files are treated as in the first run; --force only
  // lets the four existing results be replaced.
  Result forced = convert({"--font", "knu", "--force", "--recursive", in, "--output-dir", out});
  EXPECT_NE(forced.err.find("vesko: 4 files converted, 2 skipped, 2 failed\n"), std::string::npos)
      << forced.err;
  EXPECT_EQ(read("out/notes-unicode.txt"), kKa);
  EXPECT_EQ(files(), tree);
}

// Checks the closing line and the status it goes with: an empty folder is a success, skipped files
// do not change the status, one failure is enough for 1, and a single file is written as "1 file".
TEST_F(Convert, RecursiveSummaryAndStatus) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::string summary;
    int status;
  } cases[] = {
      {{}, "0 files converted, 0 skipped, 0 failed", 0},
      {{{"a.txt", "u"}}, "1 file converted, 0 skipped, 0 failed", 0},
      {{{"a.txt", "u"}, {"b.TXT", "u"}, {"c/d.txt", "u"}},
       "3 files converted, 0 skipped, 0 failed",
       0},
      // Skipped files are not failures.
      {{{"a.txt", "u"}, {"b.doc", "u"}, {"c/README", "u"}},
       "1 file converted, 2 skipped, 0 failed",
       0},
      {{{"a.txt", "j\x80"}, {"b.txt", ""}}, "0 files converted, 0 skipped, 2 failed", 1},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh tree, or files and results of the case before would be counted. This
    // removes dir_ itself, and the next lines make it again along with both subfolders.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "out");
    for (const auto& [name, bytes] : c.files) write("in/" + name, bytes);
    Result r = convert({"--font", "knu", "--recursive", (dir_ / "in").string(), "--output-dir",
                        (dir_ / "out").string()});
    EXPECT_EQ(r.status, c.status) << c.summary << "\n" << r.err;
    const std::string last = "vesko: " + c.summary + "\n";
    // Compares only the end of the text, since messages about single files may come before the
    // summary. The min keeps the unsigned subtraction from wrapping when the text is shorter than
    // the summary; the whole text is then compared.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), last.size())), last) << r.err;
  }
}

// With one folder the results go straight into the output folder; with several, each gets a
// subfolder of its own name, so files of the same name do not collide. The slash after "two" is
// deliberate: the last component of such a path is empty, yet the name must still be found.
TEST_F(Convert, RecursiveWithSeveralFoldersGivesEachItsOwnFolder) {
  write("one/a.txt", "u");
  write("two/deep/a.txt", "j");
  fs::create_directories(dir_ / "out");
  Result r = convert({"--font", "knu", "--recursive", (dir_ / "one").string(),
                      (dir_ / "two").string() + "/", "--output-dir", (dir_ / "out").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vesko: 2 files converted, 0 skipped, 0 failed\n");
  EXPECT_EQ(read("out/one/a-unicode.txt"), kKa);
  EXPECT_EQ(read("out/two/deep/a-unicode.txt"), kRa);
  EXPECT_EQ(files(), (std::vector<std::string>{"one/a.txt", "out/one/a-unicode.txt",
                                               "out/two/deep/a-unicode.txt", "two/deep/a.txt"}));
}

// The result of a.txt would land on a-unicode.txt, which is itself one of the files being
// converted. It is refused in spite of --force, and the other folder is still converted.
TEST_F(Convert, RecursiveNeverWritesOverAnInputFile) {
  // With several folders, out/in is where in's results go: in itself.
  std::string input = write("out/in/a.txt", "u");
  write("out/in/a-unicode.txt", "j");
  write("other/b.txt", "u");
  Result r = convert({"--font", "knu", "--force", "--recursive", (dir_ / "out/in").string(),
                      (dir_ / "other").string(), "--output-dir", (dir_ / "out").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(input + ": the output would replace the input file " +
                       (dir_ / "out/in/a-unicode.txt").string() + "."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read("out/in/a.txt"), "u");
  EXPECT_EQ(read("out/in/a-unicode.txt"), "j");
  EXPECT_EQ(read("out/other/b-unicode.txt"), kKa);
}

// These mistakes must all be found before anything is written, which gives status 2 and no
// standard output. They differ from a file that fails on the way, which gives 1.
TEST_F(Convert, RecursiveUsageErrors) {
  std::string a = write("in/a.txt", "u");
  write("alike/in/b.txt", "u");
  fs::create_directories(dir_ / "in/sub");
  fs::create_directories(dir_ / "out");
  // The link "door" and the folder "alike/in" have different names, but the link leads to a folder
  // named "in". Both would therefore use out/in, so the clash only shows once the link is
  // resolved.
  fs::create_symlink(dir_ / "in", dir_ / "door");
  const std::string in = (dir_ / "in").string(), out = (dir_ / "out").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{in}, "--recursive needs --output-dir"},
      {{"--output", (dir_ / "x.txt").string(), in}, "--recursive needs --output-dir"},
      {{"--output-dir", out}, "no folders to convert"},
      {{"--output-dir", out, a}, a + " is not a folder; --recursive converts folders"},
      {{"--output-dir", out, (dir_ / "none").string()}, "no such folder: " + dir_.string()},
      {{"--output-dir", a, in}, a + " is not a folder"},
      // The walk would take in its own results.
      {{"--output-dir", in, in}, "the output folder " + in + " is inside " + in},
      {{"--output-dir", (dir_ / "in/.").string(), in}, "is inside " + in},
      {{"--output-dir", (dir_ / "in/sub").string(), in},
       "the output folder " + (dir_ / "in/sub").string() + " is inside " + in},
      {{"--output-dir", out, (dir_ / "door").string(), (dir_ / "alike/in").string()},
       "would both be written to " + out + "/in"},
  };
  const std::vector<std::string> before = files();
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--font", "knu", "--recursive"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = convert(args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A folder reached through a link is the folder itself.
  Result linked = convert({"--font", "knu", "--recursive", (dir_ / "door").string(), "--output-dir",
                           (dir_ / "in/sub").string()});
  EXPECT_EQ(linked.status, 2);
  EXPECT_NE(linked.err.find("is inside"), std::string::npos) << linked.err;
  // Compares regular files only, so it shows that no result was written but would not notice a new
  // empty folder.
  EXPECT_EQ(files(), before);
}

// Neither "new" nor "new/deeper" exists, and both must be created. Without --recursive, a missing
// --output-dir is a usage error instead, as the UsageErrors test checks.
TEST_F(Convert, RecursiveMakesItsOutputFolder) {
  write("in/a/b.txt", "u");
  const fs::path out = dir_ / "new/deeper";
  Result r = convert(
      {"--font", "knu", "--recursive", (dir_ / "in").string(), "--output-dir", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(out / "a/b-unicode.txt")) << r.err;
}

// An Office package with the times of its members cleared: a member that a
// conversion replaces is stamped with the time it was written.
std::string withoutTimes(std::string zip) {
  // Reads a little-endian number by starting at its highest byte: the bytes 1C 02 give 0x021C. The
  // cast to unsigned char matters where char is signed, because a byte such as 0xFF would
  // otherwise become -1 and set the upper bits. at() throws if the offset is past the end.
  auto at = [&](std::size_t offset, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
      value = value << 8 | static_cast<unsigned char>(zip.at(offset + std::size_t(i)));
    }
    return value;
  };
  // Searches from the back because the end record is the last structure in a package. Text without
  // one, such as a damaged file, is returned unchanged and so compared byte for byte.
  const std::size_t end = zip.rfind("PK\x05\x06");
  if (end == std::string::npos) return zip;
  // The end record holds the offset of the central directory at byte 16 and the number of its
  // entries at byte 10. All replacements below put four bytes in place of four, so these offsets
  // stay valid throughout the loop.
  std::size_t entry = at(end + 16, 4);
  for (std::uint32_t n = at(end + 10, 2); n > 0; --n) {
    zip.replace(entry + 12, 4, 4, '\0');              // the central record's time and date
    zip.replace(at(entry + 42, 4) + 10, 4, 4, '\0');  // the local header's
    // A central record is 46 bytes followed by its name, extra field and comment, whose lengths
    // are read here. A name of 17 bytes with neither of the others puts the next record 63 bytes
    // further on.
    entry += 46 + at(entry + 28, 2) + at(entry + 30, 2) + at(entry + 32, 2);
  }
  return zip;
}

// Like corpusDocx, returns an empty string for a file that cannot be opened, so a missing corpus
// must be checked for separately.
std::string corpusFile(const std::string& name) {
  std::ifstream stream(fs::path(VESKO_CORPUS_DIR) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// A conversion as a user sees it, with the folder it ran in named "@".
struct Seen {
  int status;
  std::string out, err;
  std::map<std::string, std::string> files;  // every file under the folder, by name
  bool operator==(const Seen&) const = default;
};

// Runs each case once with one job as the reference and then three times with three jobs. Status,
// both streams and all files must agree, so order and messages may not depend on which conversion
// finishes first.
TEST_F(Convert, SeveralAtOnceGiveWhatOneAtATimeGives) {
  const std::string corpus = VESKO_CORPUS_DIR;
  ASSERT_FALSE(corpusFile("made/knu-legacy.docx").empty()) << "missing " << corpus;
  // The starting files, written afresh for each run under that run's own folder. Some are there to
  // fail or to be skipped, and three are all named x.txt so that their results collide.
  const std::vector<std::pair<std::string, std::string>> tree = {
      {"a.txt", "ju"},
      {"bad.txt", "j\x80"},
      {"in/notes.txt", "au"},
      {"in/sub/report.docx", corpusFile("office/docx/poi-FldSimple.docx")},
      {"in/sub/photo.png", "u"},
      {"in/sub/broken.pptx", "not a package"},
      {"one/x.txt", "u"},
      {"two/x.txt", "j"},
      {"three/x.txt", "ju"},
      {"chain/y.txt", "u"},
  };
  // In the last case only y.txt exists at the start. Its result is the second input, and the
  // result of that is the third, so a job that did not wait for the one before would find its
  // input missing.
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "@" stands for the folder of the run
    int status;
  } cases[] = {
      {"files of every kind, failures among them",
       {"--output-dir", "@", corpus + "/made/knu-legacy.docx", corpus + "/made/knu-legacy.pptx",
        "@/bad.txt", corpus + "/made/knu-legacy.xlsx", corpus + "/made/knu-sample.txt",
        corpus + "/malformed/not-a-zip.xlsx", "@/none.txt",
        corpus + "/office/docx/poi-delins-tracked-changes.docx", "@/a.txt",
        corpus + "/office/pptx/pypptx-txt-text.pptx",
        corpus + "/office/xlsx/poi-InlineStrings.xlsx"},
       1},
      {"folders, with files skipped and failing",
       {"--recursive", corpus + "/made", "@/in", corpus + "/malformed", "--output-dir", "@/out"},
       1},
      {"results of one name",
       {"--output-dir", "@", "@/one/x.txt", "@/two/x.txt", "@/three/x.txt"},
       1},
      {"results of one name, replaced",
       {"--force", "--output-dir", "@", "@/one/x.txt", "@/two/x.txt", "@/three/x.txt"},
       0},
      {"a result read as a later input",
       {"@/chain/y.txt", "@/chain/y-unicode.txt", "@/chain/y-unicode-unicode.txt"},
       0},
  };
  auto run = [&](const Case& c, const std::string& jobs) {
    const fs::path root = dir_ / ("jobs" + jobs);
    // Results of the run before would otherwise count as existing files, and the cases without
    // --force would then fail for the wrong reason.
    fs::remove_all(root);
    for (const auto& [name, bytes] : tree) write(fs::path("jobs" + jobs) / name, bytes);
    std::vector<std::string> args = {"--font", "knu", "--jobs", jobs};
    for (std::string arg : c.args) {
      // Only a leading "@" is replaced: "@/bad.txt" becomes the root followed by "/bad.txt", and
      // "@" alone becomes the root. Corpus paths pass through unchanged.
      if (arg.rfind('@', 0) == 0) arg = root.string() + arg.substr(1);
      args.push_back(arg);
    }
    Result r = convert(args);
    auto anonymous = [&](std::string text) {
      // The root is "jobs1" in one run and "jobs3" in the other, so messages that contain paths
      // could not be equal without this. The loop ends because "@" never contains the root.
      for (std::size_t at; (at = text.find(root.string())) != std::string::npos;) {
        text.replace(at, root.string().size(), "@");
      }
      return text;
    };
    Seen seen{r.status, anonymous(r.out), anonymous(r.err), {}};
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes(std::istreambuf_iterator<char>(in), {});
      const std::string ext = e.path().extension().string();
      // Two runs may write a package at different times, so the stored times are cleared before
      // comparing. Other files are kept as they are. A temporary file left behind by one run would
      // show up here as an extra entry.
      seen.files[e.path().lexically_relative(root).string()] =
          ext == ".docx" || ext == ".pptx" || ext == ".xlsx" ? withoutTimes(bytes) : bytes;
    }
    return seen;
  };
  for (const Case& c : cases) {
    const Seen one = run(c, "1");
    EXPECT_EQ(one.status, c.status) << c.what << "\n" << one.err;
    // Guards against a comparison of two runs that both did nothing.
    EXPECT_NE(one.out, "") << c.what;
    // How the jobs interleave changes from run to run, so one matching attempt would say little.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const Seen three = run(c, "3");
      EXPECT_EQ(three.status, one.status) << c.what;
      EXPECT_EQ(three.out, one.out) << c.what;
      EXPECT_EQ(three.err, one.err) << c.what;
      // A plain true or false check, because EXPECT_EQ would print the content of whole packages
      // when they differ.
      EXPECT_TRUE(three.files == one.files) << c.what;
    }
  }
}

// All three inputs are named x.txt and go to one folder, so they compete for x-unicode.txt. Even
// with three jobs the outcome must follow the order of the arguments, and ten attempts give a
// wrong order the chance to show.
TEST_F(Convert, InputsWithOneResultNameAreConvertedInTurn) {
  const std::vector<std::string> inputs = {write("one/x.txt", "u"), write("two/x.txt", "j"),
                                           write("three/x.txt", "ju")};
  const std::string result = (dir_ / "x-unicode.txt").string();
  for (bool force : {false, true}) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      // The first input must find the name free in each attempt; without --force it would
      // otherwise fail like the others.
      fs::remove(result);
      std::vector<std::string> args = {"--font", "knu",          "--jobs",
                                       "3",      "--output-dir", dir_.string()};
      if (force) args.push_back("--force");
      args.insert(args.end(), inputs.begin(), inputs.end());
      Result r = convert(args);
      // The first is written; the others fail without --force, and replace
      // it in turn with it, so that the last one's result stays.
      EXPECT_EQ(r.out, force ? result + "\n" + result + "\n" + result + "\n" : result + "\n");
      const std::string exists = result + " already exists; use --force to replace it\n";
      EXPECT_EQ(r.err, force ? ""
                             : "vesko: " + inputs[1] + ": " + exists + "vesko: " + inputs[2] +
                                   ": " + exists);
      // Without --force the first input's "u" remains, which is kKa. With it the last input's "ju"
      // remains, which is kKa + kRa.
      EXPECT_EQ(read("x-unicode.txt"), force ? kKa + kRa : kKa) << force;
    }
  }
}

// The vowel sign for "a" is typed before its consonant. The plain conversion keeps that order, and
// --fix-order puts the sign after the consonant. With --if-zawgyi the decision is made for each
// line, so the line that is already Unicode comes out unchanged.
TEST_F(Convert, TheTextOptionsReachTheConverter) {
  // Zawgyi and Unicode "Myanmar" on two lines: only the first converts.
  const std::string zawgyi =
      "\xE1\x80\xBB\xE1\x80\x99\xE1\x80\x94\xE1\x80\xB9\xE1\x80\x99\xE1\x80\xAC";
  const std::string unicode =
      "\xE1\x80\x99\xE1\x80\xBC\xE1\x80\x94\xE1\x80\xBA\xE1\x80\x99\xE1\x80\xAC";
  const std::string e = "\xE1\x80\xB1";  // U+1031
  struct Case {
    std::vector<std::string> options;
    std::string in, out;
  } cases[] = {
      {{"--font", "knu"}, "au", e + kKa},
      {{"--font", "knu", "--fix-order"}, "au", kKa + e},
      {{"--font", "zawgyi", "--if-zawgyi"}, zawgyi + "\n" + unicode, unicode + "\n" + unicode},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    // All cases write the same a-unicode.txt, so the later ones must be allowed to replace it.
    args.push_back("--force");
    args.push_back(write("a.txt", c.in));
    Result r = convert(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("a-unicode.txt"), c.out) << c.options.back();
  }
}

TEST_F(Convert, ScanNamesTheFontsAndAutoConvertsOnlyTheLegacyOnes) {
  const fs::path corpus = fs::path(VESKO_CORPUS_DIR) / "made";
  std::ifstream stream(corpus / "knu-legacy.docx", std::ios::binary);
  ASSERT_TRUE(stream) << "the shared test corpus is missing";
  std::string docx = write("report.docx", std::string(std::istreambuf_iterator<char>(stream), {}));
  std::string text = write("notes.txt", "ju");

  std::istringstream in;
  std::ostringstream out, err;
  // scan only reports what it finds, so naming a text file with no font is no failure: the status
  // is 0 and its list of fonts is empty.
  EXPECT_EQ(run({"scan", "--json", docx, text}, in, out, err, false), 0) << err.str();
  EXPECT_NE(out.str().find(R"({"name": "KNU", "id": "knu", "characters": 124})"), std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find(R"({"name": "Calibri", "id": null, "characters": 23})"),
            std::string::npos);
  EXPECT_NE(out.str().find(R"("file": ")" + text + R"(", "fonts": []})"), std::string::npos);

  Result automatic = convert({"--font", "auto", docx});
  EXPECT_EQ(automatic.status, 0) << automatic.err;
  // Needs --force because the automatic run has just written the same report-unicode.docx.
  Result chosen = convert({"--font", "knu", "--keep-other-fonts", "--force", docx});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  // A text file names no font: auto asks for it, the chosen font converts it whole.
  Result autoText = convert({"--font", "auto", text});
  EXPECT_EQ(autoText.status, 1);
  EXPECT_NE(autoText.err.find("A text file does not name its font"), std::string::npos);
  // Works without --force because the automatic attempt on this text file failed and wrote
  // nothing.
  Result keepText = convert({"--font", "knu", "--keep-other-fonts", text});
  EXPECT_EQ(keepText.status, 0);
  EXPECT_EQ(read("notes-unicode.txt"), kKa + kRa);

  std::ostringstream none, noneErr;
  EXPECT_EQ(run({"scan"}, in, none, noneErr, false), 2);
  EXPECT_NE(noneErr.str().find("no files to scan"), std::string::npos);
}

// Each case must give status 2 and a message containing the given text. The size cases allow
// digits and one unit letter, so a sign, zero, "5X" and "5KB" are refused. "-5" and "-1" are taken
// as values of the option before them and not as unknown options.
TEST_F(Convert, UsageErrors) {
  std::string a = write("a.txt", "u"), b = write("b.txt", "u");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{a}, "--font is required; valid fonts: knu, newkaren"},
      {{"--font", "arial", a}, "unknown font 'arial'"},
      {{"--font", "knu"}, "no files to convert"},
      {{"--font", "knu", "--output", "x.txt", a, b}, "--output takes one input file"},
      {{"--font", "knu", "--output", "x.txt", "--output-dir", ".", a}, "cannot be used together"},
      {{"--font", "knu", "--output-dir", (dir_ / "none").string(), a}, "no such folder"},
      {{"--font", "knu", "--max-size", "5X", a}, "--max-size needs a size such as 20M"},
      {{"--font", "knu", "--max-size", "0", a}, "--max-size needs a size such as 20M"},
      {{"--font", "knu", "--max-size", "-5", a}, "--max-size needs a size such as 20M"},
      {{"--font", "knu", "--max-size", "+5", a}, "--max-size needs a size such as 20M"},
      {{"--font", "knu", "--max-size", "5KB", a}, "--max-size needs a size such as 20M"},
      // One more than 2^64 - 1 bytes, in each unit.
      {{"--font", "knu", "--max-size", "18446744073709551616", a},
       "--max-size 18446744073709551616 is too large"},
      {{"--font", "knu", "--max-size", "99999999999999999999", a},
       "--max-size 99999999999999999999 is too large"},
      {{"--font", "knu", "--max-size", "18014398509481984K", a},
       "--max-size 18014398509481984K is too large"},
      {{"--font", "knu", "--max-size", "17592186044416M", a},
       "--max-size 17592186044416M is too large"},
      {{"--font", "knu", "--max-size", "17179869184G", a}, "--max-size 17179869184G is too large"},
      {{"--font", "knu", "--bogus", a}, "unknown option '--bogus'"},
      {{"--font", "knu", "--if-zawgyi", a}, "--if-zawgyi only applies with a font of Myanmar"},
      {{"--font"}, "--font needs a font id"},
      {{"--font", "knu", "--jobs", "0", a}, "--jobs takes a number of files from 1 to 64, not '0'"},
      {{"--font", "knu", "--jobs", "65", a},
       "--jobs takes a number of files from 1 to 64, not '65'"},
      {{"--font", "knu", "--jobs=x", a}, "--jobs takes a number of files from 1 to 64, not 'x'"},
      {{"--font", "knu", "--jobs", "-1", a},
       "--jobs takes a number of files from 1 to 64, not '-1'"},
      {{"--font", "knu", a, "--jobs"}, "--jobs needs a number of files"},
  };
  for (const Case& c : cases) {
    Result r = convert(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
  }
  // The usage errors were found before any conversion began, so only the two inputs exist.
  EXPECT_EQ(files(), (std::vector<std::string>{"a.txt", "b.txt"}));
  // Help that was asked for is a success: its text goes to standard output with status 0, unlike
  // the errors above.
  Result help = convert({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: vesko convert --font ID", 0), 0u);
}

}  // namespace
}  // namespace vesko::cli
