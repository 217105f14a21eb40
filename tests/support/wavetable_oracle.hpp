#pragma once
// The high-precision side of the wavetable tests (MPFR, 256 bits): a frame's
// harmonic series and its Taylor coefficients at a phase, the cells'
// piecewise polynomial (the reference waveform) at a phase, and the moments
// ∫₀¹ B_k(s)·Σ weight·w(φ(j + s)) ds of sub-interval j of an affine phase, by
// 64-point Gauss-Legendre on every piece between cell boundaries.

#include <mpfr.h>

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "support/mpfr_real.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/dsp/periodic/affine_moments/cell.hpp"
#include "tambrelo/synth/wavetable/mip_table.hpp"

namespace tambrelo::test {

using dsp::test::MpReal;
using dsp::test::MpVector;

inline constexpr mpfr_prec_t kOracleBits = 256;

// f^(k)(θ)/k! of w(φ) = Σ 2·Re(c_z·e^(i2π(z+1)φ)) at θ in turns; k = 0 is
// the waveform itself.
void series_taylor(mpfr_ptr out, std::span<const reconstruction::HarmonicCoefficient> c, mpfr_srcptr theta, unsigned k);

// The same for k = 0 … count − 1 at once (one pass over the harmonics).
void series_taylor_all(MpVector& out, std::span<const reconstruction::HarmonicCoefficient> c, mpfr_srcptr theta);

// The cells' piecewise polynomial at θ (turns, any real: taken modulo 1).
void cells_value(mpfr_ptr out, std::span<const dsp::CellPolynomial> cells, mpfr_srcptr theta);
// Its derivative in the cell coordinate u of the cell holding θ.
void cells_slope(mpfr_ptr out, std::span<const dsp::CellPolynomial> cells, mpfr_srcptr theta);

// The value of one cell polynomial at u.
void cell_value(mpfr_ptr out, const dsp::CellPolynomial& cell, mpfr_srcptr u);

struct ReferenceTerm {
  std::span<const dsp::CellPolynomial> cells;
  double weight;  // amplitude and mixture weight together
};

// Moment k (k = 0 … 7) of sub-interval j of the phase φ(t) = phase + t·advance
// (t in output intervals, sub-interval j covering t in [j/32, (j + 1)/32]).
void reference_moments(MpVector& out, std::span<const ReferenceTerm> terms, double phase, double advance,
                       std::size_t j);

// lower <= v <= upper exactly.
inline bool holds(const dsp::Enclosure& e, mpfr_srcptr v) {
  return mpfr_cmp_d(v, e.lower) >= 0 && mpfr_cmp_d(v, e.upper) <= 0;
}

}  // namespace tambrelo::test
