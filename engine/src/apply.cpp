// Applying a compiled rule list to a text: each step in turn, over the
// output of the one before, where the text stands when the step can write
// there and through a spare buffer when it cannot.
//
// A set of the units the text may hold is kept alongside (for short texts,
// or lists long enough to pay for it): a step runs only if the text may
// hold a unit its matches can start with and every unit they require, and a
// step that changed the text adds the units its replacements bring in.
//
// A long text goes through the steps a piece at a time: each pass over the
// whole of a text of megabytes reads it from memory again, where a piece of
// tens of kilobytes stays in the cache from one step to the next. Each step
// takes, of what reaches it, the part before the last place where it may
// see the text cut (cut_points.h) and keeps the rest for the next piece.
#include <algorithm>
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

namespace {

// Whether a step can match a text that may hold the units of presence.
bool mayMatch(const Step& step, const UnitPresence& presence) {
  return presence.intersects(step.starts) &&
         std::all_of(step.required.begin(), step.required.end(),
                     [&](char16_t unit) { return presence.has(unit); });
}

// A text this long goes through the steps in pieces of kPieceUnits.
constexpr std::size_t kPieceUnits = std::size_t(16) << 10;
constexpr std::size_t kPiecedText = 4 * kPieceUnits;

}  // namespace

void applyRulesInPieces(const CompiledRules& rules, TextBuffer& text, std::size_t pieceUnits) {
  const std::size_t size = text.size();
  const std::size_t stepCount = rules.steps.size();
  // What each step kept back for the next piece; how far back from the end
  // of what reaches a step its cut is looked for; and how much it may keep
  // before the rest of the text goes through as one last piece (a step that
  // finds no cut in a text would otherwise keep all of it, piece after
  // piece).
  std::vector<TextBuffer> kept(stepCount);
  const std::size_t lookBack = std::min<std::size_t>(pieceUnits, 512);
  const std::size_t keepAtMost = 4 * pieceUnits;
  TextBuffer piece, spare, out;
  out.reserve(size + size / 4);
  UnitPresence presence;
  std::size_t at = 0;
  bool last = false, whole = false;
  while (!last) {
    const std::size_t take = whole ? size - at : std::min(pieceUnits, size - at);
    last = at + take == size;
    piece.assign({text.data() + at, take});
    at += take;
    presence.clear();
    presence.addText(piece);
    for (std::size_t k = 0; k < stepCount; ++k) {
      const Step& step = *rules.steps[k];
      TextBuffer& keep = kept[k];
      if (!keep.empty()) {
        presence.addText(keep);
        spare.assign(keep);
        spare.append(piece);
        piece.swap(spare);
      }
      const std::size_t cut = last ? piece.size() : lastCut(step.cuts, piece, lookBack);
      keep.assign(piece.view().substr(cut));
      piece.resizeForOverwrite(cut);
      if (keep.size() > keepAtMost) whole = true;
      if (cut == 0 || !mayMatch(step, presence)) continue;
      bool changed = false;
      if (step.editsInPlace()) {
        changed = step.applyInPlace(piece);
      } else if (step.apply(piece, spare)) {
        piece.swap(spare);
        changed = true;
      }
      if (changed) step.updatePresence(presence);
    }
    out.append(piece);
  }
  text.swap(out);
}

void applyRulesTo(const CompiledRules& rules, TextBuffer& text) {
  if (text.size() >= kPiecedText) {
    applyRulesInPieces(rules, text, kPieceUnits);
    return;
  }
  // Each thread keeps a spare buffer and a unit set between calls, so that a
  // document's many short runs cost no allocation each.
  struct Scratch {
    TextBuffer next;
    UnitPresence presence;
  };
  thread_local Scratch scratch;
  TextBuffer& next = scratch.next;
  UnitPresence& presence = scratch.presence;
  // Marking the units of a long text costs about what a few steps cost, so a
  // short list runs every step on a long text instead.
  constexpr std::size_t kLongText = 4096, kFewSteps = 8;
  const bool tracked = text.size() < kLongText || rules.steps.size() > kFewSteps;
  if (tracked) {
    presence.clear();
    presence.addText(text);
  }
  for (const auto& step : rules.steps) {
    if (tracked) {
      if (!mayMatch(*step, presence)) continue;
    }
    bool changed = false;
    if (step->editsInPlace()) {
      changed = step->applyInPlace(text);
    } else if (step->apply(text, next)) {
      text.swap(next);
      changed = true;
    }
    if (changed && tracked) step->updatePresence(presence);
  }
  releaseIfLong(next);
}

}  // namespace detail

std::u16string applyRules(const CompiledRules& rules, std::u16string_view text) {
  return detail::convertCopy(
      text, [&](detail::TextBuffer& buffer) { detail::applyRulesTo(rules, buffer); });
}

}  // namespace vesko
