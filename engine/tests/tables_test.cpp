// The compiled-in tables: each list has the length its font documents, every
// pattern compiles, and every map is usable.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "font_tables.h"
#include "rules.h"

namespace vesko::detail {
namespace {

// Checks names and lengths in both directions: the loop rejects a table that is not listed here,
// and the final count catches a listed one that is gone. Adding a rule or a table means changing
// this list too.
TEST(Tables, EveryListHasItsDocumentedLength) {
  const std::map<std::string, std::size_t> expected = {
      {"knuRules", 94},      {"newKarenRules", 94}, {"sawKanyawRules", 77}, {"sawcfcrRules", 74},
      {"ydnRules", 94},      {"kbtsRules", 130},    {"sawmuRules", 50},     {"sboRules", 87},
      {"zwekabinRules", 15}, {"kp1KeyRules", 180},  {"kp1LoopRule", 1},     {"kp1OrderRules", 54},
      {"kp1FinalRules", 2},  {"zawgyiRules", 118},  {"winInnwaMap", 138},   {"wwinBurmeseMap", 130},
      {"karenKbcMap", 80},
  };
  std::set<std::string> seen;
  for (const TableSection& table : tableSections) {
    std::string name(table.name);
    // Stops the test here, since at() below would throw for an unknown name.
    ASSERT_TRUE(expected.count(name)) << "unexpected table " << name << " in " << table.file;
    EXPECT_EQ(table.size(), expected.at(name)) << name;
    seen.insert(name);
  }
  // Each name in seen is also in expected, so equal sizes mean that no expected table is missing.
  EXPECT_EQ(seen.size(), expected.size());
}

TEST(Tables, EveryRuleListCompiles) {
  for (const TableSection& table : tableSections) {
    if (table.isMap) continue;
    auto compiled = compileRules(table.rules);
    // Compiling must keep one rule for each entry, so a dropped or merged rule shows up here.
    EXPECT_EQ(ruleCount(*compiled), table.rules.size()) << table.name;
  }
}

TEST(Tables, FinalKp1RulesRepeatOrderRulesTenAndEleven) {
  const auto finalRules = findSection("kp1FinalRules")->rules;
  const auto orderRules = findSection("kp1OrderRules")->rules;
  ASSERT_EQ(finalRules.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Entries are numbered from 1 but indexed from 0: i = 0 compares with order rule 10, i = 1
    // with rule 11.
    EXPECT_EQ(finalRules[i].from, orderRules[9 + i].from);
    EXPECT_EQ(finalRules[i].to, orderRules[9 + i].to);
  }
}

TEST(Tables, MapsHaveUniqueKeysAndNonEmptyValues) {
  for (const TableSection& table : tableSections) {
    if (!table.isMap) continue;
    std::set<char32_t> keys;
    for (const MapEntry& e : table.map) {
      // insert() gives false in second when the key is already in the set, which is fresh for each
      // map.
      EXPECT_TRUE(keys.insert(e.key).second) << "duplicate key " << std::hex << unsigned(e.key);
      EXPECT_FALSE(e.value.empty());
    }
  }
  for (const MapEntry& e : findSection("karenKbcMap")->map) EXPECT_LT(e.key, 128u);
  // Both Burmese maps keep U+0FFF as it is.
  for (const char* name : {"winInnwaMap", "wwinBurmeseMap"}) {
    // Starts again for each map, so one map's entry cannot stand in for the other's.
    bool found = false;
    for (const MapEntry& e : findSection(name)->map) {
      found |= (e.key == 0x0FFF && e.value == u"\u0FFF");
    }
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
}  // namespace vesko::detail
