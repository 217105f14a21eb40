#pragma once
// Rigorous sine and cosine of phases measured in turns (one turn = 2π):
// reduction to the nearest quarter turn is exact, the residual goes through a
// fixed Taylor series with its remainder, and the quarter turns are applied by
// exact swaps and negations. Pure and allocation-free; any thread, the audio
// thread included.

#include <bit>
#include <cstdint>
#include <optional>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {

// Sine first, as everywhere in the turn trigonometry.
struct SinCos {
  Enclosure sin;
  Enclosure cos;
};

// [3.141592653589793, 3.1415926535897936], the two binary64 values beside π.
constexpr Enclosure pi_enclosure() noexcept {
  return {std::bit_cast<double>(std::uint64_t{0x400921FB54442D18}),
          std::bit_cast<double>(std::uint64_t{0x400921FB54442D19})};
}

// Both π bounds doubled, then stepped outward: [6.283185307179585, 6.283185307179588].
constexpr Enclosure two_pi_enclosure() noexcept {
  return round_outward(2.0 * pi_enclosure().lower, 2.0 * pi_enclosure().upper);
}

// Encloses sin 2πt and cos 2πt for every t in [lo, hi]; nothing for a
// non-finite bound or an inverted interval. A quarter turn or more of width
// gives [-1, 1] for both.
std::optional<SinCos> turn_sin_cos(double lo, double hi) noexcept;

// Sine and cosine of an angle in radians of magnitude at most a little over
// π/4: fifteen rounds of the Taylor series, then the first omitted terms.
SinCos sin_cos_series(Enclosure theta) noexcept;

// The pair for the angle plus q quarter turns (q taken modulo 4).
SinCos rotate_quarter_turns(SinCos values, std::int64_t q) noexcept;

}  // namespace tambrelo::dsp
