// Internal header: not part of the engine's public interface.
#pragma once

#include <span>
#include <string>

#include "rules.h"

namespace vesko::detail {

// The units a rule list names: every literal unit of its patterns and every
// member of their small sets. Texts made of them exercise the rules; tests
// and benchmarks generate their inputs from them.
std::u16string namedUnits(std::span<const RuleEntry> rules);

// The keys of a character map that are single units.
std::u16string namedUnits(std::span<const MapEntry> map);

}  // namespace vesko::detail
