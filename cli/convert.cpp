#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>
#include <variant>

#include "batch.h"
#include "usage.h"
#include "vesko/documents.h"
#include "vesko/engine.h"

namespace vesko::cli {

namespace fs = std::filesystem;

namespace {

const char kConvertHelp[] =
    "usage: vesko convert --font ID|auto [--keep-other-fonts]\n"
    "                     [--output FILE | --output-dir DIR] [--force] [--jobs N]\n"
    "                     [--max-size SIZE] [--fix-order] [--if-zawgyi] FILE...\n"
    "       vesko convert --font ID|auto [--keep-other-fonts] --recursive\n"
    "                     --output-dir DIR [--force] [--jobs N]\n"
    "                     [--max-size SIZE] [--fix-order] [--if-zawgyi] FOLDER...\n"
    "\n"
    "Converts Word (.docx), Excel (.xlsx), PowerPoint (.pptx) and UTF-8 text (.txt)\n"
    "files typed in a legacy font to Unicode, as the file converter of the\n"
    "application does. Each result is written next to its input, under the\n"
    "input's name with \"-unicode\" before the extension (report.docx gives\n"
    "report-unicode.docx), and its path is printed on standard output.\n"
    "\n"
    "options:\n"
    "  --font ID         the font the files were typed in (see 'vesko fonts'); all\n"
    "                    of their text converts from it\n"
    "  --font auto       convert the text set in each legacy font the files name\n"
    "                    (see 'vesko scan') with that font's own conversion, and\n"
    "                    keep all other text as it is\n"
    "  --keep-other-fonts  convert only the text set in the font of --font ID and\n"
    "                    keep all other text, English included, as it is\n"
    "  --output FILE     write the result to FILE (one input only)\n"
    "  --output-dir DIR  write the results into DIR\n"
    "  --recursive       convert every .txt, .docx, .pptx and .xlsx file in each\n"
    "                    FOLDER and its subfolders into the same tree under DIR\n"
    "                    (made if missing; with several folders, each under\n"
    "                    DIR/its name); other files are skipped and links to\n"
    "                    folders are not followed\n"
    "  --force           replace output files that already exist (an input file\n"
    "                    is never replaced)\n"
    "  --jobs N          convert up to N files at once, 1 to 64 (by default one\n"
    "                    for each core, at most 4: a large document takes a few\n"
    "                    hundred MB); the results and messages are the same\n"
    "                    and come in the order of the inputs\n"
    "  --max-size SIZE   accept inputs up to SIZE bytes instead of 5 MB; SIZE may\n"
    "                    end in K, M or G (times 1024, 1024^2, 1024^3). Packages\n"
    "                    may unpack to twenty times this size.\n"
    "  --fix-order       after the conversion, move every vowel sign E (U+1031)\n"
    "                    and medial ra (U+103C) typed in front of its consonant\n"
    "                    behind it, as Unicode stores them\n"
    "  --if-zawgyi       with a font of Myanmar code points such as Zawgyi, or auto:\n"
    "                    convert the paragraphs (cells, lines of a .txt file)\n"
    "                    that look like Zawgyi and keep all others as they are\n"
    "  -h, --help        show this help\n"
    "\n"
    "A file that fails is reported with its reason and the others go on; the exit\n"
    "status is then 1. Results are written to a temporary file that is renamed\n"
    "into place, so no half-written file is ever left under the output name.\n";

// The --font value that converts each legacy font a document names.
constexpr std::string_view kEachFont = "auto";

const char kScanHelp[] =
    "usage: vesko scan [--json] [--max-size SIZE] FILE...\n"
    "\n"
    "Lists the fonts that carry text in each Word (.docx), Excel (.xlsx) or\n"
    "PowerPoint (.pptx) file, the most used first, with the characters set in\n"
    "each and, for a legacy font, its id. A text file (.txt) names no font.\n"
    "\n"
    "options:\n"
    "  --json            write one JSON array: [{\"file\": ..., \"fonts\": [{\"name\":\n"
    "                    ..., \"id\": ... or null, \"characters\": ...}]}]\n"
    "  --max-size SIZE   accept inputs up to SIZE bytes instead of 5 MB, as\n"
    "                    'vesko convert' does\n"
    "  -h, --help        show this help\n"
    "\n"
    "A file that cannot be read is reported with its reason and the others go\n"
    "on; the exit status is then 1.\n";

// The bound on what a package may unpack to for an input limit: twenty times
// it, as by default, or the most one block of memory can hold when that is
// less, so that no count of unpacked bytes ever overflows.
std::uint64_t unpackedBoundFor(std::uint64_t maxInputBytes) {
  constexpr std::uint64_t kFactor = kMaxUnpackedBytes / kMaxInputBytes;
  constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  return maxInputBytes > kMost / kFactor ? kMost : maxInputBytes * kFactor;
}

// "8M" gives 8388608: a whole number of bytes, KiB, MiB or GiB, up to 2^64 - 1
// bytes. Anything else gives the usage error to show.
std::variant<std::uint64_t, std::string> parseSize(const std::string& text) {
  const std::string unclear = "--max-size needs a size such as 20M";
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end == text.data()) return unclear;
  const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  int shift = 0;
  if (unit == "K" || unit == "k") {
    shift = 10;
  } else if (unit == "M" || unit == "m") {
    shift = 20;
  } else if (unit == "G" || unit == "g") {
    shift = 30;
  } else if (!unit.empty()) {
    return unclear;
  }
  if (error == std::errc::result_out_of_range || value > (UINT64_MAX >> shift)) {
    return "--max-size " + text + " is too large";
  }
  if (value == 0) return unclear;
  return value << shift;
}

// The temporary files being written, one for each thread that converts,
// removed if the process is interrupted. A signal is handled on the thread
// that started the conversions, while the others go on: each file is marked
// while it is made, so that the handler either sees it and removes it, or
// is seen by the thread, which then makes none.
constexpr unsigned kMostJobs = 64;
// By default, one file at a time for each core, and at most this many.
constexpr unsigned kDefaultMostJobs = 4;
enum TemporaryState : int { kFree, kMaking, kMade };
struct Temporary {
  std::atomic<int> state{kFree};
  std::atomic<pid_t> maker{0};
  char path[4096] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "a signal handler may only read lock-free atomics");
Temporary gTemporaries[kMostJobs];
std::atomic<bool> gInterrupted{false};

extern "C" void removeTemporariesAndStop(int signal) {
  gInterrupted.store(true);
  const pid_t self = gettid();
  for (Temporary& temporary : gTemporaries) {
    int state = temporary.state.load();
    // Another thread is between making its file and marking it: a moment.
    while (state == kMaking && temporary.maker.load() != self) state = temporary.state.load();
    if (state != kFree) unlink(temporary.path);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

class InterruptGuard {
 public:
  InterruptGuard() {
    for (int s : kSignals) {
      previous_[index(s)] = std::signal(s, removeTemporariesAndStop);
      // A path is printed while other files are written: a reader that
      // stopped reading ends the run then. Ignored, a lost path stays an
      // error that is reported.
      if (s == SIGPIPE && previous_[index(s)] == SIG_IGN) std::signal(s, SIG_IGN);
    }
  }
  ~InterruptGuard() {
    for (int s : kSignals) std::signal(s, previous_[index(s)]);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  InterruptGuard(InterruptGuard&&) = delete;
  InterruptGuard& operator=(InterruptGuard&&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  static std::size_t index(int s) {
    return s == SIGINT ? 0 : s == SIGTERM ? 1 : s == SIGHUP ? 2 : 3;
  }
  void (*previous_[4])(int) = {};
};

std::string systemError(const std::string& what, int error) {
  char buffer[256];
  return what + ": " + strerror_r(error, buffer, sizeof buffer);  // strerror may share a buffer
}

// Writes bytes to a new temporary file beside target and moves it into place,
// with the permissions mode (0666 less the umask, read once before any thread
// starts: reading the umask means setting it, which no two threads may do at
// once). Without replace, an existing target is never touched. Returns an error
// message, or an empty string.
std::string writeAtomically(const fs::path& target, const std::string& bytes, bool replace,
                            mode_t mode, Temporary& temporary) {
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // In the target's folder, so that the rename is atomic; a short name of its
  // own, so that it fits wherever the target's name does.
  std::string pattern = (dir / ".vesko-XXXXXX").string();
  if (pattern.size() >= sizeof temporary.path) return "the output path is too long";
  temporary.path[pattern.copy(temporary.path, pattern.size())] = '\0';
  temporary.maker.store(gettid());
  temporary.state.store(kMaking);
  if (gInterrupted.load()) {
    temporary.state.store(kFree);
    return "interrupted";
  }
  int fd = mkstemp(temporary.path);
  if (fd < 0) {
    const int error = errno;
    temporary.state.store(kFree);
    return systemError("cannot write in " + dir.string(), error);
  }
  temporary.state.store(kMade);
  const std::string temporaryPath = temporary.path;
  auto discard = [&](const std::string& message) {
    unlink(temporaryPath.c_str());
    temporary.state.store(kFree);
    return message;
  };
  fchmod(fd, mode);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      close(fd);
      return discard(systemError("cannot write " + target.string(), error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    return discard(systemError("cannot write " + target.string(), errno));
  }
  if (replace) {
    if (std::rename(temporaryPath.c_str(), target.c_str()) != 0) {
      return discard(systemError("cannot write " + target.string(), errno));
    }
  } else if (link(temporaryPath.c_str(), target.c_str()) == 0) {
    unlink(temporaryPath.c_str());
  } else if (errno == EEXIST) {
    return discard(target.string() + " already exists; use --force to replace it");
  } else {
    // A file system without hard links: check, then rename.
    std::error_code ec;
    if (fs::exists(target, ec)) {
      return discard(target.string() + " already exists; use --force to replace it");
    }
    if (std::rename(temporaryPath.c_str(), target.c_str()) != 0) {
      return discard(systemError("cannot write " + target.string(), errno));
    }
  }
  temporary.state.store(kFree);
  return {};
}

// One bar for a whole run, on a terminal: how much of it is converted, the
// files done of all, and the names of those being converted. It is drawn
// over itself and cleared before anything else is written.
class ProgressBar {
 public:
  ProgressBar(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
  ~ProgressBar() { clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ProgressBar(ProgressBar&&) = delete;
  ProgressBar& operator=(ProgressBar&&) = delete;

  void draw(int percent, std::size_t done, std::size_t total,
            const std::vector<std::string>& names) {
    if (!enabled_) return;
    constexpr int kWidth = 30;
    // One line of a terminal of 80 columns, so that it can be drawn over.
    constexpr std::size_t kColumns = 79;
    const int filled = std::clamp(percent, 0, 100) * kWidth / 100;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " +
                       std::to_string(percent) + "% " + std::to_string(done) + "/" +
                       std::to_string(total);
    std::string label;
    for (const std::string& name : names) label += (label.empty() ? " " : ", ") + name;
    // The bar and the counts take at most 60 columns: the names get the rest.
    const std::size_t room = kColumns - columns(line);
    if (columns(label) > room) {
      std::size_t kept = 0;  // bytes of whole characters, a column left for the ellipsis
      for (std::size_t count = 0; kept < label.size(); ++kept) {
        if (isLead(label[kept]) && ++count == room) break;
      }
      label = label.substr(0, kept) + "\u2026";
    }
    line += label;
    if (drawn_ && line == line_) return;
    err_ << "\r" << line << "\x1b[K" << std::flush;
    line_ = std::move(line);
    drawn_ = true;
  }
  void clear() {
    if (drawn_) err_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
  }

 private:
  // Whether a byte of UTF-8 text starts a character.
  static bool isLead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }
  // Characters of UTF-8 text, as a terminal's columns.
  static std::size_t columns(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isLead));
  }

  std::ostream& err_;
  bool enabled_;
  bool drawn_ = false;
  std::string line_;
};

// A file by its device and inode: an output path that reaches an input by
// another name, or through a link, is still that input.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// Nothing for a path that does not exist (yet).
std::optional<FileIdentity> identify(const fs::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

struct Input {
  std::string path;
  std::optional<FileIdentity> identity;
  // Found by a folder's walk: where the result goes, in a folder that may
  // not exist yet. What the walk does not convert carries instead why it was
  // skipped or why it failed.
  std::optional<fs::path> target;
  std::string skipped, failed;
};

struct Settings {
  std::string fontId;
  std::optional<fs::path> output, outputDir;
  bool force = false;
  bool recursive = false;
  unsigned jobs = 1;       // files converted at once
  mode_t fileMode = 0666;  // of the results, the umask taken off
  ConversionOptions options;
};

// Whether path is folder or lies under it; both canonical.
bool isWithin(const fs::path& path, const fs::path& folder) {
  auto [inFolder, inPath] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return inFolder == folder.end();
}

// Appends what folder holds, sorted by name so that every run goes the same
// way, each file with its result's place under target. Links to folders are
// not followed, so that a link cannot lead the walk round in a loop.
void walkFolder(const fs::path& folder, const fs::path& target, std::vector<Input>& found) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) {
    found.push_back({folder.string(), {}, {}, {}, "cannot read the folder: " + ec.message()});
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    std::error_code linkEc, folderEc;
    const bool link = entry.is_symlink(linkEc);
    if (entry.is_directory(folderEc)) {
      if (link) {
        found.push_back({entry.path().string(), {}, {}, "a link to a folder, not followed", {}});
      } else {
        walkFolder(entry.path(), target / name, found);
      }
    } else if (validateFile(name, 1)) {  // refused by its name alone
      found.push_back(
          {entry.path().string(), {}, {}, "not a .txt, .docx, .pptx or .xlsx file", {}});
    } else {
      found.push_back(
          {entry.path().string(), identify(entry.path()), target / outputFileName(name), {}, {}});
    }
  }
}

// Walks every folder to convert after checking them all, or gives the usage
// error to show. One folder's tree is mirrored into outputDir itself; several
// go each into outputDir/<its name>, and two folders of one name are refused,
// so that no two inputs ever share an output.
std::optional<std::string> walkFolders(const std::vector<std::string>& folders,
                                       const fs::path& outputDir, std::vector<Input>& found) {
  std::error_code ec;
  // The output folder may not exist yet: it is made once every check passed.
  const fs::path output = fs::weakly_canonical(outputDir, ec);
  if (ec) return "cannot read " + outputDir.string() + ": " + ec.message();
  std::vector<std::pair<fs::path, fs::path>> walks;  // folder, target
  std::map<std::string, std::string> byName;
  for (const std::string& folder : folders) {
    if (!fs::exists(folder, ec)) return "no such folder: " + folder;
    if (!fs::is_directory(folder, ec)) {
      return folder + " is not a folder; --recursive converts folders";
    }
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return "cannot read " + folder + ": " + ec.message();
    if (isWithin(output, real)) {
      return "the output folder " + outputDir.string() + " is inside " + folder +
             ", so its results would be converted again; choose a folder outside it";
    }
    if (folders.size() == 1) {
      walks.emplace_back(folder, outputDir);
      break;
    }
    const std::string name = real.filename().string();
    if (name.empty()) return folder + " has no name to give its results a folder; convert it alone";
    if (auto [other, added] = byName.emplace(name, folder); !added) {
      return other->second + " and " + folder + " would both be written to " +
             (outputDir / name).string() + "; convert them one at a time";
    }
    walks.emplace_back(folder, outputDir / name);
  }
  fs::create_directories(outputDir, ec);
  if (ec) return "cannot make the folder " + outputDir.string() + ": " + ec.message();
  for (const auto& [folder, target] : walks) walkFolder(folder, target, found);
  return std::nullopt;
}

// "3 files converted, 1 skipped, 0 failed"
std::string summary(int converted, int skipped, int failed) {
  return std::to_string(converted) + (converted == 1 ? " file" : " files") + " converted, " +
         std::to_string(skipped) + " skipped, " + std::to_string(failed) + " failed";
}

// Sets size to that of an input file to read whole; returns why it cannot be
// read, or an empty string. A pipe or a device has no size to check against
// the limit, and no name that tells its type.
std::string inputFileProblem(const fs::path& input, std::uint64_t& size) {
  std::error_code ec;
  const fs::file_status status = fs::status(input, ec);
  if (ec) return "cannot read: " + ec.message();
  if (fs::is_directory(status)) return "is a directory";
  if (!fs::is_regular_file(status)) return "not a regular file";
  size = fs::file_size(input, ec);
  if (ec) return "cannot read: " + ec.message();
  return {};
}

// Reads a whole input file of the size it had when checked. Returns the
// failure's message, or an empty string.
std::string readInput(const fs::path& input, std::uint64_t size, std::string& bytes) {
  std::ifstream stream(input, std::ios::binary);
  if (!stream) return "cannot read the file";
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return "not enough memory to read it";
  } catch (const std::length_error&) {
    return "not enough memory to read it";
  }
  stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (stream.bad()) return "cannot read the file";
  if (static_cast<std::size_t>(stream.gcount()) != bytes.size() ||
      stream.peek() != std::ifstream::traits_type::eof()) {
    return "the file changed while it was read";
  }
  return {};
}

// Where the result of an input goes.
fs::path targetOf(const Input& input, const Settings& settings) {
  const std::string name = fs::path(input.path).filename().string();
  return input.target         ? *input.target
         : settings.output    ? *settings.output
         : settings.outputDir ? *settings.outputDir / outputFileName(name)
                              : fs::path(input.path).parent_path() / outputFileName(name);
}

// Converts inputs[index] and writes its result to target, through the
// temporary file of the thread. Returns an error message, or an empty string.
// No output ever replaces one of the inputs.
std::string convertFile(const std::vector<Input>& inputs, std::size_t index, const fs::path& target,
                        const Settings& settings, Temporary& temporary,
                        const TaskProgress& progress) {
  const fs::path input = inputs[index].path;
  const std::string name = input.filename().string();
  std::error_code ec;
  std::uint64_t size = 0;
  if (std::string problem = inputFileProblem(input, size); !problem.empty()) return problem;
  if (auto refusal = validateFile(name, size, settings.options)) {
    std::string message = *refusal;
    if (size > settings.options.maxInputBytes) message += " (use --max-size to raise the limit)";
    return message;
  }
  if (std::optional<FileIdentity> existing = identify(target)) {
    if (existing == inputs[index].identity) return "the output would replace the input file.";
    for (const Input& other : inputs) {
      if (existing == other.identity) {
        return "the output would replace the input file " + other.path + ".";
      }
    }
  }
  if (!settings.force && fs::exists(target, ec)) {
    // --force replaces files, never a folder: no advice to give for one.
    if (fs::is_directory(target, ec)) return target.string() + " is a directory";
    return target.string() + " already exists; use --force to replace it";
  }
  std::string bytes;
  if (std::string failure = readInput(input, size, bytes); !failure.empty()) return failure;

  ConvertedDocument converted;
  try {
    converted = convertDocument(bytes, name, settings.fontId, progress, settings.options);
  } catch (const ConversionError& e) {
    return e.what();
  }
  if (inputs[index].target) {
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      return "cannot create the folder " + target.parent_path().string() + ": " + ec.message();
  }
  return writeAtomically(target, converted.bytes, settings.force, settings.fileMode, temporary);
}

// A path as the file system resolves it, for telling whether two inputs
// read or write the same file. The last name of an output is kept as it is:
// a result replaces a link there rather than writing through it.
std::string pathKey(const fs::path& path, bool resolveLast) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = resolveLast
                          ? fs::weakly_canonical(absolute, ec)
                          : fs::weakly_canonical(absolute.parent_path(), ec) / absolute.filename();
  return ec ? absolute.lexically_normal().string() : resolved.string();
}

// For each conversion, the earlier ones it must wait for, so that running
// several at once gives what running them in turn gives: a result written
// where an earlier one was written or read, or an input read where an
// earlier result was written, waits for that one to be done.
std::vector<std::vector<std::size_t>> orderOfSharedFiles(const std::vector<fs::path>& reads,
                                                         const std::vector<fs::path>& writes) {
  struct Uses {
    std::optional<std::size_t> writer;  // the last conversion that writes the file
    std::vector<std::size_t> readers;   // those that read it since
  };
  std::map<std::string, Uses> files;
  std::vector<std::vector<std::size_t>> after(reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    Uses& read = files[pathKey(reads[i], true)];
    if (read.writer) after[i].push_back(*read.writer);
    read.readers.push_back(i);
    Uses& written = files[pathKey(writes[i], false)];
    if (written.writer) after[i].push_back(*written.writer);
    for (std::size_t reader : written.readers) {
      if (reader != i) after[i].push_back(reader);
    }
    written.writer = i;
    written.readers.clear();
  }
  return after;
}

}  // namespace

int runConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool progressBar) {
  Settings settings;
  // A large document's conversion holds a few hundred MB: a few at once.
  settings.jobs = std::clamp(std::thread::hardware_concurrency(), 1U, kDefaultMostJobs);
  bool haveFont = false, keepOtherFonts = false;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const std::string& option) -> std::optional<std::string> {
      if (a.rfind(option + "=", 0) == 0) return a.substr(option.size() + 1);
      if (a != option) return std::nullopt;
      if (i + 1 >= args.size()) return std::string();
      return args[++i];
    };
    if (a == "-h" || a == "--help") {
      out << kConvertHelp;
      return kOk;
    } else if (auto font = value("--font")) {
      if (font->empty()) return usageError(err, "--font needs a font id");
      settings.fontId = *font;
      haveFont = true;
    } else if (auto output = value("--output")) {
      if (output->empty()) return usageError(err, "--output needs a file name");
      settings.output = *output;
    } else if (auto dir = value("--output-dir")) {
      if (dir->empty()) return usageError(err, "--output-dir needs a folder");
      settings.outputDir = *dir;
    } else if (auto size = value("--max-size")) {
      std::variant<std::uint64_t, std::string> bytes = parseSize(*size);
      if (auto* problem = std::get_if<std::string>(&bytes)) return usageError(err, *problem);
      settings.options.maxInputBytes = std::get<std::uint64_t>(bytes);
      settings.options.maxUnpackedBytes = unpackedBoundFor(settings.options.maxInputBytes);
    } else if (auto count = value("--jobs")) {
      if (count->empty()) return usageError(err, "--jobs needs a number of files");
      std::optional<unsigned> jobs = parseJobs(*count, kMostJobs);
      if (!jobs) {
        return usageError(err, "--jobs takes a number of files from 1 to " +
                                   std::to_string(kMostJobs) + ", not '" + *count + "'");
      }
      settings.jobs = *jobs;
    } else if (a == "--force") {
      settings.force = true;
    } else if (a == "--fix-order") {
      settings.options.fixOrder = true;
    } else if (a == "--keep-other-fonts") {
      keepOtherFonts = true;
    } else if (a == "--if-zawgyi") {
      settings.options.ifZawgyi = true;
    } else if (a == "--recursive") {
      settings.recursive = true;
    } else if (a == "--") {
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError(err, "unknown option '" + a + "'; see 'vesko convert --help'");
    } else {
      files.push_back(a);
    }
  }
  if (haveFont && settings.fontId == kEachFont) {
    settings.options.scope = FontScope::EachFont;
  } else {
    if (auto problem = fontProblem(haveFont, settings.fontId)) return usageError(err, *problem);
    if (keepOtherFonts) settings.options.scope = FontScope::ChosenFont;
  }
  if (settings.options.ifZawgyi && settings.options.scope != FontScope::EachFont) {
    if (auto problem = ifZawgyiProblem(settings.fontId)) return usageError(err, *problem);
  }
  if (files.empty()) {
    return usageError(err, settings.recursive ? "no folders to convert; see 'vesko convert --help'"
                                              : "no files to convert; see 'vesko convert --help'");
  }
  if (settings.recursive && !settings.outputDir) {
    return usageError(err, "--recursive needs --output-dir, the folder to write the results in");
  }
  if (settings.output && settings.outputDir) {
    return usageError(err, "--output and --output-dir cannot be used together");
  }
  if (settings.output && files.size() > 1) {
    return usageError(err, "--output takes one input file; use --output-dir for several");
  }
  std::error_code ec;
  // --recursive makes its output folder; the others need it to exist.
  if (settings.outputDir && !fs::is_directory(*settings.outputDir, ec) &&
      (!settings.recursive || fs::exists(*settings.outputDir, ec))) {
    return usageError(err, settings.recursive ? settings.outputDir->string() + " is not a folder"
                                              : "no such folder: " + settings.outputDir->string());
  }

  std::vector<Input> inputs;
  if (settings.recursive) {
    // Every file is found, and its identity taken, before anything is written.
    if (auto problem = walkFolders(files, *settings.outputDir, inputs)) {
      return usageError(err, *problem);
    }
  } else {
    inputs.reserve(files.size());
    for (const std::string& file : files) inputs.push_back({file, identify(file), {}, {}, {}});
  }
  // Inputs that are no files to convert are reported in their place.
  std::vector<std::size_t> tasks;  // the inputs to convert
  std::vector<fs::path> reads, writes;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!inputs[i].skipped.empty() || !inputs[i].failed.empty()) continue;
    tasks.push_back(i);
    reads.emplace_back(inputs[i].path);
    writes.push_back(targetOf(inputs[i], settings));
  }
  settings.fileMode = 0666 & ~[] {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
  }();

  std::vector<std::string> failures(tasks.size());
  ProgressBar bar(err, progressBar);
  int converted = 0, skipped = 0, failed = 0;
  std::size_t reported = 0;  // inputs reported so far, in their order
  // Reports the inputs before end that are not converted.
  auto reportUntil = [&](std::size_t end) {
    for (; reported < end; ++reported) {
      const Input& input = inputs[reported];
      if (!input.skipped.empty()) {
        err << "vesko: " << input.path << ": skipped (" << input.skipped << ")\n";
        ++skipped;
      } else {
        err << "vesko: " << input.path << ": " << input.failed << "\n";
        ++failed;
      }
    }
  };
  Batch batch;
  batch.tasks = tasks.size();
  batch.threads = settings.jobs;
  batch.after = orderOfSharedFiles(reads, writes);
  batch.run = [&](std::size_t task, unsigned thread, const TaskProgress& progress) {
    failures[task] =
        convertFile(inputs, tasks[task], writes[task], settings, gTemporaries[thread], progress);
  };
  batch.finish = [&](std::size_t task) {
    bar.clear();
    reportUntil(tasks[task]);
    if (failures[task].empty()) {
      out << writes[task].string() << "\n";
      ++converted;
    } else {
      err << "vesko: " << inputs[tasks[task]].path << ": " << failures[task] << "\n";
      ++failed;
    }
    ++reported;
    if (progressBar) out.flush();  // a path shows before the bar is drawn again
  };
  if (progressBar) {
    batch.show = [&](const BatchState& state) {
      std::vector<std::string> names;
      for (std::size_t task : state.running) {
        names.push_back(fs::path(inputs[tasks[task]].path).filename().string());
      }
      bar.draw(state.percent, state.done, state.total, names);
    };
  }
  {
    InterruptGuard guard;
    runBatch(batch);
  }
  bar.clear();
  reportUntil(inputs.size());
  if (settings.recursive) err << "vesko: " << summary(converted, skipped, failed) << "\n";
  return failed == 0 ? kOk : kFailed;
}

}  // namespace vesko::cli

namespace vesko::cli {

namespace {

// A JSON string: quotes, backslashes and control characters escaped, the
// rest (UTF-8 included) as it is.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int runScan(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  ConversionOptions options;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << kScanHelp;
      return kOk;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--max-size" || a.rfind("--max-size=", 0) == 0) {
      std::string value = a == "--max-size" ? (i + 1 < args.size() ? args[++i] : std::string())
                                            : a.substr(sizeof "--max-size=" - 1);
      std::variant<std::uint64_t, std::string> bytes = parseSize(value);
      if (auto* problem = std::get_if<std::string>(&bytes)) return usageError(err, *problem);
      options.maxInputBytes = std::get<std::uint64_t>(bytes);
      options.maxUnpackedBytes = unpackedBoundFor(options.maxInputBytes);
    } else if (a == "--") {
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError(err, "unknown option '" + a + "'; see 'vesko scan --help'");
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return usageError(err, "no files to scan; see 'vesko scan --help'");

  int status = kOk;
  bool first = true;
  if (json) out << "[";
  for (const std::string& file : files) {
    const fs::path input(file);
    const std::string name = input.filename().string();
    std::string failure, bytes;
    std::vector<FontUse> fonts;
    std::uint64_t size = 0;
    failure = inputFileProblem(input, size);
    if (failure.empty()) {
      if (auto refusal = validateFile(name, size, options)) {
        failure = *refusal;
      } else if (failure = readInput(input, size, bytes); failure.empty()) {
        try {
          fonts = scanDocument(bytes, name, options);
        } catch (const ConversionError& e) {
          failure = e.what();
        }
      }
    }
    if (!failure.empty()) {
      err << "vesko: " << file << ": " << failure << "\n";
      status = kFailed;
      continue;
    }
    if (json) {
      out << (first ? "" : ",") << "\n  {\"file\": " << jsonString(file) << ", \"fonts\": [";
      for (std::size_t k = 0; k < fonts.size(); ++k) {
        out << (k ? ", " : "") << "{\"name\": " << jsonString(fonts[k].name)
            << ", \"id\": " << (fonts[k].font ? jsonString(fonts[k].font->id) : "null")
            << ", \"characters\": " << fonts[k].characters << "}";
      }
      out << "]}";
    } else {
      out << file << "\n";
      if (fonts.empty()) out << "  (no fonts named)\n";
      for (const FontUse& use : fonts) {
        std::string count = std::to_string(use.characters);
        out << "  " << std::string(count.size() < 10 ? 10 - count.size() : 0, ' ') << count << "  "
            << use.name;
        if (use.font) out << " (" << use.font->id << ")";
        out << "\n";
      }
    }
    first = false;
  }
  if (json) out << (first ? "]\n" : "\n]\n");
  return status;
}

}  // namespace vesko::cli
