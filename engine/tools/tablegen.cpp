// Build tool: compiles the plain-text conversion tables into C++ data.
//
//   tablegen OUTPUT.cpp TABLE...
//
// Each table file starts with its font's manifest, a section "[font]" of
// "field: value" lines, followed by one or more sections "[name]" of numbered
// entries "N. LEFT ⇒ RIGHT" (see docs/tables.md). Rule lists keep their
// patterns as written, since \uXXXX is an escape of the pattern language;
// replacements and map entries have their \uXXXX escapes decoded here.
// Sections whose name ends in "Map" are character maps. From the manifests
// it writes the font registry: each font's record and the stages of its
// pipeline. Any malformed line or inconsistent manifest stops the build.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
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

struct Stage {
  std::string kind;     // rules, map, repeat, run-map
  std::string section;  // the section it runs
  std::string file;     // the file that holds the section
};

// A font's manifest.
struct Manifest {
  std::string file;
  std::string id, name, displayFont, keys, language;
  int order = 0;
  std::vector<Stage> stages;
  std::vector<std::string> documentFonts;
};

struct Table {
  Manifest manifest;
  std::vector<Section> sections;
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

// A manifest value as written: printable ASCII and spaces, with \uXXXX for
// every other character; returned as UTF-8.
std::string readValue(const std::string& value, const std::string& where) {
  if (value.empty() || value.front() == ' ' || value.back() == ' ') {
    fail(where, "a value must not be empty or start or end with a space");
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    unsigned char c = value[i];
    if (c < 0x20 || c > 0x7E) fail(where, "character outside printable ASCII; write it as \\uXXXX");
    if (c != '\\') {
      out += char(c);
      continue;
    }
    char32_t cp = 0;
    for (int k = 2; k < 6; ++k) {
      int d = (i + 1 < value.size() && value[i + 1] == 'u' && i + k < value.size())
                  ? hexDigit(value[i + k])
                  : -1;
      if (d < 0) fail(where, "a backslash must start a \\uXXXX escape");
      cp = cp * 16 + char32_t(d);
    }
    i += 5;
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp >= 0xD800 && cp < 0xE000) {
      fail(where, "a value cannot hold a surrogate");
    } else {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// One "field: value" line of a manifest.
void readManifestLine(const std::string& line, Manifest& m, const std::string& where) {
  auto colon = line.find(": ");
  if (colon == std::string::npos) fail(where, "expected \"field: value\" in the manifest");
  const std::string field = line.substr(0, colon);
  const std::string value = readValue(line.substr(colon + 2), where);
  auto once = [&](std::string& slot) {
    if (!slot.empty()) fail(where, "\"" + field + "\" given twice");
    slot = value;
  };
  if (field == "id") {
    once(m.id);
    for (char c : value) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
        fail(where, "a font id is lower-case letters and digits");
      }
    }
  } else if (field == "name") {
    once(m.name);
  } else if (field == "display font") {
    once(m.displayFont);
  } else if (field == "keys") {
    once(m.keys);
    if (value != "ascii-latin1" && value != "myanmar") {
      fail(where, R"(keys are "ascii-latin1" or "myanmar")");
    }
  } else if (field == "language") {
    once(m.language);
    if (value != "burmese" && value != "karen")
      fail(where, R"(the language is "burmese" or "karen")");
  } else if (field == "order") {
    if (m.order != 0) fail(where, "\"order\" given twice");
    if (value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos ||
        value[0] == '0') {
      fail(where, "the order is a number from 1");
    }
    m.order = std::stoi(value);
  } else if (field == "stage") {
    std::istringstream words(value);
    Stage stage;
    std::string from;
    words >> stage.kind >> stage.section >> from >> stage.file;
    if (stage.kind != "rules" && stage.kind != "map" && stage.kind != "repeat" &&
        stage.kind != "run-map") {
      fail(where, "a stage is rules, map, repeat or run-map");
    }
    std::string rest;
    if (stage.section.empty() || (!from.empty() && (from != "from" || stage.file.empty())) ||
        (words >> rest)) {
      fail(where, R"(expected "stage: KIND SECTION" or "stage: KIND SECTION from FILE")");
    }
    if (stage.file.empty()) stage.file = m.file;
    m.stages.push_back(stage);
  } else if (field == "document font") {
    m.documentFonts.push_back(value);
  } else {
    fail(where, "unknown manifest field \"" + field + "\"");
  }
}

Table readTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "cannot open");
  std::string file = path.substr(path.find_last_of('/') + 1);
  Table table;
  table.manifest.file = file;
  std::vector<Section>& sections = table.sections;
  bool inManifest = false;
  bool manifestSeen = false;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string where = file + ":" + std::to_string(lineNo);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') fail(where, "section header must be [name]");
      std::string name = line.substr(1, line.size() - 2);
      inManifest = name == "font";
      if (inManifest) {
        if (manifestSeen || !sections.empty()) fail(where, "the manifest [font] must come first");
        manifestSeen = true;
        continue;
      }
      Section s;
      s.name = name;
      s.file = file;
      s.isMap = s.name.size() > 3 && s.name.compare(s.name.size() - 3, 3, "Map") == 0;
      sections.push_back(s);
      continue;
    }
    if (inManifest) {
      readManifestLine(line, table.manifest, where);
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
  const Manifest& m = table.manifest;
  if (!manifestSeen) fail(file, "no manifest: a table file starts with [font]");
  if (m.id.empty() || m.name.empty() || m.displayFont.empty() || m.keys.empty() ||
      m.language.empty() || m.order == 0) {
    fail(file, "the manifest needs id, name, order, display font, keys and language");
  }
  if (file != m.id + ".table") fail(file, "a table file is named by its font id");
  if (m.stages.empty()) fail(file, "the manifest names no stage");
  if (m.documentFonts.empty()) fail(file, "the manifest names no document font");
  return table;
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

std::string lowerCase(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A UTF-8 text as a C++ string literal.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  char buf[8];
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += char(c);
    } else {
      std::snprintf(buf, sizeof buf, R"(\x%02X"")", unsigned(c));
      out += buf;
    }
  }
  return out + "\"";
}

const char* stageKind(const std::string& kind) {
  if (kind == "rules") return "StageKind::Rules";
  if (kind == "map") return "StageKind::Map";
  if (kind == "repeat") return "StageKind::Repeat";
  return "StageKind::RunMap";
}

// Checks the manifests against each other and against the sections they name.
void checkManifests(const std::vector<Table>& tables, const std::vector<Section>& all,
                    const std::map<std::string, std::size_t>& sectionIndex) {
  std::set<std::string> used;
  std::map<std::string, std::string> documentFonts;  // lower case -> font id
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const Manifest& m = tables[i].manifest;
    if (m.order != int(i) + 1) {
      fail(m.file, "order " + std::to_string(m.order) +
                       ": the orders must run from 1 without gaps or repeats");
    }
    for (const Stage& stage : m.stages) {
      auto found = sectionIndex.find(stage.section);
      if (found == sectionIndex.end() || all[found->second].file != stage.file) {
        fail(m.file,
             "stage " + stage.kind + ": no section [" + stage.section + "] in " + stage.file);
      }
      const Section& section = all[found->second];
      const bool wantsMap = stage.kind == "map" || stage.kind == "run-map";
      if (section.isMap != wantsMap) {
        fail(m.file, "stage " + stage.kind + " needs a " + (wantsMap ? "map" : "rule list") +
                         ", [" + section.name + "] is not one");
      }
      if (stage.kind == "repeat" && section.entries.size() != 1) {
        fail(m.file, "stage repeat needs a list of one rule");
      }
      if (stage.kind == "run-map") {
        for (const Entry& e : section.entries) {
          if (e.left.size() != 1 || e.left[0] >= 128 || e.right.empty() || e.right.size() > 3) {
            fail(m.file, "a run map has ASCII keys and values of one to three units");
          }
        }
      }
      used.insert(section.name);
    }
    for (const std::string& name : m.documentFonts) {
      auto [it, fresh] = documentFonts.emplace(lowerCase(name), m.id);
      if (!fresh) fail(m.file, "document font \"" + name + "\" is already " + it->second + "'s");
    }
  }
  for (const Section& s : all) {
    if (!used.contains(s.name)) fail(s.file, "section [" + s.name + "] is in no font's pipeline");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: tablegen OUTPUT.cpp TABLE...\n";
    return 2;
  }
  try {
    std::vector<Table> tables;
    for (int i = 2; i < argc; ++i) tables.push_back(readTable(argv[i]));
    std::sort(tables.begin(), tables.end(),
              [](const Table& a, const Table& b) { return a.manifest.order < b.manifest.order; });
    std::vector<Section> all;
    std::map<std::string, std::size_t> sectionIndex;
    for (Table& table : tables) {
      for (auto& s : table.sections) {
        if (!sectionIndex.emplace(s.name, all.size()).second) {
          fail(s.file, "section [" + s.name + "] defined twice");
        }
        if (s.entries.empty()) fail(s.file, "section [" + s.name + "] is empty");
        all.push_back(s);
      }
    }
    checkManifests(tables, all, sectionIndex);

    std::ostringstream out;
    out << "// Generated by tablegen from engine/tables/*.table. Do not edit.\n"
        << "#include \"font_tables.h\"\n\nnamespace vesko::detail {\n\nnamespace {\n\n";
    for (const auto& s : all) {
      out << "constexpr " << (s.isMap ? "MapEntry" : "RuleEntry") << " " << s.name
          << "Data[] = {\n";
      for (const auto& e : s.entries) {
        out << "    {" << (s.isMap ? codePoint(e.left) : literal(e.left)) << ", "
            << literal(e.right) << "},\n";
      }
      out << "};\n\n";
    }
    out << "constexpr TableSection kSections[] = {\n";
    for (const auto& s : all) {
      out << "    {\"" << s.name << "\", \"" << s.file << "\", " << (s.isMap ? "true" : "false")
          << ", " << (s.isMap ? "{}" : s.name + "Data") << ", "
          << (s.isMap ? s.name + "Data" : "{}") << "},\n";
    }
    out << "};\n\n";
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const Manifest& m = tables[i].manifest;
      out << "constexpr Stage " << m.id << "Stages[] = {\n";
      for (const Stage& stage : m.stages) {
        out << "    {" << stageKind(stage.kind) << ", &kSections[" << sectionIndex.at(stage.section)
            << "]},\n";
      }
      out << "};\nconstexpr Pipeline " << m.id << "Pipeline{" << i << ", " << m.id << "Stages};\n"
          << "constexpr std::string_view " << m.id << "DocumentFonts[] = {";
      for (std::size_t k = 0; k < m.documentFonts.size(); ++k) {
        out << (k ? ", " : "") << quoted(m.documentFonts[k]);
      }
      out << "};\n\n";
    }
    out << "constexpr FontRecord kFonts[] = {\n";
    for (const Table& table : tables) {
      const Manifest& m = table.manifest;
      out << "    {" << quoted(m.id) << ", " << quoted(m.name) << ", &convertWith<&" << m.id
          << "Pipeline>, " << quoted(m.displayFont) << ", " << m.id << "DocumentFonts, "
          << (m.keys == "myanmar" ? "KeyKind::Myanmar" : "KeyKind::AsciiLatin1") << ", "
          << (m.language == "burmese" ? "Language::Burmese" : "Language::Karen") << ", &" << m.id
          << "Pipeline},\n";
    }
    out << "};\n\n}  // namespace\n\n"
        << "const std::span<const TableSection> tableSections(kSections);\n"
        << "const std::span<const FontRecord> fontRecords(kFonts);\n\n"
        << "}  // namespace vesko::detail\n";
    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    if (!file) fail(argv[1], "cannot write");
  } catch (const std::exception& e) {
    std::cerr << "tablegen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
