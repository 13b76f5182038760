// Internal header. What the application keeps between runs: the user's
// choices (font, text size, the last folders, the window's size) in a
// settings file, and the legacy text in a state file. Both files are the
// user's alone (mode 0600, their folders 0700 when made here) and are
// replaced whole, never left half-written; a damaged file is ignored with one
// note on standard error.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vesko::shell {

// Where the kept files live. Empty paths keep nothing.
struct MemoryPlaces {
  std::string settingsFile;   // $XDG_CONFIG_HOME/vesko/settings.json
  std::string textFile;       // $XDG_STATE_HOME/vesko/text.txt
  std::string defaultFolder;  // where dialogs open when no folder is known yet
};

// The places under the XDG base directories: an unset, empty or relative
// XDG_CONFIG_HOME is ~/.config, and XDG_STATE_HOME ~/.local/state. The
// environment is read through getenv; without HOME and without the XDG
// variables nothing is kept.
MemoryPlaces memoryPlaces(const std::function<const char*(const char*)>& getenv);

// A folder the user used last, by what it was used for.
// Output is the folder several files were last converted into.
enum class FolderUse { Choose, SaveFile, SaveText, Output };

struct Settings {
  std::string font;  // a font id, or empty
  int textSize = 0;  // 0 when none was chosen
  std::string chooseFolder;
  std::string saveFileFolder;
  std::string saveTextFolder;
  std::string outputFolder;
  int windowWidth = 0;  // 0 when unknown
  int windowHeight = 0;
};

// The largest text kept, in bytes of UTF-8.
inline constexpr std::size_t kMaxKeptText = std::size_t{1} << 20;

// Reads the settings file; a missing file gives the defaults, and so does a
// damaged or unreadable one, after one line on err naming it.
Settings readSettings(const std::string& path, std::ostream& err);
std::string settingsJson(const Settings& settings);

// Reads the kept text: nothing when there is none; a file that is too large or
// not UTF-8 is ignored after one line on err.
std::optional<std::string> readKeptText(const std::string& path, std::ostream& err);

// Replaces the file with the bytes, atomically: a file of mode 0600 written in
// the same folder, flushed and renamed over the target, then the folder is
// flushed. Missing folders are made with mode 0700. Throws FileError.
void writePrivateFile(const std::string& path, std::string_view bytes);

// The settings and the text of this run, read once at start and written at
// every change. Thread-safe: the bridge's workers and the main thread use it.
class Memory {
 public:
  Memory(MemoryPlaces places, std::ostream& err);

  Settings settings() const;
  std::optional<std::string> keptText() const;
  const MemoryPlaces& places() const { return places_; }

  // Each records one change and writes the settings file; a failed write is
  // noted on err and the run goes on with the change.
  void rememberFont(std::string font);
  void rememberTextSize(int size);
  void rememberFolder(FolderUse use, std::string folder);
  void rememberWindowSize(int width, int height);

  // Keeps the text for the next run; a text over kMaxKeptText is not kept and
  // removes the text kept before, as does the empty text. Returns whether the
  // text will come back at the next start.
  bool keepText(std::string_view text);

 private:
  void save(const Settings& settings);

  MemoryPlaces places_;
  std::ostream& err_;
  mutable std::mutex mutex_;
  Settings settings_;
  mutable std::mutex textMutex_;
  std::optional<std::string> text_;
};

// The folder a dialog opens in: the first of the candidates that is an
// existing folder, else the default folder (which may be empty: the platform
// then chooses).
std::string firstFolder(std::initializer_list<std::string_view> candidates,
                        const std::string& defaultFolder);

// The folder part of an absolute path ("/a/b.txt" → "/a"; "/b.txt" → "/").
std::string folderOf(std::string_view path);

}  // namespace vesko::shell
