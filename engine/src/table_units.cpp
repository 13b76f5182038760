/*
 * Gathers the code units that rule patterns or map keys name, through a std::set, so each result
 * is sorted and free of duplicates.
 */
#include "table_units.h"

#include <set>

#include "pattern.h"

namespace vesko::detail {

namespace {

void collect(const Node& node, std::set<char16_t>& units) {
  if (node.kind == Node::Kind::Unit) {
    units.insert(node.unit);
  } else if (node.kind == Node::Kind::Set) {
    std::size_t size = 0;
    // Ranges include both ends, hence the + 1.
    for (const auto& r : node.set.ranges) size += std::size_t(r.second - r.first) + 1;
    if (size <= 256) {
      for (const auto& r : node.set.ranges) {
        // The wide counter lets a range ending at 0xFFFF finish instead of wrapping.
        for (char32_t c = r.first; c <= r.second; ++c) units.insert(char16_t(c));
      }
    }
  }
  for (const auto& child : node.children) collect(*child, units);
}

}  // namespace

std::u16string namedUnits(std::span<const RuleEntry> rules) {
  std::set<char16_t> units;
  for (const RuleEntry& rule : rules) collect(*parsePattern(rule.from).root, units);
  return {units.begin(), units.end()};
}

std::u16string namedUnits(std::span<const MapEntry> map) {
  std::set<char16_t> units;
  for (const MapEntry& entry : map) {
    // The cast would truncate a larger key.
    if (entry.key < 0x10000) units.insert(char16_t(entry.key));
  }
  return {units.begin(), units.end()};
}

}  // namespace vesko::detail
