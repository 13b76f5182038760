// Applying a compiled rule list to a text: each step in turn, over the
// output of the one before, where the text stands when the step can write
// there and through a spare buffer when it cannot.
//
// A set of the units the text may hold is kept alongside (for short texts,
// or lists long enough to pay for it): a step runs only if the text may
// hold a unit its matches can start with and every unit they require, and a
// step that changed the text adds the units its replacements bring in.
#include <string>
#include <string_view>

#include "compiled_rules.h"
#include "rules.h"
#include "text_buffer.h"
#include "unit_bitmaps.h"

namespace vesko {

namespace detail {

void Step::updatePresence(UnitPresence& presence) const {
  for (char16_t c : produces) presence.add(c);
}

void applyRulesTo(const CompiledRules& rules, TextBuffer& text) {
  // Each thread keeps a spare buffer and a unit set between calls, so that a
  // document's many short runs cost no allocation each.
  struct Scratch {
    TextBuffer next;
    UnitPresence presence;
  };
  thread_local Scratch scratch;
  TextBuffer& next = scratch.next;
  UnitPresence& presence = scratch.presence;
  const bool tracked = tracksPresence(rules, text.size());
  if (tracked) {
    presence.clear();
    presence.addText(text);
  }
  for (const auto& step : rules.steps) {
    if (tracked && !mayMatch(*step, presence)) continue;
    if (applyStep(*step, text, next) && tracked) step->updatePresence(presence);
  }
  releaseIfLong(next);
}

}  // namespace detail

std::u16string applyRules(const CompiledRules& rules, std::u16string_view text) {
  return detail::convertCopy(
      text, [&](detail::TextBuffer& buffer) { detail::applyRulesTo(rules, buffer); });
}

}  // namespace vesko
