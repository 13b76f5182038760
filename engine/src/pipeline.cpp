// Font pipelines: each font's stages compiled at its first use, then run in
// order over a text.
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "font_tables.h"
#include "stages.h"

namespace vesko::detail {

std::u16string CompiledStage::convert(std::u16string_view text) const {
  return convertCopy(text, [&](TextBuffer& buffer) { apply(buffer); });
}

std::vector<std::u16string> CompiledStage::convertJoined(
    std::span<const std::u16string_view> /*runs*/) const {
  throw std::logic_error("only a run map converts runs joined");
}

namespace {

class RulesStage final : public CompiledStage {
 public:
  explicit RulesStage(std::shared_ptr<const CompiledRules> rules) : rules_(std::move(rules)) {}
  void apply(TextBuffer& text) const override { applyRulesTo(*rules_, text); }

 private:
  std::shared_ptr<const CompiledRules> rules_;
};

struct CompiledPipeline {
  std::vector<std::shared_ptr<const CompiledStage>> stages;
};

// Compiles a stage, or finds it compiled for an earlier font: fonts that
// share a section (the Zawgyi rule list) share its compiled form. Called with
// the lock of builtOncePerFont held.
std::shared_ptr<const CompiledStage> compileStage(const Stage& stage) {
  static std::map<std::pair<StageKind, const TableSection*>, std::shared_ptr<const CompiledStage>>
      compiled;
  auto& slot = compiled[{stage.kind, stage.section}];
  if (!slot) slot = buildStage(stage);
  return slot;
}

// A pipeline's compiled stages, compiled at the first use of the font.
const CompiledPipeline& compiled(const Pipeline& pipeline) {
  return builtOncePerFont<CompiledPipeline>(pipeline, [&] {
    auto built = std::make_unique<CompiledPipeline>();
    for (const Stage& stage : pipeline.stages) built->stages.push_back(compileStage(stage));
    return built;
  });
}

}  // namespace

std::unique_ptr<CompiledStage> buildStage(const Stage& stage) {
  const TableSection& section = *stage.section;
  switch (stage.kind) {
    case StageKind::Rules:
      return rulesStage(compileRules(section.rules));
    case StageKind::Map:
      return mapStage(section.map);
    case StageKind::Repeat:
      return repeatStage(section.rules.front());
    case StageKind::RunMap:
      return runMapStage(section.map);
  }
  throw std::logic_error("unknown stage kind");
}

std::unique_ptr<CompiledStage> rulesStage(std::shared_ptr<const CompiledRules> rules) {
  return std::make_unique<RulesStage>(std::move(rules));
}

const TableSection* findSection(std::string_view name) {
  for (const TableSection& section : tableSections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

void convertWithPipelineTo(const Pipeline& pipeline, TextBuffer& text) {
  // The empty text converts to itself under every font.
  if (text.empty()) return;
  for (const auto& stage : compiled(pipeline).stages) stage->apply(text);
}

std::u16string convertWithPipeline(const Pipeline& pipeline, std::u16string_view text) {
  if (text.empty()) return {};
  const CompiledPipeline& stages = compiled(pipeline);
  if (stages.stages.size() == 1) return stages.stages.front()->convert(text);
  return convertCopy(text, [&](TextBuffer& buffer) {
    for (const auto& stage : stages.stages) stage->apply(buffer);
  });
}

}  // namespace vesko::detail
