#include "cli.h"
#include "each_line.h"
#include "usage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <thread>

#include "vesko/detect.h"
#include "vesko/engine.h"
#include "vesko/order.h"
#include "vesko/utf.h"

#ifdef VESKO_DOCUMENTS
#include "convert.h"
#endif

namespace vesko::cli {

namespace {

const char kMainHelp[] =
    "usage: vesko COMMAND [OPTIONS]\n"
    "\n"
    "Converts text typed in legacy Karen and Burmese fonts to Unicode.\n"
    "\n"
    "commands:\n"
    "  text     convert UTF-8 text from files or standard input\n"
    "  detect   say of each line how likely it is Zawgyi rather than Unicode\n"
#if defined(VESKO_DOCUMENTS) || defined(VESKO_DOCUMENTS_HELPER)
    "  convert  convert .docx, .xlsx, .pptx and .txt files into new files\n"
    "  scan     list the fonts that carry text in .docx, .xlsx and .pptx files\n"
#endif
    "  fonts    list the fonts: id, name and display font, tab-separated\n"
    "\n"
    "Run 'vesko COMMAND --help' for the options of a command, and\n"
    "'vesko --version' for the version.\n";

const char kTextHelp[] =
    "usage: vesko text --font ID [--each-line [-z] [--if-zawgyi] [--jobs N]]\n"
    "                  [--fix-order] [FILE...]\n"
    "\n"
    "Reads UTF-8 text from each FILE, or from standard input when none is\n"
    "given or FILE is -, and writes the Unicode text to standard output. Each\n"
    "input is converted as one text, line breaks included.\n"
    "\n"
    "options:\n"
    "  --font ID         the font the text was typed in (see 'vesko fonts')\n"
    "  --each-line       convert every line on its own; lines end at LF. The\n"
    "                    input is read, converted and written a block of lines\n"
    "                    at a time, in little memory whatever its size\n"
    "  -z, --zero-terminated\n"
    "                    with --each-line, records end at NUL instead of LF\n"
    "  --if-zawgyi       with --each-line and a font of Myanmar code points such\n"
    "                    as Zawgyi, convert only the lines that are more likely\n"
    "                    Zawgyi than Unicode (see 'vesko detect') and copy the\n"
    "                    others unchanged\n"
    "  --jobs N          with --each-line, convert blocks of lines on N threads\n"
    "                    (1 to 1024; by default one for each core); the output\n"
    "                    is the same for every N\n"
    "  --fix-order       after the conversion, move every vowel sign E (U+1031)\n"
    "                    and medial ra (U+103C) left in front of its consonant\n"
    "                    behind it, where Unicode stores it\n"
    "  -h, --help        show this help\n"
    "\n"
    "Nothing is written when an input cannot be read or is not valid UTF-8,\n"
    "but with --each-line standard input is written as it is converted: an\n"
    "invalid byte there stops the run after the lines before the one it is in.\n";

const char kDetectHelp[] =
    "usage: vesko detect [FILE...]\n"
    "\n"
    "Reads UTF-8 text from each FILE, or from standard input when none is\n"
    "given or FILE is -, and writes one line for each of its lines (they end\n"
    "at LF): the probability that the line is Burmese encoded for the Zawgyi\n"
    "font rather than Unicode, with four decimals (\"0.9987\"), or \"-\" for a\n"
    "line without Myanmar letters.\n"
    "\n"
    "options:\n"
    "  -h, --help        show this help\n"
    "\n"
    "Files are all checked first: nothing is written when one cannot be read\n"
    "or is not valid UTF-8. Standard input is answered as it is read, up to\n"
    "its first invalid byte.\n";

bool readAll(std::istream& in, std::string& bytes) {
  bytes.clear();
  // A file's size is known: one read, into memory of the right size.
  if (in.seekg(0, std::ios::end)) {
    auto size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
      bytes.resize(std::size_t(size));
      in.read(bytes.data(), size);
      bytes.resize(std::size_t(in.gcount()));
    }
  }
  in.clear();
  std::string chunk(std::size_t(1) << 16, '\0');
  while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
    bytes.append(chunk.data(), std::size_t(in.gcount()));
  }
  return !in.bad();
}

struct Input {
  std::string name;  // file name, or "standard input"
  std::string bytes;
};

// Why a file just opened as stream cannot be read, as a line for standard
// error, or an empty string. A folder opens as a file does on Linux, and
// reading it would fail, or take its seek offset for a size.
std::string openProblem(const std::string& file, const std::ifstream& stream) {
  const int error = errno;  // as the failed open left it
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return "vesko: " + file + ": is a directory\n";
  if (stream) return {};
  if (error == 0) return "vesko: cannot open " + file + "\n";
  return "vesko: cannot open " + file + ": " + std::strerror(error) + "\n";
}

// Reads every file, or standard input when there are none; false, with the
// reason on err, when one cannot be read.
bool readInputs(const std::vector<std::string>& files, std::istream& in, std::ostream& err,
                std::vector<Input>& inputs) {
  // Reads one more input; false, with the reason on err, when it cannot.
  auto read = [&](std::istream& stream, const std::string& name) {
    inputs.push_back({name, {}});
    try {
      if (readAll(stream, inputs.back().bytes)) return true;
      err << "vesko: cannot read " << name << "\n";
    } catch (const std::bad_alloc&) {
      err << "vesko: " << name << ": not enough memory to read it\n";
    }
    return false;
  };
  if (files.empty()) return read(in, "standard input");
  for (const std::string& file : files) {
    std::ifstream stream(file, std::ios::binary);
    if (std::string problem = openProblem(file, stream); !problem.empty()) {
      err << problem;
      return false;
    }
    if (!read(stream, file)) return false;
  }
  return true;
}

// Converts one input as one text to UTF-8 output, and with fixOrder repairs
// the order of its vowel signs. Throws InvalidUtf8Error for input that is not
// UTF-8.
std::string convertInput(const std::string& bytes, std::string_view fontId, bool fixOrder) {
  if (!fixOrder) return convertText(std::string_view(bytes), fontId);
  return fixVowelOrder(convertText(std::string_view(bytes), fontId));
}

// The most threads --jobs takes.
constexpr unsigned kMostThreads = 1024;

// One thread for each core, where the system tells how many there are.
unsigned defaultJobs() { return std::max(1U, std::thread::hardware_concurrency()); }

// A percentage on standard error, redrawn in place as an input is read.
class Percentage {
 public:
  Percentage(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
  ~Percentage() { clear(); }
  Percentage(const Percentage&) = delete;
  Percentage& operator=(const Percentage&) = delete;
  Percentage(Percentage&&) = delete;
  Percentage& operator=(Percentage&&) = delete;

  void draw(const char* doing, std::size_t done, std::size_t total) {
    if (!enabled_ || total == 0) return;
    const int percent = int(std::min<std::size_t>(done, total) * 100 / total);
    if (percent == percent_ && doing == doing_) return;
    err_ << "\rvesko: " << doing << " " << percent << "%" << std::flush;
    percent_ = percent;
    doing_ = doing;
  }
  void clear() {
    if (doing_) err_ << "\r\x1b[K" << std::flush;
    doing_ = nullptr;
  }

 private:
  std::ostream& err_;
  bool enabled_;
  const char* doing_ = nullptr;
  int percent_ = -1;
};

// --each-line: standard input is converted and written as it is read; files
// are all checked first, so that nothing is written when one is not UTF-8,
// then converted one after the other.
int runEachLine(const std::vector<std::string>& files, const EachLineSettings& settings,
                std::istream& in, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  if (files.empty()) {
    return convertEachLine(in, "standard input", settings, out, err) ? kOk : kFailed;
  }
  std::uintmax_t total = 0;
  for (const std::string& file : files) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error) total += size;
  }
  Percentage percentage(err, errIsTerminal);
  // One pass over every file: checking them, or converting them. False,
  // with the reason on err, when it stops at one of them.
  auto pass = [&](const char* doing, auto&& run) {
    std::size_t before = 0;  // the bytes of the files before this one
    for (const std::string& file : files) {
      std::ifstream stream(file, std::ios::binary);
      const std::string failure = openProblem(file, stream);  // before errno changes
      std::ostringstream problem;
      std::size_t done = 0;
      const ProgressFn progress = [&](std::size_t bytes) {
        done = bytes;
        percentage.draw(doing, before + bytes, total);
      };
      problem << failure;
      if (!failure.empty() || !run(stream, file, problem, progress)) {
        percentage.clear();
        err << problem.str();
        return false;
      }
      before += done;
    }
    return true;
  };
  const bool ok = pass("checking",
                       [&](std::istream& stream, const std::string& file, std::ostream& problem,
                           const ProgressFn& progress) {
                         return checkUtf8(stream, file, settings.separator, settings.blockBytes,
                                          problem, progress);
                       }) &&
                  pass(settings.detect ? "detecting" : "converting",
                       [&](std::istream& stream, const std::string& file, std::ostream& problem,
                           const ProgressFn& progress) {
                         return convertEachLine(stream, file, settings, out, problem, progress);
                       });
  return ok ? kOk : kFailed;
}

// A FILE of "-" stands for standard input, as no FILE at all does. It is not
// read among files: they are checked before anything is written, and standard
// input can be read only once. Returns the usage problem, if any.
std::optional<std::string> takeStandardInput(std::vector<std::string>& files,
                                             const std::string& command) {
  if (std::find(files.begin(), files.end(), "-") == files.end()) return std::nullopt;
  if (files.size() > 1) {
    return "- (standard input) cannot be read together with files; see 'vesko " + command +
           " --help'";
  }
  files.clear();
  return std::nullopt;
}

int runText(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err, bool errIsTerminal) {
  std::string fontId;
  bool haveFont = false, eachLine = false, zeroTerminated = false, fixOrder = false,
       ifZawgyi = false;
  std::optional<std::string> jobs;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << kTextHelp;
      return kOk;
    } else if (a == "--font") {
      if (i + 1 >= args.size()) return usageError(err, "--font needs a font id");
      fontId = args[++i];
      haveFont = true;
    } else if (a.rfind("--font=", 0) == 0) {
      fontId = a.substr(7);
      haveFont = true;
    } else if (a == "--jobs") {
      if (i + 1 >= args.size()) return usageError(err, "--jobs needs a number of threads");
      jobs = args[++i];
    } else if (a.rfind("--jobs=", 0) == 0) {
      jobs = a.substr(7);
    } else if (a == "--each-line") {
      eachLine = true;
    } else if (a == "-z" || a == "--zero-terminated") {
      zeroTerminated = true;
    } else if (a == "--fix-order") {
      fixOrder = true;
    } else if (a == "--if-zawgyi") {
      ifZawgyi = true;
    } else if (a == "--") {
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError(err, "unknown option '" + a + "'; see 'vesko text --help'");
    } else {
      files.push_back(a);
    }
  }
  if (auto problem = fontProblem(haveFont, fontId)) return usageError(err, *problem);
  if (auto problem = takeStandardInput(files, "text")) return usageError(err, *problem);
  if (zeroTerminated && !eachLine) return usageError(err, "-z only applies with --each-line");
  if (ifZawgyi && !eachLine) return usageError(err, "--if-zawgyi only applies with --each-line");
  if (jobs && !eachLine) return usageError(err, "--jobs only applies with --each-line");
  // The detector tells Zawgyi from Unicode among texts of Myanmar code points.
  if (ifZawgyi && findFont(fontId)->keys != KeyKind::Myanmar) {
    return usageError(err, kIfZawgyiNeedsMyanmarFont);
  }
  const std::optional<unsigned> jobCount = jobs ? parseJobs(*jobs, kMostThreads) : defaultJobs();
  if (!jobCount) {
    return usageError(err, "--jobs takes a number of threads from 1 to 1024, not '" + *jobs + "'");
  }

  if (eachLine) {
    EachLineSettings settings{fontId, zeroTerminated ? '\0' : '\n', ifZawgyi, fixOrder, *jobCount};
    return runEachLine(files, settings, in, out, err, errIsTerminal);
  }

  // Read and convert every input before writing anything.
  std::vector<Input> inputs;
  if (!readInputs(files, in, err, inputs)) return kFailed;

  // One text is written as it is encoded, once it is converted; several are
  // all converted before any is written.
  const bool streams = inputs.size() == 1;
  std::vector<std::string> results;
  for (Input& input : inputs) {
    try {
      if (streams) {
        const auto write = [&](std::string_view piece) {
          out.write(piece.data(), std::streamsize(piece.size()));
        };
        if (fixOrder) {
          convertTextFixingVowelOrder(std::move(input.bytes), fontId, write);
        } else {
          convertText(std::move(input.bytes), fontId, write);
        }
      } else {
        results.push_back(convertInput(input.bytes, fontId, fixOrder));
      }
    } catch (const InvalidUtf8Error& e) {
      err << "vesko: " << input.name << ": not valid UTF-8 at byte offset " << e.offset() << "\n";
      return kFailed;
    } catch (const std::exception& e) {
      err << "vesko: conversion failed: " << e.what() << "\n";
      return kFailed;
    }
    input.bytes = std::string();  // its memory serves the inputs that follow
  }
  for (const std::string& result : results)
    out.write(result.data(), std::streamsize(result.size()));
  return kOk;
}

int runDetect(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err, bool errIsTerminal) {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << kDetectHelp;
      return kOk;
    } else if (a == "--") {
      files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError(err, "unknown option '" + a + "'; see 'vesko detect --help'");
    } else {
      files.push_back(a);
    }
  }
  if (auto problem = takeStandardInput(files, "detect")) return usageError(err, *problem);
  // Read a block of lines at a time, as --each-line does, so that an input
  // of any size takes little memory.
  EachLineSettings settings;
  settings.detect = true;
  settings.jobs = defaultJobs();
  return runEachLine(files, settings, in, out, err, errIsTerminal);
}

int runFonts(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      out << "usage: vesko fonts\n\nLists the fonts in registry order: id, name and display font,\n"
             "separated by tabs.\n";
      return kOk;
    }
    return usageError(err, "fonts takes no arguments");
  }
  for (const FontRecord& font : fontRegistry()) {
    out << font.id << '\t' << font.name << '\t' << font.displayFont << '\n';
  }
  return kOk;
}

int runCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, bool errIsTerminal) {
  if (args.empty()) {
    err << kMainHelp;
    return kUsage;
  }
  const std::string& command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "-h" || command == "--help" || command == "help") {
    out << kMainHelp;
    return kOk;
  }
  if (command == "--version") {
    out << "vesko " VESKO_VERSION "\n";
    return kOk;
  }
  if (command == "text") return runText(rest, in, out, err, errIsTerminal);
  if (command == "fonts") return runFonts(rest, out, err);
  if (command == "detect") return runDetect(rest, in, out, err, errIsTerminal);
#ifdef VESKO_DOCUMENTS
  if (command == "convert") return runConvert(rest, out, err, errIsTerminal);
  if (command == "scan") return runScan(rest, out, err);
#endif
  return usageError(err, "unknown command '" + command + "'; see 'vesko --help'");
}

}  // namespace

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool errIsTerminal) {
  return finishOutput(out, err, runCommand(args, in, out, err, errIsTerminal));
}

}  // namespace vesko::cli
