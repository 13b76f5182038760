/*
 * Reads and writes two files, JSON settings and a UTF-8 text, and holds their contents in memory
 * for the run. The paths come from the environment, the Memory constructor reads both files once,
 * and a later change goes into the held copy first and then to disk through writePrivateFile.
 * Settings and text have a mutex each, held during the write, so the file on disk follows the
 * order of the changes. An empty path turns reading and writing off, and unusable input falls back
 * to the defaults.
 */
#include "memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "core/files.h"
#include "vesko/utf.h"

namespace vesko::shell {

using Json = nlohmann::json;

namespace {

constexpr std::string_view kNote = "vesko-converter: ";

// A base directory from the environment: the variable when it names an
// absolute path, else the fallback under HOME, else nothing.
std::string baseFolder(const std::function<const char*(const char*)>& getenv, const char* variable,
                       std::string_view underHome) {
  // A relative value counts as unset. With HOME=/home/u and no variable, ".config" gives
  // "/home/u/.config".
  const char* value = getenv(variable);
  if (value && value[0] == '/') return value;
  const char* home = getenv("HOME");
  if (!home || home[0] != '/') return "";
  std::string folder = home;
  if (!folder.ends_with('/')) folder += '/';
  folder += underHome;
  return folder;
}

// Follows symbolic links, as stat does. An empty or relative path is never a folder here, whatever
// the working directory holds.
bool isFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// Makes the folder and any missing folder above it, each of mode 0700.
void makeFolders(const std::string& folder) {
  // Ends the recursion: going up from an absolute path arrives at "/", which exists, and from a
  // relative one at the empty string.
  if (folder.empty() || isFolder(folder)) return;
  std::string parent = folderOf(folder);
  if (parent != folder) makeFolders(parent);
  // EEXIST is no failure, since another thread or process may have made the folder after the check
  // above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw FileError("Could not make the folder " + folder + ": " + std::strerror(errno) + ".");
  }
}

// Missing is the normal first run and stays silent; the callers note Unreadable on err.
enum class Read { Missing, Unreadable, Read };

// Appends the file's bytes to bytes. A file over the limit still gives Read::Read with more than
// limit bytes in it, so each caller must compare the size itself.
Read readFile(const std::string& path, std::size_t limit, std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Read::Missing : Read::Unreadable;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A signal broke off the read before any byte came; it is simply tried again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      ::close(fd);
      return Read::Unreadable;
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
    // One byte over the limit is enough to know the file is too large.
    if (bytes.size() > limit) break;
  }
  ::close(fd);
  return Read::Read;
}

// A text member, or nothing when absent; throws when present and not a text.
std::string textMember(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return "";
  return it->get<std::string>();
}

// Absent or null gives 0, which Settings uses for "not chosen". A fraction is cut, so 14.5 becomes
// 14, and a string throws.
int numberMember(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return 0;
  return it->get<int>();
}

// Returns a reference into object, which must outlive it, or to one shared empty object. Lookups
// in that empty object find nothing, so a missing group gives the defaults of its members.
const Json& objectMember(const Json& object, const char* name) {
  static const Json kEmpty = Json::object();
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return kEmpty;
  if (!it->is_object()) throw std::invalid_argument(name);
  return *it;
}

// The settings a JSON text holds; throws for anything that is not what this
// program writes.
Settings parseSettings(const std::string& text) {
  Json json = Json::parse(text);
  if (!json.is_object()) throw std::invalid_argument("not an object");
  Settings settings;
  settings.font = textMember(json, "font");
  settings.textSize = numberMember(json, "textSize");
  const Json& folders = objectMember(json, "folders");
  settings.chooseFolder = textMember(folders, "choose");
  settings.saveFileFolder = textMember(folders, "saveFile");
  settings.saveTextFolder = textMember(folders, "saveText");
  settings.outputFolder = textMember(folders, "output");
  const Json& window = objectMember(json, "window");
  settings.windowWidth = numberMember(window, "width");
  settings.windowHeight = numberMember(window, "height");
  // One bad value rejects the whole text, so the caller gets either complete settings or an
  // exception. Unknown members are ignored and are gone after the next write.
  if (settings.textSize < 0 || settings.windowWidth < 0 || settings.windowHeight < 0) {
    throw std::invalid_argument("negative size");
  }
  return settings;
}

// A name no other write uses, beside the target.
std::string temporaryBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  // For "/a/text.txt" in process 123 the first name is "/a/.text.txt.vesko-123-0". The same folder
  // means the same file system, which rename needs. Without a slash, npos + 1 wraps to 0 and the
  // whole path is the name.
  std::size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".vesko-" +
         std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

MemoryPlaces memoryPlaces(const std::function<const char*(const char*)>& getenv) {
  MemoryPlaces places;
  // The two places are independent: with XDG_CONFIG_HOME set and HOME missing, settings are kept
  // while the default folder stays empty.
  std::string config = baseFolder(getenv, "XDG_CONFIG_HOME", ".config");
  std::string state = baseFolder(getenv, "XDG_STATE_HOME", ".local/state");
  if (!config.empty()) places.settingsFile = config + "/vesko/settings.json";
  if (!state.empty()) places.textFile = state + "/vesko/text.txt";
  const char* home = getenv("HOME");
  if (home && home[0] == '/') places.defaultFolder = home;
  return places;
}

std::string folderOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // A bare name has no folder part and gives the empty string, not ".".
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string firstFolder(std::initializer_list<std::string_view> candidates,
                        const std::string& defaultFolder) {
  for (std::string_view candidate : candidates) {
    std::string folder(candidate);
    // Empty candidates fail this check, so callers may pass folders that were never set. The
    // default is returned unchecked.
    if (isFolder(folder)) return folder;
  }
  return defaultFolder;
}

Settings readSettings(const std::string& path, std::ostream& err) {
  if (path.empty()) return {};
  std::string text;
  // A settings file is a few hundred bytes; a huge one is not ours.
  constexpr std::size_t kLimit = std::size_t{1} << 16;
  switch (readFile(path, kLimit, text)) {
    case Read::Missing:
      return {};
    case Read::Unreadable:
      err << kNote << "ignoring unreadable settings file " << path << std::endl;
      return {};
    case Read::Read:
      break;
  }
  try {
    // Exactly 65536 bytes still pass. The throw joins the path of the parse errors below, so every
    // kind of damage gives the same note.
    if (text.size() > kLimit) throw std::invalid_argument("too large");
    return parseSettings(text);
  } catch (const std::exception&) {
    err << kNote << "ignoring damaged settings file " << path << std::endl;
    return {};
  }
}

// Leaves out whatever has its default value; parseSettings turns an absent member back into that
// default, so the round trip loses nothing.
std::string settingsJson(const Settings& settings) {
  Json json = Json::object();
  if (!settings.font.empty()) json["font"] = settings.font;
  if (settings.textSize > 0) json["textSize"] = settings.textSize;
  Json folders = Json::object();
  if (!settings.chooseFolder.empty()) folders["choose"] = settings.chooseFolder;
  if (!settings.saveFileFolder.empty()) folders["saveFile"] = settings.saveFileFolder;
  if (!settings.saveTextFolder.empty()) folders["saveText"] = settings.saveTextFolder;
  if (!settings.outputFolder.empty()) folders["output"] = settings.outputFolder;
  if (!folders.empty()) json["folders"] = std::move(folders);
  // Width and height are written as a pair or not at all.
  if (settings.windowWidth > 0 && settings.windowHeight > 0) {
    json["window"] = {{"width", settings.windowWidth}, {"height", settings.windowHeight}};
  }
  // A folder name that is not UTF-8 is kept with U+FFFD in its place: the
  // folder is then not found and the default is used.
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<std::string> readKeptText(const std::string& path, std::ostream& err) {
  if (path.empty()) return std::nullopt;
  std::string text;
  switch (readFile(path, kMaxKeptText, text)) {
    case Read::Missing:
      return std::nullopt;
    case Read::Unreadable:
      err << kNote << "ignoring unreadable text file " << path << std::endl;
      return std::nullopt;
    case Read::Read:
      break;
  }
  // Only the success of the decoding counts; the text is returned as the bytes that were read.
  if (text.size() > kMaxKeptText || !decodeUtf8(text)) {
    err << kNote << "ignoring damaged text file " << path << std::endl;
    return std::nullopt;
  }
  return text;
}

void writePrivateFile(const std::string& path, std::string_view bytes) {
  makeFolders(folderOf(path));
  std::string temporary = temporaryBeside(path);
  // O_EXCL makes the open fail when the name exists, even as a symbolic link, so nothing already
  // there is written to.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw FileError("Could not write " + path + ": " + std::strerror(errno) + ".");
  // The mode is set again in case the umask took bits the owner needs.
  bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  // Kept now, because close and unlink below may overwrite errno.
  int error = errno;
  // A write error can show up as late as close, so the file is renamed only after close succeeds
  // too.
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // Still written at this point means that rename failed, and its errno must be taken before
    // unlink.
    if (written) error = errno;
    ::unlink(temporary.c_str());
    throw FileError("Could not write " + path + ": " + std::strerror(error) + ".");
  }
  // Flushing the folder makes the rename itself last through a power loss. The new file is already
  // in place, so a failure here is not reported.
  int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

// Members are initialised in the order the class declares them: places_ must stay before settings_
// and text_, which read their paths from it.
Memory::Memory(MemoryPlaces places, std::ostream& err)
    : places_(std::move(places)),
      err_(err),
      settings_(readSettings(places_.settingsFile, err)),
      text_(readKeptText(places_.textFile, err)) {}

// Returns a copy made under the lock, so the caller never sees a change half done.
Settings Memory::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::optional<std::string> Memory::keptText() const {
  std::lock_guard lock(textMutex_);
  return text_;
}

// The caller holds mutex_. Without that, two changes could reach the disk in the opposite order
// and the older one would remain.
void Memory::save(const Settings& settings) {
  if (places_.settingsFile.empty()) return;
  try {
    writePrivateFile(places_.settingsFile, settingsJson(settings));
  } catch (const FileError& failure) {
    err_ << kNote << failure.what() << std::endl;
  }
}

void Memory::rememberFont(std::string font) {
  std::lock_guard lock(mutex_);
  settings_.font = std::move(font);
  save(settings_);
}

void Memory::rememberTextSize(int size) {
  std::lock_guard lock(mutex_);
  settings_.textSize = size;
  save(settings_);
}

void Memory::rememberFolder(FolderUse use, std::string folder) {
  std::lock_guard lock(mutex_);
  switch (use) {
    case FolderUse::Choose:
      settings_.chooseFolder = std::move(folder);
      break;
    case FolderUse::SaveFile:
      settings_.saveFileFolder = std::move(folder);
      break;
    case FolderUse::SaveText:
      settings_.saveTextFolder = std::move(folder);
      break;
    case FolderUse::Output:
      settings_.outputFolder = std::move(folder);
      break;
  }
  save(settings_);
}

void Memory::rememberWindowSize(int width, int height) {
  std::lock_guard lock(mutex_);
  // An unchanged size costs no disk write.
  if (settings_.windowWidth == width && settings_.windowHeight == height) return;
  settings_.windowWidth = width;
  settings_.windowHeight = height;
  save(settings_);
}

// A text of exactly kMaxKeptText bytes is kept. The empty text removes the file and returns true;
// one byte too many also removes it but returns false.
bool Memory::keepText(std::string_view text) {
  std::lock_guard lock(textMutex_);
  bool kept = text.size() <= kMaxKeptText;
  text_.reset();
  if (kept && !text.empty()) text_ = std::string(text);
  if (places_.textFile.empty()) return kept;
  try {
    if (text_) {
      // When the write fails, text_ keeps the new text for this run while the result is false.
      writePrivateFile(places_.textFile, *text_);
    } else if (::unlink(places_.textFile.c_str()) != 0 && errno != ENOENT) {
      throw FileError("Could not remove " + places_.textFile + ": " + std::strerror(errno) + ".");
    }
  } catch (const FileError& failure) {
    err_ << kNote << failure.what() << std::endl;
    return false;
  }
  return kept;
}

}  // namespace vesko::shell
