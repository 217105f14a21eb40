#pragma once
// The second-order tilt design of the physical noise law over a lane type, so
// that the scalar and vector tiers compute the same formulas in the same
// order and give the same bits. Each tier's file instantiates it with its
// own lane operations (internal to that file).

#include <cstddef>

#include "tambrelo/synth/noise/noise_spectrum.hpp"

namespace tambrelo::physical_noise {

inline constexpr double kC1 = 0.16827744039039283;
inline constexpr double kC2 = 0.07598850481752528;
inline constexpr double kC3 = 0.26062022079755076;
inline constexpr double kC4 = 0.8317225596096072;
inline constexpr double kC5 = 1.1846317159800255;
inline constexpr double kPi = 3.141592653589793;

template <class V>
struct Terms {
  V x0, x1, x2, l;
};

// L = (rate / (pi f))^2, U = C3 - C4 L, o = sqrt(C1 L + C2), T = (o + 1) / 2,
// X0 = (T + sqrt(T^2 - U / 4)) / 2, X1 = (1 - o) / 2, X2 = U / (16 X0).
template <class Ops, class V = typename Ops::V>
inline Terms<V> terms(V rate, V f) noexcept {
  const V ratio = Ops::div(rate, Ops::mul(Ops::set(kPi), f));
  const V l = Ops::mul(ratio, ratio);
  const V u = Ops::sub(Ops::set(kC3), Ops::mul(Ops::set(kC4), l));
  const V o = Ops::sqrt(Ops::add(Ops::mul(Ops::set(kC1), l), Ops::set(kC2)));
  const V t = Ops::mul(Ops::add(o, Ops::set(1.0)), Ops::set(0.5));
  const V root = Ops::sqrt(Ops::sub(Ops::mul(t, t), Ops::mul(u, Ops::set(0.25))));
  const V x0 = Ops::mul(Ops::add(t, root), Ops::set(0.5));
  const V x1 = Ops::mul(Ops::sub(Ops::set(1.0), o), Ops::set(0.5));
  const V x2 = Ops::div(u, Ops::mul(Ops::set(16.0), x0));
  return {x0, x1, x2, l};
}

// The result of one lane group: a1, a2, b0, b1, b2.
template <class V>
struct Coefficients {
  V a1, a2, b0, b1, b2;
};

// Sections i..i + width - 1 from their corners.
template <class Ops, class V = typename Ops::V>
inline Coefficients<V> design_lanes(PhysicalNoiseSpectrum& s, std::size_t i, V r, V q, bool range_changed) noexcept {
  const V rate = Ops::set(s.sample_rate);
  const V corner = Ops::load(&s.corners[i]);
  Terms<V> pole;
  if (range_changed) {
    pole = terms<Ops>(rate, corner);
    Ops::store(&s.pole0[i], pole.x0);
    Ops::store(&s.pole1[i], pole.x1);
    Ops::store(&s.pole2[i], pole.x2);
    Ops::store(&s.pole_l[i], pole.l);
  } else {
    pole = {Ops::load(&s.pole0[i]), Ops::load(&s.pole1[i]), Ops::load(&s.pole2[i]), Ops::load(&s.pole_l[i])};
  }
  const Terms<V> zero = terms<Ops>(rate, Ops::mul(r, corner));
  const V one = Ops::set(1.0);
  const V q2 = Ops::mul(q, q);
  const V up = Ops::sub(Ops::set(kC3), Ops::mul(Ops::set(kC4), pole.l));
  const V uz = Ops::sub(Ops::set(kC3), Ops::mul(Ops::set(kC4), zero.l));
  const V num = Ops::add(Ops::add(Ops::mul(up, q2), Ops::mul(Ops::sub(pole.l, Ops::set(kC5)), q)), one);
  const V den = Ops::add(Ops::add(Ops::mul(uz, q2), Ops::mul(Ops::sub(zero.l, Ops::set(kC5)), q)), one);
  const V e = Ops::sqrt(Ops::div(num, den));
  Coefficients<V> c;
  c.a1 = Ops::div(pole.x1, pole.x0);
  c.a2 = Ops::div(pole.x2, pole.x0);
  // Slope 0: the identity.
  const auto flat = Ops::equal(pole.l, zero.l);
  c.b0 = Ops::select(flat, one, Ops::div(Ops::mul(e, zero.x0), pole.x0));
  c.b1 = Ops::select(flat, c.a1, Ops::div(Ops::mul(e, zero.x1), pole.x0));
  c.b2 = Ops::select(flat, c.a2, Ops::div(Ops::mul(e, zero.x2), pole.x0));
  return c;
}

// Groups of `Width` sections from `first` while a whole group fits; returns
// the first section left for the scalar kernel. Histories stay.
template <class Ops, std::size_t Width>
inline std::size_t design_groups(PhysicalNoiseSpectrum& s, double r, double q, bool range_changed,
                                 std::size_t first) noexcept {
  std::size_t i = first;
  const typename Ops::V rv = Ops::set(r);
  const typename Ops::V qv = Ops::set(q);
  for (; i + Width <= s.count && i + Width <= kMaxNoiseSections; i += Width) {
    const auto c = design_lanes<Ops>(s, i, rv, qv, range_changed);
    alignas(64) double a1[Width], a2[Width], b0[Width], b1[Width], b2[Width];
    Ops::store(a1, c.a1);
    Ops::store(a2, c.a2);
    Ops::store(b0, c.b0);
    Ops::store(b1, c.b1);
    Ops::store(b2, c.b2);
    for (std::size_t k = 0; k < Width; ++k) {
      PhysicalNoiseSection& section = s.sections[i + k];
      section.a1 = a1[k];
      section.a2 = a2[k];
      section.b0 = b0[k];
      section.b1 = b1[k];
      section.b2 = b2[k];
    }
  }
  return i;
}

}  // namespace tambrelo::physical_noise
