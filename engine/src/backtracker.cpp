/*
 * Turns a parsed pattern into a flat program of small instructions and runs it over UTF-16 text.
 * ProgramBuilder walks the pattern tree and fills the Backtracker's shared tables of sets and
 * lookarounds, giving up on constructs the search cannot handle. At match time find picks start
 * positions, attempt explores one start with an explicit stack, and lookaround bodies run through
 * the recursive matchHere. The marks in Scratch::visited outlive an attempt and even a successful
 * find, so begin must come first for each text. linearUnderBacktracking stands apart: it examines
 * only the pattern tree.
 */
#include "backtracker.h"

#include <algorithm>

#include "pattern_analysis.h"

namespace vesko::detail {

namespace {

// Both ends are included, so despite its name the set can hold a whole range, as for the
// surrogates in compileDot.
UnitSet singleton(char16_t first, char16_t last) {
  UnitSet s;
  s.add(first, last);
  return s;
}

// Only ASCII letters, digits and the underscore count. A word boundary therefore lies between "a"
// and U+1000, but none between two Myanmar letters.
bool isWordUnit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
         c == u'_';
}

// Marks a stack frame that undoes a Save instead of resuming the program. Ordinary frames carry 0
// in the same field.
constexpr std::uint32_t kRestore = 0xFFFFFFFF;

}  // namespace

// Builds one program. The body of a lookaround gets a builder and a program of its own, whose jump
// targets count from its own start, while its sets and lookarounds go into the tables of the same
// Backtracker.
class ProgramBuilder {
 public:
  explicit ProgramBuilder(Backtracker& bt) : bt_(bt) {}

  bool build(const Node& root, std::vector<Backtracker::Inst>& program) {
    program_ = &program;
    compile(root);
    emit({Backtracker::Op::Match});
    return ok_;
  }

 private:
  using Op = Backtracker::Op;

  std::uint32_t here() const { return std::uint32_t(program_->size()); }
  // Returns an index, not a reference, because later instructions may reallocate the vector. Split
  // and Jump are often emitted before their targets are known and patched through this index.
  std::uint32_t emit(Backtracker::Inst inst) {
    program_->push_back(inst);
    return here() - 1;
  }
  std::uint32_t addSet(const UnitSet& set) {
    bt_.sets_.push_back(set);
    return std::uint32_t(bt_.sets_.size() - 1);
  }

  void compileLook(const Node& node) {
    const Node& body = *node.children[0];
    // Lookaround bodies run in matchHere, which records no capture positions, so a group in there
    // would be lost.
    if (containsCapture(body)) {
      ok_ = false;
      return;
    }
    Backtracker::Look look;
    look.behind = node.behind;
    look.negative = node.negative;
    if (node.behind) {
      // lookHolds starts a lookbehind body exactly this many units back, and Match does not check
      // where the body ended. Only a fixed length guarantees that it ends at the current position.
      auto length = fixedLength(body);
      if (!length) {
        ok_ = false;
        return;
      }
      look.length = *length;
    }
    ProgramBuilder inner(bt_);
    if (!inner.build(body, look.program)) ok_ = false;
    // Stored only after the body is built: nested lookarounds append their own entries first, and
    // the index emitted next must name this one.
    bt_.looks_.push_back(std::move(look));
    emit({Op::Look, std::uint32_t(bt_.looks_.size() - 1)});
  }

  // The dot: a surrogate pair whole, else one unit that is no line terminator.
  void compileDot() {
    UnitSet high = singleton(0xD800, 0xDBFF);
    UnitSet low = singleton(0xDC00, 0xDFFF);
    UnitSet lineTerminators;
    for (char16_t c : {u'\n', u'\r', u'\u2028', u'\u2029'}) lineTerminators.add(c, c);
    // Emitted at 0, a dot becomes: 0 Split(1, 4), 1 high, 2 low, 3 Jump 6, 4 Look, 5 Unit. The
    // lookaround at 4 stops backtracking from splitting a pair that the first branch has already
    // taken whole.
    std::uint32_t split = emit({Op::Split});
    (*program_)[split].a = here();
    emit({Op::Unit, addSet(high)});
    emit({Op::Unit, addSet(low)});
    std::uint32_t jump = emit({Op::Jump});
    (*program_)[split].b = here();
    // Not the start of a pair: the unit is taken alone only if no low
    // surrogate follows a high one.
    Backtracker::Look pair;
    pair.negative = true;
    pair.program = {{Op::Unit, addSet(high)}, {Op::Unit, addSet(low)}, {Op::Match}};
    bt_.looks_.push_back(std::move(pair));
    emit({Op::Look, std::uint32_t(bt_.looks_.size() - 1)});
    emit({Op::Unit, addSet(lineTerminators.complement())});
    (*program_)[jump].a = here();
  }

  void compileRepeat(const Node& node) {
    const Node& body = *node.children[0];
    // An empty pass through the body would return to the same instruction at the same position,
    // which matchHere would follow without end. The bound of 64 matters because counted
    // repetitions are unrolled into copies of the body; a max of -1 passes, as it needs a loop
    // instead.
    if (canMatchEmpty(body) || node.min > 64 || (node.max > 64)) {
      ok_ = false;
      return;
    }
    for (int i = 0; i < node.min; ++i) compile(body);
    if (node.max == -1) {
      // loop: Split(body, out); body; Jump loop
      std::uint32_t loop = emit({Op::Split});
      std::uint32_t bodyStart = here();
      compile(body);
      emit({Op::Jump, loop});
      std::uint32_t out = here();
      (*program_)[loop].a = node.greedy ? bodyStart : out;
      (*program_)[loop].b = node.greedy ? out : bodyStart;
      return;
    }
    // Each optional copy has a Split that can leave for the common end. For x{2,4} the program is
    // Unit, Unit, Split(3, 6), Unit, Split(5, 6), Unit. Until the end is known, field a holds the
    // start of the copy; a lazy repetition then swaps the two branches.
    std::vector<std::uint32_t> splits;
    for (int i = node.min; i < node.max; ++i) {
      std::uint32_t split = emit({Op::Split});
      splits.push_back(split);
      (*program_)[split].a = here();
      compile(body);
    }
    std::uint32_t out = here();
    for (std::uint32_t split : splits) {
      std::uint32_t bodyStart = (*program_)[split].a;
      (*program_)[split].a = node.greedy ? bodyStart : out;
      (*program_)[split].b = node.greedy ? out : bodyStart;
    }
  }

  void compile(const Node& node) {
    if (!ok_) return;
    switch (node.kind) {
      case Node::Kind::Empty:
        break;
      case Node::Kind::Unit:
        emit({Op::Unit, addSet(singleton(node.unit, node.unit))});
        break;
      case Node::Kind::Set:
        emit({Op::Unit, addSet(node.set)});
        break;
      case Node::Kind::Dot:
        compileDot();
        break;
      case Node::Kind::Group:
        // Group n records its start in slot 2n and its end in slot 2n + 1. Slots 0 and 1 belong to
        // the whole match and are set by attempt.
        if (node.index > 0) emit({Op::Save, std::uint32_t(2 * node.index)});
        compile(*node.children[0]);
        if (node.index > 0) emit({Op::Save, std::uint32_t(2 * node.index + 1)});
        break;
      case Node::Kind::Look:
        compileLook(node);
        break;
      case Node::Kind::BackRef:
        // What a back-reference matches depends on the captured text, so a failure remembered for
        // an instruction and a position alone would not hold for other captures.
        ok_ = false;
        break;
      case Node::Kind::Start:
        emit({Op::AssertStart});
        break;
      case Node::Kind::End:
        emit({Op::AssertEnd});
        break;
      case Node::Kind::WordBoundary:
        emit({node.negative ? Op::NotWordBoundary : Op::WordBoundary});
        break;
      case Node::Kind::Sequence:
        for (const auto& child : node.children) compile(*child);
        break;
      case Node::Kind::Alternation: {
        // For a|b|c the program is Split(1, 3), a, Jump 7, Split(4, 6), b, Jump 7, c. Earlier
        // alternatives sit on the preferred branch, and the last needs neither Split nor Jump.
        std::vector<std::uint32_t> jumps;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
          if (i + 1 < node.children.size()) {
            std::uint32_t split = emit({Op::Split});
            (*program_)[split].a = here();
            compile(*node.children[i]);
            jumps.push_back(emit({Op::Jump}));
            (*program_)[split].b = here();
          } else {
            compile(*node.children[i]);
          }
        }
        for (std::uint32_t jump : jumps) (*program_)[jump].a = here();
        break;
      }
      case Node::Kind::Repeat:
        compileRepeat(node);
        break;
    }
  }

  Backtracker& bt_;
  std::vector<Backtracker::Inst>* program_ = nullptr;
  bool ok_ = true;
};

std::unique_ptr<Backtracker> Backtracker::compile(const ParsedPattern& pattern) {
  auto bt = std::make_unique<Backtracker>();
  bt->captureCount_ = pattern.captureCount;
  ProgramBuilder builder(*bt);
  if (!builder.build(*pattern.root, bt->program_)) return nullptr;
  // A bitmap of 1024 words of 64 bits, one bit per UTF-16 unit: U+1031 is bit 49 of word 64. The
  // counter is wider than 16 bits so that a range ending at 0xFFFF terminates. Without a known set
  // of first units the bitmap stays empty and find tries every position.
  if (auto starts = firstUnits(*pattern.root)) {
    bt->starts_.assign(1024, 0);
    for (const auto& r : starts->ranges) {
      for (char32_t c = r.first; c <= r.second; ++c) {
        bt->starts_[c >> 6] |= std::uint64_t(1) << (c & 63);
      }
    }
  }
  return bt;
}

// Lookaround bodies are short and fixed, so a plain recursive search serves.
bool Backtracker::matchHere(const std::vector<Inst>& program, std::uint32_t pc,
                            std::u16string_view text, std::size_t pos) const {
  while (true) {
    const Inst& inst = program[pc];
    switch (inst.op) {
      case Op::Unit:
        if (pos >= text.size() || !sets_[inst.a].contains(text[pos])) return false;
        ++pos;
        ++pc;
        break;
      case Op::Split:
        // Only a Split recurses: the preferred branch runs in a nested call, and the other
        // continues in this loop if that fails. No failures are remembered here.
        if (matchHere(program, inst.a, text, pos)) return true;
        pc = inst.b;
        break;
      case Op::Jump:
        pc = inst.a;
        break;
      case Op::Save:
        ++pc;
        break;
      case Op::AssertStart:
        if (pos != 0) return false;
        ++pc;
        break;
      case Op::AssertEnd:
        if (pos != text.size()) return false;
        ++pc;
        break;
      case Op::WordBoundary:
      case Op::NotWordBoundary: {
        bool before = pos > 0 && isWordUnit(text[pos - 1]);
        bool after = pos < text.size() && isWordUnit(text[pos]);
        if ((before != after) != (inst.op == Op::WordBoundary)) return false;
        ++pc;
        break;
      }
      case Op::Look:
        if (!lookHolds(looks_[inst.a], text, pos)) return false;
        ++pc;
        break;
      case Op::Match:
        return true;
    }
  }
}

// A lookbehind that would reach before the start of the text counts as not found, so with length 2
// at position 1 the positive form fails and the negative form holds.
bool Backtracker::lookHolds(const Look& look, std::u16string_view text, std::size_t pos) const {
  bool found = false;
  if (!look.behind) {
    found = matchHere(look.program, 0, text, pos);
  } else if (pos >= look.length) {
    found = matchHere(look.program, 0, text, pos - look.length);
  }
  return found != look.negative;
}

void Backtracker::begin(Scratch& scratch) {
  // The marks are valid for one program and one text only; left over from another, they would
  // reject states never explored here.
  scratch.visited.clear();
  scratch.visitedBase = 0;
}

bool Backtracker::attempt(std::u16string_view text, std::size_t start, Scratch& scratch) const {
  // Each position from visitedBase on owns a block of this many words, one bit per instruction.
  // With 70 instructions a block is 2 words; with base 10, instruction 66 at position 13 is bit 2
  // of word 7.
  const std::size_t words = (program_.size() + 63) / 64;
  auto& visited = scratch.visited;
  // Positions before start are never reached again: drop them once they are
  // more than half of what is kept.
  std::size_t kept = visited.size() / words;
  // start must not lie before visitedBase, or the unsigned subtractions below would wrap. Waiting
  // until more than half can go means each erase moves fewer blocks than it drops, which keeps the
  // total cost linear.
  if (start >= scratch.visitedBase + kept) {
    visited.clear();
    scratch.visitedBase = start;
  } else if (start - scratch.visitedBase > kept / 2) {
    visited.erase(visited.begin(),
                  visited.begin() + std::ptrdiff_t((start - scratch.visitedBase) * words));
    scratch.visitedBase = start;
  }

  auto& stack = scratch.stack;
  auto& slots = scratch.slots;
  stack.clear();
  slots.assign(2 * std::size_t(captureCount_ + 1), kUnset);
  stack.push_back({0, 0, start});
  while (!stack.empty()) {
    Scratch::Frame frame = stack.back();
    stack.pop_back();
    if (frame.slot == kRestore) {
      slots[frame.pc] = frame.pos;
      continue;
    }
    std::uint32_t pc = frame.pc;
    std::size_t pos = frame.pos;
    while (true) {
      std::size_t index = (pos - scratch.visitedBase) * words + pc / 64;
      // Grows only as far as the search has actually read, so a short match in a long text does
      // not pay for the whole text.
      if (index >= visited.size()) visited.resize((pos - scratch.visitedBase + 1) * words, 0);
      std::uint64_t bit = std::uint64_t(1) << (pc % 64);
      // The marks also hold for later starts, since no instruction looks at the start position or
      // the captures to decide whether it matches.
      if (visited[index] & bit) break;  // explored before, and it failed
      visited[index] |= bit;
      const Inst& inst = program_[pc];
      bool go = true;
      switch (inst.op) {
        case Op::Unit:
          go = pos < text.size() && sets_[inst.a].contains(text[pos]);
          ++pos;
          ++pc;
          break;
        case Op::Split:
          // The stack is last in, first out, so the alternative is resumed only after everything
          // reachable through the preferred branch has failed.
          stack.push_back({inst.b, 0, pos});
          pc = inst.a;
          break;
        case Op::Jump:
          pc = inst.a;
          break;
        case Op::Save:
          // The old value goes below any frame pushed later. Once those have failed, popping this
          // one restores the slot before an older alternative resumes.
          stack.push_back({inst.a, kRestore, slots[inst.a]});
          slots[inst.a] = pos;
          ++pc;
          break;
        case Op::AssertStart:
          go = pos == 0;
          ++pc;
          break;
        case Op::AssertEnd:
          go = pos == text.size();
          ++pc;
          break;
        case Op::WordBoundary:
        case Op::NotWordBoundary: {
          bool before = pos > 0 && isWordUnit(text[pos - 1]);
          bool after = pos < text.size() && isWordUnit(text[pos]);
          go = (before != after) == (inst.op == Op::WordBoundary);
          ++pc;
          break;
        }
        case Op::Look:
          go = lookHolds(looks_[inst.a], text, pos);
          ++pc;
          break;
        case Op::Match:
          slots[0] = start;
          slots[1] = pos;
          return true;
      }
      if (!go) break;
    }
  }
  return false;
}

bool Backtracker::find(std::u16string_view text, std::size_t from, Scratch& scratch,
                       std::vector<std::size_t>& groups) const {
  for (std::size_t start = from; start <= text.size(); ++start) {
    // With a bitmap, a match must begin with some unit, so the end of the text is skipped; without
    // one it is still tried, as an empty match may stand there.
    if (start < text.size() ? !canStartAt(text[start]) : !starts_.empty()) continue;
    if (!attempt(text, start, scratch)) continue;
    groups = scratch.slots;
    // The states along the match's path at its end were not failures: the
    // next search, which may start there, must explore them afresh.
    std::size_t end = groups[1];
    const std::size_t words = (program_.size() + 63) / 64;
    if (end >= scratch.visitedBase) {
      std::size_t index = (end - scratch.visitedBase) * words;
      // Only the block at the match's end is cleared. Marks beyond it are real failures and spare
      // the next search work, and blocks before it are not consulted by a search that starts at
      // the end or later.
      for (std::size_t w = 0; w < words && index + w < scratch.visited.size(); ++w) {
        scratch.visited[index + w] = 0;
      }
    }
    return true;
  }
  return false;
}

namespace {

// The set of units a node matches if it always matches exactly one unit.
std::optional<UnitSet> oneUnit(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Unit:
      return singleton(node.unit, node.unit);
    case Node::Kind::Set:
      return node.set;
    case Node::Kind::Group:
      return oneUnit(*node.children[0]);
    case Node::Kind::Alternation: {
      UnitSet all;
      for (const auto& c : node.children) {
        auto s = oneUnit(*c);
        if (!s) return std::nullopt;
        all.addSet(*s);
      }
      return all;
    }
    // A dot lands here as well, because it can take a surrogate pair, which is two units.
    default:
      return std::nullopt;
  }
}

bool unbounded(const Node& node) { return node.kind == Node::Kind::Repeat && node.max == -1; }

// Bounded repetitions do not count, however large their maximum, but those inside groups and
// lookarounds are found through the children.
bool containsUnbounded(const Node& node) {
  if (unbounded(node)) return true;
  return std::any_of(node.children.begin(), node.children.end(),
                     [](const auto& c) { return containsUnbounded(*c); });
}

}  // namespace

bool linearUnderBacktracking(const Node& root) {
  if (!containsUnbounded(root)) return true;
  std::vector<const Node*> items;
  flattenSequence(root, items);
  // An unbounded repetition may only stand at the top level, on a body that
  // matches one unit (or repeats a back-reference).
  std::vector<std::size_t> repeats;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Node& item = *items[i];
    if (!containsUnbounded(item)) continue;
    // An item that merely contains an unbounded repetition, without being one itself, is not
    // analysed further and gives false.
    if (!unbounded(item)) return false;
    const Node& body = *item.children[0];
    if (!oneUnit(body) && body.kind != Node::Kind::BackRef) return false;
    repeats.push_back(i);
  }
  // One repetition, at the very end: an attempt either fails within the
  // bounded part before it, or succeeds and consumes what it scanned.
  if (repeats.size() == 1 && repeats[0] == items.size() - 1) return true;
  // Otherwise the first item must be one unit that no repetition takes, and
  // the repetitions must take disjoint units: then a run of repeated units
  // is only scanned by the attempt that starts right before it, and giving
  // units back costs one step each.
  auto first = oneUnit(*items[0]);
  // A pattern such as a*b fails here: on a run of n letters a without a b, each start would scan
  // the rest of the run again, about n * n / 2 steps.
  if (!first || unbounded(*items[0])) return false;
  std::vector<UnitSet> sets;
  for (std::size_t i : repeats) {
    auto set = oneUnit(*items[i]->children[0]);
    // For ab*c*d the sets {b} and {c} avoid the first unit a and each other, so the answer is
    // true. [ab]b*c is rejected here because b can also start an attempt, and ab*[bc]*d just below
    // because both repetitions take b. A repeated back-reference has no unit set and is rejected
    // too.
    if (!set || set->intersects(*first)) return false;
    for (const auto& other : sets) {
      if (set->intersects(other)) return false;
    }
    sets.push_back(*set);
  }
  return true;
}

}  // namespace vesko::detail
