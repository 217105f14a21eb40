#pragma once
// Windowed-sinc taps for a fractional delay: 64 taps of a Kaiser window
// (beta 8.6) centred at 31.5, with the sinc peak at 31 + fraction, normalised
// to sum to 1. Computed once, when a delay line is built.

#include <array>
#include <cstddef>

namespace tambrelo {

inline constexpr std::size_t kFractionalDelayTaps = 64;
// The sinc peak sits this many whole frames into the window.
inline constexpr std::size_t kFractionalDelayCentre = 31;

using FractionalDelayTaps = std::array<float, kFractionalDelayTaps>;

// 0 < fraction < 1, else the program stops.
FractionalDelayTaps fractional_delay_taps(float fraction) noexcept;

// The Kaiser window of beta 8.6 at r in [-1, 1] (0 at the centre, +-1 at the
// ends), peak 1; the sinc tables of sample reads use the same window.
inline constexpr double kFractionalDelayBeta = 8.6;
double fractional_delay_window(double r) noexcept;

// The modified Bessel function of order 0 by its power series (at most 23
// terms, stopping once a term falls below 1e-12 of the sum).
double bessel_i0(double x) noexcept;

}  // namespace tambrelo
