/*
 * Turns ECMAScript regular-expression text into a syntax tree, and the tree into PCRE2 text.
 * parsePattern runs a recursive-descent Parser whose methods share one cursor, pos_, and then has
 * checkRepeats refuse trees whose captures would differ. The groups must be counted before the
 * descent, because \2 is a back-reference or an octal escape depending on their total. toPcre2
 * walks the finished tree and writes literals as hex escapes, so none can be taken for syntax.
 * UnitSet's range arithmetic serves the bracket expressions and class escapes.
 */
#include "pattern.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "pattern_analysis.h"

namespace vesko::detail {

// Keeps the ranges sorted, disjoint and non-adjacent in whatever order they arrive, given first <=
// last. The sums with + 1 are done in int, so a range ending at 0xFFFF does not wrap round to 0.
void UnitSet::add(char16_t first, char16_t last) {
  // Sets are mostly built in order: a range after the last one, or joining it.
  if (ranges.empty() || first > ranges.back().second + 1) {
    ranges.emplace_back(first, last);
    return;
  }
  // The new range starts inside the last one or right behind it, so only the end can grow: d-f
  // joins a-c as a-f.
  if (first >= ranges.back().first) {
    ranges.back().second = std::max(ranges.back().second, last);
    return;
  }
  // Appended, sorted into place, then merged in one sweep. The write index never passes the range
  // being read, so one vector is enough: a-c and x-z with b-e added become a-e and x-z.
  ranges.emplace_back(first, last);
  std::sort(ranges.begin(), ranges.end());
  std::size_t merged = 0;
  for (const auto& r : ranges) {
    if (merged > 0 && r.first <= ranges[merged - 1].second + 1) {
      ranges[merged - 1].second = std::max(ranges[merged - 1].second, r.second);
    } else {
      ranges[merged++] = r;
    }
  }
  ranges.resize(merged);
}

void UnitSet::addSet(const UnitSet& other) {
  for (const auto& r : other.ranges) add(r.first, r.second);
}

// Emits the gaps between the sorted ranges. next, the lowest unit not yet covered, is wider than
// char16_t: after a range ending at 0xFFFF it holds 0x10000 and no tail is written. The digits
// give 0-0x2F and 0x3A-0xFFFF.
UnitSet UnitSet::complement() const {
  UnitSet out;
  char32_t next = 0;
  for (const auto& r : ranges) {
    if (r.first > next) out.ranges.emplace_back(char16_t(next), char16_t(r.first - 1));
    next = char32_t(r.second) + 1;
  }
  if (next <= 0xFFFF) out.ranges.emplace_back(char16_t(next), char16_t(0xFFFF));
  return out;
}

bool UnitSet::intersects(const UnitSet& other) const {
  std::size_t i = 0, j = 0;
  while (i < ranges.size() && j < other.ranges.size()) {
    const auto& a = ranges[i];
    const auto& b = other.ranges[j];
    if (a.second < b.first)
      ++i;
    else if (b.second < a.first)
      ++j;
    else
      return true;
  }
  return false;
}

// Cuts each range with each range of the other set's complement, so a-z minus m becomes a-l and
// n-z. Neighbouring pieces have a missing unit between them, so no merging is needed.
UnitSet UnitSet::minus(const UnitSet& other) const {
  UnitSet out;
  UnitSet keep = other.complement();
  for (const auto& r : ranges) {
    for (const auto& k : keep.ranges) {
      char16_t first = std::max(r.first, k.first);
      char16_t last = std::min(r.second, k.second);
      if (first <= last) out.ranges.emplace_back(first, last);
    }
  }
  std::sort(out.ranges.begin(), out.ranges.end());
  return out;
}

bool UnitSet::contains(char16_t unit) const {
  for (const auto& r : ranges) {
    if (unit < r.first) return false;
    if (unit <= r.second) return true;
  }
  return false;
}

namespace {

using NodePtr = std::unique_ptr<Node>;

NodePtr makeNode(Node::Kind kind) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  return node;
}

NodePtr makeUnit(char16_t unit) {
  auto node = makeNode(Node::Kind::Unit);
  node->unit = unit;
  return node;
}

NodePtr makeSet(UnitSet set) {
  auto node = makeNode(Node::Kind::Set);
  node->set = std::move(set);
  return node;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isOctal(char16_t c) { return c >= u'0' && c <= u'7'; }
bool isHex(char16_t c) {
  return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
int hexValue(char16_t c) {
  if (isDigit(c)) return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return c - u'A' + 10;
}
bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isNameStart(char16_t c) { return isAsciiLetter(c) || c == u'_' || c == u'$'; }
bool isNamePart(char16_t c) { return isNameStart(c) || isDigit(c); }

UnitSet digitSet() {
  UnitSet s;
  s.add(u'0', u'9');
  return s;
}
UnitSet wordSet() {
  UnitSet s;
  s.add(u'0', u'9');
  s.add(u'A', u'Z');
  s.add(u'_', u'_');
  s.add(u'a', u'z');
  return s;
}
// ECMAScript's WhiteSpace and LineTerminator code points.
UnitSet spaceSet() {
  UnitSet s;
  for (char16_t c : {u'\t', u'\n', u'\v', u'\f', u'\r', u' ', u'\u00A0', u'\u1680', u'\u2028',
                     u'\u2029', u'\u202F', u'\u205F', u'\u3000', u'\uFEFF'}) {
    s.add(c, c);
  }
  // U+FEFF is already in, so this range takes the sorting path of add and ends up between U+1680
  // and U+2028.
  s.add(u'\u2000', u'\u200A');
  return s;
}

// One object parses one pattern, as nothing resets pos_ or the counters. Each parse method leaves
// pos_ just behind what it consumed; invalid text ends in fail(), whose exception discards the
// nodes built so far. src_ is a view, so the source must outlive the parser, while the tree holds
// copies.
class Parser {
 public:
  explicit Parser(std::u16string_view src) : src_(src) {}

  ParsedPattern parse() {
    countGroups();
    ParsedPattern out;
    out.root = parseDisjunction();
    // The descent stops here only at the end or at a ')' that no group opened, as in a)b.
    if (pos_ < src_.size()) {
      fail(src_[pos_] == u')' ? "unmatched ')'" : "unexpected character");
    }
    // Resolved last because \k<x> may stand before its group. The stored pointers still hold:
    // moving a unique_ptr does not move its node.
    for (const auto& ref : namedRefs_) {
      auto it = std::find_if(names_.begin(), names_.end(),
                             [&](const auto& entry) { return entry.first == ref.first; });
      if (it == names_.end()) fail("reference to an unknown group name");
      ref.second->index = it->second;
    }
    out.captureCount = groupCount_;
    out.groupNames = names_;
    return out;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::invalid_argument(std::string("invalid pattern: ") + what + " at offset " +
                                std::to_string(pos_));
  }

  bool atEnd() const { return pos_ >= src_.size(); }
  // Gives 0 past the end, so looking ahead needs no bounds check. A pattern may contain a real
  // U+0000, hence the separate atEnd() tests.
  char16_t peek(std::size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : char16_t(0);
  }
  bool lookingAt(std::u16string_view s) const { return src_.substr(pos_, s.size()) == s; }

  // A first pass counts capturing groups (a back-reference may come before its
  // group) and notes whether named groups exist (which changes \k).
  void countGroups() {
    bool inClass = false;
    for (std::size_t i = 0; i < src_.size(); ++i) {
      char16_t c = src_[i];
      if (c == u'\\') {
        // Skips the escaped unit, so \( counts no group and \] closes no class.
        ++i;
      } else if (inClass) {
        if (c == u']') inClass = false;
      } else if (c == u'[') {
        inClass = true;
      } else if (c == u'(') {
        if (i + 1 < src_.size() && src_[i + 1] == u'?') {
          if (i + 2 < src_.size() && src_[i + 2] == u'<' && i + 3 < src_.size() &&
              src_[i + 3] != u'=' && src_[i + 3] != u'!') {
            ++totalGroups_;
            hasNamedGroups_ = true;
          }
        } else {
          ++totalGroups_;
        }
      }
    }
  }

  NodePtr parseDisjunction() {
    auto first = parseAlternative();
    // A lone alternative is returned bare, so an Alternation has two children or more and occurs
    // only as the root or as the child of a Group or Look.
    if (peek() != u'|' || atEnd()) return first;
    auto alt = makeNode(Node::Kind::Alternation);
    alt->children.push_back(std::move(first));
    while (!atEnd() && peek() == u'|') {
      ++pos_;
      alt->children.push_back(parseAlternative());
    }
    return alt;
  }

  NodePtr parseAlternative() {
    auto seq = makeNode(Node::Kind::Sequence);
    while (!atEnd() && peek() != u'|' && peek() != u')') {
      seq->children.push_back(parseTerm());
    }
    // One term stands for itself and none gives an Empty, so a| becomes an Alternation of a Unit
    // and an Empty.
    if (seq->children.size() == 1) return std::move(seq->children[0]);
    if (seq->children.empty()) return makeNode(Node::Kind::Empty);
    return seq;
  }

  // Reads {n}, {n,} or {n,m} at pos_ if it is one; leaves pos_ alone if not.
  bool readBraces(int& min, int& max) {
    std::size_t p = pos_;
    if (p >= src_.size() || src_[p] != u'{') return false;
    ++p;
    auto readInt = [&](int& value) {
      std::size_t start = p;
      long long v = 0;
      while (p < src_.size() && isDigit(src_[p])) {
        // The cap at each digit keeps v inside long long and value inside int, however long the
        // number.
        v = std::min<long long>(v * 10 + (src_[p] - u'0'), 1LL << 30);
        ++p;
      }
      value = int(v);
      return p > start;
    };
    // {,5} fails here, since the minimum is required. {3} leaves max equal to min, and {3,} gives
    // max -1.
    if (!readInt(min)) return false;
    max = min;
    if (p < src_.size() && src_[p] == u',') {
      ++p;
      if (!readInt(max)) max = -1;
    }
    if (p >= src_.size() || src_[p] != u'}') return false;
    pos_ = p + 1;
    return true;
  }

  // Assertions returned early never look for a quantifier, so the * of ^* starts the next term,
  // where parseAtom reports nothing to repeat. A lookahead does take one, as Annex B allows.
  NodePtr parseTerm() {
    char16_t c = peek();
    // Assertions that take no quantifier.
    if (c == u'^') {
      ++pos_;
      return makeNode(Node::Kind::Start);
    }
    if (c == u'$') {
      ++pos_;
      return makeNode(Node::Kind::End);
    }
    if (c == u'\\' && (peek(1) == u'b' || peek(1) == u'B')) {
      auto node = makeNode(Node::Kind::WordBoundary);
      node->negative = peek(1) == u'B';
      pos_ += 2;
      return node;
    }
    bool lookbehind = lookingAt(u"(?<=") || lookingAt(u"(?<!");
    NodePtr atom = parseAtom();
    if (lookbehind) return atom;  // a lookbehind takes no quantifier
    return parseQuantifier(std::move(atom));
  }

  NodePtr parseQuantifier(NodePtr atom) {
    int min = 0, max = -1;
    char16_t c = peek();
    if (atEnd()) return atom;
    if (c == u'*') {
      ++pos_;
    } else if (c == u'+') {
      min = 1;
      ++pos_;
    } else if (c == u'?') {
      max = 1;
      ++pos_;
    } else if (c == u'{') {
      // Braces that form no quantifier stay unread: a{x} returns a, and parseAtom then takes the {
      // as a literal.
      if (!readBraces(min, max)) return atom;
      if (max != -1 && max < min) fail("numbers out of order in {} quantifier");
    } else {
      return atom;
    }
    auto rep = makeNode(Node::Kind::Repeat);
    rep->min = min;
    rep->max = max;
    if (!atEnd() && peek() == u'?') {
      rep->greedy = false;
      ++pos_;
    }
    rep->children.push_back(std::move(atom));
    return rep;
  }

  // Expects pos_ behind the opening and consumes the closing bracket. The body is always one node,
  // an Empty for (), so other code can read children[0] unchecked.
  NodePtr parseGroupBody(NodePtr group) {
    group->children.push_back(parseDisjunction());
    if (atEnd() || peek() != u')') fail("missing ')'");
    ++pos_;
    return group;
  }

  NodePtr parseAtom() {
    char16_t c = peek();
    switch (c) {
      case u'.':
        ++pos_;
        return makeNode(Node::Kind::Dot);
      case u'(':
        return parseGroup();
      case u'[':
        return parseClass();
      case u'\\':
        return parseAtomEscape();
      case u'*':
      case u'+':
      case u'?':
        fail("nothing to repeat");
      case u')':
        fail("unmatched ')'");
      case u'{': {
        int min = 0, max = 0;
        std::size_t save = pos_;
        if (readBraces(min, max)) {
          pos_ = save;
          fail("nothing to repeat");
        }
        ++pos_;
        return makeUnit(c);
      }
      default:
        // A ] or } outside a class is a literal too. A surrogate pair becomes two Units, so a
        // quantifier behind it repeats only the second half.
        ++pos_;
        return makeUnit(c);
    }
  }

  NodePtr parseGroup() {
    if (lookingAt(u"(?:")) {
      pos_ += 3;
      return parseGroupBody(makeNode(Node::Kind::Group));
    }
    if (lookingAt(u"(?=") || lookingAt(u"(?!")) {
      auto look = makeNode(Node::Kind::Look);
      look->negative = peek(2) == u'!';
      pos_ += 3;
      return parseGroupBody(std::move(look));
    }
    if (lookingAt(u"(?<=") || lookingAt(u"(?<!")) {
      auto look = makeNode(Node::Kind::Look);
      look->behind = true;
      look->negative = peek(3) == u'!';
      pos_ += 4;
      return parseGroupBody(std::move(look));
    }
    // A capture takes its number before its body is parsed: in ((a)b) the outer group is 1 and the
    // inner one 2.
    auto group = makeNode(Node::Kind::Group);
    if (lookingAt(u"(?<")) {
      pos_ += 3;
      std::u16string name;
      if (!isNameStart(peek())) fail("invalid group name");
      while (!atEnd() && isNamePart(peek())) name += src_[pos_++];
      if (peek() != u'>') fail("invalid group name");
      ++pos_;
      for (const auto& entry : names_) {
        if (entry.first == name) fail("duplicate group name");
      }
      group->name = name;
      group->index = ++groupCount_;
      names_.emplace_back(name, group->index);
    } else if (peek(1) == u'?') {
      pos_ += 1;
      fail("invalid group");
    } else {
      ++pos_;
      group->index = ++groupCount_;
    }
    return parseGroupBody(std::move(group));
  }

  // Legacy octal escape: up to three octal digits with a value below 0400.
  char16_t readLegacyOctal() {
    // The caller has seen an octal digit. \377 runs through 3, 31 and 255; \400 reaches 32 after
    // two digits, stops, and leaves the last 0 as a literal.
    int value = src_[pos_++] - u'0';
    if (isOctal(peek())) {
      value = value * 8 + (src_[pos_++] - u'0');
      if (value < 040 && isOctal(peek())) value = value * 8 + (src_[pos_++] - u'0');
    }
    return char16_t(value);
  }

  // Escapes shared by atoms and classes; pos_ is just after the backslash.
  // Returns false if the escape is not a character escape.
  bool readCharacterEscape(char16_t& out, bool inClass) {
    char16_t c = peek();
    switch (c) {
      case u'f':
        out = u'\f';
        ++pos_;
        return true;
      case u'n':
        out = u'\n';
        ++pos_;
        return true;
      case u'r':
        out = u'\r';
        ++pos_;
        return true;
      case u't':
        out = u'\t';
        ++pos_;
        return true;
      case u'v':
        out = u'\v';
        ++pos_;
        return true;
      case u'c':
        if (isAsciiLetter(peek(1)) || (inClass && (isDigit(peek(1)) || peek(1) == u'_'))) {
          // The remainder drops the case bit: J (74) and j (106) both give 10, a line feed.
          out = char16_t(peek(1) % 32);
          pos_ += 2;
          return true;
        }
        // "\c" without a control letter is a literal backslash; the c is read next.
        out = u'\\';
        return true;
      case u'x':
        if (isHex(peek(1)) && isHex(peek(2))) {
          out = char16_t(hexValue(peek(1)) * 16 + hexValue(peek(2)));
          pos_ += 3;
        } else {
          out = u'x';
          ++pos_;
        }
        return true;
      case u'u':
        if (isHex(peek(1)) && isHex(peek(2)) && isHex(peek(3)) && isHex(peek(4))) {
          out = char16_t((hexValue(peek(1)) << 12) | (hexValue(peek(2)) << 8) |
                         (hexValue(peek(3)) << 4) | hexValue(peek(4)));
          pos_ += 5;
        } else {
          out = u'u';
          ++pos_;
        }
        return true;
      case u'0':
        // \0 alone is U+0000. \012 is octal for 10, while \08 gives 0 and leaves the 8 to be read
        // next.
        if (!isDigit(peek(1))) {
          out = 0;
          ++pos_;
          return true;
        }
        out = readLegacyOctal();
        return true;
      default:
        // parseAtomEscape has already taken the numbers that name a group, so outside a class what
        // is left is octal.
        if (isOctal(c)) {
          out = readLegacyOctal();
          return true;
        }
        if (c == u'd' || c == u'D' || c == u's' || c == u'S' || c == u'w' || c == u'W') {
          return false;
        }
        if (c == u'k' && hasNamedGroups_) return false;
        out = c;  // identity escape, \8 and \9 included
        ++pos_;
        return true;
    }
  }

  // Moves pos_ only when it returns true, so its callers can go on to try the same unit as another
  // escape.
  bool readClassEscape(UnitSet& out) {
    char16_t c = peek();
    UnitSet s;
    switch (c) {
      case u'd':
        s = digitSet();
        break;
      case u'D':
        s = digitSet().complement();
        break;
      case u's':
        s = spaceSet();
        break;
      case u'S':
        s = spaceSet().complement();
        break;
      case u'w':
        s = wordSet();
        break;
      case u'W':
        s = wordSet().complement();
        break;
      default:
        return false;
    }
    ++pos_;
    out = std::move(s);
    return true;
  }

  NodePtr parseAtomEscape() {
    ++pos_;  // the backslash
    if (atEnd()) fail("\\ at end of pattern");
    char16_t c = peek();
    if (isDigit(c) && c != u'0') {
      // All the digits form one number, capped against overflow. If there are not that many
      // groups, pos_ goes back and they are read as a character escape: \12 is a back-reference
      // with twelve groups and U+000A with none.
      std::size_t save = pos_;
      int n = 0;
      while (!atEnd() && isDigit(peek())) n = std::min(n * 10 + (src_[pos_++] - u'0'), 100000);
      if (n <= totalGroups_) {
        auto ref = makeNode(Node::Kind::BackRef);
        ref->index = n;
        return ref;
      }
      pos_ = save;
    }
    if (c == u'k' && hasNamedGroups_) {
      ++pos_;
      if (peek() != u'<') fail("invalid named reference");
      ++pos_;
      std::u16string name;
      while (!atEnd() && isNamePart(peek())) name += src_[pos_++];
      if (name.empty() || peek() != u'>') fail("invalid named reference");
      ++pos_;
      auto ref = makeNode(Node::Kind::BackRef);
      namedRefs_.emplace_back(name, ref.get());
      return ref;
    }
    UnitSet set;
    if (readClassEscape(set)) return makeSet(std::move(set));
    char16_t unit = 0;
    if (!readCharacterEscape(unit, false)) fail("invalid escape");
    return makeUnit(unit);
  }

  // One member of a bracket expression: a single unit, or a class escape.
  struct ClassAtom {
    bool isSet = false;
    char16_t unit = 0;
    UnitSet set;
  };

  ClassAtom parseClassAtom() {
    ClassAtom atom;
    char16_t c = peek();
    if (c != u'\\') {
      atom.unit = c;
      ++pos_;
      return atom;
    }
    ++pos_;
    if (atEnd()) fail("\\ at end of pattern");
    if (readClassEscape(atom.set)) {
      atom.isSet = true;
      return atom;
    }
    // Here \b is a backspace; outside a class parseTerm takes it as a word boundary first.
    if (peek() == u'b') {
      atom.unit = u'\b';
      ++pos_;
      return atom;
    }
    if (peek() == u'-') {
      atom.unit = u'-';
      ++pos_;
      return atom;
    }
    if (isDigit(peek()) && !isOctal(peek())) {  // \8 and \9
      atom.unit = src_[pos_++];
      return atom;
    }
    if (peek() == u'k') {  // identity escape inside a class
      atom.unit = u'k';
      ++pos_;
      return atom;
    }
    if (!readCharacterEscape(atom.unit, true)) fail("invalid escape in class");
    return atom;
  }

  NodePtr parseClass() {
    ++pos_;  // [
    bool negated = false;
    if (peek() == u'^') {
      negated = true;
      ++pos_;
    }
    UnitSet set;
    while (true) {
      if (atEnd()) fail("missing ']'");
      // Tested before an atom is read, so [] is the empty set, which matches nothing, and [^]
      // becomes every unit.
      if (peek() == u']') {
        ++pos_;
        break;
      }
      ClassAtom first = parseClassAtom();
      // A hyphen right before ] is a literal, as in [a-]. The size test is for a pattern ending in
      // the hyphen: peek(1) is then 0, and there is no second atom to read.
      if (peek() == u'-' && peek(1) != u']' && pos_ + 1 < src_.size()) {
        ++pos_;  // -
        ClassAtom second = parseClassAtom();
        if (first.isSet || second.isSet) {
          // Annex B: a range with a class escape at either end is read as its
          // members and a literal hyphen.
          for (const ClassAtom* a : {&first, &second}) {
            if (a->isSet)
              set.addSet(a->set);
            else
              set.add(a->unit, a->unit);
          }
          set.add(u'-', u'-');
          continue;
        }
        if (first.unit > second.unit) fail("range out of order in character class");
        set.add(first.unit, second.unit);
        continue;
      }
      if (first.isSet)
        set.addSet(first.set);
      else
        set.add(first.unit, first.unit);
    }
    return makeSet(negated ? set.complement() : std::move(set));
  }

  std::u16string_view src_;
  std::size_t pos_ = 0;
  int totalGroups_ = 0;
  int groupCount_ = 0;
  bool hasNamedGroups_ = false;
  std::vector<std::pair<std::u16string, int>> names_;
  // Pointers into the tree, not owned, waiting for parse() to fill in their index.
  std::vector<std::pair<std::u16string, Node*>> namedRefs_;
};

// ECMAScript resets the captures inside a repeated group at every repetition;
// PCRE2 keeps them. The two agree unless a capture group sits inside a
// repeated group, so such patterns are refused instead of matched differently.
void checkRepeats(const Node& node) {
  if (node.kind == Node::Kind::Repeat) {
    const Node& body = *node.children[0];
    // containsCapture also tests the node it is given, so the repeated group itself is stepped
    // over: (a)+ passes, ((a)b)+ and (?:(a))+ are refused.
    const Node& inner = (body.kind == Node::Kind::Group) ? *body.children[0] : body;
    if (containsCapture(inner)) {
      throw std::invalid_argument("unsupported pattern: a capture group inside a repeated group");
    }
  }
  for (const auto& child : node.children) checkRepeats(*child);
}

// Leading zeros are dropped, but the shift == 0 test writes the last digit in any case: U+0000
// gives \x{0} and U+1031 gives \x{1031}.
void appendUnit(std::u16string& out, char16_t unit) {
  static const char16_t* hex = u"0123456789abcdef";
  out += u"\\x{";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    int digit = (unit >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out += hex[digit];
      started = true;
    }
  }
  out += u'}';
}

void appendSet(std::u16string& out, const UnitSet& set) {
  // PCRE2 reads a ] right after [ as a member, so [] cannot stand for the empty set; a lookahead
  // that always fails does.
  if (set.empty()) {
    out += u"(?!)";
    return;
  }
  out += u'[';
  for (const auto& r : set.ranges) {
    appendUnit(out, r.first);
    if (r.second != r.first) {
      out += u'-';
      appendUnit(out, r.second);
    }
  }
  out += u']';
}

// Writes the nodes in source order, so PCRE2 numbers the capture groups as the parser did, and the
// indexes in back-references stay right.
void emit(std::u16string& out, const Node& node) {
  switch (node.kind) {
    case Node::Kind::Empty:
      break;
    case Node::Kind::Unit:
      appendUnit(out, node.unit);
      break;
    case Node::Kind::Set:
      appendSet(out, node.set);
      break;
    case Node::Kind::Dot:
      // Any unit but a line terminator; a surrogate pair is taken whole, so a
      // replacement can never land between its two halves.
      out += u"(?>[\\x{d800}-\\x{dbff}][\\x{dc00}-\\x{dfff}]|[^\\x{a}\\x{d}\\x{2028}\\x{2029}])";
      break;
    case Node::Kind::Group:
      if (node.index == 0) {
        out += u"(?:";
      } else if (!node.name.empty()) {
        out += u"(?<" + node.name + u">";
      } else {
        out += u"(";
      }
      emit(out, *node.children[0]);
      out += u')';
      break;
    case Node::Kind::Look:
      out += node.behind ? (node.negative ? u"(?<!" : u"(?<=") : (node.negative ? u"(?!" : u"(?=");
      emit(out, *node.children[0]);
      out += u')';
      break;
    case Node::Kind::BackRef: {
      std::string digits = std::to_string(node.index);
      out += u"\\g{" + std::u16string(digits.begin(), digits.end()) + u"}";
    } break;
    case Node::Kind::Start:
      out += u"\\A";
      break;
    case Node::Kind::End:
      // PCRE2's $ would by default also match before a final newline; \z matches only at the very
      // end.
      out += u"\\z";
      break;
    case Node::Kind::WordBoundary:
      out += node.negative ? u"\\B" : u"\\b";
      break;
    case Node::Kind::Sequence:
      for (const auto& child : node.children) emit(out, *child);
      break;
    case Node::Kind::Alternation:
      // No brackets are needed round the alternatives, because the Group or Look above writes them
      // and the root has nothing beside it.
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i) out += u'|';
        emit(out, *node.children[i]);
      }
      break;
    case Node::Kind::Repeat: {
      // The wrapper gives the quantifier a single item, whatever text the child produces.
      out += u"(?:";
      emit(out, *node.children[0]);
      out += u')';
      if (node.min == 0 && node.max == -1) {
        out += u'*';
      } else if (node.min == 1 && node.max == -1) {
        out += u'+';
      } else if (node.min == 0 && node.max == 1) {
        out += u'?';
      } else {
        std::string counts = std::to_string(node.min);
        counts += ',';
        if (node.max != -1) counts += std::to_string(node.max);
        out += u'{';
        out += std::u16string(counts.begin(), counts.end());
        out += u'}';
      }
      if (!node.greedy) out += u'?';
      break;
    }
  }
}

}  // namespace

// The captures can only be checked on a finished tree. Either step reports a bad pattern as
// std::invalid_argument.
ParsedPattern parsePattern(std::u16string_view source) {
  ParsedPattern parsed = Parser(source).parse();
  checkRepeats(*parsed.root);
  return parsed;
}

std::u16string toPcre2(const ParsedPattern& pattern) {
  std::u16string out;
  emit(out, *pattern.root);
  return out;
}

}  // namespace vesko::detail
