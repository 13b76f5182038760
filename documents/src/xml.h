// Internal header: XML parts as pugixml trees, with the namespace handling
// that pugixml leaves to its callers.
//
// pugixml keeps every attribute as written, so namespace declarations stay
// where they stood and are written back unchanged, including those that only
// attribute values use (mc:Ignorable). Names are resolved here by tracking the
// xmlns attributes in scope.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesko::xml {

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// The deepest nesting of elements that a part may have. Office documents stay
// far below it; a deeper part is refused before it is parsed.
inline constexpr int kMaxDepth = 256;

// The most nodes (elements, attributes, runs of text, comments, processing
// instructions) that the parts alive at one time may hold together, those
// that the conversion adds included. Each costs about 64 bytes, so this
// bounds the memory of the trees.
inline constexpr std::uint64_t kMaxNodes = 8'000'000;

// The nodes still free. Parts that are alive together share one; parsing
// takes what a part holds, and an edit takes what it may add.
class NodeBudget {
 public:
  explicit NodeBudget(std::uint64_t nodes = kMaxNodes) : left_(nodes) {}
  // Takes n nodes; false, taking none, when fewer are left.
  bool take(std::uint64_t n) {
    if (n > left_) return false;
    left_ -= n;
    return true;
  }
  // Takes n nodes for an edit, or throws ConversionError when fewer are left.
  void takeForEdit(std::uint64_t n);

 private:
  std::uint64_t left_;
};

// Answers which namespace a prefix is bound to at an element of one parsed
// tree. Only elements that declare namespaces are indexed, and each lookup
// visits the element's ancestors but reads the attributes of none: a long
// walk is remembered on the way, so lookups below the same deep ancestors
// stop where an earlier one went.
class Namespaces {
 public:
  // The namespace bound to prefix ("" for the default namespace) at node;
  // nullopt when it is unbound. An empty default declaration gives "".
  std::optional<std::string_view> lookup(pugi::xml_node node, std::string_view prefix);

  // The namespace of an element's name ("" for none).
  std::string_view of(pugi::xml_node element);

  // Declares prefix ("" for the default namespace) as uri on element, which
  // must not declare that prefix already.
  void declare(pugi::xml_node element, std::string_view prefix, std::string_view uri);

  // Records the declarations that element carries (while parsing).
  void index(pugi::xml_node element);

 private:
  struct Binding {
    std::string_view prefix, uri;
  };
  struct Key {
    const void* node;
    std::string prefix;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<const void*>()(k.node) * 31 + std::hash<std::string>()(k.prefix);
    }
  };
  friend void removeNode(Namespaces& namespaces, pugi::xml_node node);
  const Binding* declared(const void* element, std::string_view prefix) const;

  // The declarations of each declaring element, sorted by prefix.
  std::unordered_map<const void*, std::vector<Binding>> declarations_;
  // Answers remembered for the elements that long walks passed.
  std::unordered_map<Key, std::optional<std::string_view>, KeyHash> remembered_;
  // The answer of the last lookup for the parent of the element it started
  // from, which the lookups from that element's siblings reach first.
  const void* lastParent_ = nullptr;
  std::string lastPrefix_;
  std::optional<std::string_view> lastAnswer_;
};

// One parsed XML part. It owns the text that pugixml parses in place.
class Part {
 public:
  // Parses text (valid UTF-8 without a byte-order mark) as a well-formed,
  // namespace-well-formed XML 1.0 document. Returns nullptr when it is not,
  // and when it has a document type declaration, which Office packages must
  // not carry. So nothing is ever loaded from outside, and only the five
  // predefined entities and character references are known: no entity is
  // expanded.
  //
  // A part nested deeper than kMaxDepth, or with more nodes than the budget
  // holds, throws ConversionError with its message instead.
  static std::unique_ptr<Part> parse(std::string text, NodeBudget& budget);
  static std::unique_ptr<Part> parse(std::string text) {
    NodeBudget budget;
    return parse(std::move(text), budget);
  }

  pugi::xml_node root() const { return doc_.document_element(); }
  Namespaces& namespaces() { return namespaces_; }

  // The whole document as UTF-8 text, every node in its order. A declaration
  // that names another encoding is written as UTF-8, which the text is.
  std::string serialise();
  // The same text handed to write piece by piece as it is produced, so that
  // it need never be held whole.
  void serialise(const std::function<void(std::string_view)>& write);

 private:
  friend class PartWriter;
  Part() = default;
  void declareUtf8();
  std::string buffer_;
  pugi::xml_document doc_;
  Namespaces namespaces_;
};

// Writes a part's text in document order a piece at a time, as serialise
// does at once: everything before a node as soon as the nodes before it will
// not change, and the rest at the end. Edits may go on after a node, never
// before it, nor to the attributes of its ancestors.
class PartWriter {
 public:
  using Write = std::function<void(std::string_view)>;
  PartWriter(Part& part, Write write);

  // Writes what comes before node in document order and is not written yet:
  // the start tags of its ancestors and the nodes before it in each. Nodes
  // must be given in document order, node after node.
  void writeBefore(pugi::xml_node node);
  // Writes the rest; nothing may follow.
  void finish();

 private:
  struct Open {
    pugi::xml_node element;  // its start tag written (the document has none)
    pugi::xml_node next;     // the child to write next, or none for the end
  };
  void writeNode(pugi::xml_node node);
  void writeStartTag(pugi::xml_node element);
  void close();

  Write write_;
  std::vector<Open> open_;
  std::vector<pugi::xml_node> path_;
  pugi::xml_document scratch_;
  std::string tag_;
};

// The parts of a qualified name: "w:t" gives {"w", "t"}, "t" gives {"", "t"}.
struct QName {
  std::string_view prefix;
  std::string_view local;
};
QName splitName(const char* name);

inline std::string_view localName(pugi::xml_node element) {
  return splitName(element.name()).local;
}

// The first element child with this namespace and local name, or an empty node.
pugi::xml_node firstChild(Namespaces& namespaces, pugi::xml_node parent, std::string_view ns,
                          std::string_view local);

// The first element child with this local name in any namespace, or an empty node.
pugi::xml_node firstChildByLocalName(pugi::xml_node parent, std::string_view local);

// Creates the element prefix:local of namespace ns as a child of parent,
// before `before` (or last when `before` is empty). The prefix is declared on
// the new element when it is not already bound to ns where it stands.
pugi::xml_node insertElement(Namespaces& namespaces, pugi::xml_node parent, pugi::xml_node before,
                             std::string_view prefix, std::string_view local, std::string_view ns);

// The same with the prefix of the parent's own name, as a part written with
// one prefix for its namespace has it.
pugi::xml_node insertChild(Namespaces& namespaces, pugi::xml_node parent, pugi::xml_node before,
                           std::string_view local, std::string_view ns);

// Sets and removes attributes of one namespace ("" for none) on one element,
// resolving each prefix once.
class AttributeEditor {
 public:
  // New attributes get `prefix`, declared on the element when needed (or
  // another prefix when that one is taken there).
  AttributeEditor(Namespaces& namespaces, pugi::xml_node element, std::string_view ns,
                  std::string_view prefix)
      : namespaces_(namespaces), element_(element), ns_(ns), prefix_(prefix) {}

  // An existing attribute keeps its place and prefix; a new one is appended.
  void set(std::string_view local, std::string_view value);
  void remove(std::string_view local);
  // The same for several attributes, reading the element's attributes once:
  // new ones are appended in the order given.
  void set(std::span<const std::string_view> locals, std::string_view value);
  void remove(std::span<const std::string_view> locals);

 private:
  // The first attribute of each local name, read in one pass (at most 8).
  void findAll(std::span<const std::string_view> locals, pugi::xml_attribute* found);
  void append(std::string_view local, const char* value);
  bool inNamespace(std::string_view prefix);

  Namespaces& namespaces_;
  pugi::xml_node element_;
  std::string_view ns_, prefix_;
  std::string writtenPrefix_;
  // Prefixes resolved, each with whether it is bound to ns; owned, since
  // attributes may go.
  static constexpr std::size_t kFewPrefixes = 8;
  std::vector<std::pair<std::string, bool>> resolved_;
  std::unordered_map<std::string, bool> resolvedMany_;  // past the first few
};

// Sets an attribute without a namespace: an existing one keeps its place.
void setAttribute(pugi::xml_node element, std::string_view local, std::string_view value);

// Sets xml:space="preserve".
void preserveSpace(pugi::xml_node element);

// The concatenated text and CDATA of the node's descendants.
std::string textContent(pugi::xml_node node);

// The nodes of a subtree: elements, attributes, texts and the rest.
std::uint64_t countNodes(pugi::xml_node node);

// Replaces all content of the node by one text node, or by nothing when text is empty.
void setTextContent(Namespaces& namespaces, pugi::xml_node node, std::string_view text);

// Removes a node with everything in it, without recursion however deep it is.
void removeNode(Namespaces& namespaces, pugi::xml_node node);

// Removes the element children of parent with this namespace and local name.
void removeChildren(Namespaces& namespaces, pugi::xml_node parent, std::string_view ns,
                    std::string_view local);

// The namespaces in scope during a walk over the elements of a document.
class NamespaceScope {
 public:
  // Adds the declarations made on element; returns how many it added.
  std::size_t enter(pugi::xml_node element);
  void leave(std::size_t added);
  std::optional<std::string_view> lookup(std::string_view prefix) const;

 private:
  // The prefixes in the order they were declared, and the namespaces bound to
  // each prefix, innermost last.
  std::vector<std::string_view> declared_;
  std::unordered_map<std::string_view, std::vector<std::string_view>> bound_;
  // The last answer, kept until a declaration comes or goes: most elements
  // of a part are named with the same prefix.
  mutable bool lastValid_ = false;
  mutable std::string lastPrefix_;
  mutable std::optional<std::string_view> lastAnswer_;
};

// Calls enter(element, namespace, local name) for every element under and
// including root in document order, and leave(element) after its subtree. When
// enter returns false the element's subtree is skipped (leave still runs).
// Iterative, so deep documents cannot exhaust the stack. Call it only on a
// parsed Part, whose names are known to resolve.
template <class Enter, class Leave>
void walkElements(pugi::xml_node root, Enter&& enter, Leave&& leave) {
  NamespaceScope scope;
  struct Frame {
    pugi::xml_node element;
    std::size_t added;
  };
  std::vector<Frame> stack;
  auto visit = [&](pugi::xml_node element) {
    std::size_t added = scope.enter(element);
    QName name = splitName(element.name());
    std::string_view ns = scope.lookup(name.prefix).value_or(std::string_view());
    stack.push_back({element, added});
    return enter(element, ns, name.local);
  };
  auto nextElement = [](pugi::xml_node node) {
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
  };
  if (!root) return;
  bool descend = visit(root);
  while (!stack.empty()) {
    pugi::xml_node child =
        descend ? nextElement(stack.back().element.first_child()) : pugi::xml_node();
    if (child) {
      descend = visit(child);
      continue;
    }
    // Finished the subtree on top: leave it and move to its next sibling.
    Frame done = stack.back();
    stack.pop_back();
    leave(done.element);
    scope.leave(done.added);
    if (stack.empty()) break;
    pugi::xml_node sibling = nextElement(done.element.next_sibling());
    if (sibling) {
      descend = visit(sibling);
    } else {
      descend = false;
    }
  }
}

}  // namespace vesko::xml
