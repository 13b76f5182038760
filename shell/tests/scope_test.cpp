// The file-system scope: which paths a write may reach, and its use from
// many threads at once.
#include "core/scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vesko::shell {
namespace {

// A table row for normalisePath, check and checkFolder alike, since each returns the normal path
// or throws PathRefused.
struct PathCase {
  std::string path;
  const char* normal;  // nullptr: refused
};

// Repeated slashes and "." steps are dropped, but a ".." step is refused even where it would
// resolve to a valid path. Only a whole step counts, so "..out" and "out.." stay file names. A
// path ending in a slash names no file. The NUL row passes its length, 18 + 1 + 4 = 23; without it
// the string would stop at /home/user/out.txt and be accepted.
TEST(NormalisePath, KeepsAbsoluteFilePathsAndRefusesTheRest) {
  const PathCase cases[] = {
      {"/home/user/out.txt", "/home/user/out.txt"},
      {"/home//user/./out.txt", "/home/user/out.txt"},
      {"/home/user/my file ကညီ.docx", "/home/user/my file ကညီ.docx"},
      {"/home/user/..out", "/home/user/..out"},
      {"/home/user/out..", "/home/user/out.."},
      {"/home/user/../user/out.txt", nullptr},
      {"/..", nullptr},
      {"/home/user/out.txt/..", nullptr},
      {"home/user/out.txt", nullptr},
      {"./out.txt", nullptr},
      {"", nullptr},
      {"/home/user/", nullptr},
      {"/", nullptr},
      {"/./.", nullptr},
      {std::string("/home/user/out.txt\0.png", 23), nullptr},
  };
  for (const PathCase& c : cases) {
    if (c.normal) {
      EXPECT_EQ(normalisePath(c.path), c.normal) << c.path;
    } else {
      EXPECT_THROW(normalisePath(c.path), PathRefused) << c.path;
    }
  }
}

// A file is matched by its whole normal path, case included: neither its folder nor a longer name
// beginning with it is admitted.
TEST(FileSystemScope, AdmitsExactlyTheChosenFiles) {
  FileSystemScope scope;
  EXPECT_THROW(scope.check("/tmp/chosen.txt"), PathRefused) << "empty at start";
  scope.allow("/tmp/work/chosen.txt");
  // allow must not throw here, or the test would fail. Resolved, this path would be
  // /tmp/escape.txt, so the table tries both spellings.
  scope.allow("/tmp/work/../escape.txt");  // cannot be normalised: not added
  const PathCase cases[] = {
      {"/tmp/work/chosen.txt", "/tmp/work/chosen.txt"},
      {"/tmp//work/./chosen.txt", "/tmp/work/chosen.txt"},
      {"/tmp/work/other/../chosen.txt", nullptr},
      {"/tmp/work/Chosen.txt", nullptr},
      {"/tmp/work/chosen.txt.bak", nullptr},
      {"/tmp/work", nullptr},
      {"/tmp/work/", nullptr},
      {"/tmp/escape.txt", nullptr},
      {"/tmp/work/../escape.txt", nullptr},
  };
  for (const PathCase& c : cases) {
    if (c.normal) {
      EXPECT_EQ(scope.check(c.path), c.normal) << c.path;
    } else {
      EXPECT_THROW(scope.check(c.path), PathRefused) << c.path;
    }
  }
}

// A folder match must end at a step boundary: /home/user/output/x.txt begins with the characters
// of /home/user/out but lies outside it.
TEST(FileSystemScope, AnOutputFolderAdmitsWhatLiesInsideItAndNothingElse) {
  FileSystemScope scope;
  scope.allowFolder("/home/user/out");
  scope.allowFolder("/home/user/../escape");  // cannot be normalised: not added
  const PathCase cases[] = {
      {"/home/user/out/a-unicode.docx", "/home/user/out/a-unicode.docx"},
      {"/home/user/out/sub/deeper/b.txt", "/home/user/out/sub/deeper/b.txt"},
      {"/home/user//out/./c.txt", "/home/user/out/c.txt"},
      {"/home/user/out/sub/../../x.txt", nullptr},
      {"/home/user/out/../x.txt", nullptr},
      {"/home/user/out", nullptr},
      {"/home/user/output/x.txt", nullptr},
      {"/home/user/out.txt", nullptr},
      {"/home/user/x.txt", nullptr},
      {"/home/escape/x.txt", nullptr},
  };
  for (const PathCase& c : cases) {
    if (c.normal) {
      EXPECT_EQ(scope.check(c.path), c.normal) << c.path;
    } else {
      EXPECT_THROW(scope.check(c.path), PathRefused) << c.path;
    }
  }
  // checkFolder admits the allowed folder itself, with or without a trailing slash;
  // /home/user/out/sub is refused although check admits files in it.
  const PathCase folders[] = {
      {"/home/user/out", "/home/user/out"}, {"/home/user/out/", "/home/user/out"},
      {"/home/user/out/sub", nullptr},      {"/home/user", nullptr},
      {"/home/user/out/../out", nullptr},   {"/home/escape", nullptr},
  };
  for (const PathCase& c : folders) {
    if (c.normal) {
      EXPECT_EQ(scope.checkFolder(c.path), c.normal) << c.path;
    } else {
      EXPECT_THROW(scope.checkFolder(c.path), PathRefused) << c.path;
    }
  }
}

TEST(FileSystemScope, RefusalsSayWhy) {
  FileSystemScope scope;
  auto message = [&](const std::string& path) {
    try {
      scope.check(path);
    } catch (const PathRefused& e) {
      return std::string(e.what());
    }
    return std::string("admitted");
  };
  // /a/../b was not chosen either, yet the message names the ".." step: the form of a path is
  // judged before the chosen files matter.
  EXPECT_EQ(message("/a/../b"), "A path with a parent folder step (..) is not allowed.");
  EXPECT_EQ(message("/a/b"), "Writing to /a/b is forbidden: it was not chosen in the save dialog.");
  EXPECT_EQ(message("a/b"), "The path must be absolute.");
}

TEST(FileSystemScope, ChecksSeeEveryFileAddedBeforeThemFromOtherThreads) {
  FileSystemScope scope;
  constexpr int kThreads = 8;
  constexpr int kFiles = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs. The rest is
    // captured by reference, which holds because the threads are joined before those locals go
    // away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) {
        std::string path = "/tmp/t" + std::to_string(t) + "/f" + std::to_string(i);
        scope.allow(path);
        // A write issued after the dialog answered must find its file, while
        // other threads keep adding theirs.
        try {
          scope.check(path);
        } catch (const PathRefused&) {
          ++failures;
        }
        try {
          scope.check("/tmp/never/" + std::to_string(i));
          // Reached only if a path that no thread adds was admitted; the empty catch below is the
          // expected outcome.
          ++failures;
        } catch (const PathRefused&) {
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Repeats the check for all 8 * 300 = 2400 files, since an entry could pass its own check and
  // still be lost to a later concurrent add.
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFiles; ++i) {
      std::string path = "/tmp/t" + std::to_string(t) + "/f" + std::to_string(i);
      EXPECT_NO_THROW(scope.check(path));
    }
  }
}

}  // namespace
}  // namespace vesko::shell
