#include "xml.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "messages.h"
#include "vesko/documents.h"

namespace vesko::xml {

namespace {

constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// pugixml does not check these lexical rules of XML 1.0; Part::parse runs
// this scan before it. It also leaves references to unknown entities in the
// text as they stand, where a conforming parser stops. A document type
// declaration is refused.
//
// It also measures what the tree will hold: how deep its elements nest and
// how many nodes it has.
class LexicalCheck {
 public:
  explicit LexicalCheck(std::string_view text) : s_(text) {}

  enum class Result { ok, invalid, tooDeep };
  Result run() {
    if (!charactersAllowed()) return Result::invalid;
    if (!markupAllowed()) return tooDeep_ ? Result::tooDeep : Result::invalid;
    return Result::ok;
  }

  // The nodes the tree will hold: elements, attributes, runs of text,
  // comments, processing instructions and CDATA sections.
  std::uint64_t nodes() const { return nodes_; }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  static bool isChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
  }

  // The text is valid UTF-8, so only the control characters and U+FFFE and
  // U+FFFF (EF BF BE, EF BF BF) fall outside XML's Char production.
  bool charactersAllowed() const {
    for (std::size_t i = 0; i < s_.size(); ++i) {
      auto b = static_cast<unsigned char>(s_[i]);
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
      if (b == 0xEF && i + 2 < s_.size() && static_cast<unsigned char>(s_[i + 1]) == 0xBF &&
          (static_cast<unsigned char>(s_[i + 2]) & 0xFE) == 0xBE) {
        return false;
      }
    }
    return true;
  }

  // Each "&" must start one of the five predefined entity references or a
  // character reference to an allowed character.
  static bool referencesAllowed(std::string_view text) {
    std::size_t amp = text.find('&');
    while (amp != std::string_view::npos) {
      std::size_t semi = text.find(';', amp);
      if (semi == std::string_view::npos) return false;
      std::string_view name = text.substr(amp + 1, semi - amp - 1);
      if (!name.empty() && name[0] == '#') {
        if (!characterReferenceAllowed(name.substr(1))) return false;
      } else if (name != "amp" && name != "lt" && name != "gt" && name != "quot" &&
                 name != "apos") {
        return false;
      }
      amp = text.find('&', semi);
    }
    return true;
  }

  static bool characterReferenceAllowed(std::string_view digits) {
    int base = 10;
    if (!digits.empty() && digits[0] == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    std::uint32_t value = 0;
    for (char c : digits) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
      if (value > 0x10FFFF) return false;
    }
    return isChar(value);
  }

  bool startsWith(std::size_t at, std::string_view prefix) const {
    return s_.compare(at, prefix.size(), prefix) == 0;
  }

  bool markupAllowed() {
    std::size_t i = 0;
    int depth = 0;
    while (i < s_.size()) {
      if (s_[i] != '<') {
        std::size_t end = std::min(s_.find('<', i), s_.size());
        std::string_view text = s_.substr(i, end - i);
        if (depth == 0) {
          if (!std::all_of(text.begin(), text.end(), isSpace)) return false;
        } else if (text.find("]]>") != std::string_view::npos || !referencesAllowed(text)) {
          return false;
        }
        ++nodes_;
        i = end;
      } else if (startsWith(i, "<!--")) {
        std::size_t end = s_.find("-->", i + 4);
        if (end == std::string_view::npos) return false;
        std::string_view body = s_.substr(i + 4, end - i - 4);
        if (body.find("--") != std::string_view::npos || (!body.empty() && body.back() == '-')) {
          return false;
        }
        ++nodes_;
        i = end + 3;
      } else if (startsWith(i, "<![CDATA[")) {
        std::size_t end = s_.find("]]>", i);
        if (end == std::string_view::npos || depth == 0) return false;
        ++nodes_;
        i = end + 3;
      } else if (startsWith(i, "<?")) {
        std::size_t end = s_.find("?>", i);
        if (end == std::string_view::npos) return false;
        // The target "xml" in any case is reserved for the declaration at the very start.
        std::string_view target = s_.substr(i + 2, 3);
        bool xmlTarget = target.size() == 3 && (target[0] | 0x20) == 'x' &&
                         (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l' &&
                         (i + 5 == end || isSpace(s_[i + 5]));
        if (xmlTarget && i != 0) return false;
        ++nodes_;
        i = end + 2;
      } else if (startsWith(i, "<!")) {
        // Office parts carry no document type declaration (the package
        // format forbids one), and pugixml reads an internal subset by rules
        // of its own, so a part with one is refused.
        return false;
      } else if (startsWith(i, "</")) {
        std::size_t end = s_.find('>', i);
        if (end == std::string_view::npos) return false;
        --depth;
        i = end + 1;
      } else {
        std::size_t end = startTagEnd(i);
        if (end == std::string_view::npos) return false;
        if (depth >= kMaxDepth) {
          tooDeep_ = true;
          return false;
        }
        if (s_[end - 1] != '/') ++depth;
        ++nodes_;
        i = end + 1;
      }
    }
    return true;
  }

  // The position of the ">" that closes the start tag at i, checking its
  // attribute values and counting them; npos when a value holds "<" or a bad
  // reference.
  std::size_t startTagEnd(std::size_t i) {
    for (std::size_t j = i + 1; j < s_.size(); ++j) {
      char c = s_[j];
      if (c == '>') return j;
      if (c == '"' || c == '\'') {
        std::size_t close = s_.find(c, j + 1);
        if (close == std::string_view::npos) return close;
        std::string_view value = s_.substr(j + 1, close - j - 1);
        if (value.find('<') != std::string_view::npos || !referencesAllowed(value)) {
          return std::string_view::npos;
        }
        ++nodes_;
        j = close;
      }
    }
    return std::string_view::npos;
  }

  std::string_view s_;
  std::uint64_t nodes_ = 1;  // the document
  bool tooDeep_ = false;
};

bool validQName(QName name, const char* full) {
  if (name.local.empty() || name.local.find(':') != std::string_view::npos) return false;
  return name.prefix.empty() == (std::strchr(full, ':') == nullptr);
}

// The namespace rules of "Namespaces in XML 1.0" that a parser without
// namespace support leaves out: declared prefixes, lawful declarations, and no
// attribute twice on one element, by name or by namespace and local name.
class NamespaceCheck {
 public:
  explicit NamespaceCheck(Namespaces& namespaces) : namespaces_(namespaces) {}

  bool run(pugi::xml_node root) {
    if (!enter(root)) return false;
    while (!stack_.empty()) {
      pugi::xml_node child = nextElement(stack_.back().element.first_child());
      if (child) {
        if (!enter(child)) return false;
        continue;
      }
      // The subtree on top is done: leave it, and the finished ancestors.
      while (!stack_.empty()) {
        Frame done = stack_.back();
        stack_.pop_back();
        scope_.leave(done.added);
        if (stack_.empty()) break;
        if (pugi::xml_node sibling = nextElement(done.element.next_sibling())) {
          if (!enter(sibling)) return false;
          break;
        }
      }
    }
    return true;
  }

 private:
  struct Frame {
    pugi::xml_node element;
    std::size_t added;
  };

  static pugi::xml_node nextElement(pugi::xml_node node) {
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
  }

  static bool lawfulDeclaration(QName n, std::string_view value) {
    if (n.prefix.empty() && n.local == "xmlns") {
      return value != kXmlNamespace && value != kXmlnsNamespace;
    }
    if (n.prefix != "xmlns") return true;
    if (n.local == "xmlns" || value.empty() || value == kXmlnsNamespace) return false;
    return (n.local == "xml") == (value == kXmlNamespace);
  }

  bool enter(pugi::xml_node element) {
    // Declarations first: they apply to the element's own name and attributes.
    for (pugi::xml_attribute a : element.attributes()) {
      if (!lawfulDeclaration(splitName(a.name()), a.value())) return false;
    }
    std::size_t added = scope_.enter(element);
    if (added > 0) namespaces_.index(element);
    stack_.push_back({element, added});

    QName name = splitName(element.name());
    if (!validQName(name, element.name()) || name.prefix == "xmlns") return false;
    if (!scope_.lookup(name.prefix)) return false;

    qnames_.clear();
    expanded_.clear();
    for (pugi::xml_attribute a : element.attributes()) {
      QName n = splitName(a.name());
      if (!validQName(n, a.name())) return false;
      qnames_.emplace_back(a.name());
      if (n.prefix.empty() || n.prefix == "xmlns") continue;
      auto ns = scope_.lookup(n.prefix);
      if (!ns || ns->empty()) return false;
      expanded_.emplace_back(*ns, n.local);
    }
    std::sort(qnames_.begin(), qnames_.end());
    std::sort(expanded_.begin(), expanded_.end());
    return std::adjacent_find(qnames_.begin(), qnames_.end()) == qnames_.end() &&
           std::adjacent_find(expanded_.begin(), expanded_.end()) == expanded_.end();
  }

  Namespaces& namespaces_;
  NamespaceScope scope_;
  std::vector<Frame> stack_;
  std::vector<std::string_view> qnames_;
  std::vector<std::pair<std::string_view, std::string_view>> expanded_;
};

// At most one element at the top, which pugixml would otherwise accept.
bool oneDocumentElement(const pugi::xml_document& doc) {
  int elements = 0;
  for (pugi::xml_node n : doc.children()) {
    if (n.type() == pugi::node_element) ++elements;
  }
  return elements == 1;
}

constexpr unsigned kFormat = pugi::format_raw | pugi::format_no_declaration;

struct SizeWriter : pugi::xml_writer {
  std::size_t bytes = 0;
  void write(const void* /*data*/, std::size_t size) override { bytes += size; }
};

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

}  // namespace

std::unique_ptr<Part> Part::parse(std::string text, NodeBudget& budget) {
  LexicalCheck check(text);
  switch (check.run()) {
    case LexicalCheck::Result::invalid:
      return nullptr;
    case LexicalCheck::Result::tooDeep:
      throw ConversionError(messages::kTooDeep);
    case LexicalCheck::Result::ok:
      break;
  }
  if (!budget.take(check.nodes())) throw ConversionError(messages::kTooLargeUnpacked);
  std::unique_ptr<Part> part(new Part());
  part->buffer_ = std::move(text);
  constexpr unsigned kOptions = pugi::parse_full | pugi::parse_ws_pcdata;
  pugi::xml_parse_result result = part->doc_.load_buffer_inplace(
      part->buffer_.data(), part->buffer_.size(), kOptions, pugi::encoding_utf8);
  if (!result || !oneDocumentElement(part->doc_) ||
      !NamespaceCheck(part->namespaces_).run(part->root())) {
    return nullptr;
  }
  return part;
}

void Part::declareUtf8() {
  pugi::xml_node declaration = doc_.first_child();
  if (declaration.type() == pugi::node_declaration) {
    pugi::xml_attribute encoding = declaration.attribute("encoding");
    if (encoding && !equalsIgnoringCase(encoding.value(), "UTF-8")) encoding.set_value("UTF-8");
  }
}

std::string Part::serialise() {
  declareUtf8();
  // Measured first and then written into a string of that size: growing it
  // as it is written would hold up to three times the text at once.
  SizeWriter size;
  doc_.save(size, "", kFormat, pugi::encoding_utf8);
  StringWriter writer;
  writer.out.reserve(size.bytes);
  doc_.save(writer, "", kFormat, pugi::encoding_utf8);
  return std::move(writer.out);
}

void Part::serialise(const std::function<void(std::string_view)>& write) {
  declareUtf8();
  struct Writer : pugi::xml_writer {
    const std::function<void(std::string_view)>& to;
    explicit Writer(const std::function<void(std::string_view)>& write) : to(write) {}
    void write(const void* data, std::size_t size) override {
      to(std::string_view(static_cast<const char*>(data), size));
    }
  } writer(write);
  doc_.save(writer, "", kFormat, pugi::encoding_utf8);
}

namespace {

struct FunctionWriter : pugi::xml_writer {
  const std::function<void(std::string_view)>& to;
  explicit FunctionWriter(const std::function<void(std::string_view)>& write) : to(write) {}
  void write(const void* data, std::size_t size) override {
    to(std::string_view(static_cast<const char*>(data), size));
  }
};

}  // namespace

PartWriter::PartWriter(Part& part, Write write) : write_(std::move(write)) {
  part.declareUtf8();
  open_.push_back({part.doc_.root(), part.doc_.first_child()});
}

void PartWriter::writeNode(pugi::xml_node node) {
  FunctionWriter writer(write_);
  node.print(writer, "", kFormat, pugi::encoding_utf8);
}

// The start tag as serialise writes it: that of a copy of the element with
// its attributes and an empty text, its end tag cut off.
void PartWriter::writeStartTag(pugi::xml_node element) {
  scratch_.reset();
  pugi::xml_node copy = scratch_.append_child(element.name());
  for (pugi::xml_attribute a : element.attributes()) {
    copy.append_attribute(a.name()).set_value(a.value());
  }
  tag_.clear();
  const Write append = [this](std::string_view bytes) { tag_ += bytes; };
  FunctionWriter writer(append);
  copy.print(writer, "", kFormat | pugi::format_no_empty_element_tags, pugi::encoding_utf8);
  tag_.resize(tag_.size() - std::strlen(element.name()) - 3);  // "</" name ">"
  write_(tag_);
}

// Writes the rest of the innermost open element, and its end tag.
void PartWriter::close() {
  Open done = open_.back();
  open_.pop_back();
  for (pugi::xml_node n = done.next; n; n = n.next_sibling()) writeNode(n);
  if (open_.empty()) return;  // the document
  write_("</");
  write_(done.element.name());
  write_(">");
  open_.back().next = done.element.next_sibling();
}

void PartWriter::writeBefore(pugi::xml_node node) {
  path_.clear();
  for (pugi::xml_node n = node; n; n = n.parent()) path_.push_back(n);
  std::reverse(path_.begin(), path_.end());  // the document first, node last
  // The open elements that are not among node's ancestors are finished.
  std::size_t common = 0;
  while (common < open_.size() && common + 1 < path_.size() &&
         open_[common].element == path_[common]) {
    ++common;
  }
  while (open_.size() > common) close();
  // Down from the deepest open ancestor: the nodes before the next one on
  // the path, then its start tag, until node itself.
  for (std::size_t k = common - 1; k + 1 < path_.size(); ++k) {
    Open& parent = open_.back();  // path_[k]
    for (; parent.next && parent.next != path_[k + 1]; parent.next = parent.next.next_sibling()) {
      writeNode(parent.next);
    }
    if (k + 2 == path_.size()) break;  // node itself stays
    writeStartTag(path_[k + 1]);
    parent.next = path_[k + 1].next_sibling();
    open_.push_back({path_[k + 1], path_[k + 1].first_child()});
  }
}

void PartWriter::finish() {
  while (!open_.empty()) close();
}

void NodeBudget::takeForEdit(std::uint64_t n) {
  if (!take(n)) throw ConversionError(messages::kTooLargeUnpacked);
}

std::uint64_t countNodes(pugi::xml_node node) {
  std::uint64_t count = 0;
  for (pugi::xml_node n = node; n;) {
    ++count;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) ++count;
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != node && !n.next_sibling()) n = n.parent();
    if (n == node) break;
    n = n.next_sibling();
  }
  return count;
}

QName splitName(const char* name) {
  std::string_view full(name);
  std::size_t colon = full.find(':');
  if (colon == std::string_view::npos) return {{}, full};
  return {full.substr(0, colon), full.substr(colon + 1)};
}

namespace {

// The prefix an attribute declares ("" for the default namespace), or nullopt
// when it declares none.
std::optional<std::string_view> declaredPrefix(const char* name) {
  if (name[0] != 'x' || std::strncmp(name, "xmlns", 5) != 0) return std::nullopt;
  if (name[5] == '\0') return std::string_view();
  if (name[5] == ':') return std::string_view(name + 6);
  return std::nullopt;
}

std::optional<std::string_view> unboundPrefix(std::string_view prefix) {
  if (prefix.empty()) return std::string_view();
  if (prefix == "xml") return kXmlNamespace;
  return std::nullopt;
}

}  // namespace

std::size_t NamespaceScope::enter(pugi::xml_node element) {
  std::size_t before = declared_.size();
  for (pugi::xml_attribute a : element.attributes()) {
    if (auto prefix = declaredPrefix(a.name())) {
      declared_.push_back(*prefix);
      bound_[*prefix].push_back(a.value());
    }
  }
  if (declared_.size() != before) lastValid_ = false;
  return declared_.size() - before;
}

void NamespaceScope::leave(std::size_t added) {
  if (added > 0) lastValid_ = false;
  for (; added > 0; --added) {
    auto it = bound_.find(declared_.back());
    it->second.pop_back();
    if (it->second.empty()) bound_.erase(it);
    declared_.pop_back();
  }
}

std::optional<std::string_view> NamespaceScope::lookup(std::string_view prefix) const {
  if (lastValid_ && prefix == lastPrefix_) return lastAnswer_;
  auto it = bound_.find(prefix);
  // The innermost declaration.
  lastAnswer_ = it != bound_.end() ? it->second.back() : unboundPrefix(prefix);
  lastPrefix_ = prefix;
  lastValid_ = true;
  return lastAnswer_;
}

void Namespaces::index(pugi::xml_node element) {
  lastParent_ = nullptr;  // a new declaration may change the remembered answer
  std::vector<Binding> bindings;
  for (pugi::xml_attribute a : element.attributes()) {
    if (auto prefix = declaredPrefix(a.name())) bindings.push_back({*prefix, a.value()});
  }
  if (bindings.empty()) return;
  std::sort(bindings.begin(), bindings.end(),
            [](const Binding& x, const Binding& y) { return x.prefix < y.prefix; });
  declarations_[element.internal_object()] = std::move(bindings);
}

const Namespaces::Binding* Namespaces::declared(const void* element,
                                                std::string_view prefix) const {
  auto it = declarations_.find(element);
  if (it == declarations_.end()) return nullptr;
  const std::vector<Binding>& bindings = it->second;
  auto at = std::lower_bound(bindings.begin(), bindings.end(), prefix,
                             [](const Binding& b, std::string_view p) { return b.prefix < p; });
  return at != bindings.end() && at->prefix == prefix ? &*at : nullptr;
}

std::optional<std::string_view> Namespaces::lookup(pugi::xml_node node, std::string_view prefix) {
  // A walk longer than this leaves its answer on the elements it passed, up
  // to a bound on the answers kept.
  constexpr std::size_t kLongWalk = 16;
  constexpr std::size_t kMostRemembered = 1 << 20;
  // Most walks are short and nothing is remembered, so the elements passed
  // are only counted, and walked again when the answer is to be left on them.
  std::size_t passed = 0;
  std::optional<std::optional<std::string_view>> answer;
  std::string key;
  if (!remembered_.empty()) key = prefix;
  const pugi::xml_node start = node;
  bool foundAtStart = false;
  for (; node && node.type() == pugi::node_element; node = node.parent()) {
    const void* element = node.internal_object();
    if (element == lastParent_ && prefix == lastPrefix_) {
      answer = lastAnswer_;
      break;
    }
    if (!remembered_.empty()) {
      auto it = remembered_.find({element, key});
      if (it != remembered_.end()) {
        answer = it->second;
        break;
      }
    }
    if (node.first_attribute()) {
      if (const Binding* b = declared(element, prefix)) {
        answer = std::optional<std::string_view>(b->uri);
        foundAtStart = passed == 0;
        break;
      }
    }
    ++passed;
  }
  if (!answer) answer = unboundPrefix(prefix);
  // The answer holds for the parent too unless the element itself declared
  // the prefix; the next lookup, often from a sibling, stops there.
  if (!foundAtStart && start && start.parent().type() == pugi::node_element) {
    lastParent_ = start.parent().internal_object();
    lastPrefix_ = prefix;
    lastAnswer_ = *answer;
  }
  if (passed > kLongWalk) {
    key = prefix;
    pugi::xml_node n = start;
    for (std::size_t i = 0; i < passed; ++i, n = n.parent()) {
      if (remembered_.size() >= kMostRemembered) break;
      remembered_.emplace(Key{n.internal_object(), key}, *answer);
    }
  }
  return *answer;
}

std::string_view Namespaces::of(pugi::xml_node element) {
  return lookup(element, splitName(element.name()).prefix).value_or(std::string_view());
}

void Namespaces::declare(pugi::xml_node element, std::string_view prefix, std::string_view uri) {
  std::string name = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  pugi::xml_attribute a = element.append_attribute(name.c_str());
  a.set_value(std::string(uri).c_str());
  index(element);
  // Answers remembered below the element may no longer hold.
  if (remembered_.empty()) return;
  remembered_.erase({element.internal_object(), std::string(prefix)});
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      remembered_ = {};
      break;
    }
  }
}

pugi::xml_node firstChild(Namespaces& namespaces, pugi::xml_node parent, std::string_view ns,
                          std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c) == local && namespaces.of(c) == ns) {
      return c;
    }
  }
  return {};
}

pugi::xml_node firstChildByLocalName(pugi::xml_node parent, std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c) == local) return c;
  }
  return {};
}

pugi::xml_node insertElement(Namespaces& namespaces, pugi::xml_node parent, pugi::xml_node before,
                             std::string_view prefix, std::string_view local, std::string_view ns) {
  std::string name =
      prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
  const bool bound = namespaces.lookup(parent, prefix) == ns;
  pugi::xml_node element =
      before ? parent.insert_child_before(name.c_str(), before) : parent.append_child(name.c_str());
  if (!bound) namespaces.declare(element, prefix, ns);
  return element;
}

namespace {

// A prefix for ns that can be written on element: `preferred` when it is free
// or already bound to ns there, else another prefix that the element or its
// nearest declaring ancestors bind to ns, else a new one. Declares it on the
// element when it is not bound yet.
std::string usablePrefix(Namespaces& namespaces, pugi::xml_node element, std::string_view ns,
                         std::string_view preferred) {
  auto bound = namespaces.lookup(element, preferred);
  if (bound == ns) return std::string(preferred);
  std::string prefix(preferred);
  if (bound) {
    prefix.clear();
    // Only a few declarations are read, so a file cannot make this search long.
    constexpr int kMostRead = 1024;
    int read = 0;
    for (pugi::xml_node n = element; n && read < kMostRead; n = n.parent()) {
      for (pugi::xml_attribute a = n.first_attribute(); a && read < kMostRead;
           a = a.next_attribute(), ++read) {
        QName q = splitName(a.name());
        if (q.prefix == "xmlns" && a.value() == ns && namespaces.lookup(element, q.local) == ns) {
          return std::string(q.local);
        }
      }
    }
    for (int i = 0; prefix.empty(); ++i) {
      std::string candidate = "ns" + std::to_string(i);
      if (!namespaces.lookup(element, candidate)) prefix = candidate;
    }
  }
  namespaces.declare(element, prefix, ns);
  return prefix;
}

}  // namespace

bool AttributeEditor::inNamespace(std::string_view prefix) {
  // An attribute without a prefix has no namespace, and one with a prefix has one.
  if (prefix.empty() || ns_.empty()) return prefix.empty() && ns_.empty();
  // An element carries few prefixes, searched in order; a hostile one may
  // carry thousands, which a hash finds without the square of their number.
  for (const auto& [known, in] : resolved_) {
    if (known == prefix) return in;
  }
  if (auto it = resolvedMany_.find(std::string(prefix)); it != resolvedMany_.end()) {
    return it->second;
  }
  bool in = namespaces_.lookup(element_, prefix) == ns_;
  if (resolved_.size() < kFewPrefixes) {
    resolved_.emplace_back(std::string(prefix), in);
  } else {
    resolvedMany_.emplace(std::string(prefix), in);
  }
  return in;
}

void AttributeEditor::findAll(std::span<const std::string_view> locals,
                              pugi::xml_attribute* found) {
  for (pugi::xml_attribute a = element_.first_attribute(); a; a = a.next_attribute()) {
    QName n = splitName(a.name());
    if (n.prefix == "xmlns" || (n.prefix.empty() && n.local == "xmlns")) continue;
    for (std::size_t i = 0; i < locals.size(); ++i) {
      if (!found[i] && n.local == locals[i]) {
        if (inNamespace(n.prefix)) found[i] = a;
        break;
      }
    }
  }
}

void AttributeEditor::append(std::string_view local, const char* value) {
  std::string name(local);
  if (!ns_.empty()) {
    if (writtenPrefix_.empty()) {
      writtenPrefix_ = usablePrefix(namespaces_, element_, ns_, prefix_);
      resolved_.clear();  // a declaration may have been added
    }
    name = writtenPrefix_ + ":" + name;
  }
  element_.append_attribute(name.c_str()).set_value(value);
}

void AttributeEditor::set(std::string_view local, std::string_view value) {
  set(std::span<const std::string_view>(&local, 1), value);
}

void AttributeEditor::remove(std::string_view local) {
  remove(std::span<const std::string_view>(&local, 1));
}

namespace {
constexpr std::size_t kMostAtOnce = 8;
}

void AttributeEditor::set(std::span<const std::string_view> locals, std::string_view value) {
  if (locals.size() > kMostAtOnce) {
    set(locals.first(kMostAtOnce), value);
    set(locals.subspan(kMostAtOnce), value);
    return;
  }
  std::string text(value);
  // Appending cannot change which existing attribute a later name finds: the
  // names differ, and a prefix declared for them was unbound before.
  std::array<pugi::xml_attribute, kMostAtOnce> found;
  findAll(locals, found.data());
  for (std::size_t i = 0; i < locals.size(); ++i) {
    if (found[i]) {
      found[i].set_value(text.c_str());
    } else {
      append(locals[i], text.c_str());
    }
  }
}

void AttributeEditor::remove(std::span<const std::string_view> locals) {
  if (locals.size() > kMostAtOnce) {
    remove(locals.first(kMostAtOnce));
    remove(locals.subspan(kMostAtOnce));
    return;
  }
  std::array<pugi::xml_attribute, kMostAtOnce> found;
  findAll(locals, found.data());
  for (std::size_t i = 0; i < locals.size(); ++i) {
    if (found[i]) element_.remove_attribute(found[i]);
  }
}

void setAttribute(pugi::xml_node element, std::string_view local, std::string_view value) {
  std::string text(value);
  for (pugi::xml_attribute a : element.attributes()) {
    if (local == a.name()) {
      a.set_value(text.c_str());
      return;
    }
  }
  element.append_attribute(std::string(local).c_str()).set_value(text.c_str());
}

void preserveSpace(pugi::xml_node element) {
  pugi::xml_attribute space = element.attribute("xml:space");
  if (!space) space = element.append_attribute("xml:space");
  space.set_value("preserve");
}

std::string textContent(pugi::xml_node node) {
  pugi::xml_node only = node.first_child();
  if (only && !only.next_sibling() &&
      (only.type() == pugi::node_pcdata || only.type() == pugi::node_cdata)) {
    return only.value();
  }
  std::string text;
  for (pugi::xml_node n = node.first_child(); n;) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != node && !n.next_sibling()) n = n.parent();
    if (!n || n == node) break;
    n = n.next_sibling();
  }
  return text;
}

void setTextContent(Namespaces& namespaces, pugi::xml_node node, std::string_view text) {
  pugi::xml_node only = node.first_child();
  if (!text.empty() && only && !only.next_sibling() && only.type() == pugi::node_pcdata) {
    only.set_value(text.data(), text.size());
    return;
  }
  while (pugi::xml_node child = node.first_child()) removeNode(namespaces, child);
  if (!text.empty()) node.append_child(pugi::node_pcdata).set_value(text.data(), text.size());
}

void removeNode(Namespaces& namespaces, pugi::xml_node node) {
  // pugixml frees a subtree by recursion, so the deepest nodes go first, one
  // leaf at a time. Their memory may be reused, so what the namespace index
  // knew of them goes too.
  if (!namespaces.remembered_.empty()) namespaces.remembered_ = {};
  namespaces.lastParent_ = nullptr;
  for (pugi::xml_node n = node;;) {
    while (n.first_child()) n = n.first_child();
    const bool last = n == node;
    pugi::xml_node parent = n.parent();
    if (n.first_attribute()) namespaces.declarations_.erase(n.internal_object());
    parent.remove_child(n);
    if (last) break;
    n = parent;
  }
}

pugi::xml_node insertChild(Namespaces& namespaces, pugi::xml_node parent, pugi::xml_node before,
                           std::string_view local, std::string_view ns) {
  return insertElement(namespaces, parent, before, splitName(parent.name()).prefix, local, ns);
}

void removeChildren(Namespaces& namespaces, pugi::xml_node parent, std::string_view ns,
                    std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    if (c.type() == pugi::node_element && localName(c) == local && namespaces.of(c) == ns) {
      removeNode(namespaces, c);
    }
    c = next;
  }
}

}  // namespace vesko::xml
