#pragma once
// Sines over lanes, for the tier kernels (see lanes.hpp).
//
// sin_f64: a double sine within 1 ulp, as the C library's is (0.515 measured): the
// argument is reduced by pi/2 to 118 bits (Cody and Waite) and the reduced
// argument with its tail goes through the classic minimax kernels for sine and
// cosine on [-pi/4, pi/4]. Without fused multiply-add (the SSE4.1 tier) r^2 is
// carried exactly in the cosine: 0.71 ulp measured. With it (the AVX2 and
// AVX-512 tiers) r^2, r^3 and S1 r^3 are carried exactly: 0.58 ulp measured.
//
// sin_f32: the sine of float arguments, rounded to float: the argument is
// widened, reduced exactly enough in double and evaluated with polynomials
// whose relative error is below 2^-34, so the float result is the correctly
// rounded one or its neighbour (0.5006 ulp of float measured).
//
// Lanes whose argument lies beyond the reduction's range (or is not finite) are
// handed to the C library, so every input gets a correct answer.

#include <math.h>

#include "simd/lanes.hpp"

namespace tambrelo::simd {
namespace {

inline constexpr double kInvPio2 = 6.36619772367581382433e-01;
inline constexpr double kRoundShift = 6755399441055744.0;       // 1.5 x 2^52: adding it rounds to an integer
inline constexpr double kPio2_1 = 1.57079632673412561417e+00;   // first 33 bits of pi/2
inline constexpr double kPio2_1t = 6.07710050650619224932e-11;  // pi/2 - kPio2_1
inline constexpr double kPio2_2 = 6.07710050630396597660e-11;   // second 33 bits
inline constexpr double kPio2_2t = 2.02226624879595063154e-21;  // pi/2 - kPio2_1 - kPio2_2
// Below this magnitude the quadrant count times kPio2_1 is exact.
inline constexpr double kReductionLimit = 1.0e5;

// Writes the lanes out, takes the C library's answer where `fallback` is set,
// and reads them back. Only reached by arguments the fast paths cannot take.
template <class D, class Fn>
D lanes_through_library(D x, D fast, int fallback, Fn&& library) {
  alignas(64) typename D::Value in[D::kLanes];
  alignas(64) typename D::Value out[D::kLanes];
  x.store(in);
  fast.store(out);
  for (unsigned lanes = static_cast<unsigned>(fallback); lanes != 0; lanes &= lanes - 1) {
    const int i = __builtin_ctz(lanes);
    out[i] = library(in[i]);
  }
  return D::load(out);
}

// x = q pi/2 + r + tail with |r| <= pi/4 (a little more where x/(pi/2) rounds
// up), to 118 bits: pi/2 in 33-bit parts, so that every product is exact
// (Cody and Waite, the second round of the classic reduction). `shifted`
// holds q in its low mantissa bits.
template <class D>
struct Reduced {
  D shifted, r, tail;
};

template <class D>
TAMBRELO_LANE Reduced<D> reduce_pio2(D x) {
  const D shifted = x * D::splat(kInvPio2) + D::splat(kRoundShift);
  const D q = shifted - D::splat(kRoundShift);
  const D t = x - q * D::splat(kPio2_1);
  D w = q * D::splat(kPio2_2);
  const D r0 = t - w;
  w = q * D::splat(kPio2_2t) - ((t - r0) - w);
  const D r = r0 - w;
  return {shifted, r, (r0 - r) - w};
}

#if defined(__FMA__)

template <class D>
TAMBRELO_LANE D sin_f64(D x) {
  const auto [shifted, r, tail] = reduce_pio2(x);
  const D z = r * r;
  const D z_low = fms(r, r, z);
  // sin(r + tail) = r + S1 r^3 + r^5 P(r^2) + tail (1 - r^2 / 2)
  const D v = z * r;
  const D v_low = fma(z_low, r, fms(z, r, v));
  const D p = fma(z,
                  fma(z,
                      fma(z, fma(z, D::splat(1.58969099521155010221e-10), D::splat(-2.50507602534068634195e-08)),
                          D::splat(2.75573137070700676789e-06)),
                      D::splat(-1.98412698298579493134e-04)),
                  D::splat(8.33333333332248946124e-03));
  const D s1 = D::splat(-1.66666666666666324348e-01);
  const D a = v * s1;
  const D a_low = fma(v_low, s1, fms(v, s1, a));
  const D s = r + a;
  const D s_low = (r - s) + a;
  const D sine = s + fma(v * z, p, (a_low + s_low) + tail * fnma(D::splat(0.5), z, D::splat(1.0)));
  // cos(r + tail) = 1 - r^2 / 2 + r^4 Q(r^2) - r tail
  const D hz = D::splat(0.5) * z;
  const D one_minus = D::splat(1.0) - hz;
  const D one_low = (D::splat(1.0) - one_minus) - hz;
  const D c = fma(z,
                  fma(z,
                      fma(z,
                          fma(z, fma(z, D::splat(-1.13596475577881948265e-11), D::splat(2.08757232129817482790e-09)),
                              D::splat(-2.75573143513906633035e-07)),
                          D::splat(2.48015872894767294178e-05)),
                      D::splat(-1.38888888888741095749e-03)),
                  D::splat(4.16666666666666019037e-02));
  const D cosine = one_minus + fma(z * z, c, fnma(r, tail, one_low - D::splat(0.5) * z_low));

  // The sums above turn sin(-0) into +0.
  const D result =
      select(x == D::splat(0.0), x, flip_sign(select(odd_lanes(shifted), cosine, sine), bit1_as_sign(shifted)));
  const int far = bits(beyond(x, D::splat(kReductionLimit)));
  if (__builtin_expect(far != 0, 0)) return lanes_through_library(x, result, far, [](double a) { return ::sin(a); });
  return result;
}

template <class D>
TAMBRELO_LANE D sin_f32(D x) {
  const D shifted = fma(x, D::splat(kInvPio2), D::splat(kRoundShift));
  const D q = shifted - D::splat(kRoundShift);
  const D r = fnma(q, D::splat(kPio2_1t), fnma(q, D::splat(kPio2_1), x));
  const D z = r * r;
  const D sine = fma(z * r,
                     fma(z,
                         fma(z, fma(z, D::splat(0.0000027183114939898219064), D::splat(-0.000198393348360966317347)),
                             D::splat(0.0083333293858894631756)),
                         D::splat(-0.166666666416265235595)),
                     r);
  const D cosine = fma(z,
                       fma(z,
                           fma(z, fma(z, D::splat(0.0000243904487962774090654), D::splat(-0.00138867637746099294692)),
                               D::splat(0.0416666233237390631894)),
                           D::splat(-0.499999997251031003120)),
                       D::splat(1.0));
  const D result = flip_sign(select(odd_lanes(shifted), cosine, sine), bit1_as_sign(shifted));
  const int far = bits(beyond(x, D::splat(kReductionLimit)));
  if (__builtin_expect(far != 0, 0)) {
    return lanes_through_library(x, result, far,
                                 [](double a) { return static_cast<double>(::sinf(static_cast<float>(a))); });
  }
  return result;
}

#else

template <class D>
TAMBRELO_LANE D sin_f64(D x) {
  const auto [shifted, r, tail] = reduce_pio2(x);

  const D z = r * r;
  const D zz = z * z;
  // sin(r + tail)
  const D v = z * r;
  const D sp = (D::splat(8.33333333332248946124e-03) +
                z * (D::splat(-1.98412698298579493134e-04) + z * D::splat(2.75573137070700676789e-06))) +
               z * zz * (D::splat(-2.50507602534068634195e-08) + z * D::splat(1.58969099521155010221e-10));
  const D sine = r - ((z * (D::splat(0.5) * tail - v * sp) - tail) - v * D::splat(-1.66666666666666324348e-01));
  // cos(r + tail)
  const D cp = z * (D::splat(4.16666666666666019037e-02) +
                    z * (D::splat(-1.38888888888741095749e-03) + z * D::splat(2.48015872894767294178e-05))) +
               zz * zz *
                   (D::splat(-2.75573143513906633035e-07) +
                    z * (D::splat(2.08757232129817482790e-09) + z * D::splat(-1.13596475577881948265e-11)));
  // r^2 = z + z_low exactly (Dekker's product), so 1 - r^2/2 loses nothing.
  const D split = r * D::splat(134217729.0);
  const D r_high = split - (split - r);
  const D r_low = r - r_high;
  const D z_low = ((r_high * r_high - z) + D::splat(2.0) * r_high * r_low) + r_low * r_low;
  const D hz = D::splat(0.5) * z;
  const D one_minus = D::splat(1.0) - hz;
  const D cosine = one_minus + (((D::splat(1.0) - one_minus) - hz) + (z * cp - (r * tail + D::splat(0.5) * z_low)));

  const D result = flip_sign(select(odd_lanes(shifted), cosine, sine), bit1_as_sign(shifted));
  const int far = bits(beyond(x, D::splat(kReductionLimit)));
  if (__builtin_expect(far != 0, 0)) return lanes_through_library(x, result, far, [](double a) { return ::sin(a); });
  return result;
}

// Sine of lanes that hold floats, to be rounded to float.
template <class D>
TAMBRELO_LANE D sin_f32(D x) {
  const D shifted = x * D::splat(kInvPio2) + D::splat(kRoundShift);
  const D q = shifted - D::splat(kRoundShift);
  const D r = (x - q * D::splat(kPio2_1)) - q * D::splat(kPio2_1t);
  const D z = r * r;
  const D zz = z * z;
  const D s = z * r;
  const D sine = (r + s * (D::splat(-0.166666666416265235595) + z * D::splat(0.0083333293858894631756))) +
                 s * zz * (D::splat(-0.000198393348360966317347) + z * D::splat(0.0000027183114939898219064));
  const D cosine =
      ((D::splat(1.0) + z * D::splat(-0.499999997251031003120)) + zz * D::splat(0.0416666233237390631894)) +
      (zz * z) * (D::splat(-0.00138867637746099294692) + z * D::splat(0.0000243904487962774090654));
  const D result = flip_sign(select(odd_lanes(shifted), cosine, sine), bit1_as_sign(shifted));
  const int far = bits(beyond(x, D::splat(kReductionLimit)));
  if (__builtin_expect(far != 0, 0)) {
    return lanes_through_library(x, result, far,
                                 [](double a) { return static_cast<double>(::sinf(static_cast<float>(a))); });
  }
  return result;
}

#endif

// sin_f32 over float lanes: through one vector of doubles where the tier has
// one as wide, else through two halves.
template <class F>
TAMBRELO_LANE F sin_f32_lanes(F x) {
  const auto halves = split(x);
  return join(sin_f32(halves.low), sin_f32(halves.high));
}
#if defined(__AVX2__)
template <>
TAMBRELO_LANE F4 sin_f32_lanes(F4 x) {
  return narrow(sin_f32(widen(x, D4{})), F4{});
}
#endif
#if defined(__AVX512F__)
template <>
TAMBRELO_LANE F8 sin_f32_lanes(F8 x) {
  return narrow(sin_f32(widen(x, D8{})), F8{});
}
#endif

}  // namespace
}  // namespace tambrelo::simd
