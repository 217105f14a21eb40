#pragma once
// The sample player node: one SamplePlayerState per voice, its speed from the
// node's pitch over the sample's root frequency, so the sample plays at its
// recorded pitch at that frequency. Controls: 0 frequency ratio, 1 transpose,
// 2 fine tune, 3 level, 4 speed, 5 and 6 region start and end, 7 note start,
// 8 mode, 9 loop overlap ms, 10 linear to cosine overlap, 11 restart on note,
// 12 freeze, 13 read displacement, 14 position signal amount. Inputs: 0
// frequency Hz, 1 pitch st, 2 linear offset Hz, 3 speed, 4 position signal,
// 5 gate, 6 retrigger, 7 overlap ms, 8 level, 9 freeze. Taps: left, right,
// the playhead as a fraction of the sample, ended. Boxed; audio thread, but
// for construction.

#include <cstddef>
#include <span>

#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"
#include "tambrelo/synth/modular/tuning.hpp"
#include "tambrelo/synth/sample/sample_player.hpp"

namespace tambrelo {

inline constexpr std::size_t kSamplePlayerInputs = 10;
inline constexpr std::size_t kSamplePlayerControls = 15;
inline constexpr std::size_t kSamplePlayerTaps = 4;
inline constexpr std::size_t kSamplePlayerGateInput = 5;

struct SamplePlayerNode final : BoxedNodeState {
  double root_hz;
  TuningCache tuning;
  SamplePlayerState player;

  SamplePlayerNode(const ProgramSample& sample, double output_rate) noexcept
      : root_hz(sample.root_hz), player(sample.prepared.clone(), output_rate) {}

  void tick(std::span<const float> inputs, std::span<const float> controls, std::span<float> taps) noexcept;
  // Everything but the sample handle.
  void copy_state_from(const SamplePlayerNode& twin) noexcept;
};

// The mode control's byte: 0 one shot, 1 forward, any other (NaN: one shot)
// ping pong.
PlaybackMode playback_mode(float control) noexcept;

}  // namespace tambrelo
