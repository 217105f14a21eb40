/*
 * Renders one stereo frame of a grain cloud per tick. Controls and inputs become grain settings, a
 * playback rate and two on/off flags for the cloud, whose output is scaled by the level and
 * written next to its status taps.
 */
#include "tambrelo/synth/modular/nodes/granular_node.hpp"

#include <algorithm>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

StorageSize GranularNode::storage(std::uint64_t grains) noexcept {
  const GrainLayout layout = grain_scheduling_sizes(grains);
  // The second figure counts blocks: the node and its slots, plus the window and cell arrays when
  // they are not empty.
  return {
      sizeof(GranularNode) + sizeof(GrainSlot) * grains + layout.window_bytes + layout.cell_bytes,
      2 + static_cast<std::uint64_t>(layout.window_entries > 0) + static_cast<std::uint64_t>(layout.cell_count > 0)};
}

void GranularNode::tick(std::span<const float> inputs, std::span<const float> controls,
                        std::span<float> taps) noexcept {
  TAMBRELO_INVARIANT(
      inputs.size() >= kGranularInputs && controls.size() >= kGranularControls && taps.size() >= kGranularTaps,
      "index out of bounds");
  // 1.-4.
  const GrainSettings settings = granular_settings(controls, inputs);
  // 5.
  const float hz = Tuning::frequency_hz(tuning, inputs, controls);
  const float speed = std::clamp(controls[4] + inputs[3], -4.0f, 4.0f);
  // The rate is speed times the ratio to the root: 880 Hz over a 440 Hz root at speed -0.5 gives
  // -1.
  const double rate = static_cast<double>(speed) * (static_cast<double>(hz) / root_hz);
  // 6.
  const GrainCloudOutput out = cloud.render(settings, rate, inputs[7] >= 0.5f, inputs[8] >= 0.5f);
  // 7.
  const float level = controls[3] * inputs[11];
  taps[0] = out.left * level;
  taps[1] = out.right * level;
  taps[2] = static_cast<float>(out.active);
  taps[3] = out.dropped ? 1.0f : 0.0f;
  taps[4] = static_cast<float>(out.scan);
}

void GranularNode::copy_state_from(const GranularNode& twin) noexcept {
  root_hz = twin.root_hz;
  tuning = twin.tuning;
  cloud.copy_state_from(twin.cloud);
}

}  // namespace tambrelo
