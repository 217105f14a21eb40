// AVX2 body of the symmetric axpy.
#include "../avx2_lanes.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/enclosure/packed.hpp"

namespace tambrelo::dsp {

__attribute__((target("avx2"))) void symmetric_axpy_packed_avx2(double s, std::span<const Enclosure> a,
                                                                std::span<const Enclosure> b,
                                                                std::span<Enclosure> accumulator) noexcept {
  // The accumulator sets the count. The operands may be longer, but not shorter, because load4
  // reads through raw pointers.
  const std::size_t n = accumulator.size();
  TAMBRELO_INVARIANT(a.size() >= n && b.size() >= n, "symmetric axpy: operands shorter than the accumulator");
  // These scalars go to the portable loop as a whole. After this test s is finite and non-zero,
  // which lets the lane code turn a zero sum into an exact zero product without looking at s
  // again.
  if (!finite_scalar(s) || s == 0.0) {
    symmetric_axpy_packed_portable(s, a, b, accumulator);
    return;
  }
  const Enclosure* ap = a.data();
  const Enclosure* bp = b.data();
  Enclosure* acc = accumulator.data();
  const __m256d ss = _mm256_set1_pd(s);
  const auto group = [&](std::size_t i) __attribute__((target("avx2"))) {
    const Lanes as = load4(ap + i);
    const Lanes bs = load4(bp + i);
    const Lanes cs = load4(acc + i);
    // Ordered operands as well as finite ones make this body match the
    // portable one for every input.
    const __m256d well_formed = _mm256_and_pd(_mm256_and_pd(_mm256_and_pd(finite_mask(as), ordered_mask(as)),
                                                            _mm256_and_pd(finite_mask(bs), ordered_mask(bs))),
                                              _mm256_and_pd(finite_mask(cs), ordered_mask(cs)));
    // Leaving before the store keeps the accumulator's inputs intact, so the portable formula can
    // still compute these elements from them.
    if (!all_lanes(well_formed)) {
      return false;
    }
    __m256d unordered = _mm256_setzero_pd();
    const Lanes t = pass_through_sum4(as, bs, unordered);
    const Lanes p = select(scaled4(t, ss), exact_zero_lanes(), zero_mask(t));
    // The same unordered mask gathers from both sums and is judged once, together with r, before
    // anything is stored.
    const Lanes r = pass_through_sum4(cs, p, unordered);
    if (!committable(r, unordered)) {
      return false;
    }
    store4(acc + i, r);
    return true;
  };
  // The fallback slices all three spans by the same start and count, so element i of each still
  // lines up.
  walk_groups(n, group, [&](std::size_t i, std::size_t count) {
    symmetric_axpy_packed_portable(s, a.subspan(i, count), b.subspan(i, count), accumulator.subspan(i, count));
  });
}

}  // namespace tambrelo::dsp
