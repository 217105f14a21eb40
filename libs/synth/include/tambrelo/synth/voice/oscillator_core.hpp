#pragma once
// Single-precision waveform core shared by the synthesised models and the
// modular voices: sine, and saw, pulse and triangle with a polynomial
// band-limit correction at each edge. Audio thread; no allocation.

#include <cstdint>

namespace tambrelo {

enum class Waveform : std::uint8_t { Sine = 0, Saw = 1, Pulse = 2, Triangle = 3 };

// Plain record: the owner sets the waveform and resets phase and triangle
// state as its own rules say; the phase survives every retune.
struct OscillatorCore {
  float sample_rate = 48000.0f;
  float phase = 0.0f;        // [0, 1)
  float increment = 0.0f;    // cycles per sample
  float pulse_width = 0.5f;  // 0.05..0.95
  float triangle = 0.0f;     // leaky integrator state, -2..2
  float leak = 1.0f;         // integrator leak factor per sample
  Waveform waveform = Waveform::Sine;

  OscillatorCore() = default;
  explicit OscillatorCore(float rate, Waveform shape = Waveform::Sine) noexcept : sample_rate(rate), waveform(shape) {}

  // Frequency in Hz (non-finite -> 440, negative -> 0, at most 0.45 x rate) and
  // pulse width (non-finite -> 0.5, clamped 0.05..0.95).
  void retune(float frequency_hz, float width) noexcept;
  // The frequency alone: non-finite -> 440, clamped to 0..0.45 x rate; the
  // increment and the leak follow.
  void set_frequency(float frequency_hz) noexcept;
  // One sample in -1..1; advances the phase.
  float tick() noexcept;
};

// The band-limit correction around a discontinuity at phase 0 (t in [0, 1),
// dt the phase step).
float blep(float t, float dt) noexcept;

}  // namespace tambrelo
