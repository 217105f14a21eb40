#pragma once
// Which (level, frame) pairs of a bound wavetable make the waveform at a
// position and frequency, with which weights, and how far the waveform can
// move from that frozen mixture while phase, position and frequency drift.
// Selection and bounds allocate nothing (audio thread).

#include <array>
#include <cstdint>
#include <optional>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/synth/wavetable/wavetable_geometry.hpp"

namespace tambrelo::reconstruction {

// intercept + slope·x: of the position (a frame weight) or of the frequency
// (a level weight). A point selection has slope ±0 and the weight as intercept.
struct AffineWeight {
  enum : std::uint8_t { kFollowsPosition = 0, kFollowsFrequency = 1, kAbsent = 2 };
  Enclosure slope{0.0, 0.0};
  Enclosure intercept{0.0, 0.0};
  std::uint8_t present = kAbsent;

  // The weight of 1 − w; a non-finite or inverted slope stops.
  static AffineWeight complement(const AffineWeight& weight) noexcept;
};

struct MixtureTerm {
  std::uint64_t level = 0;
  std::uint64_t frame = 0;
  AffineWeight frame_weight;
  AffineWeight level_weight;
};

struct WavetableMixture {
  enum : std::uint8_t { kRange = 0, kPoint = 1, kUnavailable = 2 };
  Enclosure frequency{0.0, 0.0};  // |B|
  std::uint64_t count = 0;
  std::uint64_t band = 0;  // the band the lower end of the frequency range selected
  const WavetableGeometry* geometry = nullptr;
  std::array<MixtureTerm, 4> terms{};
  std::uint8_t position_mode = kRange;
  std::uint8_t frequency_mode = kUnavailable;  // the only meaningful field when unavailable

  bool available() const noexcept { return frequency_mode != kUnavailable; }

  // The drift bound (phase α in turns, position β, frequency γ in Hz), or
  // none for a mixture of another geometry, a negative or non-finite drift,
  // or a bound that is not finite.
  static std::optional<double> variation_bound(const WavetableGeometry& geometry, const WavetableMixture& mixture,
                                               double phase_drift, double position_drift,
                                               double frequency_drift) noexcept;
};

// Position range [a, b] and point p (point mode when bit 0 of g is set);
// frequency ranges A = [c, d] (the crossfade weights) and B = [e, f], and
// point q (point mode when l is 1). The union of |A| and |B| must select one
// band. Terms come in the order (R, F), (R, G), (R + 1, F), (R + 1, G).
WavetableMixture select_wavetable_mixture(const WavetableGeometry& geometry, double a, double b, double c, double d,
                                          double e, double f, std::uint8_t g, double p, std::uint8_t l,
                                          double q) noexcept;

}  // namespace tambrelo::reconstruction
