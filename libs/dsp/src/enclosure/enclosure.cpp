#include "tambrelo/dsp/enclosure/enclosure.hpp"

#include <emmintrin.h>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo::dsp {

bool cpu_has_avx2() noexcept { return cpu_features().avx2; }

Enclosure Enclosure::div(Enclosure a, Enclosure b) noexcept {
  // A divisor touching zero anywhere gives nothing.
  if (b.lower <= 0.0 && b.upper >= 0.0) {
    return entire();
  }
  // Two two-lane divisions, one NaN test over all four quotients; NaN is out
  // before any minimum is taken.
  // Built from registers: a pair assembled through memory stalls on a failed
  // store forwarding and costs more than the divisions.
  const __m128d dividend = _mm_unpacklo_pd(_mm_set_sd(a.lower), _mm_set_sd(a.upper));
  const __m128d over_lower = _mm_div_pd(dividend, _mm_set1_pd(b.lower));
  const __m128d over_upper = _mm_div_pd(dividend, _mm_set1_pd(b.upper));
  const __m128d nan = _mm_or_pd(_mm_cmpunord_pd(over_lower, over_lower), _mm_cmpunord_pd(over_upper, over_upper));
  if (_mm_movemask_pd(nan) != 0) {
    return entire();
  }
  const __m128d low = _mm_min_pd(over_lower, over_upper);
  const __m128d high = _mm_max_pd(over_lower, over_upper);
  return round_outward(_mm_cvtsd_f64(_mm_min_sd(low, _mm_unpackhi_pd(low, low))),
                       _mm_cvtsd_f64(_mm_max_sd(high, _mm_unpackhi_pd(high, high))));
}

}  // namespace tambrelo::dsp
