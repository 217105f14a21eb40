/*
 * Finds stored blocks of cells in a moment tree and moves their degree-7 Bernstein moments into a
 * parent's time. A lookup picks the largest aligned block at a start cell; the transfer then
 * re-expresses its eight moments for the piece [t0, t1] through a prefix and a suffix lift and
 * weights them by the duration. Failed lifts and invalid times yield nothing.
 */
#include "tambrelo/dsp/periodic/moment_tree/tree.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::dsp {
namespace {

using enclosure_detail::step_down;
using enclosure_detail::step_up;

// Swapping index k with 7 − k is the same as replacing τ by 1 − τ in the Bernstein basis.
Enclosures8 reversed(const Enclosures8& m) noexcept {
  Enclosures8 out{};
  std::reverse_copy(m.begin(), m.end(), out.begin());
  return out;
}

bool exactly(Enclosure e, double v) noexcept { return e.lower == v && e.upper == v; }

// 1 − x stepped outward (the entire line when inverted), clamped to [0, 1].
Enclosure complement_clamped(Enclosure x) noexcept {
  const double lower = 1.0 - x.upper;
  const double upper = 1.0 - x.lower;
  const Enclosure c = upper < lower ? Enclosure::entire() : Enclosure{step_down(lower), step_up(upper)};
  return Enclosure::clamp_to(c, 0.0, 1.0);
}

}  // namespace

std::optional<MomentTree::Block> MomentTree::aligned_block(const MomentTree& tree, std::size_t s,
                                                           std::size_t c) noexcept {
  const std::size_t n = tree.cell_count;
  if (c < 8 || s % 8 != 0 || s >= n) {
    return std::nullopt;
  }
  // Halved so that e <= h means the doubled block still fits both the request and the remaining
  // cells.
  const std::size_t h = std::min(n - s, c) / 2;
  std::size_t e = 8;
  while (e <= h && s % (2 * e) == 0) {
    e *= 2;
  }
  // Levels lie root first. With n = 32, s = 16 and c = 16 the loop stops at e = 16, and the index
  // is 2 + 1 − 1 = 2, the second node below the root.
  const std::size_t index = n / e + s / e - 1;
  TAMBRELO_INVARIANT(index < tree.node_count(), "moment tree node index out of bounds");
  return Block{&tree.nodes[index], e};
}

std::optional<Enclosures8> bernstein7_lift_prefix(const Enclosures8& m, Enclosure s) noexcept {
  if (exactly(s, 1.0)) {
    return enclosures8_if_finite(m);
  }
  // An exact 0 needs an exact complement, since the outward step would widen the 1.
  const Enclosure s_bar = exactly(s, 0.0) ? Enclosure{1.0, 1.0} : complement_clamped(s);
  Enclosures8 w{};
  w.fill({0.0, 0.0});
  w[0] = m[7];
  // Horner's rule on the sum of m[k]·(s_bar + s·z)^k, with w holding the coefficients of z. Each
  // round multiplies by (s_bar + s·z) and adds the next lower moment, so w[j] ends as the sum over
  // k >= j of C(k, j)·s^j·s_bar^(k − j)·m[k].
  for (std::size_t k = 0; k < 7; ++k) {
    w[k + 1] = Enclosure::mul_exact_zero(s, w[k]);
    // Runs downward because w[j] needs the previous round's w[j − 1].
    for (std::size_t j = k; j >= 1; --j) {
      w[j] = Enclosure::add_exact_zero(Enclosure::mul_exact_zero(s_bar, w[j]), Enclosure::mul_exact_zero(s, w[j - 1]));
    }
    w[0] = Enclosure::add_exact_zero(m[6 - k], Enclosure::mul_exact_zero(s_bar, w[0]));
  }
  return enclosures8_if_finite(w);
}

std::optional<Enclosures8> bernstein7_lift_suffix(const Enclosures8& m, Enclosure t) noexcept {
  Enclosure t_bar{};
  if (exactly(t, 0.0)) {
    t_bar = {1.0, 1.0};
  } else if (exactly(t, 1.0)) {
    t_bar = {0.0, 0.0};
  } else {
    t_bar = complement_clamped(t);
  }
  // One minus t + (1 − t)·x is (1 − t)·(1 − x), so a suffix is a prefix of length 1 − t in
  // reversed time.
  const std::optional<Enclosures8> r = bernstein7_lift_prefix(reversed(m), t_bar);
  if (!r) {
    return std::nullopt;
  }
  return reversed(*r);
}

std::optional<Enclosures8> bernstein7_transfer_moments(const Enclosures8& node, Enclosure t0, Enclosure t1,
                                                       bool mirror) noexcept {
  const Enclosures8 m = mirror ? reversed(node) : node;
  const double a = t0.lower;
  const double b = t0.upper;
  const double c = t1.lower;
  const double d = t1.upper;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d) || a < 0.0 || b > 1.0 ||
      c < 0.0 || d > 1.0 || a > d) {
    return std::nullopt;
  }
  // A piece of no duration.
  if (a == b && b == c && c == d) {
    Enclosures8 zeros{};
    zeros.fill({0.0, 0.0});
    return zeros;
  }
  const bool from_start = t0.is_exact_zero();
  if (from_start && exactly(t1, 1.0)) {
    return enclosures8_if_finite(m);
  }
  const Enclosure delta = from_start ? t1 : Enclosure::clamp_to(Enclosure::sub(t1, t0), 0.0, 1.0);
  const Enclosure u0 = from_start ? Enclosure{1.0, 1.0} : Enclosure::clamp_to(Enclosure::sub({1.0, 1.0}, t0), 0.0, 1.0);
  std::optional<Enclosures8> r;
  // Takes the larger divisor, 1 − t0 or t1. For t0 = 0.25 and t1 = 0.5 that is 0.75, so s1 = 1/3
  // and the lifts compose to 0.25 + 0.75·x/3 = 0.25 + 0.25·x.
  if (u0.lower > 0.0 && u0.lower >= c) {
    // Route A: cut at t0 first; the piece is the first Δ / (1 − t0) of [t0, 1].
    const Enclosure s1 = Enclosure::clamp_to(Enclosure::div(delta, u0), 0.0, 1.0);
    r = bernstein7_lift_prefix(m, s1);
    if (r) {
      r = bernstein7_lift_suffix(*r, t0);
    }
  } else {
    if (c <= 0.0) {
      return std::nullopt;
    }
    // Route B: cut at t1 first; the piece is [0, t1] from t0 / t1 on.
    const Enclosure s2 = Enclosure::clamp_to(Enclosure::div(t0, t1), 0.0, 1.0);
    r = bernstein7_lift_suffix(m, s2);
    if (r) {
      r = bernstein7_lift_prefix(*r, t1);
    }
  }
  if (!r) {
    return std::nullopt;
  }
  return enclosures8_if_finite(scale_enclosures8(*r, delta));
}

}  // namespace tambrelo::dsp
