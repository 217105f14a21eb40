/*
 * Computes the degree-7 B-spline filter matrix as exact integers over 5040, checks it, and derives
 * a double and an enclosure version from the same numerators. build stores both with the AVX2 flag
 * that Prefilter::apply_bounds hands to its packed updates. Both versions use the layout 8 × row +
 * column that Prefilter reads.
 */
#include "tambrelo/synth/phase_reconstruction/prefilter_tables.hpp"

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::reconstruction {

namespace {

std::int64_t power(std::int64_t base, int exponent) noexcept {
  std::int64_t p = 1;
  for (int e = 0; e < exponent; ++e) p *= base;
  return p;
}

[[noreturn]] void stop_unequal(std::int64_t left, std::int64_t right) noexcept {
  stop_program_fmt("assertion `left == right` failed: left: {}, right: {}", left, right);
}

}  // namespace

// n[i][j] is 5040 times the j-th Bernstein coefficient of spline piece i, with the piece run from
// its right end to its left. For i = 1 and j = 1 the inner sums are 128 − 8 = 120 and 64 − 8 = 56,
// so the entry is 120 − 56 = 64.
BsplineNumerators bspline7_numerators() noexcept {
  static constexpr std::int64_t c8[8] = {1, 8, 28, 56, 70, 56, 28, 8};
  BsplineNumerators n{};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      std::int64_t sum = 0;
      std::int64_t binomial = 1;  // C(j, k), built as k grows
      for (int k = 0; k <= j; ++k) {
        // Multiplying before dividing keeps the integer division exact at each k.
        if (k > 0) binomial = binomial * (j - (k - 1)) / k;
        std::int64_t c = 0;
        for (int m = 0; m <= i; ++m) c += (m % 2 ? -1 : 1) * c8[m] * power(i + 1 - m, 7 - k);
        sum += (k % 2 ? -1 : 1) * binomial * c;
      }
      n[i][j] = sum;
    }
  }
  // The checks, row by row and element by element, then the columns.
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      if (!(n[i][j] >= 0)) stop_program("assertion failed: *numerator >= 0");
      if (n[i][j] != n[7 - i][7 - j]) stop_unequal(n[i][j], n[7 - i][7 - j]);
    }
  }
  for (int j = 0; j < 8; ++j) {
    std::int64_t column = 0;
    for (int i = 0; i < 8; ++i) column += n[i][j];
    // Each column must add up to 7!, so that the weights add up to one: column 0 is 1 + 120 + 1191
    // + 2416 + 1191 + 120 + 1 + 0 = 5040.
    if (column != 5040) stop_unequal(column, 5040);
  }
  return n;
}

std::array<double, 64> bspline7_matrix_f64(const BsplineNumerators& n) noexcept {
  std::array<double, 64> m{};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) m[8 * i + j] = static_cast<double>(n[i][j]) / 5040.0;
  return m;
}

std::array<dsp::Enclosure, 64> bspline7_matrix_enclosures(const BsplineNumerators& n) noexcept {
  std::array<dsp::Enclosure, 64> m{};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      const double v = static_cast<double>(n[i][j]);
      // Zero stays an exact zero, which lets apply_bounds skip the entry; the other quotients are
      // enclosed because 5040 need not divide them exactly.
      m[8 * i + j] = n[i][j] == 0 ? dsp::Enclosure{0.0, 0.0}
                                  : dsp::Enclosure::div(dsp::Enclosure{v, v}, dsp::Enclosure{5040.0, 5040.0});
    }
  }
  return m;
}

SharedBlock<PrefilterTables> PrefilterTables::build(std::optional<SynthesisReservation> reservation) {
  PrefilterTables tables;
  tables.bspline7_matrix_f64 = reconstruction::bspline7_matrix_f64(bspline7_numerators());
  tables.bspline7_matrix_enclosures = reconstruction::bspline7_matrix_enclosures(bspline7_numerators());
  tables.avx2 = table_features().avx2;
  return SharedBlock<PrefilterTables>::new_reserved(std::move(reservation), tables);
}

}  // namespace tambrelo::reconstruction
