// Writing files: whole replacement through a temporary file, what a failed
// write leaves behind, and writes by handle.
#include "core/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "file_helpers.h"

namespace vesko::shell {
namespace {

namespace fs = std::filesystem;

// Exercises replaceFile, FileHandles and writeAll on real files and pipes. Most tests run in a
// fresh folder that the fixture makes and removes, write there, then read the file back; several
// also compare the folder's complete set of names, so a forgotten temporary file shows up as an
// extra name. Failures that need a changed process, such as a size limit or another user, are
// provoked in a child process that reports through its exit status and stderr. The pipe test uses
// a second thread and signals instead.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vesko-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // One test takes away write permission on the folder. Without giving it back, an ordinary user
    // could not delete the entries inside.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(folder_);
  }
  fs::path folder_;
};

TEST_F(Files, ReplaceWritesTheWholeContentsAndNothingElse) {
  struct Case {
    const char* what;
    const char* name;
    std::string before;  // empty: no file yet
    std::string bytes;
  };
  const Case cases[] = {
      {"new file", "new.txt", "", "hello"},
      {"shorter output leaves no old tail", "old.txt", "a much longer old content", "short"},
      {"empty buffer empties the file", "empty.txt", "old", ""},
      {"empty buffer creates the file", "created.txt", "", ""},
      {"binary bytes", "bytes.bin", "", std::string("\0\xff\r\n\x1b", 5)},
      {"spaces and Myanmar script in the name", "ကညီ out file.txt", "", "ကညီ"},
  };
  for (const Case& c : cases) {
    fs::path path = folder_ / c.name;
    if (!c.before.empty()) writeFile(path, c.before);
    replaceFile(path, c.bytes);
    EXPECT_EQ(readFile(path), c.bytes) << c.what;
  }
  // The cases share one folder and their files pile up, so the folder must end up with exactly one
  // name for each case.
  std::set<std::string> expected;
  for (const Case& c : cases) expected.insert(c.name);
  EXPECT_EQ(namesIn(folder_), expected) << "no temporary file stays behind";
}

TEST_F(Files, ReplaceInAFolderNamedInMyanmarScript) {
  fs::path folder = folder_ / "မြန်မာ ဖိုင်";
  fs::create_directory(folder);
  replaceFile(folder / "out.txt", "data");
  EXPECT_EQ(readFile(folder / "out.txt"), "data");
}

TEST_F(Files, AFailedWriteLeavesTheOldFileAsItWas) {
  fs::path path = folder_ / "report.docx";
  writeFile(path, "the old, complete document");
  // The write fails half-way: the file size limit stops it after 4096 bytes.
  // A child process takes the limit so the test process keeps its own.
  auto writeBeyondTheLimit = [&] {
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, whose text
    // is the "File too large" expected below.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      // 100000 bytes go well past the limit of 4096, so the write cannot complete.
      replaceFile(path, std::string(100000, 'x'));
    } catch (const FileError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      // Status 3 stands for a caught FileError and 0 for a write that went through, so the parent
      // can tell them apart. _Exit leaves at once, without running destructors or exit handlers in
      // the child.
      std::_Exit(3);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(writeBeyondTheLimit(), ::testing::ExitedWithCode(3),
              "Could not write .*report.docx: File too large");
  // The child worked on the same folder, so the parent sees on disk what the failed attempt left.
  EXPECT_EQ(readFile(path), "the old, complete document");
  EXPECT_EQ(namesIn(folder_), std::set<std::string>{"report.docx"});
}

TEST_F(Files, AFolderThatCannotBeWrittenFailsWithAMessage) {
  fs::path path = folder_ / "kept.txt";
  writeFile(path, "kept");
  using fs::perms;
  // This sets mode 0555. Read and execute stay on for everybody, so another user can still enter
  // the folder and the refusal comes from the missing write permission.
  fs::permissions(folder_, perms::owner_read | perms::owner_exec | perms::group_read |
                               perms::group_exec | perms::others_read | perms::others_exec);
  // Root writes into read-only folders, so there the attempt is made by an
  // unprivileged user, in a child process.
  auto writeIntoTheFolder = [&] {
    // The group has to go first: after setuid the process would no longer have the right to change
    // it. Status 2 marks a failed change of user, which the expected status 3 does not accept.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    try {
      replaceFile(path, "new");
    } catch (const FileError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::_Exit(3);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(writeIntoTheFolder(), ::testing::ExitedWithCode(3),
              "Could not .*kept.txt: Permission denied");
  EXPECT_EQ(readFile(path), "kept");
}

TEST_F(Files, ReplaceFailsForAMissingFolderAndForAFolderTarget) {
  EXPECT_THROW(replaceFile(folder_ / "missing" / "out.txt", "x"), FileError);
  fs::create_directory(folder_ / "folder");
  EXPECT_THROW(replaceFile(folder_ / "folder", "x"), FileError);
  // The refused replacement must not have removed the folder or put a file in its place.
  EXPECT_TRUE(fs::is_directory(folder_ / "folder"));
}

TEST_F(Files, ReplaceKeepsPermissionsAndWritesThroughALink) {
  fs::path target = folder_ / "private.txt";
  writeFile(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::path link = folder_ / "link.txt";
  fs::create_symlink(target, link);

  replaceFile(link, "new");
  // Renaming a new file onto the link's own path would turn the link into a plain file and leave
  // the target old; this check and the next rule that out.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Files, ConcurrentReplacementsOfOneFileLeaveOneWholeContent) {
  fs::path path = folder_ / "shared.bin";
  std::vector<std::string> contents;
  // Each content has its own letter and its own length, from 200000 bytes of a to 200007 of h. A
  // mixture of two writers, or a tail left by a longer one, therefore equals none of them.
  for (char c = 'a'; c < 'a' + 8; ++c) contents.emplace_back(200000 + (c - 'a'), c);
  std::vector<std::thread> threads;
  for (const std::string& bytes : contents) {
    threads.emplace_back([&path, &bytes] {
      // Eight threads with five rounds each make 40 replacements of the same path.
      for (int i = 0; i < 5; ++i) replaceFile(path, bytes);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string result = readFile(path);
  // Which thread comes last is left open; the result only has to be one of the eight contents,
  // complete.
  EXPECT_NE(std::find(contents.begin(), contents.end(), result), contents.end());
  EXPECT_EQ(namesIn(folder_), std::set<std::string>{"shared.bin"});
}

TEST_F(Files, HandlesWriteInPlaceAndRefuseReading) {
  FileHandles handles;
  fs::path path = folder_ / "pieces.txt";
  int handle = handles.open(path, {.write = true, .create = true, .truncate = true});
  EXPECT_EQ(handles.write(handle, "first "), 6U);
  // The second piece lands after the first, because the handle keeps its position between writes.
  EXPECT_EQ(handles.write(handle, "second"), 6U);
  EXPECT_EQ(readFile(path), "first second");
  // One handle is open, so the next number up belongs to no file.
  EXPECT_THROW(handles.write(handle + 1, "x"), FileError);
  EXPECT_THROW(handles.open(path, {}), FileError) << "neither write nor append";
  // Without create, a missing file is an error and is not made.
  EXPECT_THROW(handles.open(folder_ / "missing.txt", {.write = true}), FileError);
}

TEST_F(Files, HandlesAreLimited) {
  FileHandles handles;
  fs::path path = folder_ / "many.txt";
  for (std::size_t i = 0; i < FileHandles::kMaxOpen; ++i) {
    // The same path is opened each time, so the limit counts handles and not different files.
    handles.open(path, {.write = true, .create = true});
  }
  EXPECT_THROW(handles.open(path, {.write = true}), FileError);
}

TEST(WriteAll, ContinuesAfterPartialWrites) {
  // A write blocked on a full pipe and interrupted by a signal (installed
  // without SA_RESTART) returns the part it wrote; the rest must follow.
  struct sigaction quiet {
  }, old{};
  // The handler does nothing but must be installed, since the default action of SIGUSR1 would end
  // the test process.
  quiet.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &old), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // One MiB is more than a Linux pipe holds by default, so the writer blocks until the reading
  // below begins.
  std::string bytes(1 << 20, '\0');
  // The bytes step by 7 and wrap at 256, so index 37 gives 259, stored as 3. Lost, repeated or
  // shifted parts then show up in the comparison, which a run of equal bytes could hide.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  bool written = false;
  std::thread writer([&] {
    // The write end is closed right after the write; otherwise the read loop would wait for more
    // data and never see the end.
    written = writeAll(fds[1], bytes);
    ::close(fds[1]);
  });
  // The signals are sent before anything is read, while the pipe is full. The pauses give the
  // writer time to block, and to block again after each interruption.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // pthread_kill aims at the writer's thread; a signal sent to the whole process could be
    // handled by the main thread and interrupt nothing.
    pthread_kill(writer.native_handle(), SIGUSR1);
  }
  std::string received;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, count);
  // The join comes before written is read, as the writer's thread sets it.
  writer.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(written);
  EXPECT_EQ(received, bytes);
}

}  // namespace
}  // namespace vesko::shell
