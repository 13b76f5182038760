// What is kept between runs: where the files live, how they are written, and
// how a damaged file is ignored.
#include "core/memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "core/files.h"
#include "file_helpers.h"

namespace vesko::shell {
namespace {

namespace fs = std::filesystem;

// Checks what is kept on disk between runs: the settings and the text, through Memory and through
// the functions that read and write the files. The tests in the fixture point the places into a
// temporary folder, write there, and then read back with a second Memory or a direct read, so that
// the answer comes from the file and not from values still held in memory. A stream for notes goes
// along with the reads and shows whether a file was ignored or merely absent. Path rules are
// checked separately, with tables of cases.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  // If stat fails, the zeroed structure gives mode 0 and the test goes on with the failure
  // recorded.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class MemoryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesko-memory-XXXXXX").string();
    // mkdtemp writes the final name into the string's own buffer, which is why the pattern is not
    // const.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  MemoryPlaces places() const {
    // Neither the files nor the folders above them exist yet, so a test that writes a file
    // directly has to create its parent folder first.
    return {(folder_ / "config" / "vesko" / "settings.json").string(),
            (folder_ / "state" / "vesko" / "text.txt").string(), folder_.string()};
  }

  fs::path folder_;
};

TEST(MemoryPlaces, FollowTheBaseDirectoriesWithTheirDefaults) {
  struct Case {
    std::map<std::string, std::string> environment;
    const char* settings;
    const char* text;
    const char* defaultFolder;
  };
  // An empty base directory counts as unset, so "" for XDG_CONFIG_HOME gives the path under HOME.
  // Without a usable HOME or base directory the place is an empty string, and each place is
  // decided separately: XDG_STATE_HOME alone still gives a text file. HOME keeps its closing slash
  // as the default folder but adds no double slash to the other paths.
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/c"}, {"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}},
       "/c/vesko/settings.json",
       "/s/vesko/text.txt",
       "/h"},
      {{{"HOME", "/h"}}, "/h/.config/vesko/settings.json", "/h/.local/state/vesko/text.txt", "/h"},
      {{{"HOME", "/h/"}, {"XDG_CONFIG_HOME", ""}},
       "/h/.config/vesko/settings.json",
       "/h/.local/state/vesko/text.txt",
       "/h/"},
      // A relative base directory is not valid and is ignored.
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "conf"}, {"XDG_STATE_HOME", "state"}},
       "/h/.config/vesko/settings.json",
       "/h/.local/state/vesko/text.txt",
       "/h"},
      {{{"XDG_STATE_HOME", "/s"}}, "", "/s/vesko/text.txt", ""},
      {{{"HOME", "relative"}}, "", "", ""},
      {{}, "", "", ""},
  };
  for (const Case& c : cases) {
    // The lookup answers as getenv does, with null for an unset name, which keeps the real
    // environment out of the test. The pointers stay valid because the map outlives the call.
    MemoryPlaces places = memoryPlaces([&](const char* name) -> const char* {
      auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(places.settingsFile, c.settings) << c.settings;
    EXPECT_EQ(places.textFile, c.text) << c.text;
    EXPECT_EQ(places.defaultFolder, c.defaultFolder) << c.settings;
  }
}

TEST_F(MemoryFiles, ChoicesComeBackInTheNextRunFromPrivateFiles) {
  std::ostringstream notes;
  {
    // The inner scope ends this Memory before the next one is made, as the end of a run would.
    Memory memory(places(), notes);
    memory.rememberFont("sbo");
    memory.rememberTextSize(31);
    // Each use gets a different folder, so a mix-up between the three would show.
    memory.rememberFolder(FolderUse::Choose, "/srv/in");
    memory.rememberFolder(FolderUse::SaveFile, "/srv/out");
    memory.rememberFolder(FolderUse::SaveText, "/srv/ကညီ");
    memory.rememberWindowSize(900, 700);
    EXPECT_TRUE(memory.keepText("ju au\nwD"));
  }
  Memory next(places(), notes);
  Settings settings = next.settings();
  EXPECT_EQ(settings.font, "sbo");
  EXPECT_EQ(settings.textSize, 31);
  EXPECT_EQ(settings.chooseFolder, "/srv/in");
  EXPECT_EQ(settings.saveFileFolder, "/srv/out");
  EXPECT_EQ(settings.saveTextFolder, "/srv/ကညီ");
  EXPECT_EQ(settings.windowWidth, 900);
  EXPECT_EQ(settings.windowHeight, 700);
  EXPECT_EQ(next.keptText(), "ju au\nwD");
  EXPECT_EQ(notes.str(), "");

  // The files are the user's alone, and so are the folders made for them.
  for (const std::string& file : {places().settingsFile, places().textFile}) {
    EXPECT_EQ(modeOf(file), 0600u) << file;
    EXPECT_EQ(modeOf(fs::path(file).parent_path()), 0700u) << file;
    // The outer folder, config or state, was missing too, so making the path has to give 0700 at
    // each new level and not just at the last.
    EXPECT_EQ(modeOf(fs::path(file).parent_path().parent_path()), 0700u) << file;
    // Only the file itself: no temporary file is left beside it.
    auto entries = std::distance(fs::directory_iterator(fs::path(file).parent_path()),
                                 fs::directory_iterator());
    EXPECT_EQ(entries, 1) << file;
  }
}

TEST_F(MemoryFiles, AReplacedFileIsANewFileRenamedIntoPlace) {
  fs::path target = folder_ / "settings.json";
  writeFile(target, "old contents");
  // The old file starts as 0644, so the 0600 expected at the end shows that its mode is not
  // carried over.
  fs::permissions(target, fs::perms(0644));
  // A reader that opened the old file keeps reading it whole: the new
  // contents never go into it.
  int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  writePrivateFile(target.string(), "new");
  char buffer[32] = {};
  ssize_t count = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  // The open descriptor still refers to the old file after the rename. Had the new bytes gone into
  // that file, this read would return "new" or a mixture.
  EXPECT_EQ(std::string(buffer, count > 0 ? static_cast<std::size_t>(count) : 0), "old contents");
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(modeOf(target), 0600u);
}

TEST_F(MemoryFiles, AFailedWriteThrowsAndLeavesNothingBehind) {
  fs::path blocker = folder_ / "file";
  writeFile(blocker, "x");
  // The folder to make is a file: nothing can be written under it.
  EXPECT_THROW(writePrivateFile((blocker / "vesko" / "settings.json").string(), "{}"), FileError);
  // The target is a folder: the rename fails and the temporary file goes.
  fs::create_directory(folder_ / "target");
  EXPECT_THROW(writePrivateFile((folder_ / "target").string(), "{}"), FileError);
  auto entries = std::distance(fs::directory_iterator(folder_), fs::directory_iterator());
  // The two entries are "file" and "target", both made by this test; a temporary file left behind
  // would be a third.
  EXPECT_EQ(entries, 2);
}

TEST_F(MemoryFiles, ADamagedSettingsFileIsIgnoredWithOneNote) {
  // The contents range from broken or empty JSON, through a wrong type at the top, to members of a
  // wrong type. The textSize of -4 is a number but out of range, and it counts as damage like the
  // others.
  const char* cases[] = {
      "{",
      "",
      "[1, 2]",
      "\"knu\"",
      R"({"font": 3})",
      R"({"textSize": "big"})",
      R"({"textSize": -4})",
      R"({"folders": "/home"})",
      R"({"folders": {"choose": ["/a"]}})",
      R"({"window": {"width": "wide"}})",
      "\xff\xfe{}",
  };
  for (const char* contents : cases) {
    // The previous round ended with a sound file at this path, so each round puts the damaged
    // contents back before a Memory is made.
    fs::create_directories(fs::path(places().settingsFile).parent_path());
    writeFile(places().settingsFile, contents);
    std::ostringstream notes;
    Memory memory(places(), notes);
    Settings settings = memory.settings();
    EXPECT_EQ(settings.font, "") << contents;
    EXPECT_EQ(settings.textSize, 0) << contents;
    EXPECT_EQ(settings.chooseFolder, "") << contents;
    EXPECT_EQ(settings.windowWidth, 0) << contents;
    // The whole stream is compared, so a second note or a different wording fails as well.
    EXPECT_EQ(notes.str(),
              "vesko-converter: ignoring damaged settings file " + places().settingsFile + "\n")
        << contents;
    // The next change writes a sound file again.
    memory.rememberFont("knu");
    std::ostringstream again;
    // The file is read directly, with a fresh stream, to show that the remembered font reached the
    // disk and that nothing is left to complain about.
    EXPECT_EQ(readSettings(places().settingsFile, again).font, "knu") << contents;
    EXPECT_EQ(again.str(), "");
  }
}

TEST_F(MemoryFiles, AMissingFileIsNoNoteAndUnknownMembersAreLeftOut) {
  std::ostringstream notes;
  EXPECT_EQ(readSettings(places().settingsFile, notes).font, "");
  // A missing text gives an empty optional, and the notes stay empty: a first run is not damage.
  EXPECT_FALSE(readKeptText(places().textFile, notes));
  EXPECT_EQ(notes.str(), "");
  fs::create_directories(fs::path(places().settingsFile).parent_path());
  // The member "later" is unknown and lies between two known ones; both of those must still be
  // read.
  writeFile(places().settingsFile, R"({"font": "kp1", "later": {"x": 1}, "textSize": 20})");
  Settings settings = readSettings(places().settingsFile, notes);
  EXPECT_EQ((std::pair{settings.font, settings.textSize}), (std::pair{std::string("kp1"), 20}));
  EXPECT_EQ(notes.str(), "");
}

TEST_F(MemoryFiles, TheTextIsKeptUpToOneMebibyteAndALargerOneRemovesTheOld) {
  struct Case {
    std::size_t size;
    bool kept;
  };
  // A text of exactly kMaxKeptText bytes is kept and one byte more is refused. The empty text
  // reports success, yet leaves no file.
  const Case cases[] = {{kMaxKeptText, true}, {kMaxKeptText + 1, false}, {0, true}, {3, true}};
  std::ostringstream notes;
  Memory memory(places(), notes);
  for (const Case& c : cases) {
    // An older text is stored anew in each round, so there is something to remove when the new one
    // is refused or empty.
    ASSERT_TRUE(memory.keepText("an older text"));
    std::string text(c.size, 'k');
    EXPECT_EQ(memory.keepText(text), c.kept) << c.size;
    // A new Memory knows only what is on disk, so this is what the next run would get.
    std::optional<std::string> back = Memory(places(), notes).keptText();
    if (c.kept && c.size > 0) {
      EXPECT_EQ(back, text) << c.size;
    } else {
      // Nothing comes back, least of all the older text.
      EXPECT_FALSE(back) << c.size;
      EXPECT_FALSE(fs::exists(places().textFile)) << c.size;
    }
    // The running Memory must agree with the disk; after a refused text it may not go on offering
    // the older one.
    EXPECT_EQ(memory.keptText(), back) << c.size;
  }
  EXPECT_EQ(notes.str(), "");
}

TEST_F(MemoryFiles, AKeptTextThatIsTooLargeOrNotUtf8IsIgnoredWithANote) {
  // The second text has a valid size, but its byte 0xc3 opens a two-byte UTF-8 sequence and is
  // followed by a space, which cannot continue it.
  const std::string cases[] = {std::string(kMaxKeptText + 1, 'k'), "ju \xc3 au"};
  for (const std::string& contents : cases) {
    fs::create_directories(fs::path(places().textFile).parent_path());
    writeFile(places().textFile, contents);
    std::ostringstream notes;
    EXPECT_FALSE(readKeptText(places().textFile, notes)) << contents.size();
    EXPECT_EQ(notes.str(),
              "vesko-converter: ignoring damaged text file " + places().textFile + "\n");
  }
}

TEST_F(MemoryFiles, NothingIsKeptWithoutPlaces) {
  std::ostringstream notes;
  // Empty places mean that there is no file to read or write. The choices still hold within the
  // run, and keepText reports success although nothing is stored.
  Memory memory(MemoryPlaces{}, notes);
  memory.rememberFont("knu");
  EXPECT_TRUE(memory.keepText("ju"));
  EXPECT_EQ(memory.settings().font, "knu");
  // The fixture's folder has to stay empty.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 0);
  EXPECT_EQ(notes.str(), "");
}

TEST_F(MemoryFiles, ADialogOpensInTheFirstFolderThatExists) {
  fs::create_directory(folder_ / "kept");
  writeFile(folder_ / "plain", "x");
  const std::string kept = (folder_ / "kept").string();
  const std::string fallback = "/fallback";
  struct Case {
    std::string first;
    std::string second;
    std::string expected;
  };
  // An empty entry, a missing folder and a plain file are each passed over in favour of the next
  // candidate. The relative "kept" ends in the fallback too, although the fixture has a folder of
  // that name. The fallback is returned unchecked, as "/fallback" need not exist.
  const Case cases[] = {
      {kept, "/", kept},
      {"", kept, kept},
      {(folder_ / "gone").string(), kept, kept},
      {(folder_ / "plain").string(), "", fallback},
      {"kept", "", fallback},
      {"", "", fallback},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firstFolder({c.first, c.second}, fallback), c.expected) << c.first;
  }
}

TEST(FolderOf, IsThePathWithoutItsLastStep) {
  // The root keeps its slash, so "/c.txt" gives "/" and not an empty string. A closing slash
  // counts as an empty last step, and a bare name has no folder.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/c.txt", "/a/b"}, {"/c.txt", "/"}, {"/a/ကညီ/", "/a/ကညီ"}, {"name", ""}};
  for (const auto& [path, folder] : cases) EXPECT_EQ(folderOf(path), folder) << path;
}

}  // namespace
}  // namespace vesko::shell
