#pragma once
// The sync oscillator nodes: a leader and a follower on exact double-double
// phases, the follower reset, reversed or pulled at the leader's wrap (or an
// external trigger) at its exact time inside the sample, and read through a
// point law or a segment-integrated law with a three-term carry. The sync
// oscillator plays its waveform on the follower; the multi-wave oscillator
// plays all four. Built once per voice; the tick runs on the audio thread and
// allocates nothing.

#include <array>
#include <cstdint>
#include <span>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"
#include "tambrelo/synth/modular/tuning.hpp"
#include "tambrelo/synth/sync/sync_phase.hpp"
#include "tambrelo/synth/voice/oscillator_core.hpp"

namespace tambrelo {

inline constexpr std::uint32_t kSyncPointLaw = 2;
inline constexpr std::uint32_t kSyncSegmentLaw = 3;

inline constexpr std::size_t kSyncInputs = 12;
inline constexpr std::size_t kSyncControls = 15;
inline constexpr std::size_t kSyncOscillatorTaps = 9;
inline constexpr std::size_t kMultiWaveTaps = 11;

// The part both kinds share, for `Waves` waveforms read off the follower.
// `audible_main`: the main pitch drives the follower (multi-wave) rather than
// the leader (sync).
template <std::size_t Waves, bool AudibleMain>
struct SyncPair {
  std::uint32_t law = kSyncPointLaw;
  std::array<std::array<double, 3>, Waves> carry{};  // segment law
  bool primed = false;
  sync::SyncInterval previous;  // point law: the last sample's motion, empty at first
  sync::SyncPhaseState phases;
  TuningCache main_tuning;
  TuningCache second_tuning;
  bool external_connected = false;
  std::uint8_t external_edge = 0;
  std::uint8_t restart_edge = 0;
  std::uint8_t free_once = 0;  // the next sample runs free

  // Control columns of the two start phases.
  static constexpr std::size_t kLeaderStart = AudibleMain ? 10 : 5;
  static constexpr std::size_t kFollowerStart = AudibleMain ? 5 : 10;

  static SyncPair make(float sample_rate, bool segment_law, std::span<const float> controls, bool external_connected);
  // Both phases at their note start phases, the follower forward.
  void restart(double leader_start, double follower_start) noexcept;
  // The carry and the point law's memory forgotten.
  void clear_carry() noexcept;
  // One sample: writes the laws' outputs (before "Level") into `waves` and
  // returns the step.
  sync::SyncStep tick(std::span<const float> inputs, std::span<const float> controls,
                      std::span<const sync::SyncShape, Waves> shapes, std::span<double, Waves> waves,
                      double& read_phase) noexcept;
  // The running state of a twin built the same way.
  void copy_state_from(const SyncPair& twin) noexcept;
};

struct SyncOscillatorNode final : BoxedNodeState {
  SyncPair<1, false> pair;
  Waveform waveform = Waveform::Sine;

  static SyncOscillatorNode make(float sample_rate, Waveform waveform, bool segment_law,
                                 std::span<const float> controls, bool external_connected);
  // Writes its nine taps.
  void tick(std::span<const float> inputs, std::span<const float> controls, std::span<float> taps) noexcept;
  // The built state again.
  void reset(std::span<const float> controls) noexcept;
  void copy_state_from(const SyncOscillatorNode& twin) noexcept;
  static StorageSize storage() noexcept { return {sizeof(SyncOscillatorNode), 1}; }
};

struct MultiWaveOscillatorNode final : BoxedNodeState {
  SyncPair<4, true> pair;

  static MultiWaveOscillatorNode make(float sample_rate, bool segment_law, std::span<const float> controls,
                                      bool external_connected);
  // Writes its eleven taps.
  void tick(std::span<const float> inputs, std::span<const float> controls, std::span<float> taps) noexcept;
  void reset(std::span<const float> controls) noexcept;
  void copy_state_from(const MultiWaveOscillatorNode& twin) noexcept;
  static StorageSize storage() noexcept { return {sizeof(MultiWaveOscillatorNode), 1}; }
};

}  // namespace tambrelo
