// AVX2 bodies of the Horner steps, with one argument for all elements and
// with an argument per element.
#include "../avx2_lanes.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/enclosure/packed.hpp"

namespace tambrelo::dsp {

// Computes accumulator = accumulator·x + coefficient in place, four elements at a time. A group
// that returns false has stored nothing, so the portable step can redo it from the same inputs.
__attribute__((target("avx2"))) void horner_step_packed_avx2(Enclosure x, std::span<const Enclosure> coefficients,
                                                             std::span<Enclosure> accumulator) noexcept {
  const std::size_t n = accumulator.size();
  TAMBRELO_INVARIANT(coefficients.size() >= n, "horner step: coefficients shorter than the accumulator");
  if (!usable_scalar(x)) {
    horner_step_packed_portable(x, coefficients, accumulator);
    return;
  }
  const Enclosure* c = coefficients.data();
  Enclosure* acc = accumulator.data();
  const Lanes xs = broadcast(x);
  const auto group = [&](std::size_t i) __attribute__((target("avx2"))) {
    const Lanes cs = load4(c + i);
    const Lanes as = load4(acc + i);
    // product4 needs finite lanes: 0·infinity would be NaN, and the vector minimum and maximum do
    // not reliably carry a NaN through.
    if (!all_lanes(_mm256_and_pd(finite_mask(cs), finite_mask(as)))) {
      return false;
    }
    // Outward rounding turns a product of 0 into a tiny interval around 0, so exact zeros are put
    // back. The sum then passes the coefficient through unwidened; x needs no such test, as
    // usable_scalar has already turned [0, 0] away.
    const Lanes p = select(product4(as, xs), exact_zero_lanes(), zero_mask(as));
    __m256d unordered = _mm256_setzero_pd();
    const Lanes r = pass_through_sum4(cs, p, unordered);
    if (!committable(r, unordered)) {
      return false;
    }
    store4(acc + i, r);
    return true;
  };
  walk_groups(n, group, [&](std::size_t i, std::size_t count) {
    horner_step_packed_portable(x, coefficients.subspan(i, count), accumulator.subspan(i, count));
  });
}

// The same step with x[i] for element i. No single screen of x can cover the whole call, so
// finiteness and zero are tested lane by lane in each group.
__attribute__((target("avx2"))) void horner_step_elementwise_avx2(std::span<const Enclosure> x,
                                                                  std::span<const Enclosure> coefficients,
                                                                  std::span<Enclosure> accumulator) noexcept {
  const std::size_t n = accumulator.size();
  TAMBRELO_INVARIANT(x.size() >= n && coefficients.size() >= n,
                     "element-wise horner step: arguments or coefficients shorter than the accumulator");
  const Enclosure* xp = x.data();
  const Enclosure* c = coefficients.data();
  Enclosure* acc = accumulator.data();
  const auto group = [&](std::size_t i) __attribute__((target("avx2"))) {
    const Lanes xs = load4(xp + i);
    const Lanes cs = load4(c + i);
    const Lanes as = load4(acc + i);
    if (!all_lanes(_mm256_and_pd(_mm256_and_pd(finite_mask(xs), finite_mask(cs)), finite_mask(as)))) {
      return false;
    }
    const __m256d x_zero = zero_mask(xs);
    const Lanes p = select(product4(as, xs), exact_zero_lanes(), _mm256_or_pd(zero_mask(as), x_zero));
    __m256d unordered = _mm256_setzero_pd();
    Lanes r = pass_through_sum4(cs, p, unordered);
    // A zero argument copies the coefficient, as the portable step does.
    r = select(r, cs, x_zero);
    if (!committable(r, _mm256_andnot_pd(x_zero, unordered))) {
      return false;
    }
    store4(acc + i, r);
    return true;
  };
  // Element by element, each with its own argument.
  walk_groups(n, group, [&](std::size_t i, std::size_t count) {
    // The portable step takes a single argument for its whole span, so it is called on spans of
    // length one, for refused groups and for the last fewer than four elements alike.
    for (std::size_t k = i; k < i + count; ++k) {
      horner_step_packed_portable(x[k], coefficients.subspan(k, 1), accumulator.subspan(k, 1));
    }
  });
}

}  // namespace tambrelo::dsp
