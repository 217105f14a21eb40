#pragma once
// Offline rendering and measuring of instruments for the instrument tests: render
// the way the engine does (cleared buffers, chunks of at most 256 frames),
// then look at level, finiteness and the strongest frequency.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "support/realtime_guard.hpp"
#include "tambrelo/synth/engine/instrument.hpp"

namespace tambrelo::test {

struct Rendered {
  std::vector<float> left;
  std::vector<float> right;
};

// `frames` frames in chunks of `chunk`, each into cleared buffers, as the
// engine renders.
inline Rendered render_frames(Instrument& instrument, std::size_t frames, std::size_t chunk = 256) {
  Rendered out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
  for (std::size_t offset = 0; offset < frames; offset += chunk) {
    const std::size_t n = std::min(chunk, frames - offset);
    instrument.render(std::span<float>(out.left).subspan(offset, n), std::span<float>(out.right).subspan(offset, n));
  }
  return out;
}

inline float peak_abs(std::span<const float> samples) {
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

inline bool all_finite(std::span<const float> samples) {
  return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

// The strongest frequency below max_hz: Hann-windowed DFT magnitudes, refined
// by a parabola through the peak bin and its neighbours (log magnitudes).
inline double peak_frequency(std::span<const float> samples, double sample_rate, double max_hz = 6000.0) {
  const std::size_t n = samples.size();
  const double pi = 3.141592653589793;
  std::vector<double> windowed(n);
  for (std::size_t i = 0; i < n; ++i) {
    windowed[i] = samples[i] * (0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n)));
  }
  const std::size_t bins = std::min(n / 2, static_cast<std::size_t>(max_hz * static_cast<double>(n) / sample_rate));
  std::vector<double> magnitude(bins + 1, 0.0);
  for (std::size_t b = 1; b <= bins; ++b) {
    const double w = 2.0 * pi * static_cast<double>(b) / static_cast<double>(n);
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      re += windowed[i] * std::cos(w * static_cast<double>(i));
      im -= windowed[i] * std::sin(w * static_cast<double>(i));
    }
    magnitude[b] = std::hypot(re, im);
  }
  std::size_t best = 1;
  for (std::size_t b = 2; b < bins; ++b) {
    if (magnitude[b] > magnitude[best]) best = b;
  }
  double offset = 0.0;
  if (best > 1 && best < bins) {
    const double a = std::log(magnitude[best - 1] + 1e-30);
    const double c = std::log(magnitude[best] + 1e-30);
    const double d = std::log(magnitude[best + 1] + 1e-30);
    const double denominator = a - 2.0 * c + d;
    if (denominator != 0.0) offset = 0.5 * (a - d) / denominator;
  }
  return (static_cast<double>(best) + offset) * sample_rate / static_cast<double>(n);
}

// Heap allocations and frees while playing through every note path: `notes`
// note-ons (more than the voices, so voices are stolen), a block after each,
// note-offs for every other note, the settings event, all-notes-off,
// all-sound-off and reset, each followed by a block.
inline std::uint64_t heap_traffic_while_playing(Instrument& instrument, const InstrumentEvent& event, int notes) {
  std::vector<float> left(256), right(256);
  RealtimeGuard guard;
  for (int i = 0; i < notes; ++i) {
    instrument.note_on(static_cast<std::uint8_t>(40 + i), 0.0f, 0.7f);
    instrument.render(left, right);
  }
  for (int i = 0; i < notes; i += 2) instrument.note_off(static_cast<std::uint8_t>(40 + i));
  instrument.apply_event(event);
  instrument.render(left, right);
  instrument.all_notes_off();
  instrument.all_sound_off();
  instrument.render(left, right);
  instrument.reset();
  instrument.render(left, right);
  guard.disarm();
  return guard.allocations() + guard.frees();
}

// 440 x 2^((key - 69) / 12)
inline double key_frequency(double key) { return 440.0 * std::exp2((key - 69.0) / 12.0); }

}  // namespace tambrelo::test
