// The compiled-in tables: each list has the length its font documents, every
// pattern compiles, and every map is usable.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tables.h"
#include "vesko/rules.h"

namespace vesko {
namespace {

TEST(Tables, EveryListHasItsDocumentedLength) {
  const std::map<std::string, std::size_t> expected = {
      {"knuRules", 94},      {"newKarenRules", 94}, {"sawKanyawRules", 77}, {"sawcfcrRules", 74},
      {"ydnRules", 94},      {"kbtsRules", 130},    {"sawmuRules", 50},     {"sboRules", 87},
      {"zwekabinRules", 15}, {"kp1KeyRules", 180},  {"kp1LoopRule", 1},     {"kp1OrderRules", 54},
      {"kp1FinalRules", 2},  {"zawgyiRules", 118},  {"winInnwaMap", 138},   {"wwinBurmeseMap", 130},
      {"karenKbcMap", 80},
  };
  std::set<std::string> seen;
  for (std::size_t i = 0; i < tables::allTablesCount; ++i) {
    const auto& table = tables::allTables[i];
    std::string name(table.name);
    ASSERT_TRUE(expected.count(name)) << "unexpected table " << name << " in " << table.file;
    EXPECT_EQ(table.count, expected.at(name)) << name;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), expected.size());
}

TEST(Tables, EveryRuleListCompiles) {
  for (auto list :
       {tables::knuRules, tables::newKarenRules, tables::sawKanyawRules, tables::sawcfcrRules,
        tables::ydnRules, tables::kbtsRules, tables::sawmuRules, tables::sboRules,
        tables::zwekabinRules, tables::kp1KeyRules, tables::kp1LoopRule, tables::kp1OrderRules,
        tables::kp1FinalRules, tables::zawgyiRules}) {
    auto compiled = compileRules(list);
    EXPECT_EQ(ruleCount(*compiled), list.size());
  }
}

TEST(Tables, FinalKp1RulesRepeatOrderRulesTenAndEleven) {
  ASSERT_EQ(tables::kp1FinalRules.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tables::kp1FinalRules[i].from, tables::kp1OrderRules[9 + i].from);
    EXPECT_EQ(tables::kp1FinalRules[i].to, tables::kp1OrderRules[9 + i].to);
  }
}

TEST(Tables, MapsHaveUniqueKeysAndNonEmptyValues) {
  for (auto map : {tables::winInnwaMap, tables::wwinBurmeseMap, tables::karenKbcMap}) {
    std::set<char32_t> keys;
    for (const MapEntry& e : map) {
      EXPECT_TRUE(keys.insert(e.key).second) << "duplicate key " << std::hex << unsigned(e.key);
      EXPECT_FALSE(e.value.empty());
    }
  }
  for (const MapEntry& e : tables::karenKbcMap) EXPECT_LT(e.key, 128u);
  // Both Burmese maps keep U+0FFF as it is.
  for (auto map : {tables::winInnwaMap, tables::wwinBurmeseMap}) {
    bool found = false;
    for (const MapEntry& e : map) found |= (e.key == 0x0FFF && e.value == u"\u0FFF");
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace vesko
