// Internal header: not part of the engine's public interface.
//
// The conversion tables, compiled in from engine/tables/*.table by tablegen.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "vesko/rules.h"

namespace vesko::tables {

extern const std::span<const RuleEntry> knuRules;
extern const std::span<const RuleEntry> newKarenRules;
extern const std::span<const RuleEntry> sawKanyawRules;
extern const std::span<const RuleEntry> sawcfcrRules;
extern const std::span<const RuleEntry> ydnRules;
extern const std::span<const RuleEntry> kbtsRules;
extern const std::span<const RuleEntry> sawmuRules;
extern const std::span<const RuleEntry> sboRules;
extern const std::span<const RuleEntry> zwekabinRules;
extern const std::span<const RuleEntry> kp1KeyRules;
extern const std::span<const RuleEntry> kp1LoopRule;
extern const std::span<const RuleEntry> kp1OrderRules;
extern const std::span<const RuleEntry> kp1FinalRules;
extern const std::span<const RuleEntry> zawgyiRules;
extern const std::span<const MapEntry> winInnwaMap;
extern const std::span<const MapEntry> wwinBurmeseMap;
extern const std::span<const MapEntry> karenKbcMap;

// Every section of every table file, for checks over all tables.
struct TableInfo {
  std::string_view name;
  std::string_view file;
  bool isMap;
  std::size_t count;
};
extern const TableInfo allTables[];
extern const std::size_t allTablesCount;

}  // namespace vesko::tables
