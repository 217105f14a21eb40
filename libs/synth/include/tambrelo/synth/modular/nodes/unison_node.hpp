#pragma once
// The unison node: up to 16 binary32 oscillators of one waveform around a
// common pitch, detuned symmetrically in cents and spread across the stereo
// field, each with its own ratio, fine tune, signed level, pan, restart phase
// offset and pulse-width offset, under a gain normalised by the count. The
// exponentials (detune, pan, count gain, pitch) are computed again only when
// their inputs change bitwise. Built once per voice; the tick runs on the
// audio thread and allocates nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"
#include "tambrelo/synth/modular/tuning.hpp"
#include "tambrelo/synth/voice/oscillator_core.hpp"

namespace tambrelo {

inline constexpr std::uint64_t kMaxUnisonOscillators = 16;
inline constexpr std::size_t kUnisonInputs = 6;
inline constexpr std::size_t kUnisonGlobals = 11;
inline constexpr std::size_t kUnisonRowControls = 6;

struct UnisonRow {
  double spread = 0.0;                           // -1..1 across the oscillators
  std::uint64_t detune_key = ~std::uint64_t{0};  // the cents' bits
  double detune_factor = 1.0;
  std::uint64_t pan_key = ~std::uint64_t{0};
  double left = 1.0;
  double right = 1.0;
  std::uint32_t frequency_key = ~std::uint32_t{0};  // the bits last handed to the core; a NaN never is
  OscillatorCore core;
};

// Row i of n at the rate (8000 or more, 8000 when NaN): spread 2i / (n - 1) - 1
// (0 for one), the core at 440 Hz, phase 0, width 0.5, triangle -1.
UnisonRow unison_row(std::uint64_t i, std::uint64_t n, float sample_rate, Waveform waveform) noexcept;
std::vector<UnisonRow> build_unison_rows(std::uint64_t count, float sample_rate, Waveform waveform);

struct UnisonNode final : BoxedNodeState {
  std::vector<UnisonRow> rows;
  std::uint64_t count = 1;
  double ceiling = 0.0;  // 0.45 x the rate
  double count_gain = 1.0;
  std::uint32_t gain_key = 0xFFFFFFFFu;  // the exponent's bits
  TuningCache pitch;

  // Controls: the node's binary32 values. A count above 16 stops.
  static UnisonNode make(float sample_rate, std::uint64_t count, Waveform waveform, std::span<const float> controls);
  // Writes count + 2 taps: left, right, then each oscillator before its pan.
  void tick(std::span<const float> inputs, std::span<const float> controls, std::span<float> taps) noexcept;
  // Every oscillator's phase (and triangle) at its note-start offset.
  void restart_phase_offsets(std::span<const float> controls, std::uint64_t oscillators) noexcept;
  // The built state again, in place.
  void reset(std::span<const float> controls) noexcept;
  void copy_state_from(const UnisonNode& twin) noexcept;
  // The box and its rows.
  static StorageSize storage(std::uint64_t count) noexcept {
    return {sizeof(UnisonNode) + count * sizeof(UnisonRow), 2};
  }
};

}  // namespace tambrelo
