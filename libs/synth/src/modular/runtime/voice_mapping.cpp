// A running voice takes a new mapping of its patch by exchanging handles: the
// mapped nodes' overlays and the program. Node storage, signals and note state
// stay as they are, so the voice sounds on. Audio thread: nothing is allocated
// or freed; what the voice gives up goes back in the plan.

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/staged_mapping.hpp"

namespace tambrelo {

namespace {

// An overlay fits a node's plan when it is present exactly while the plan
// modulates something, and then has the shape the plan needs.
bool overlay_misfits(const EffectiveOverlay* overlay, const ModulationPlan& plan) noexcept {
  if ((overlay != nullptr) == plan.empty()) return true;
  return overlay != nullptr && !overlay->matches_node(plan);
}

}  // namespace

bool mapped_modulation_shape_differs(std::span<const std::size_t> mapped,
                                     std::span<const std::unique_ptr<EffectiveOverlay>> staged,
                                     const ModularVoice& voice, const ModularProgram& current,
                                     const ModularProgram& target) noexcept {
  const std::size_t n = std::min(mapped.size(), staged.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t node = mapped[i];
    if (node >= voice.nodes.size()) return true;
    if (overlay_misfits(voice.nodes[node].overlay.get(), checked_at(current.nodes, node).modulation)) return true;
    if (overlay_misfits(staged[i].get(), checked_at(target.nodes, node).modulation)) return true;
  }
  return false;
}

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
  return !mapped_modulation_shape_differs(mapping.mapped_nodes, plan.overlays, *this, source, target);
}

void ModularVoice::install_mapping(MappedVoicePlan& plan, std::span<const std::size_t> mapped) noexcept {
  const std::size_t n = std::min(plan.overlays.size(), mapped.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t node = mapped[i];
    TAMBRELO_INVARIANT(node < program->nodes.size(), "mapped node lies in the program");
    NodeStorage& row = checked_at(nodes, node);
    // Pending bases go back into the controls first, under the plan they
    // were saved by, so the controls leave unmodulated.
    write_overlay_bases(row, program->nodes[node].modulation);
    std::swap(row.overlay, plan.overlays[i]);
  }
  std::swap(program, plan.program);
  sounded = 0;
}

}  // namespace tambrelo
