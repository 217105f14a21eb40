#pragma once
// The binary64 waveform core: a phase held in double-double as a sum of
// per-sample frequency steps in Hz, so it wraps exactly at the sample rate and
// a frequency that divides the rate comes back to phase 0 exactly, never
// drifting. Sine with its argument kept in [-pi/2, pi/2], polyBLEP saw and
// pulse on exact phase differences, and a leaky compensated triangle. Also the
// binary64 pitch law of the precise oscillators. Audio thread; no allocation.

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/runtime/compensated_phase.hpp"
#include "tambrelo/synth/voice/oscillator_core.hpp"

namespace tambrelo {

struct WideOscillatorCore {
  double sample_rate = 48000.0;               // 8000 or more
  CompensatedPhase phase{0.0, 0.0, 48000.0};  // in [0, period), period = sample rate
  double frequency = 440.0;                   // Hz added to the phase each sample
  double increment = 440.0 / 48000.0;         // frequency / sample rate
  double pulse_width = 0.5;
  double triangle = -1.0;
  double compensation = 0.0;             // the triangle sum's running error
  double leak = 1.0 / (0.15 * 48000.0);  // taken off the triangle each sample
  Waveform waveform = Waveform::Sine;

  // Non-finite 440, clamped to 0 .. 0.45 x rate (the limit formed in f32).
  void set_frequency(double frequency_hz) noexcept;
  void set_frequency_f32(float frequency_hz) noexcept { set_frequency(static_cast<double>(frequency_hz)); }
  // One sample in [-1, 1] (a NaN passes) from the phase before the advance.
  double tick() noexcept;
  // The triangle at the current phase exactly, its compensation cleared;
  // returns the value.
  double seed_triangle() noexcept;
  // phi - a, formed exactly before the one rounding of the quotient.
  double phase_minus(double a) const noexcept;
  // The band-limited pulse of width w at the current phase.
  double pulse(double width) const noexcept;
  // The phase at p x period exactly, for a start phase p: non-finite 0,
  // wrapped into [0, 1), 1 or more becomes 0.
  void set_start_phase(double p) noexcept;
};

// The cache of the binary64 pitch law: the octave value's bits and 2^octaves.
struct Binary64TuningCache {
  std::uint64_t key = ~std::uint64_t{0};
  double factor = 0.0;
};

struct Binary64Tuning {
  // Inputs: 0 frequency (Hz), 1 pitch (semitones), 2 linear offset (Hz).
  // Controls: 0 ratio, 1 transpose (semitones), 2 fine tune (cents). Each
  // width is widened first; the ratio's product meets the factor and the
  // offset in one fused multiply-add.
  template <class In, class Control>
  static double frequency_hz(Binary64TuningCache& cache, std::span<const In> inputs,
                             std::span<const Control> controls) noexcept {
    TAMBRELO_INVARIANT(inputs.size() >= 3 && controls.size() >= 3, "index out of bounds");
    const auto in = [&](std::size_t i) { return static_cast<double>(inputs[i]); };
    const auto control = [&](std::size_t i) { return static_cast<double>(controls[i]); };
    double x = control(2) / 100.0 + (in(1) + control(1));
    if (x < -192.0) x = -192.0;
    if (x > 192.0) x = 192.0;
    const double octaves = x / 12.0;
    if (std::bit_cast<std::uint64_t>(octaves) != cache.key) {
      cache.key = std::bit_cast<std::uint64_t>(octaves);
      cache.factor = std::exp2(octaves);
    }
    return std::fma(control(0) * in(0), cache.factor, in(2));
  }
};

}  // namespace tambrelo
