/*
 * Produces one oscillator sample per tick from a phase in turns, smoothing the jumps of saw and
 * pulse with a polynomial correction and integrating a square for the triangle. set_frequency must
 * supply the increment and leak that tick uses.
 */
#include "tambrelo/synth/voice/oscillator_core.hpp"

#include <algorithm>
#include <cmath>

namespace tambrelo {

namespace {
constexpr float kTwoPi = 6.2831855f;
}

// Corrects one sample on either side of a jump at phase 0. At t = 0 it gives -1, so a saw there
// reads -1 + 1 = 0, the middle of its jump.
float blep(float t, float dt) noexcept {
  if (t < dt) {
    const float x = t / dt;
    return 2.0f * x - x * x - 1.0f;
  }
  if (t > 1.0f - dt) {
    const float x = (t - 1.0f) / dt;
    return x * x + 2.0f * x + 1.0f;
  }
  return 0.0f;
}

void OscillatorCore::set_frequency(float frequency_hz) noexcept {
  float f = std::isfinite(frequency_hz) ? frequency_hz : 440.0f;
  if (f < 0.0f) f = 0.0f;
  // The 0.45 cap keeps the increment below half a turn, so the two blep windows cannot overlap and
  // one subtraction wraps the phase.
  increment = std::min(f, 0.45f * sample_rate) / sample_rate;
  // fmax takes the second term when the first is NaN (a rate of 0).
  leak = 1.0f - std::fmax(increment / 4.0f, 1.0f / (0.15f * sample_rate));
}

void OscillatorCore::retune(float frequency_hz, float width) noexcept {
  set_frequency(frequency_hz);
  pulse_width = std::isfinite(width) ? std::clamp(width, 0.05f, 0.95f) : 0.5f;
}

float OscillatorCore::tick() noexcept {
  const float p = phase;
  const float dt = increment;
  float out = 0.0f;
  switch (waveform) {
    case Waveform::Sine: out = std::sin(kTwoPi * p); break;
    case Waveform::Saw: out = (2.0f * p - 1.0f) - blep(p, dt); break;
    case Waveform::Pulse: {
      float t = p - pulse_width;
      if (t < 0.0f) t += 1.0f;
      out = (p < pulse_width ? 1.0f : -1.0f) + blep(p, dt) - blep(t, dt);
      break;
    }
    case Waveform::Triangle: {
      float t = p - 0.5f;
      if (t < 0.0f) t += 1.0f;
      const float square = (p < 0.5f ? 1.0f : -1.0f) + blep(p, dt) - blep(t, dt);
      // Half a cycle adds about 4 x 0.5 = 2, the span from -1 to 1, while the leak drains any
      // offset.
      triangle = std::clamp(4.0f * dt * square + leak * triangle, -2.0f, 2.0f);
      out = triangle;
      break;
    }
  }
  float next = p + dt;
  if (next >= 1.0f) next -= 1.0f;
  phase = next;
  return std::clamp(out, -1.0f, 1.0f);
}

}  // namespace tambrelo
