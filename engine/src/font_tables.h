// Internal header: not part of the engine's public interface.
//
// The table sections and font pipelines that tablegen compiles in from
// engine/tables/*.table. Each font's manifest names the stages of its
// pipeline; each stage is one of a few generic kinds over one section.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules.h"
#include "text_buffer.h"
#include "vesko/engine.h"

namespace vesko::detail {

// One section of a table file: a rule list or a character map.
struct TableSection {
  std::string_view name;  // "knuRules", "winInnwaMap", ...
  std::string_view file;  // the table file that holds it
  bool isMap;
  std::span<const RuleEntry> rules;  // a rule list
  std::span<const MapEntry> map;     // a character map
  std::size_t size() const { return isMap ? map.size() : rules.size(); }
};

enum class StageKind {
  Rules,   // a rule list, each rule one global replacement
  Map,     // a unit map: every code point that is a key becomes its value
  Repeat,  // one rule, replaced globally again and again until it matches nowhere
  RunMap,  // a map of ASCII keys with key pairs and the medial-ra move, over runs
};

struct Stage {
  StageKind kind;
  const TableSection* section;
};

// The stages of one font, in order. index numbers the pipelines from 0.
struct Pipeline {
  std::size_t index;
  std::span<const Stage> stages;
};

// Every section of every table file, the files in registry order.
extern const std::span<const TableSection> tableSections;
// The fonts' records in registry order.
extern const std::span<const FontRecord> fontRecords;

// The section of that name, or nullptr.
const TableSection* findSection(std::string_view name);

// Runs a pipeline over a text where it stands.
void convertWithPipelineTo(const Pipeline& pipeline, TextBuffer& text);
std::u16string convertWithPipeline(const Pipeline& pipeline, std::u16string_view text);

// A font's pipeline as the plain converter its record carries.
template <const Pipeline* P>
std::u16string convertWith(std::u16string_view text) {
  return convertWithPipeline(*P, text);
}

}  // namespace vesko::detail
