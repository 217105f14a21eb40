/*
 * Turns a history of three interleaved lanes into 32 finer-spaced values per lane. A lane flagged
 * as a ramp, or one that holds a single repeated value, is filled directly; other lanes go through
 * a weighted sum chosen by the kernel's tier. The scalar and vector sums add their terms in the
 * same order, so the tier does not alter rounding.
 */
#include "tambrelo/synth/phase_reconstruction/lagrange_upsample.hpp"

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics read a self-initialised "undefined" vector.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::reconstruction {

// Every member sums Σ weight[m][k − 1] × value(m) from 0 in increasing m, one
// multiply and one add per term.

Lane32 lagrange_dot32(const LagrangeKernel& kernel, const LaneHistory& history, std::size_t lane) noexcept {
  TAMBRELO_INVARIANT(lane < 3, "lagrange lane in bounds");
  Lane32 out{};
  for (std::size_t k = 0; k < kOversampling; ++k) {
    double acc = 0.0;
    for (std::size_t m = 0; m < kLagrangeNodes; ++m) {
      // The history stores the three lanes of one node side by side, hence the stride of 3; the
      // weights of one node fill a row of kOversampling entries.
      acc = acc + kernel.weights[m * kOversampling + k] * history[3 * m + lane];
    }
    out[k] = acc;
  }
  return out;
}

__attribute__((target("avx"))) Lane32 lagrange_dot32_avx(const LagrangeKernel& kernel, const LaneHistory& history,
                                                         std::size_t lane) noexcept {
  TAMBRELO_INVARIANT(lane < 3, "lagrange lane in bounds");
  Lane32 out{};
  __m256d acc[8];
  for (auto& a : acc) a = _mm256_setzero_pd();
  // The loops are swapped compared with the scalar form: one node is spread over all 32 outputs,
  // held in eight registers of four. Each output still receives its terms in increasing m.
  for (std::size_t m = 0; m < kLagrangeNodes; ++m) {
    const __m256d v = _mm256_set1_pd(history[3 * m + lane]);
    const double* w = kernel.weights.data() + m * kOversampling;
    for (std::size_t g = 0; g < 8; ++g) acc[g] = _mm256_add_pd(acc[g], _mm256_mul_pd(_mm256_loadu_pd(w + 4 * g), v));
  }
  for (std::size_t g = 0; g < 8; ++g) _mm256_storeu_pd(out.data() + 4 * g, acc[g]);
  return out;
}

__attribute__((target("avx512f"))) Lane32 lagrange_dot32_avx512(const LagrangeKernel& kernel,
                                                                const LaneHistory& history, std::size_t lane) noexcept {
  TAMBRELO_INVARIANT(lane < 3, "lagrange lane in bounds");
  Lane32 out{};
  __m512d acc[4];
  for (auto& a : acc) a = _mm512_setzero_pd();
  // Same scheme as the four-lane form, with four registers of eight outputs.
  for (std::size_t m = 0; m < kLagrangeNodes; ++m) {
    const __m512d v = _mm512_set1_pd(history[3 * m + lane]);
    const double* w = kernel.weights.data() + m * kOversampling;
    for (std::size_t g = 0; g < 4; ++g) acc[g] = _mm512_add_pd(acc[g], _mm512_mul_pd(_mm512_loadu_pd(w + 8 * g), v));
  }
  for (std::size_t g = 0; g < 4; ++g) _mm512_storeu_pd(out.data() + 8 * g, acc[g]);
  return out;
}

// The ramp flag concerns lane 0 only and is taken on trust: the other history points of that lane
// are then not read.
UpsampledLanes upsample32_lagrange(const LagrangeKernel& kernel, const LaneHistory& history, bool ramp,
                                   double step) noexcept {
  UpsampledLanes out{};
  for (std::size_t lane = 0; lane < 3; ++lane) {
    double* lane_out = out.data() + kOversampling * lane;
    // A straight ramp from the current point.
    if (lane == 0 && ramp) {
      const double start = history[3 * 9];
      for (std::size_t k = 1; k <= kOversampling; ++k) {
        // With start 2 and step 0.5, k = 16 gives 16 × 0.5 / 32 + 2 = 2.25, and k = 32 gives 2.5,
        // exactly one step on.
        lane_out[k - 1] = (static_cast<double>(k) * step) * 0.03125 + start;
      }
      continue;
    }
    // A constant lane is copied unrounded (+0 and −0 count as equal).
    const double first = history[lane];
    // A lane starting with NaN is not treated as constant; it takes the weighted sum, which
    // carries the NaN into every output.
    bool constant = !std::isnan(first);
    for (std::size_t m = 1; constant && m < kLagrangeNodes; ++m) constant = history[3 * m + lane] == first;
    // Copying also preserves a lane that is infinite throughout, where weights of both signs would
    // add up to NaN.
    if (constant) {
      for (std::size_t k = 0; k < kOversampling; ++k) lane_out[k] = first;
      continue;
    }
    Lane32 values;
    switch (kernel.tier) {
      case SimdTier::Avx512: values = lagrange_dot32_avx512(kernel, history, lane); break;
      case SimdTier::Avx: values = lagrange_dot32_avx(kernel, history, lane); break;
      default: values = lagrange_dot32(kernel, history, lane); break;
    }
    for (std::size_t k = 0; k < kOversampling; ++k) lane_out[k] = values[k];
  }
  return out;
}

}  // namespace tambrelo::reconstruction
