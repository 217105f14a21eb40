#pragma once
// Closed binary64 intervals with outward rounding. Every bound is computed in
// round-to-nearest and then moved one representable step outwards, so the
// rounding mode and flush-to-zero are never touched. A result that cannot be
// given as a valid interval is the entire line. Pure; any thread, the audio
// thread included.

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::dsp {

struct Enclosure;

// The outward step of both bounds, taken unconditionally.
constexpr Enclosure round_outward(double lower, double upper) noexcept;

// True when the processor offers AVX2 and the OS has enabled its state.
bool cpu_has_avx2() noexcept;

struct Enclosure {
  double lower;
  double upper;

  static constexpr Enclosure entire() noexcept {
    return {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  }
  static constexpr Enclosure point(double x) noexcept { return x == x ? Enclosure{x, x} : entire(); }
  // The checked constructor: both bounds finite and ordered, or nothing.
  static constexpr std::optional<Enclosure> make(double lower, double upper) noexcept {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (lower > -inf && upper < inf && lower <= upper) {
      return Enclosure{lower, upper};
    }
    return std::nullopt;
  }

  // Both bounds compare equal to zero, either sign.
  constexpr bool is_exact_zero() const noexcept { return lower == 0.0 && upper == 0.0; }

  static constexpr Enclosure add(Enclosure a, Enclosure b) noexcept {
    return checked_step(a.lower + b.lower, a.upper + b.upper);
  }
  static constexpr Enclosure sub(Enclosure a, Enclosure b) noexcept {
    return checked_step(a.lower - b.upper, a.upper - b.lower);
  }
  static constexpr Enclosure mul(Enclosure a, Enclosure b) noexcept {
    // The products are screened for NaN in pairs before any minimum is taken.
    const double p1 = a.lower * b.lower;
    const double p2 = a.lower * b.upper;
    if (p1 != p1 || p2 != p2) {
      return entire();
    }
    const double p3 = a.upper * b.lower;
    const double p4 = a.upper * b.upper;
    if (p3 != p3 || p4 != p4) {
      return entire();
    }
    return round_outward(min4(p1, p2, p3, p4), max4(p1, p2, p3, p4));
  }
  static Enclosure div(Enclosure a, Enclosure b) noexcept;
  // e · x for a binary64 point x: [0, 0] when e is exactly [0, 0] or x is 0;
  // otherwise the two end products ordered and stepped outward, a NaN product
  // giving the entire line.
  static constexpr Enclosure scale(Enclosure e, double x) noexcept;
  static constexpr Enclosure add_exact_zero(Enclosure a, Enclosure b) noexcept {
    if (a.is_exact_zero()) {
      return b;
    }
    if (b.is_exact_zero()) {
      return a;
    }
    return add(a, b);
  }
  static constexpr Enclosure mul_exact_zero(Enclosure a, Enclosure b) noexcept {
    if (a.is_exact_zero() || b.is_exact_zero()) {
      return {0.0, 0.0};
    }
    return mul(a, b);
  }
  // Clamps each bound into [min, max] without a step; a NaN bound stays NaN.
  static constexpr Enclosure clamp_to(Enclosure a, double min, double max) noexcept {
    if (!(min <= max)) {
      return entire();
    }
    return {clamp_bound(a.lower, min, max), clamp_bound(a.upper, min, max)};
  }
  // Exact; the operand must be finite and ordered, or the program stops.
  static Enclosure neg(Enclosure a) noexcept {
    constexpr double inf = std::numeric_limits<double>::infinity();
    TAMBRELO_INVARIANT(a.lower > -inf && a.upper < inf && a.lower <= a.upper,
                       "negation of a non-finite or inverted enclosure");
    return {-a.upper, -a.lower};
  }
  // x^24 by 24 outward products from [1, 1]; exactly [0, 0] stays exact.
  static Enclosure pow24(Enclosure x) noexcept;
  // (midpoint, radius) whose closed ball covers the enclosure; the radius is never 0.
  static constexpr std::pair<double, double> midpoint_radius(Enclosure a) noexcept {
    const double m = 0.5 * a.lower + 0.5 * a.upper;
    const double r1 = sub(point(m), point(a.lower)).upper;
    const double r2 = sub(point(a.upper), point(m)).upper;
    // A NaN bound makes its difference the entire line: radius +infinity.
    return {m, r1 > r2 ? r1 : r2};
  }

 private:
  static constexpr Enclosure checked_step(double l, double u) noexcept {
    if (!(u >= l)) {
      return entire();
    }
    return round_outward(l, u);
  }
  static constexpr double min4(double a, double b, double c, double d) noexcept {
    const double ab = a < b ? a : b;
    const double cd = c < d ? c : d;
    return ab < cd ? ab : cd;
  }
  static constexpr double max4(double a, double b, double c, double d) noexcept {
    const double ab = a > b ? a : b;
    const double cd = c > d ? c : d;
    return ab > cd ? ab : cd;
  }
  static constexpr double clamp_bound(double x, double min, double max) noexcept {
    if (x < min) {
      return min;
    }
    if (x > max) {
      return max;
    }
    return x;
  }
};

static_assert(sizeof(Enclosure) == 16);
static_assert(std::is_standard_layout_v<Enclosure>);
static_assert(std::is_trivially_copyable_v<Enclosure>);

namespace enclosure_detail {
// Written as selects rather than early returns, so the step compiles without
// branches in the inner loops. The bits step as unsigned words: for a zero
// the stepped value is not used, and -0.0's bits must not overflow.
constexpr double step_down(double l) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(l);
  const double stepped = std::bit_cast<double>(l > 0.0 ? bits - 1 : bits + 1);
  const double nonzero = l == 0.0 ? -std::numeric_limits<double>::denorm_min() : stepped;
  return l == -std::numeric_limits<double>::infinity() ? l : nonzero;
}
constexpr double step_up(double u) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(u);
  const double stepped = std::bit_cast<double>(u > 0.0 ? bits + 1 : bits - 1);
  const double nonzero = u == 0.0 ? std::numeric_limits<double>::denorm_min() : stepped;
  return u == std::numeric_limits<double>::infinity() ? u : nonzero;
}
}  // namespace enclosure_detail

constexpr Enclosure round_outward(double lower, double upper) noexcept {
  return {enclosure_detail::step_down(lower), enclosure_detail::step_up(upper)};
}

namespace enclosure_detail {
// s · e from its two products (any NaN gives the entire line); the zero
// shortcuts are the caller's.
constexpr Enclosure scaled_two_products(double s, Enclosure e) noexcept {
  const double p1 = e.lower * s;
  const double p2 = e.upper * s;
  if (p1 != p1 || p2 != p2) {
    return Enclosure::entire();
  }
  return p1 < p2 ? round_outward(p1, p2) : round_outward(p2, p1);
}
}  // namespace enclosure_detail

constexpr Enclosure Enclosure::scale(Enclosure e, double x) noexcept {
  if (x == 0.0 || e.is_exact_zero()) {
    return {0.0, 0.0};
  }
  return enclosure_detail::scaled_two_products(x, e);
}

}  // namespace tambrelo::dsp
