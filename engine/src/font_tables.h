// Internal header: not part of the engine's public interface.
//
// The table sections and font pipelines that tablegen compiles in from
// engine/tables/*.table. Each font's manifest names the stages of its
// pipeline; each stage is one of a few generic kinds over one section.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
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

// What build() makes of a font's pipeline, made by the first call for that
// font, under a lock (build runs with it held); every later call costs one
// atomic load. What is made lives for the run, like the tables it comes from.
template <class T, class Build>
const T& builtOncePerFont(const Pipeline& pipeline, Build build) {
  static const std::unique_ptr<std::atomic<const T*>[]> slots(
      new std::atomic<const T*>[fontRecords.size()]());
  std::atomic<const T*>& slot = slots[pipeline.index];
  if (const T* done = slot.load(std::memory_order_acquire)) return *done;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (const T* done = slot.load(std::memory_order_relaxed)) return *done;
  static std::vector<std::unique_ptr<const T>> owned;
  owned.push_back(build());
  slot.store(owned.back().get(), std::memory_order_release);
  return *owned.back();
}

// A font's pipeline as the plain converter its record carries.
template <const Pipeline* P>
std::u16string convertWith(std::u16string_view text) {
  return convertWithPipeline(*P, text);
}

}  // namespace vesko::detail
