#include "cli.h"
#include "usage.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>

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
    "Run 'vesko COMMAND --help' for the options of a command.\n";

const char kTextHelp[] =
    "usage: vesko text --font ID [--each-line [-z] [--if-zawgyi]] [--fix-order]\n"
    "                  [FILE...]\n"
    "\n"
    "Reads UTF-8 text from each FILE, or from standard input when none is\n"
    "given, and writes the Unicode text to standard output. Each input is\n"
    "converted as one text, line breaks included.\n"
    "\n"
    "options:\n"
    "  --font ID         the font the text was typed in (see 'vesko fonts')\n"
    "  --each-line       convert every line on its own; lines end at LF\n"
    "  -z, --zero-terminated\n"
    "                    with --each-line, records end at NUL instead of LF\n"
    "  --if-zawgyi       with --each-line and a font of Myanmar code points such\n"
    "                    as Zawgyi, convert only the lines that are more likely\n"
    "                    Zawgyi than Unicode (see 'vesko detect') and copy the\n"
    "                    others unchanged\n"
    "  --fix-order       after the conversion, move every vowel sign E (U+1031)\n"
    "                    and medial ra (U+103C) left in front of its consonant\n"
    "                    behind it, where Unicode stores it\n"
    "  -h, --help        show this help\n"
    "\n"
    "Nothing is written when an input cannot be read or is not valid UTF-8.\n";

const char kDetectHelp[] =
    "usage: vesko detect [FILE...]\n"
    "\n"
    "Reads UTF-8 text from each FILE, or from standard input when none is\n"
    "given, and writes one line for each of its lines (they end at LF): the\n"
    "probability that the line is Burmese encoded for the Zawgyi font rather\n"
    "than Unicode, with four decimals (\"0.9987\"), or \"-\" for a line without\n"
    "Myanmar letters.\n"
    "\n"
    "options:\n"
    "  -h, --help        show this help\n"
    "\n"
    "Nothing is written when an input cannot be read or is not valid UTF-8.\n";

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
    if (!stream) {
      err << "vesko: cannot open " << file << "\n";
      return false;
    }
    if (!read(stream, file)) return false;
  }
  return true;
}

// Converts each record of text on its own, and with fixOrder repairs the order
// of its vowel signs; with ifZawgyi only the records that are more likely
// Zawgyi than Unicode, copying the others as they are.
std::u16string convertLines(const std::u16string& text, std::string_view fontId, char16_t separator,
                            bool ifZawgyi, bool fixOrder) {
  std::u16string out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    std::u16string_view record = std::u16string_view(text).substr(
        start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (ifZawgyi && zawgyiProbability(record).value_or(0) <= 0.5) {
      out += record;
    } else if (fixOrder) {
      out += fixVowelOrder(convertText(record, fontId));
    } else {
      out += convertText(record, fontId);
    }
    if (end == std::u16string::npos) break;
    out += separator;
    start = end + 1;
  }
  return out;
}

// Converts one input to UTF-8 output, and with fixOrder repairs the order of
// its vowel signs. Throws InvalidUtf8Error for input that is not UTF-8.
std::string convertInput(const std::string& bytes, std::string_view fontId, bool eachLine,
                         char16_t separator, bool ifZawgyi, bool fixOrder) {
  if (!eachLine && !fixOrder) return convertText(std::string_view(bytes), fontId);
  std::size_t offset = 0;
  auto text = decodeUtf8(bytes, &offset);
  if (!text) throw InvalidUtf8Error(offset);
  if (eachLine) return encodeUtf8(convertLines(*text, fontId, separator, ifZawgyi, fixOrder));
  return encodeUtf8(fixVowelOrder(convertText(*text, fontId)));
}

int runText(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err) {
  std::string fontId;
  bool haveFont = false, eachLine = false, zeroTerminated = false, fixOrder = false,
       ifZawgyi = false;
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
  if (zeroTerminated && !eachLine) return usageError(err, "-z only applies with --each-line");
  if (ifZawgyi && !eachLine) return usageError(err, "--if-zawgyi only applies with --each-line");
  // The detector tells Zawgyi from Unicode among texts of Myanmar code points.
  if (ifZawgyi && findFont(fontId)->keys != KeyKind::Myanmar) {
    return usageError(err, kIfZawgyiNeedsMyanmarFont);
  }

  // Read and convert every input before writing anything.
  std::vector<Input> inputs;
  if (!readInputs(files, in, err, inputs)) return kFailed;

  // One text is written as it is encoded, once it is converted; several are
  // all converted before any is written. The repair needs the whole text.
  const bool streams = inputs.size() == 1 && !eachLine && !fixOrder;
  std::vector<std::string> results;
  for (Input& input : inputs) {
    try {
      if (streams) {
        convertText(std::string_view(input.bytes), fontId, [&](std::string_view piece) {
          out.write(piece.data(), std::streamsize(piece.size()));
        });
      } else {
        results.push_back(convertInput(input.bytes, fontId, eachLine,
                                       zeroTerminated ? u'\0' : u'\n', ifZawgyi, fixOrder));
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

// The detector's verdict on every line of one input: a probability with four
// decimals, or "-". A last line without its LF counts; nothing after a final
// LF does. Throws InvalidUtf8Error for input that is not UTF-8.
std::string detectLines(const std::string& bytes) {
  std::size_t offset = 0;
  const auto text = decodeUtf8(bytes, &offset);
  if (!text) throw InvalidUtf8Error(offset);
  std::string out;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find(u'\n', start);
    if (end == std::u16string::npos) end = text->size();
    if (const auto p = zawgyiProbability(std::u16string_view(*text).substr(start, end - start))) {
      char number[16];
      std::snprintf(number, sizeof number, "%.4f\n", *p);
      out += number;
    } else {
      out += "-\n";
    }
    start = end + 1;
  }
  return out;
}

int runDetect(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err) {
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
  std::vector<Input> inputs;
  if (!readInputs(files, in, err, inputs)) return kFailed;
  std::string result;
  for (const Input& input : inputs) {
    try {
      result += detectLines(input.bytes);
    } catch (const InvalidUtf8Error& e) {
      err << "vesko: " << input.name << ": not valid UTF-8 at byte offset " << e.offset() << "\n";
      return kFailed;
    }
  }
  out.write(result.data(), std::streamsize(result.size()));
  return kOk;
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
  if (command == "text") return runText(rest, in, out, err);
  if (command == "fonts") return runFonts(rest, out, err);
  if (command == "detect") return runDetect(rest, in, out, err);
#ifdef VESKO_DOCUMENTS
  if (command == "convert") return runConvert(rest, out, err, errIsTerminal);
  if (command == "scan") return runScan(rest, out, err);
#else
  (void)errIsTerminal;
#endif
  return usageError(err, "unknown command '" + command + "'; see 'vesko --help'");
}

}  // namespace

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool errIsTerminal) {
  return finishOutput(out, err, runCommand(args, in, out, err, errIsTerminal));
}

}  // namespace vesko::cli
