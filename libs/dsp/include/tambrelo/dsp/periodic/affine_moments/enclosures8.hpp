#pragma once
// Eight enclosures: the degree-7 Bernstein moments of a piece, in the order
// k = 0 … 7.

#include <array>
#include <cstddef>
#include <limits>
#include <optional>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {

using Enclosures8 = std::array<Enclosure, 8>;

// Each element times the factor by `Enclosure::mul_exact_zero`, so a factor of
// exactly [0, 0] gives eight exact zeros.
constexpr Enclosures8 scale_enclosures8(const Enclosures8& m, Enclosure factor) noexcept {
  Enclosures8 out{};
  for (std::size_t k = 0; k < 8; ++k) {
    out[k] = Enclosure::mul_exact_zero(m[k], factor);
  }
  return out;
}

// The same eight, or nothing when any bound is infinite or NaN.
constexpr std::optional<Enclosures8> enclosures8_if_finite(const Enclosures8& m) noexcept {
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (const Enclosure& e : m) {
    if (!(e.lower > -inf && e.lower < inf && e.upper > -inf && e.upper < inf)) {
      return std::nullopt;
    }
  }
  return m;
}

}  // namespace tambrelo::dsp
