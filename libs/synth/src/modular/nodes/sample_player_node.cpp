/*
 * Translates a tick's inputs and controls into playback settings, a signed rate and gate flags,
 * has the player render one stereo frame, then scales it and reports position and end of playback.
 */
#include "tambrelo/synth/modular/nodes/sample_player_node.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

PlaybackMode playback_mode(float control) noexcept {
  // NaN must be caught first, as min and max would not remove it reliably; it selects one-shot.
  // Values above 1 that convert to 2 or more mean ping-pong.
  const float clamped = std::isnan(control) ? 0.0f : std::min(std::max(control, 0.0f), 255.0f);
  switch (saturating_cast<std::uint8_t>(clamped)) {
    case 0: return PlaybackMode::OneShot;
    case 1: return PlaybackMode::Forward;
    default: return PlaybackMode::PingPong;
  }
}

void SamplePlayerNode::tick(std::span<const float> inputs, std::span<const float> controls,
                            std::span<float> taps) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= kSamplePlayerInputs && controls.size() >= kSamplePlayerControls &&
                         taps.size() >= kSamplePlayerTaps,
                     "index out of bounds");
  // 1., 2.
  SamplePlayerSettings settings;
  settings.mode = playback_mode(controls[8]);
  settings.region_start = controls[5];
  settings.region_end = controls[6];
  settings.note_start = controls[7];
  settings.overlap_ms = controls[9] + inputs[7];
  settings.cosine_mix = controls[10];
  settings.restart_on_note = controls[11] >= 0.5f;
  settings.freeze = controls[12] >= 0.5f || inputs[9] >= 0.5f;
  // 3., 4.
  const float hz = Tuning::frequency_hz(tuning, inputs, controls);
  // The sum of control and input is clamped, not each part.
  const float speed = std::clamp(controls[4] + inputs[3], -4.0f, 4.0f);
  // At 440 Hz with a root of 220 Hz, speed 1 gives rate 2 and speed -0.5 gives -1.
  const double rate = static_cast<double>(speed) * (static_cast<double>(hz) / root_hz);
  // 5., 6.
  const float signal = inputs[4] * controls[14] + controls[13];
  const SamplePlayerOutput out = player.render(settings, rate, signal, inputs[5] >= 0.5f, inputs[6] >= 0.5f);
  // 7.
  const float level = controls[3] * inputs[8];
  taps[0] = out.left * level;
  taps[1] = out.right * level;
  // 8.
  const std::size_t frames = player.prepared->frame_count();
  // Dividing by the last index makes the final frame read 1: with 5 frames, position 2 gives 0.5.
  // Samples of one frame or none divide by 1.
  const double span = frames > 1 ? static_cast<double>(frames - 1) : 1.0;
  taps[2] = static_cast<float>(std::min(std::max(out.position / span, 0.0), 1.0));
  // 9.
  taps[3] = out.ended ? 1.0f : 0.0f;
}

void SamplePlayerNode::copy_state_from(const SamplePlayerNode& twin) noexcept {
  root_hz = twin.root_hz;
  tuning = twin.tuning;
  player.copy_state_from(twin.player);
}

}  // namespace tambrelo
