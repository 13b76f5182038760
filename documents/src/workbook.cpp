// Excel workbooks, converted as an edit of the package: the text cells and
// rich-text cells of every worksheet change, and everything else (charts,
// images, comments, pivot tables, conditional formats, defined names, styles)
// stays as it was.
#include <algorithm>
#include <charconv>
#include <map>
#include <queue>
#include <unordered_set>
#include <unordered_map>

#include "messages.h"
#include "office.h"
#include "package.h"
#include "text.h"
#include "vesko/engine.h"
#include "xml.h"

namespace vesko {

namespace {

constexpr std::string_view kSpreadsheetContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::string_view kStylesContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr std::string_view kPackageRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kContentTypes =
    "http://schemas.openxmlformats.org/package/2006/content-types";
// SpreadsheetML and its relationships, in the Transitional and the Strict form.
constexpr std::string_view kMain[] = {"http://schemas.openxmlformats.org/spreadsheetml/2006/main",
                                      "http://purl.oclc.org/ooxml/spreadsheetml/main"};
constexpr std::string_view kRelationships[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships"};

bool isMain(std::string_view ns) { return ns == kMain[0] || ns == kMain[1]; }

[[noreturn]] void invalidXml() { throw ConversionError(messages::kWorkbookInvalidXml); }

// ---- Part names and relationships -------------------------------------------

std::string_view folderOf(std::string_view partName) {
  std::size_t slash = partName.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : partName.substr(0, slash + 1);
}

std::string relationshipsPartOf(std::string_view partName) {
  std::size_t slash = partName.rfind('/');
  std::string_view file = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
  return std::string(folderOf(partName)) + "_rels/" + std::string(file) + ".rels";
}

// The member name a relationship target points to, from the part that holds it.
std::string resolveTarget(std::string_view source, std::string_view target) {
  std::string path = target.starts_with('/') ? std::string(target.substr(1))
                                             : std::string(folderOf(source)) + std::string(target);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string resolved;
  for (const std::string& s : segments) resolved += (resolved.empty() ? "" : "/") + s;
  return resolved;
}

struct Relationship {
  std::string id, type, target;  // target resolved to a member name
};

std::unique_ptr<xml::Part> parseMember(const package::Member& member, xml::NodeBudget& budget) {
  std::unique_ptr<xml::Part> part = xml::Part::parse(text::decodeUtf8Lossy(member.data), budget);
  if (!part) invalidXml();
  return part;
}

// The internal relationships of a part; none when it has no relationships part.
std::vector<Relationship> relationshipsOf(package::Package& pkg, std::string_view partName) {
  std::vector<Relationship> result;
  package::Member* member = pkg.find(relationshipsPartOf(partName));
  if (!member) return result;
  xml::NodeBudget budget;
  std::unique_ptr<xml::Part> rels = parseMember(*member, budget);
  for (pugi::xml_node r = rels->root().first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || xml::localName(r) != "Relationship" ||
        rels->namespaces().of(r) != kPackageRelationships ||
        std::string_view(r.attribute("TargetMode").value()) == "External") {
      continue;
    }
    result.push_back({r.attribute("Id").value(), r.attribute("Type").value(),
                      resolveTarget(partName, r.attribute("Target").value())});
  }
  return result;
}

bool hasType(const Relationship& r, std::string_view kind) {
  return r.type.size() > kind.size() && r.type.ends_with(kind) &&
         r.type[r.type.size() - kind.size() - 1] == '/';
}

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

pugi::xml_node insertLike(xml::Namespaces& namespaces, pugi::xml_node parent, pugi::xml_node before,
                          std::string_view local, std::string_view ns) {
  return xml::insertElement(namespaces, parent, before, xml::splitName(parent.name()).prefix, local,
                            ns);
}

void setCount(pugi::xml_node list) {
  std::size_t n = 0;
  for (pugi::xml_node c : list.children()) n += c.type() == pugi::node_element ? 1 : 0;
  xml::setAttribute(list, "count", std::to_string(n));
}

// Removes the element children of parent with this namespace and local name.
void removeChildren(xml::Namespaces& namespaces, pugi::xml_node parent, std::string_view ns,
                    std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    if (c.type() == pugi::node_element && xml::localName(c) == local && namespaces.of(c) == ns) {
      xml::removeNode(namespaces, c);
    }
    c = next;
  }
}

// Gives a rich-text run the display family; a theme font scheme would draw
// the run in the theme's font whatever its name, so it goes.
void setRunFont(xml::Namespaces& namespaces, pugi::xml_node run, std::string_view ns,
                std::string_view family) {
  pugi::xml_node properties = xml::firstChild(namespaces, run, ns, "rPr");
  if (!properties) properties = insertLike(namespaces, run, run.first_child(), "rPr", ns);
  pugi::xml_node font = xml::firstChild(namespaces, properties, ns, "rFont");
  if (!font) font = insertLike(namespaces, properties, properties.first_child(), "rFont", ns);
  xml::setAttribute(font, "val", family);
  removeChildren(namespaces, properties, ns, "scheme");
}

void convertTextElement(xml::Namespaces& namespaces, pugi::xml_node t,
                        const std::string& converted) {
  xml::setTextContent(namespaces, t, encodeEscapes(converted));
  xml::preserveSpace(t);
}

// Converts a shared string item or an inline string: its text, or the texts
// of its runs (one call for KarenKBC), each run set in the display family.
void convertStringItem(xml::Namespaces& namespaces, xml::NodeBudget& budget, pugi::xml_node item,
                       std::string_view ns, std::string_view fontId, std::string_view family) {
  std::vector<pugi::xml_node> runs;
  for (pugi::xml_node c : item.children()) {
    if (c.type() == pugi::node_element && xml::localName(c) == "r" && namespaces.of(c) == ns) {
      runs.push_back(c);
    }
  }
  if (runs.empty()) {
    pugi::xml_node t = xml::firstChild(namespaces, item, ns, "t");
    if (!t) return;
    budget.takeForEdit(2);  // the text and xml:space
    std::vector<std::string> converted =
        text::convertRuns({decodeEscapes(xml::textContent(t))}, fontId);
    convertTextElement(namespaces, t, converted[0]);
    return;
  }
  std::vector<std::string> texts;
  for (pugi::xml_node r : runs) {
    pugi::xml_node t = xml::firstChild(namespaces, r, ns, "t");
    texts.push_back(t ? decodeEscapes(xml::textContent(t)) : std::string());
  }
  std::vector<std::string> converted = text::convertRuns(texts, fontId);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The text element, its text and xml:space, and the properties, font,
    // its name and three namespace declarations that a run may need.
    budget.takeForEdit(3 + 6);
    pugi::xml_node t = xml::firstChild(namespaces, runs[i], ns, "t");
    if (!t && !converted[i].empty()) t = insertLike(namespaces, runs[i], {}, "t", ns);
    if (t) convertTextElement(namespaces, t, converted[i]);
    setRunFont(namespaces, runs[i], ns, family);
  }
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

std::uint64_t unsignedValue(const char* text, std::uint64_t fallback) {
  std::string_view s(text);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty() ? value : fallback;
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

// The cell formats and fonts of the workbook, with the copies made for
// converted cells: a copy of the cell's format whose font is a copy of its
// font with the display family as its name. The formats of other cells stay,
// so a cell that keeps its legacy text keeps its legacy font.
class Styles {
 public:
  Styles(package::Package& pkg, xml::NodeBudget& budget, std::string workbookName,
         const std::vector<Relationship>& relationships, std::string_view ns, std::string family)
      : pkg_(pkg),
        budget_(budget),
        workbookName_(std::move(workbookName)),
        relationships_(relationships),
        ns_(ns),
        family_(std::move(family)) {}

  // The index of the format for a converted cell whose format was `format`.
  std::string formatFor(std::uint64_t format) {
    auto it = formatCopies_.find(format);
    if (it != formatCopies_.end()) return it->second;
    if (!xml_) load();
    pugi::xml_node original = format < xfs_.size() && !created_ ? xfs_[format] : pugi::xml_node();
    pugi::xml_node copy;
    std::uint64_t font = kNoFont;
    if (original) {
      budget_.takeForEdit(xml::countNodes(original) + 2);
      copy = cellFormats_.append_copy(original);
      font = unsignedValue(original.attribute("fontId").value(), 0);
    } else {
      budget_.takeForEdit(8);
      copy = insertLike(xml_->namespaces(), cellFormats_, {}, "xf", ns_);
      for (const char* a : {"numFmtId", "fillId", "borderId", "xfId"}) {
        copy.append_attribute(a) = "0";
      }
    }
    xml::setAttribute(copy, "fontId", fontFor(font));
    xml::setAttribute(copy, "applyFont", "1");
    xfs_.push_back(copy);
    return formatCopies_[format] = std::to_string(xfs_.size() - 1);
  }

  void save() {
    if (!xml_) return;
    // The counts are set once here: counting after each copy would cost the
    // length of the list for every format copied.
    setCount(fonts_);
    setCount(cellFormats_);
    member_->data = xml_->serialise();
    member_->replaced = true;
  }

 private:
  static constexpr std::uint64_t kNoFont = ~0ULL;

  void load() {
    for (const Relationship& r : relationships_) {
      if (hasType(r, "styles") && (member_ = pkg_.find(r.target))) break;
    }
    if (!member_) create();
    xml_ = parseMember(*member_, budget_);
    ns_ = xml_->namespaces().of(xml_->root());
    pugi::xml_node root = xml_->root();
    fonts_ = list(root, "fonts",
                  {"fills", "borders", "cellStyleXfs", "cellXfs", "cellStyles", "dxfs",
                   "tableStyles", "colors", "extLst"});
    cellFormats_ = list(root, "cellXfs", {"cellStyles", "dxfs", "tableStyles", "colors", "extLst"});
    for (pugi::xml_node f : fonts_.children()) {
      if (f.type() == pugi::node_element && xml::localName(f) == "font") fontList_.push_back(f);
    }
    for (pugi::xml_node x : cellFormats_.children()) {
      if (x.type() == pugi::node_element && xml::localName(x) == "xf") xfs_.push_back(x);
    }
    // A list that had to be made starts with a plain entry, so that index 0,
    // which every other cell and format refers to, does not become a copy.
    if (fontList_.empty()) {
      xml::Namespaces& namespaces = xml_->namespaces();
      pugi::xml_node font = insertLike(namespaces, fonts_, {}, "font", ns_);
      insertLike(namespaces, font, {}, "sz", ns_).append_attribute("val") = "11";
      insertLike(namespaces, font, {}, "name", ns_).append_attribute("val") = "Calibri";
      fontList_.push_back(font);
    }
    if (xfs_.empty()) {
      pugi::xml_node xf = insertLike(xml_->namespaces(), cellFormats_, {}, "xf", ns_);
      for (const char* a : {"numFmtId", "fontId", "fillId", "borderId", "xfId"}) {
        xf.append_attribute(a) = "0";
      }
      xfs_.push_back(xf);
    }
  }

  // The child list `local` of the style sheet, made before the first of
  // `followers` when it is missing.
  pugi::xml_node list(pugi::xml_node root, std::string_view local,
                      std::initializer_list<std::string_view> followers) {
    if (pugi::xml_node found = xml::firstChild(xml_->namespaces(), root, ns_, local)) return found;
    pugi::xml_node before;
    for (pugi::xml_node c = root.first_child(); c && !before; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      for (std::string_view f : followers) {
        if (xml::localName(c) == f) before = c;
      }
    }
    return insertLike(xml_->namespaces(), root, before, local, ns_);
  }

  std::string fontFor(std::uint64_t font) {
    auto it = fontCopies_.find(font);
    if (it != fontCopies_.end()) return it->second;
    xml::Namespaces& namespaces = xml_->namespaces();
    budget_.takeForEdit((font < fontList_.size() ? xml::countNodes(fontList_[font]) : 2) + 4);
    pugi::xml_node copy = font < fontList_.size() ? fonts_.append_copy(fontList_[font])
                                                  : insertLike(namespaces, fonts_, {}, "font", ns_);
    pugi::xml_node name = xml::firstChild(namespaces, copy, ns_, "name");
    if (!name) name = insertLike(namespaces, copy, {}, "name", ns_);
    xml::setAttribute(name, "val", family_);
    // A theme font scheme would draw the cell in the theme's font whatever its name.
    removeChildren(namespaces, copy, ns_, "scheme");
    fontList_.push_back(copy);
    return fontCopies_[font] = std::to_string(fontList_.size() - 1);
  }

  // A workbook without a styles part gets one, with its relationship and
  // content type. Its cells had no font, so the copies have only a name.
  void create() {
    created_ = true;
    std::string name;
    for (int i = 0; name.empty() || pkg_.find(name); ++i) {
      name =
          std::string(folderOf(workbookName_)) + "styles" + (i ? std::to_string(i) : "") + ".xml";
    }
    const std::string ns(ns_);
    package::Member m;
    m.name = name;
    m.replaced = true;
    m.data = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet xmlns=\"" +
             ns +
             "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
             "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill>"
             "<patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border>"
             "<left/><right/><top/><bottom/><diagonal/></border></borders>"
             "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
             "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"1\"><xf numFmtId=\"0\" "
             "fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
             "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
             "</cellStyles></styleSheet>";
    pkg_.members.push_back(std::move(m));
    member_ = &pkg_.members.back();
    addRelationship(name);
    addContentType(name);
  }

  void addRelationship(const std::string& stylesName) {
    package::Member* rels = pkg_.find(relationshipsPartOf(workbookName_));
    if (!rels) return;
    xml::NodeBudget budget;
    std::unique_ptr<xml::Part> part = parseMember(*rels, budget);
    std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
    for (const Relationship& r : relationships_) {
      if (hasType(r, "worksheet")) type = r.type.substr(0, r.type.size() - 9) + "styles";
    }
    std::unordered_set<std::string_view> taken;
    for (pugi::xml_node r : part->root().children()) taken.insert(r.attribute("Id").value());
    std::string id;
    for (int i = 1; id.empty() || taken.count(id); ++i) id = "rId" + std::to_string(i);
    pugi::xml_node r =
        insertLike(part->namespaces(), part->root(), {}, "Relationship", kPackageRelationships);
    r.append_attribute("Id") = id.c_str();
    r.append_attribute("Type") = type.c_str();
    r.append_attribute("Target") = stylesName.substr(folderOf(workbookName_).size()).c_str();
    rels->data = part->serialise();
    rels->replaced = true;
  }

  void addContentType(const std::string& stylesName) {
    package::Member* types = pkg_.find("[Content_Types].xml");
    if (!types) return;
    xml::NodeBudget budget;
    std::unique_ptr<xml::Part> part = parseMember(*types, budget);
    pugi::xml_node o =
        insertLike(part->namespaces(), part->root(), {}, "Override", kContentTypes);
    o.append_attribute("PartName") = ("/" + stylesName).c_str();
    o.append_attribute("ContentType") = std::string(kStylesContentType).c_str();
    types->data = part->serialise();
    types->replaced = true;
  }

  package::Package& pkg_;
  xml::NodeBudget& budget_;
  std::string workbookName_;
  const std::vector<Relationship>& relationships_;
  std::string_view ns_;
  std::string family_;
  package::Member* member_ = nullptr;
  std::unique_ptr<xml::Part> xml_;
  bool created_ = false;
  pugi::xml_node fonts_, cellFormats_;
  std::vector<pugi::xml_node> fontList_, xfs_;
  std::map<std::uint64_t, std::string> formatCopies_, fontCopies_;
};

}  // namespace

ConvertedDocument convertWorkbook(std::string_view bytes, std::string_view fontId,
                                  const ProgressCallback& progress,
                                  std::uint64_t maxUnpackedBytes) {
  const std::string family(displayFontFor(fontId));
  package::Package pkg = package::readPackage(bytes, maxUnpackedBytes);
  // The members vector must not move while parts point into it.
  pkg.members.reserve(pkg.members.size() + 1);

  // The workbook part, through the package's relationships.
  std::string workbookName = "xl/workbook.xml";
  for (const Relationship& r : relationshipsOf(pkg, "")) {
    if (hasType(r, "officeDocument")) {
      workbookName = r.target;
      break;
    }
  }
  package::Member* workbookMember = pkg.find(workbookName);
  if (!workbookMember) throw ConversionError(messages::kWorkbookMissing);
  // The parts that stay parsed together share one bound on their nodes.
  xml::NodeBudget budget;
  std::unique_ptr<xml::Part> workbook = parseMember(*workbookMember, budget);
  const std::string_view ns = workbook->namespaces().of(workbook->root());
  if (!isMain(ns) || xml::localName(workbook->root()) != "workbook") {
    throw ConversionError(messages::kWorkbookMissing);
  }
  std::vector<Relationship> relationships = relationshipsOf(pkg, workbookName);

  // Shared strings.
  package::Member* sharedMember = nullptr;
  for (const Relationship& r : relationships) {
    if (hasType(r, "sharedStrings") && (sharedMember = pkg.find(r.target))) break;
  }
  std::unique_ptr<xml::Part> shared = sharedMember ? parseMember(*sharedMember, budget) : nullptr;
  const std::string_view sharedNs = shared ? shared->namespaces().of(shared->root()) : ns;
  std::vector<pugi::xml_node> items;
  if (shared) {
    for (pugi::xml_node si : shared->root().children()) {
      if (si.type() == pugi::node_element && xml::localName(si) == "si" &&
          shared->namespaces().of(si) == sharedNs) {
        items.push_back(si);
      }
    }
  }

  // The worksheets in the workbook's sheet order, hidden ones included, each
  // once however many sheet entries name it.
  std::unordered_map<std::string_view, const Relationship*> worksheetById;
  for (const Relationship& r : relationships) {
    if (hasType(r, "worksheet")) worksheetById.emplace(r.id, &r);
  }
  std::unordered_set<const package::Member*> sheetMembers;
  std::vector<Worksheet> sheets;
  std::vector<bool> kept(items.size(), false);
  xml::Namespaces& workbookNamespaces = workbook->namespaces();
  pugi::xml_node sheetList = xml::firstChild(workbookNamespaces, workbook->root(), ns, "sheets");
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
    Worksheet sheet{member, parseMember(*member, budget), ns, {}};
    classifyCells(sheet, items.size(), kept);
    sheets.push_back(std::move(sheet));
  }

  Styles styles(pkg, budget, workbookName, relationships, ns, family);
  // Shared strings are converted once each: in place when no kept cell uses
  // them, else as a new item that only the converted cells use.
  std::vector<std::string> convertedItems(items.size());
  pugi::xml_node lastItem = items.empty() ? pugi::xml_node() : items.back();
  std::size_t itemCount = items.size();
  auto convertedItem = [&](std::size_t item) -> const std::string& {
    if (!convertedItems[item].empty()) return convertedItems[item];
    pugi::xml_node target = items[item];
    std::size_t index = item;
    if (kept[item]) {
      budget.takeForEdit(xml::countNodes(items[item]));
      target = lastItem = shared->root().insert_copy_after(items[item], lastItem);
      index = itemCount++;
    }
    convertStringItem(shared->namespaces(), budget, target, sharedNs, fontId, family);
    return convertedItems[item] = std::to_string(index);
  };

  // Whether each shared string has runs, found once however many cells use it.
  std::vector<signed char> richItems(items.size(), -1);
  auto richItem = [&](std::size_t item) {
    if (richItems[item] < 0) richItems[item] = isRich(shared->namespaces(), items[item], sharedNs);
    return richItems[item] == 1;
  };

  bool sharedChanged = false;
  for (std::size_t k = 0; k < sheets.size(); ++k) {
    Worksheet& sheet = sheets[k];
    xml::Namespaces& namespaces = sheet.xml->namespaces();
    bool changed = false;
    for (const TextCell& c : sheet.cells) {
      if (!c.converted) continue;
      changed = true;
      budget.takeForEdit(2);  // the cell's text and its format
      bool rich = c.rich;
      if (c.kind == Kind::shared) {
        rich = richItem(c.item);
        xml::setTextContent(namespaces, c.value, convertedItem(c.item));
        sharedChanged = true;
      } else if (c.kind == Kind::inlineString) {
        convertStringItem(namespaces, budget, c.value, sheet.ns, fontId, family);
      } else {
        std::vector<std::string> converted =
            text::convertRuns({decodeEscapes(xml::textContent(c.value))}, fontId);
        xml::setTextContent(namespaces, c.value, encodeEscapes(converted[0]));
      }
      if (!rich) {
        std::uint64_t format = unsignedValue(c.element.attribute("s").value(), 0);
        xml::setAttribute(c.element, "s", styles.formatFor(format));
      }
    }
    if (changed) {
      sheet.member->data = sheet.xml->serialise();
      sheet.member->replaced = true;
    }
    if (progress) progress(memberProgress(k + 1, sheets.size()));
  }
  if (sharedChanged) {
    if (itemCount != items.size() && shared->root().attribute("uniqueCount")) {
      shared->root().attribute("uniqueCount").set_value(std::to_string(itemCount).c_str());
    }
    sharedMember->data = shared->serialise();
    sharedMember->replaced = true;
  }
  styles.save();

  ConvertedDocument result{package::writePackage(std::move(pkg), package::Compression::deflated),
                           std::string(kSpreadsheetContentType)};
  if (progress) progress(100);
  return result;
}

}  // namespace vesko
