// Build tool: compiles the plain-text conversion tables into C++ data.
//
//   tablegen OUTPUT.cpp TABLE...
//
// Each table file holds one or more sections "[name]" of numbered entries
// "N. LEFT ⇒ RIGHT" (see docs/tables.md). Rule lists keep their patterns as
// written, since \uXXXX is an escape of the pattern language; replacements and
// map entries have their \uXXXX escapes decoded here. Sections whose name ends
// in "Map" are character maps. Any malformed line stops the build.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string kArrow = " \xE2\x87\x92 ";  // " ⇒ "
const std::string kEmpty = "\xE2\x88\x85";    // "∅"

struct Entry {
  std::u16string left, right;
};

struct Section {
  std::string name;
  std::string file;
  bool isMap = false;
  std::vector<Entry> entries;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A side as written: printable ASCII, with \uXXXX (upper-case hex) for
// everything else. decode=false keeps the text, checking only that it is
// written in the notation.
std::u16string readSide(const std::string& side, bool decode, const std::string& where) {
  if (side == kEmpty) {
    if (!decode) fail(where, "a pattern cannot be empty");
    return u"";
  }
  std::u16string out;
  for (std::size_t i = 0; i < side.size(); ++i) {
    unsigned char c = side[i];
    if (c < 0x21 || c > 0x7E) fail(where, "character outside printable ASCII; write it as \\uXXXX");
    if (decode && c == '\\') {
      if (i + 1 >= side.size() || side[i + 1] != 'u') {
        fail(where, "a backslash must start a \\uXXXX escape");
      }
      int value = 0;
      for (int k = 2; k < 6; ++k) {
        int d = (i + k < side.size()) ? hexDigit(side[i + k]) : -1;
        if (d < 0) fail(where, "\\u must be followed by four upper-case hex digits");
        value = value * 16 + d;
      }
      out += char16_t(value);
      i += 5;
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

std::vector<Section> readTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "cannot open");
  std::string file = path.substr(path.find_last_of('/') + 1);
  std::vector<Section> sections;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string where = file + ":" + std::to_string(lineNo);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') fail(where, "section header must be [name]");
      Section s;
      s.name = line.substr(1, line.size() - 2);
      s.file = file;
      s.isMap = s.name.size() > 3 && s.name.compare(s.name.size() - 3, 3, "Map") == 0;
      sections.push_back(s);
      continue;
    }
    if (sections.empty()) fail(where, "entry before the first section");
    Section& s = sections.back();
    std::string expect = std::to_string(s.entries.size() + 1) + ". ";
    if (line.compare(0, expect.size(), expect) != 0) fail(where, "expected entry number " + expect);
    std::string rest = line.substr(expect.size());
    auto arrow = rest.find(kArrow);
    if (arrow == std::string::npos || rest.find(kArrow, arrow + 1) != std::string::npos) {
      fail(where, "expected exactly one \" \xE2\x87\x92 \" between the two sides");
    }
    Entry e;
    e.left = readSide(rest.substr(0, arrow), s.isMap, where);
    e.right = readSide(rest.substr(arrow + kArrow.size()), true, where);
    if (s.isMap) {
      bool pair = e.left.size() == 2 && e.left[0] >= 0xD800 && e.left[0] < 0xDC00;
      if (e.left.size() != 1 && !pair) fail(where, "a map key must be one character");
      for (const auto& other : s.entries) {
        if (other.left == e.left) fail(where, "duplicate map key");
      }
    }
    s.entries.push_back(e);
  }
  return sections;
}

std::string literal(const std::u16string& text) {
  std::string out = "u\"";
  char buf[8];
  for (char16_t c : text) {
    std::snprintf(buf, sizeof buf, "\\x%04X", unsigned(c));
    out += buf;
  }
  return out + "\"";
}

std::string codePoint(const std::u16string& key) {
  char32_t cp = key.size() == 2 ? 0x10000 + ((key[0] - 0xD800) << 10) + (key[1] - 0xDC00) : key[0];
  char buf[16];
  std::snprintf(buf, sizeof buf, "U'\\x%06X'", unsigned(cp));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: tablegen OUTPUT.cpp TABLE...\n";
    return 2;
  }
  try {
    std::vector<Section> all;
    std::set<std::string> names;
    for (int i = 2; i < argc; ++i) {
      for (auto& s : readTable(argv[i])) {
        if (!names.insert(s.name).second) fail(s.file, "section [" + s.name + "] defined twice");
        if (s.entries.empty()) fail(s.file, "section [" + s.name + "] is empty");
        all.push_back(std::move(s));
      }
    }
    std::ostringstream out;
    out << "// Generated by tablegen from engine/tables/*.table. Do not edit.\n"
        << "#include \"tables.h\"\n\nnamespace vesko::tables {\n\n";
    for (const auto& s : all) {
      out << "namespace {\nconstexpr " << (s.isMap ? "MapEntry" : "RuleEntry") << " " << s.name
          << "Data[] = {\n";
      for (const auto& e : s.entries) {
        out << "    {" << (s.isMap ? codePoint(e.left) : literal(e.left)) << ", "
            << literal(e.right) << "},\n";
      }
      out << "};\n}  // namespace\n"
          << "const std::span<const " << (s.isMap ? "MapEntry" : "RuleEntry") << "> " << s.name
          << "(" << s.name << "Data);\n\n";
    }
    out << "const TableInfo allTables[] = {\n";
    for (const auto& s : all) {
      out << "    {\"" << s.name << "\", \"" << s.file << "\", " << (s.isMap ? "true" : "false")
          << ", " << s.entries.size() << "},\n";
    }
    out << "};\nconst std::size_t allTablesCount = " << all.size()
        << ";\n\n}  // namespace vesko::tables\n";
    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    if (!file) fail(argv[1], "cannot write");
  } catch (const std::exception& e) {
    std::cerr << "tablegen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
