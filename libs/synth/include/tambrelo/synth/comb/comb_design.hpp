#pragma once
// The loop design of the tuned comb resonator: an integer delay, a linear
// interpolation weight and a one-pole damping filter chosen together so that
// the resonance sits at the requested pitch once the damping filter's and
// the interpolator's phase delays are counted, and a feedback either given
// or derived from a 60 dB decay time. Pure functions; the design runs only
// when a loop parameter changes.

#include <cstdint>

#include "tambrelo/synth/modular/node_kind.hpp"
#include "tambrelo/synth/modular/resource_errors.hpp"

namespace tambrelo {

inline constexpr double kCombFeedbackLimit = 0.999999;

struct CombParameters {
  double frequency_hz = 440.0;
  double feedback = 0.8;
  double damping = 0.25;
  double decay_ms = 1000.0;
  double excitation_gain = 1.0;
  double output_gain = 1.0;
  double mix = 1.0;

  // Against the layout: the frequency within its minimum .. rate / 8.
  CombParameters sanitized(const CombLayout& layout) const noexcept;
};

struct CombDesign {
  double sample_rate = 0.0;
  double requested_hz = 440.0;  // the unsanitised frequency (non-finite 440)
  double design_hz = 440.0;
  std::uint64_t delay = 0;  // n
  double weight = 0.0;      // eta, between the delays n and n + 1
  double feedback = 0.0;    // in use
  double damping = 0.0;
  double decay_ms = 1000.0;
  double decay_factor = 1.0;  // e^-a per sample
  double raw_feedback = 0.0;  // before the limit
  bool feedback_limited = false;

  // `parameters` sanitised; `requested_hz` is recorded as given.
  static CombDesign compute(const CombLayout& layout, CombMode mode, const CombParameters& parameters,
                            double requested_hz) noexcept;
};

}  // namespace tambrelo
