#pragma once
// The exact phase advance of the binary64 runtime: a phase held in
// double-double, counted in units whose full cycle is a period (the sample
// rate for the oscillator cores, so that a frequency that divides the rate
// returns exactly to phase 0), advanced by rate x time and wrapped at the
// period in either direction, with the time before the wrap. Audio thread.

#include <cstdint>

namespace tambrelo {

// A double-double phase in [0, period).
struct CompensatedPhase {
  double hi = 0.0;
  double lo = 0.0;
  double period = 1.0;
};

struct PhaseAdvance {
  bool wrapped = false;
  double time_before_wrap = 0.0;  // in the caller's unit of time
  std::int8_t direction = 0;      // 1 forward wrap, -1 backward wrap; meaningful when wrapped
  double old_phase = 0.0;         // normalised, in [0, 1)
  double new_phase = 0.0;
};

// (hi + lo) / period with one correction step, forced into [0, 1): a value of
// 1 or more becomes the largest binary64 below 1, a value of 0 or less (or
// NaN) becomes 0.
double normalized_phase(double hi, double lo, double period) noexcept;

// The phase advances by rate x time (a negative time stops the program when a
// forward wrap needs it).
PhaseAdvance advance_compensated_phase(CompensatedPhase& phase, double rate, double time) noexcept;

}  // namespace tambrelo
