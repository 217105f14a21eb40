#include "tambrelo/dsp/enclosure/enclosure.hpp"

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo::dsp {

bool cpu_has_avx2() noexcept { return cpu_features().avx2; }

Enclosure Enclosure::div(Enclosure a, Enclosure b) noexcept {
  // A divisor touching zero anywhere gives nothing.
  if (b.lower <= 0.0 && b.upper >= 0.0) {
    return entire();
  }
  // Two two-lane divisions, one NaN test over all four quotients.
  using Lanes = double __attribute__((vector_size(16)));
  const Lanes dividend = {a.lower, a.upper};
  const Lanes over_lower = dividend / b.lower;
  const Lanes over_upper = dividend / b.upper;
  const auto nan = (over_lower != over_lower) | (over_upper != over_upper);
  if ((nan[0] | nan[1]) != 0) {
    return entire();
  }
  return round_outward(min4(over_lower[0], over_lower[1], over_upper[0], over_upper[1]),
                       max4(over_lower[0], over_lower[1], over_upper[0], over_upper[1]));
}

Enclosure Enclosure::neg(Enclosure a) noexcept {
  constexpr double inf = std::numeric_limits<double>::infinity();
  TAMBRELO_INVARIANT(a.lower > -inf && a.upper < inf && a.lower <= a.upper,
                     "negation of a non-finite or inverted enclosure");
  return {-a.upper, -a.lower};
}

}  // namespace tambrelo::dsp
