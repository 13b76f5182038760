// Internal header: not part of the engine's public interface.
//
// The stages of a font's pipeline, compiled: a rule list, a unit map, one rule
// repeated until it matches nowhere, and a run map. Each is built once from a
// table section and is immutable after, so any number of threads share it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiled_rules.h"
#include "font_tables.h"

namespace vesko::detail {

class CompiledStage {
 public:
  CompiledStage() = default;
  virtual ~CompiledStage() = default;
  CompiledStage(const CompiledStage&) = delete;
  CompiledStage& operator=(const CompiledStage&) = delete;
  CompiledStage(CompiledStage&&) = delete;
  CompiledStage& operator=(CompiledStage&&) = delete;

  // Converts a text where it stands.
  virtual void apply(TextBuffer& text) const = 0;

  // Converts a copy of a text; a stage that writes its output apart from its
  // input anyway does it without the copy.
  virtual std::u16string convert(std::u16string_view text) const;

  // Converts runs as one text, each output character going back to the run
  // its input character came from. Only a run map can; the others throw
  // std::logic_error (the tracked path, tracked_runs.cpp, moves the runs'
  // ends through the other stages itself).
  virtual std::vector<std::u16string> convertJoined(
      std::span<const std::u16string_view> runs) const;
};

std::unique_ptr<CompiledStage> rulesStage(std::shared_ptr<const CompiledRules> rules);

// Compiles one stage of a pipeline from its table section, anew each time
// (the pipelines keep theirs, shared between fonts, in pipeline.cpp).
std::unique_ptr<CompiledStage> buildStage(const Stage& stage);
std::unique_ptr<CompiledStage> mapStage(std::span<const MapEntry> map);
std::unique_ptr<CompiledStage> repeatStage(const RuleEntry& rule);
std::unique_ptr<CompiledStage> runMapStage(std::span<const MapEntry> map);

// The rule the vowel-sign-E pass repeats: an E not after a consonant moves
// behind the consonant that follows it. A repeat stage of exactly this rule
// runs in one linear pass (moveVowelSignE) instead of pass by pass.
bool isVowelSignELoop(const RuleEntry& rule);

// The vowel-sign-E loop: the fixed point of repeating the loop rule's global
// replacement while it matches, computed in one linear pass.
std::u16string moveVowelSignE(std::u16string_view text);

// The same fixed point reached the slow way, one global replacement per pass
// until the loop rule no longer matches, as a repeat stage of any other rule
// runs. Used to check moveVowelSignE.
std::u16string moveVowelSignEPassByPass(std::u16string_view text);

}  // namespace vesko::detail
