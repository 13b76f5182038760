// Excel workbooks, converted as an edit of the package: the text cells and
// rich-text cells of every worksheet change, and everything else (charts,
// images, comments, pivot tables, conditional formats, defined names, styles)
// stays as it was.
#include <algorithm>
#include <array>
#include <charconv>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "office.h"
#include "vesko/engine.h"
#include "workbook.h"

namespace vesko::workbook {

std::uint64_t unsignedValue(const char* text, std::uint64_t fallback) {
  std::string_view s(text);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty() ? value : fallback;
}

namespace {

using package::hasType;
using package::Relationship;

constexpr std::string_view kSpreadsheetContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
// SpreadsheetML and its relationships, in the Transitional and the Strict form.
constexpr std::string_view kMain[] = {"http://schemas.openxmlformats.org/spreadsheetml/2006/main",
                                      "http://purl.oclc.org/ooxml/spreadsheetml/main"};
constexpr std::string_view kRelationships[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships"};

bool isMain(std::string_view ns) { return ns == kMain[0] || ns == kMain[1]; }

// ---- Cell references -----------------------------------------------------------

struct Position {
  std::uint64_t row = 0, column = 0;
  bool operator==(const Position&) const = default;
};

struct PositionHash {
  std::size_t operator()(Position p) const {
    return std::hash<std::uint64_t>()(p.row << 24 ^ p.column);
  }
};

// "B12" gives row 12, column 2; false when ref is not a cell reference.
bool parseCell(std::string_view ref, Position& p) {
  std::size_t i = 0;
  std::uint64_t column = 0, row = 0;
  while (i < ref.size() && i < 4 &&
         ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    column = column * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  if (ec != std::errc() || end != ref.data() + ref.size() || row == 0 || row > (1ULL << 32)) {
    return false;
  }
  p = {row, column};
  return true;
}

struct Range {
  Position first, last;
  bool contains(Position p) const {
    return p.row >= first.row && p.row <= last.row && p.column >= first.column &&
           p.column <= last.column;
  }
};

bool parseRange(std::string_view ref, Range& range) {
  std::size_t colon = ref.find(':');
  if (colon == std::string_view::npos) {
    if (!parseCell(ref, range.first)) return false;
    range.last = range.first;
    return true;
  }
  Position a, b;
  if (!parseCell(ref.substr(0, colon), a) || !parseCell(ref.substr(colon + 1), b)) return false;
  range.first = {std::min(a.row, b.row), std::min(a.column, b.column)};
  range.last = {std::max(a.row, b.row), std::max(a.column, b.column)};
  return true;
}

// ---- Escaped characters in SpreadsheetML strings --------------------------------

bool isHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// An escape _xHHHH_ at i; its code unit, or -1.
long escapeAt(std::string_view s, std::size_t i) {
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    if (!isHex(s[k])) return -1;
  }
  return std::stol(std::string(s.substr(i + 2, 4)), nullptr, 16);
}

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Excel writes characters that XML cannot carry (and a carriage return, which
// XML would turn into a line feed) as _xHHHH_, and a literal "_x" that looks
// like such an escape with its "_" as _x005F_. The legacy text is converted
// without these escapes, or their letters would be converted as text.
std::string decodeEscapes(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    long unit = escapeAt(s, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      long low = escapeAt(s, i + 7);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                            (static_cast<std::uint32_t>(low) - 0xDC00));
        i += 14;
        continue;
      }
    }
    if (unit >= 0 && (unit < 0xD800 || unit > 0xDFFF)) {
      appendUtf8(out, static_cast<std::uint32_t>(unit));
      i += 7;
      continue;
    }
    out += s[i++];
  }
  return out;
}

std::string encodeEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || (c == '_' && escapeAt(s, i) >= 0)) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "_x00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      out += '_';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---- Strings and their fonts ------------------------------------------------------

// Gives a rich-text run the display family; a theme font scheme would draw
// the run in the theme's font whatever its name, so it goes.
void setRunFont(xml::Namespaces& namespaces, pugi::xml_node run, std::string_view ns,
                std::string_view family) {
  pugi::xml_node properties = xml::firstChild(namespaces, run, ns, "rPr");
  if (!properties) properties = xml::insertChild(namespaces, run, run.first_child(), "rPr", ns);
  pugi::xml_node font = xml::firstChild(namespaces, properties, ns, "rFont");
  if (!font) font = xml::insertChild(namespaces, properties, properties.first_child(), "rFont", ns);
  xml::setAttribute(font, "val", family);
  xml::removeChildren(namespaces, properties, ns, "scheme");
}

void convertTextElement(xml::Namespaces& namespaces, pugi::xml_node t,
                        const std::string& converted) {
  xml::setTextContent(namespaces, t, encodeEscapes(converted));
  xml::preserveSpace(t);
}

// The runs of a shared string item or an inline string that has them.
std::vector<pugi::xml_node> stringRuns(xml::Namespaces& namespaces, pugi::xml_node item,
                                       std::string_view ns) {
  std::vector<pugi::xml_node> runs;
  for (pugi::xml_node c : item.children()) {
    if (c.type() == pugi::node_element && xml::localName(c) == "r" && namespaces.of(c) == ns) {
      runs.push_back(c);
    }
  }
  return runs;
}

// The texts of a shared string item or an inline string, one per run or its
// one text element's (none when it has neither), with the font each is set
// in: a run's own font, else the cell's.
struct StringTexts {
  std::vector<std::string> texts;
  std::vector<std::string> fonts;
};

StringTexts stringTexts(xml::Namespaces& namespaces, pugi::xml_node item, std::string_view ns,
                        const std::string& cellFont, const ThemeFonts& theme) {
  StringTexts out;
  std::vector<pugi::xml_node> runs = stringRuns(namespaces, item, ns);
  if (runs.empty()) {
    pugi::xml_node t = xml::firstChild(namespaces, item, ns, "t");
    if (t) {
      out.texts.push_back(decodeEscapes(xml::textContent(t)));
      out.fonts.push_back(cellFont);
    }
    return out;
  }
  for (pugi::xml_node r : runs) {
    pugi::xml_node t = xml::firstChild(namespaces, r, ns, "t");
    out.texts.push_back(t ? decodeEscapes(xml::textContent(t)) : std::string());
    pugi::xml_node properties = xml::firstChild(namespaces, r, ns, "rPr");
    std::string font = properties ? fontNameOf(namespaces, properties, ns, theme) : std::string();
    out.fonts.push_back(font.empty() ? cellFont : font);
  }
  return out;
}

// The legacy font each text converts from under `how`.
std::vector<const FontRecord*> fontsOf(const StringTexts& texts, const TextConversion& how) {
  std::vector<const FontRecord*> fonts;
  fonts.reserve(texts.fonts.size());
  for (const std::string& name : texts.fonts) fonts.push_back(how.fontFor(name));
  return fonts;
}

void tallyTexts(const StringTexts& texts, FontTally& into) {
  for (std::size_t i = 0; i < texts.texts.size(); ++i) {
    into[texts.fonts[i]] += countCharacters(texts.texts[i]);
  }
}

// Writes the converted texts (from stringTexts of the same item) into a
// shared string item or an inline string, each converted run set in its
// display family; runs that stay are left as they are.
void setStringTexts(xml::Namespaces& namespaces, xml::NodeBudget& budget, pugi::xml_node item,
                    std::string_view ns, const std::vector<ConvertedRun>& converted) {
  std::vector<pugi::xml_node> runs = stringRuns(namespaces, item, ns);
  if (runs.empty()) {
    pugi::xml_node t = xml::firstChild(namespaces, item, ns, "t");
    if (!t || converted.empty() || !converted[0].font) return;
    budget.takeForEdit(2);  // the text and xml:space
    convertTextElement(namespaces, t, converted[0].text);
    return;
  }
  for (std::size_t i = 0; i < runs.size() && i < converted.size(); ++i) {
    if (!converted[i].font) continue;
    // The text element, its text and xml:space, and the properties, font,
    // its name and three namespace declarations that a run may need.
    budget.takeForEdit(3 + 6);
    pugi::xml_node t = xml::firstChild(namespaces, runs[i], ns, "t");
    if (!t && !converted[i].text.empty()) t = xml::insertChild(namespaces, runs[i], {}, "t", ns);
    if (t) convertTextElement(namespaces, t, converted[i].text);
    setRunFont(namespaces, runs[i], ns, converted[i].font->displayFont);
  }
}

// The font the first converted text came from, or nullptr when none converted.
const FontRecord* firstFont(const std::vector<ConvertedRun>& converted) {
  for (const ConvertedRun& run : converted) {
    if (run.font) return run.font;
  }
  return nullptr;
}

bool isRich(xml::Namespaces& namespaces, pugi::xml_node item, std::string_view ns) {
  return xml::firstChild(namespaces, item, ns, "r");
}

// ---- The workbook -----------------------------------------------------------------

struct Cell {
  pugi::xml_node element, value, formula, inlineString;
  Position position;
};

enum class Kind { shared, inlineString, plain };

struct TextCell {
  pugi::xml_node element;
  pugi::xml_node value;  // <v> or <is>
  Kind kind;
  std::size_t item = 0;  // shared string index
  bool rich = false;
  Position position;
  bool converted = true;
};

// Writes an edited part into its member: straight into the compressor when
// a deflater is given and the member is deflated, else as a whole.
void writePart(xml::Part& part, package::Member& member, package::Deflater* deflater) {
  if (deflater && member.deflated) {
    package::Deflater::Stream& stream = deflater->open(member);
    part.serialise([&stream](std::string_view bytes) { stream.write(bytes); });
    stream.close();
  } else {
    member.data = part.serialise();
  }
  member.replaced = true;
}

struct Worksheet {
  package::Member* member;
  std::unique_ptr<xml::Part> xml;
  std::string_view ns;
  std::vector<TextCell> cells;
};

// Marks as not converted the cells that lie in any of the ranges; with
// keepTopLeft a cell that is the top-left cell of every range covering it
// stays converted.
//
// A sweep down the rows: a range is active from its first row to its last,
// and a Fenwick tree over the cells' columns counts the active ranges that
// cover each column. So the cost is (cells + ranges) times a logarithm,
// whatever the areas of the ranges.
void exclude(std::vector<TextCell>& cells, const std::vector<Range>& ranges, bool keepTopLeft) {
  if (ranges.empty() || cells.empty()) return;
  std::vector<std::uint64_t> columns;
  columns.reserve(cells.size());
  for (const TextCell& c : cells) columns.push_back(c.position.column);
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());

  std::vector<std::int64_t> tree(columns.size() + 1, 0);  // Fenwick tree, 1-based
  auto add = [&](std::size_t slot, std::int64_t delta) {
    for (std::size_t i = slot + 1; i < tree.size(); i += i & (~i + 1)) tree[i] += delta;
  };
  auto covering = [&](std::size_t slot) {
    std::int64_t sum = 0;
    for (std::size_t i = slot + 1; i > 0; i -= i & (~i + 1)) sum += tree[i];
    return sum;
  };
  // The slots [from, to) of the cells' columns that a range covers.
  auto slots = [&](const Range& r) {
    auto from = std::lower_bound(columns.begin(), columns.end(), r.first.column);
    auto to = std::upper_bound(columns.begin(), columns.end(), r.last.column);
    return std::pair<std::size_t, std::size_t>(from - columns.begin(), to - columns.begin());
  };

  std::vector<std::size_t> byFirstRow(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) byFirstRow[i] = i;
  std::sort(byFirstRow.begin(), byFirstRow.end(), [&](std::size_t a, std::size_t b) {
    return ranges[a].first.row < ranges[b].first.row;
  });
  std::vector<std::size_t> byRow(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) byRow[i] = i;
  std::sort(byRow.begin(), byRow.end(), [&](std::size_t a, std::size_t b) {
    return cells[a].position.row < cells[b].position.row;
  });
  std::unordered_map<Position, std::int64_t, PositionHash> topLeft;
  if (keepTopLeft) {
    for (const Range& r : ranges) ++topLeft[r.first];
  }

  // Active ranges by their last row, the soonest to end on top.
  using Ending = std::pair<std::uint64_t, std::size_t>;
  std::priority_queue<Ending, std::vector<Ending>, std::greater<>> active;
  std::size_t next = 0;
  for (std::size_t i : byRow) {
    TextCell& cell = cells[i];
    const std::uint64_t row = cell.position.row;
    for (; next < byFirstRow.size() && ranges[byFirstRow[next]].first.row <= row; ++next) {
      const Range& r = ranges[byFirstRow[next]];
      if (r.last.row < row) continue;  // ended above every remaining cell
      auto [from, to] = slots(r);
      if (from >= to) continue;  // covers no cell's column
      add(from, 1);
      add(to, -1);
      active.push({r.last.row, byFirstRow[next]});
    }
    while (!active.empty() && active.top().first < row) {
      auto [from, to] = slots(ranges[active.top().second]);
      add(from, -1);
      add(to, 1);
      active.pop();
    }
    const auto column = static_cast<std::size_t>(
        std::lower_bound(columns.begin(), columns.end(), cell.position.column) - columns.begin());
    std::int64_t count = covering(column);
    if (keepTopLeft && count > 0) {
      auto it = topLeft.find(cell.position);
      if (it != topLeft.end()) count -= it->second;
    }
    if (count > 0) cell.converted = false;
  }
}

// Reads the cells of a worksheet and picks those whose text is converted:
// text and rich-text values, but not formulas, hyperlinked cells or cells
// that a merged range covers. Shared strings that a kept cell uses are noted
// in `kept`.
void classifyCells(Worksheet& sheet, std::size_t itemCount, std::vector<bool>& kept) {
  enum class Role { other, worksheet, sheetData, row, cell, merges, hyperlinks };
  std::vector<Role> open{Role::other};
  std::vector<Cell> cells;
  std::vector<Range> merged, linked;
  Position next{0, 0};
  xml::walkElements(
      sheet.xml->root(),
      [&](pugi::xml_node element, std::string_view ns, std::string_view local) {
        const Role parent = open.back();
        Role self = Role::other;
        if (!isMain(ns)) {
          open.push_back(self);
          return false;  // only the worksheet's own elements matter
        }
        Range range;
        if (parent == Role::other && open.size() == 1 && local == "worksheet") {
          self = Role::worksheet;
          sheet.ns = ns;
        } else if (parent == Role::worksheet && local == "sheetData") {
          self = Role::sheetData;
        } else if (parent == Role::worksheet && local == "mergeCells") {
          self = Role::merges;
        } else if (parent == Role::worksheet && local == "hyperlinks") {
          self = Role::hyperlinks;
        } else if (parent == Role::sheetData && local == "row") {
          self = Role::row;
          next = {unsignedValue(element.attribute("r").value(), next.row + 1), 0};
        } else if (parent == Role::row && local == "c") {
          self = Role::cell;
          Position p{next.row, next.column + 1};
          parseCell(element.attribute("r").value(), p);
          next = p;
          cells.push_back({element, {}, {}, {}, p});
        } else if (parent == Role::cell) {
          Cell& c = cells.back();
          if (local == "v" && !c.value) c.value = element;
          if (local == "f" && !c.formula) c.formula = element;
          if (local == "is" && !c.inlineString) c.inlineString = element;
        } else if (parent == Role::merges && local == "mergeCell" &&
                   parseRange(element.attribute("ref").value(), range)) {
          merged.push_back(range);
        } else if (parent == Role::hyperlinks && local == "hyperlink" &&
                   parseRange(element.attribute("ref").value(), range)) {
          linked.push_back(range);
        }
        open.push_back(self);
        return self != Role::other;
      },
      [&](pugi::xml_node) { open.pop_back(); });

  for (const Cell& c : cells) {
    std::string_view type = c.element.attribute("t").value();
    TextCell text{c.element, c.value, Kind::plain, 0, false, c.position, !c.formula};
    if (type == "s" && c.value) {
      std::uint64_t item = unsignedValue(xml::textContent(c.value).c_str(), itemCount);
      if (item >= itemCount) continue;  // no such string: nothing to convert
      text.kind = Kind::shared;
      text.item = static_cast<std::size_t>(item);
    } else if (type == "inlineStr" && c.inlineString) {
      text.kind = Kind::inlineString;
      text.value = c.inlineString;
      text.rich = isRich(sheet.xml->namespaces(), c.inlineString, sheet.ns);
    } else if (!(type == "str" && c.value)) {
      continue;  // numbers, dates, booleans, errors and empty cells
    }
    sheet.cells.push_back(text);
  }
  exclude(sheet.cells, merged, true);
  exclude(sheet.cells, linked, false);
  for (const TextCell& c : sheet.cells) {
    if (c.kind == Kind::shared && !c.converted) kept[c.item] = true;
  }
}

// The shared strings part and its items. Each item that a converted cell
// uses is converted once: in place when no kept cell uses it, else as a new
// item that only the converted cells use.
class SharedStrings {
 public:
  SharedStrings(package::Package& pkg, const std::vector<Relationship>& relationships,
                xml::NodeBudget& budget, std::string_view workbookNs)
      : budget_(budget) {
    for (const Relationship& r : relationships) {
      if (hasType(r, "sharedStrings") && (member_ = pkg.find(r.target))) break;
    }
    part_ = member_ ? parsePart(*member_, budget) : nullptr;
    ns_ = part_ ? part_->namespaces().of(part_->root()) : workbookNs;
    if (part_) {
      for (pugi::xml_node si : part_->root().children()) {
        if (si.type() == pugi::node_element && xml::localName(si) == "si" &&
            part_->namespaces().of(si) == ns_) {
          items_.push_back(si);
        }
      }
    }
    kept_.assign(items_.size(), false);
    results_.resize(items_.size());
    richItems_.assign(items_.size(), -1);
    lastItem_ = items_.empty() ? pugi::xml_node() : items_.back();
    itemCount_ = items_.size();
  }

  std::size_t size() const { return items_.size(); }

  // Marked while the worksheets are read: the items a cell that keeps its
  // text uses.
  std::vector<bool>& kept() { return kept_; }

  // Whether an item has runs, found once however many cells use it.
  bool isRichItem(std::size_t item) {
    if (richItems_[item] < 0) {
      richItems_[item] = static_cast<signed char>(isRich(part_->namespaces(), items_[item], ns_));
    }
    return richItems_[item] == 1;
  }

  // Marked before any conversion, when the runs' fonts decide: a cell set in
  // `cellFont` uses the item. An item used under several cell fonts may
  // convert differently for each, so it is never converted in place.
  void use(std::size_t item, const std::string& cellFont) {
    if (!usedUnder_.contains(item)) {
      usedUnder_.emplace(item, cellFont);
    } else if (usedUnder_[item] != cellFont) {
      kept_[item] = true;
    }
  }

  // An item's conversion for a cell: the index of the item that holds it, or
  // nullptr when the item stays as it is, and the font its first converted
  // text came from.
  struct Conversion {
    const std::string* index = nullptr;
    const FontRecord* font = nullptr;
  };

  Conversion converted(std::size_t item, const TextConversion& how, const std::string& cellFont,
                       const ThemeFonts& theme) {
    Result& result = how.readsFonts() ? byFont_[{item, cellFont}] : results_[item];
    if (result.done) return {result.stays ? nullptr : &result.index, result.font};
    result.done = true;
    xml::Namespaces& namespaces = part_->namespaces();
    StringTexts texts = stringTexts(namespaces, items_[item], ns_, cellFont, theme);
    std::vector<ConvertedRun> runs = convertParagraph(texts.texts, fontsOf(texts, how), how);
    result.font = firstFont(runs);
    if (!texts.texts.empty() && !result.font) {
      result.stays = true;
      return {};
    }
    changed_ = true;
    pugi::xml_node target = items_[item];
    std::size_t index = item;
    if (kept_[item]) {
      budget_.takeForEdit(xml::countNodes(items_[item]));
      target = lastItem_ = part_->root().insert_copy_after(items_[item], lastItem_);
      index = itemCount_++;
    }
    setStringTexts(namespaces, budget_, target, ns_, runs);
    result.index = std::to_string(index);
    return {&result.index, result.font};
  }

  // The texts of an item as a cell set in cellFont shows them.
  StringTexts texts(std::size_t item, const std::string& cellFont, const ThemeFonts& theme) {
    return stringTexts(part_->namespaces(), items_[item], ns_, cellFont, theme);
  }

  // Writes the part back when a cell's item was converted: straight into
  // the compressor when a deflater is given.
  void save(package::Deflater* deflater) {
    if (!changed_) return;
    if (itemCount_ != items_.size() && part_->root().attribute("uniqueCount")) {
      part_->root().attribute("uniqueCount").set_value(std::to_string(itemCount_).c_str());
    }
    writePart(*part_, *member_, deflater);
  }

  const package::Member* member() const { return member_; }

 private:
  xml::NodeBudget& budget_;
  package::Member* member_ = nullptr;
  std::unique_ptr<xml::Part> part_;
  std::string_view ns_;
  std::vector<pugi::xml_node> items_;
  std::vector<bool> kept_;
  struct Result {
    bool done = false;
    bool stays = false;
    std::string index;
    const FontRecord* font = nullptr;
  };
  std::vector<Result> results_;  // by item, when the runs' fonts do not decide
  std::map<std::pair<std::size_t, std::string>, Result> byFont_;  // by item and cell font
  std::map<std::size_t, std::string> usedUnder_;  // the first cell font of each item
  std::vector<signed char> richItems_;
  pugi::xml_node lastItem_;
  std::size_t itemCount_ = 0;  // the items, new ones included
  bool changed_ = false;
};

// The name of the workbook part, through the package's relationships.
std::string workbookPartName(package::Package& pkg) {
  for (const Relationship& r : package::relationshipsOf(pkg, "", messages::kWorkbookInvalidXml)) {
    if (hasType(r, "officeDocument")) return r.target;
  }
  return "xl/workbook.xml";
}

// The workbook part, parsed; throws ConversionError when there is none.
std::unique_ptr<xml::Part> readWorkbookPart(package::Package& pkg, const std::string& name,
                                            xml::NodeBudget& budget) {
  package::Member* member = pkg.find(name);
  if (!member) throw ConversionError(messages::kWorkbookMissing);
  std::unique_ptr<xml::Part> workbook = parsePart(*member, budget);
  const std::string_view ns = workbook->namespaces().of(workbook->root());
  if (!isMain(ns) || xml::localName(workbook->root()) != "workbook") {
    throw ConversionError(messages::kWorkbookMissing);
  }
  return workbook;
}

// The worksheets in the workbook's sheet order, hidden ones included, each
// once however many sheet entries name it, their cells classified.
std::vector<Worksheet> readWorksheets(package::Package& pkg, xml::Part& workbook,
                                      std::string_view ns,
                                      const std::vector<Relationship>& relationships,
                                      xml::NodeBudget& budget, SharedStrings& strings) {
  std::unordered_map<std::string_view, const Relationship*> worksheetById;
  for (const Relationship& r : relationships) {
    if (hasType(r, "worksheet")) worksheetById.emplace(r.id, &r);
  }
  std::unordered_set<const package::Member*> sheetMembers;
  std::vector<Worksheet> sheets;
  xml::Namespaces& workbookNamespaces = workbook.namespaces();
  pugi::xml_node sheetList = xml::firstChild(workbookNamespaces, workbook.root(), ns, "sheets");
  for (pugi::xml_node s = sheetList.first_child(); s; s = s.next_sibling()) {
    if (s.type() != pugi::node_element || xml::localName(s) != "sheet" ||
        workbookNamespaces.of(s) != ns) {
      continue;
    }
    std::string_view id;
    for (pugi::xml_attribute a : s.attributes()) {
      xml::QName q = xml::splitName(a.name());
      if (q.local != "id" || q.prefix.empty()) continue;
      auto rns = workbookNamespaces.lookup(s, q.prefix);
      if (rns == kRelationships[0] || rns == kRelationships[1]) id = a.value();
    }
    auto found = worksheetById.find(id);
    if (found == worksheetById.end()) continue;
    package::Member* member = pkg.find(found->second->target);
    if (!member) throw ConversionError(messages::kWorkbookMissing);
    if (!sheetMembers.insert(member).second) continue;
    Worksheet sheet{member, parsePart(*member, budget), ns, {}};
    classifyCells(sheet, strings.size(), strings.kept());
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

// Converts the cells of a worksheet picked for conversion, each given a
// format in the display family unless its text has runs; returns whether a
// cell changed.
bool convertWorksheet(Worksheet& sheet, SharedStrings& strings, Styles& styles,
                      xml::NodeBudget& budget, const TextConversion& how,
                      const CellFonts& cellFonts) {
  xml::Namespaces& namespaces = sheet.xml->namespaces();
  bool changed = false;
  static const std::string kNoFont;
  for (const TextCell& c : sheet.cells) {
    if (!c.converted && !how.tally) continue;
    const std::uint64_t format = unsignedValue(c.element.attribute("s").value(), 0);
    const std::string& cellFont = how.readsFonts() ? cellFonts.of(format) : kNoFont;
    if (how.tally) {
      StringTexts texts;
      if (c.kind == Kind::shared) {
        texts = strings.texts(c.item, cellFont, cellFonts.theme);
      } else if (c.kind == Kind::inlineString) {
        texts = stringTexts(namespaces, c.value, sheet.ns, cellFont, cellFonts.theme);
      } else {
        texts = {{decodeEscapes(xml::textContent(c.value))}, {cellFont}};
      }
      tallyTexts(texts, *how.tally);
      continue;
    }
    bool rich = c.rich;
    const FontRecord* font = nullptr;
    if (c.kind == Kind::shared) {
      SharedStrings::Conversion conversion =
          strings.converted(c.item, how, cellFont, cellFonts.theme);
      if (!conversion.index) continue;
      font = conversion.font;
      rich = strings.isRichItem(c.item);
      budget.takeForEdit(2);  // the cell's text and its format
      xml::setTextContent(namespaces, c.value, *conversion.index);
    } else if (c.kind == Kind::inlineString) {
      StringTexts texts = stringTexts(namespaces, c.value, sheet.ns, cellFont, cellFonts.theme);
      std::vector<ConvertedRun> runs = convertParagraph(texts.texts, fontsOf(texts, how), how);
      font = firstFont(runs);
      if (!font && !texts.texts.empty()) continue;
      budget.takeForEdit(2);
      setStringTexts(namespaces, budget, c.value, sheet.ns, runs);
    } else {
      std::vector<ConvertedRun> runs = convertParagraph({decodeEscapes(xml::textContent(c.value))},
                                                        {how.fontFor(cellFont)}, how);
      font = runs[0].font;
      if (!font) continue;
      budget.takeForEdit(2);
      xml::setTextContent(namespaces, c.value, encodeEscapes(runs[0].text));
    }
    changed = true;
    if (!rich) {
      const FontRecord* family = font ? font : findFont(how.fontId);
      xml::setAttribute(
          c.element, "s",
          styles.formatFor(format, family ? family->displayFont : "KarenKBC Unicode"));
    }
  }
  return changed;
}

}  // namespace

}  // namespace vesko::workbook

namespace vesko {

ConvertedDocument convertWorkbook(std::string_view bytes, const TextConversion& how,
                                  const ProgressCallback& progress,
                                  std::uint64_t maxUnpackedBytes) {
  package::Package pkg = package::readPackage(bytes, maxUnpackedBytes);
  // The members vector must not move while parts point into it.
  pkg.members.reserve(pkg.members.size() + 1);

  const std::string workbookName = workbook::workbookPartName(pkg);
  // The parts that stay parsed together share one bound on their nodes.
  xml::NodeBudget budget;
  std::unique_ptr<xml::Part> workbookPart = workbook::readWorkbookPart(pkg, workbookName, budget);
  const std::string_view ns = workbookPart->namespaces().of(workbookPart->root());
  const std::vector<package::Relationship> relationships =
      package::relationshipsOf(pkg, workbookName, messages::kWorkbookInvalidXml);
  workbook::SharedStrings strings(pkg, relationships, budget, ns);
  std::vector<workbook::Worksheet> sheets =
      workbook::readWorksheets(pkg, *workbookPart, ns, relationships, budget, strings);

  workbook::CellFonts cellFonts;
  if (how.readsFonts()) {
    cellFonts = workbook::readCellFonts(pkg, relationships);
    for (const workbook::Worksheet& sheet : sheets) {
      for (const workbook::TextCell& c : sheet.cells) {
        if (c.kind != workbook::Kind::shared || !c.converted) continue;
        strings.use(c.item,
                    cellFonts.of(workbook::unsignedValue(c.element.attribute("s").value(), 0)));
      }
    }
  }
  workbook::Styles styles(pkg, budget, workbookName, relationships, ns);
  // A converted sheet goes straight into the compressor, deflated while the
  // next sheets and the shared strings are converted and written, unless a
  // later sheet, the shared strings or the styles (found as they find
  // theirs) are the same part.
  auto partOfType = [&](std::string_view type) -> const package::Member* {
    for (const package::Relationship& r : relationships) {
      if (!package::hasType(r, type)) continue;
      if (const package::Member* m = pkg.find(r.target)) return m;
    }
    return nullptr;
  };
  const std::array<const package::Member*, 2> writtenLater = {partOfType("sharedStrings"),
                                                              partOfType("styles")};
  package::Deflater deflater;
  for (std::size_t k = 0; k < sheets.size(); ++k) {
    package::Member* member = sheets[k].member;
    if (workbook::convertWorksheet(sheets[k], strings, styles, budget, how, cellFonts)) {
      const bool writtenOnce =
          std::find(writtenLater.begin(), writtenLater.end(), member) == writtenLater.end() &&
          std::none_of(sheets.begin() + static_cast<std::ptrdiff_t>(k) + 1, sheets.end(),
                       [&](const workbook::Worksheet& s) { return s.member == member; });
      workbook::writePart(*sheets[k].xml, *member, writtenOnce ? &deflater : nullptr);
    }
    if (progress) progress(memberProgress(k + 1, sheets.size()));
  }
  if (how.tally) return {};  // a scan reads the workbook and writes nothing
  // The shared strings go into the compressor too unless the styles or a
  // sheet are the same part.
  const package::Member* stringsMember = strings.member();
  const bool stringsAlone =
      stringsMember != writtenLater[1] &&
      std::none_of(sheets.begin(), sheets.end(),
                   [&](const workbook::Worksheet& s) { return s.member == stringsMember; });
  strings.save(stringsAlone ? &deflater : nullptr);
  styles.save();
  deflater.finish();

  ConvertedDocument result{package::writePackage(std::move(pkg)),
                           std::string(workbook::kSpreadsheetContentType)};
  if (progress) progress(100);
  return result;
}

}  // namespace vesko
