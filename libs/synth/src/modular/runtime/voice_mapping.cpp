// A running voice takes a new mapping of its patch by exchanging handles: the
// mapped nodes' overlays and the program. Node storage, signals and note state
// stay as they are, so the voice sounds on. Audio thread: nothing is allocated
// or freed; what the voice gives up goes back in the plan.

#include <algorithm>
#include <utility>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/staged_mapping.hpp"

namespace tambrelo {

namespace {

// An overlay fits a node's plan when it is present exactly while the plan
// modulates something. A present overlay's shape is the seam "modulation
// overlay runtime"; nodes are built without overlays.
bool overlay_misfits(const EffectiveOverlay* overlay, const ModulationPlan& plan) noexcept {
  if ((overlay != nullptr) == plan.empty()) return true;
  if (overlay != nullptr) stop_program("modulation overlay runtime");
  return false;
}

}  // namespace

bool ModularVoice::accepts_mapping(const MappingContinuation& mapping, const MappedVoicePlan& plan) const noexcept {
  TAMBRELO_INVARIANT(!mapping.voice_plans.empty(), "mapping carries voice plans");
  const ModularProgram& source = *mapping.source_patch;
  const ModularProgram& target = *mapping.target_patch;
  if (program.get() != &source) return false;
  if (plan.storage != mapping.storage) return false;
  if (resources.get() != mapping.resources) return false;
  if (!same_bits(sample_rate, mapping.sample_rate)) return false;
  const float oversampled = mapping.sample_rate * static_cast<float>(source.oversampling_factor());
  if (!same_bits(control_rate, oversampled)) return false;
  if (nodes.size() != source.nodes.size()) return false;
  if (plan.overlays.size() != mapping.mapped_nodes.size()) return false;
  // The mapped nodes' overlays, now and staged, against their plans.
  for (std::size_t i = 0; i < mapping.mapped_nodes.size(); ++i) {
    const std::size_t node = mapping.mapped_nodes[i];
    if (node >= nodes.size()) return false;
    if (overlay_misfits(nodes[node].overlay.get(), checked_at(source.nodes, node).modulation)) return false;
    if (overlay_misfits(plan.overlays[i].get(), checked_at(target.nodes, node).modulation)) return false;
  }
  return true;
}

void ModularVoice::install_mapping(MappedVoicePlan& plan, std::span<const std::size_t> mapped) noexcept {
  const std::size_t n = std::min(plan.overlays.size(), mapped.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t node = mapped[i];
    TAMBRELO_INVARIANT(node < program->nodes.size(), "mapped node lies in the program");
    NodeStorage& row = checked_at(nodes, node);
    // Pending bases go back into the controls first; that write-back comes
    // with the overlay runtime, and no node is built with an overlay yet.
    if (row.overlay) stop_program("modulation overlay runtime");
    std::swap(row.overlay, plan.overlays[i]);
  }
  std::swap(program, plan.program);
  sounded = 0;
}

}  // namespace tambrelo
