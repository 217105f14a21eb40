// AVX2 body of the axpy kernel.
#include "avx2_lanes.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/enclosure/packed.hpp"

namespace tambrelo::dsp {

// Adds x·c[i] to accumulator[i], four elements at a time. An x that is [0, 0], infinite or NaN
// sends the whole call to the portable loop, so the groups may rely on a finite, nonzero x.
__attribute__((target("avx2"))) void axpy_packed_avx2(Enclosure x, std::span<const Enclosure> coefficients,
                                                      std::span<Enclosure> accumulator) noexcept {
  const std::size_t n = coefficients.size();
  TAMBRELO_INVARIANT(accumulator.size() >= n, "axpy: accumulator shorter than the coefficients");
  if (!usable_scalar(x)) {
    axpy_packed_portable(x, coefficients, accumulator);
    return;
  }
  const Enclosure* c = coefficients.data();
  Enclosure* acc = accumulator.data();
  const Lanes xs = broadcast(x);
  const auto group = [&](std::size_t i) __attribute__((target("avx2"))) {
    const Lanes cs = load4(c + i);
    const Lanes as = load4(acc + i);
    if (!all_lanes(_mm256_and_pd(finite_mask(cs), finite_mask(as)))) {
      return false;
    }
    const __m256d c_zero = zero_mask(cs);
    // Done with nothing to store: the group counts as handled, not as refused.
    if (all_lanes(c_zero)) {
      return true;
    }
    __m256d unordered = _mm256_setzero_pd();
    Lanes r = pass_through_sum4(as, product4(cs, xs), unordered);
    // A zero coefficient leaves its element untouched.
    r = select(r, as, c_zero);
    // Lanes with a zero coefficient now hold the old accumulator, so an unordered mark from their
    // discarded sum must not force a recomputation.
    if (!committable(r, _mm256_andnot_pd(c_zero, unordered))) {
      return false;
    }
    store4(acc + i, r);
    return true;
  };
  walk_groups(n, group, [&](std::size_t i, std::size_t count) {
    axpy_packed_portable(x, coefficients.subspan(i, count), accumulator.subspan(i, count));
  });
}

}  // namespace tambrelo::dsp
