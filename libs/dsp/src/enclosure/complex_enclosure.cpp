#include "tambrelo/dsp/enclosure/complex_enclosure.hpp"

#include <cmath>

#include "scaled.hpp"

namespace tambrelo::dsp {
namespace {

// s · e, exactly zero when either is zero; a finite s needs two products.
Enclosure scaled(double s, Enclosure e) noexcept {
  if (s == 0.0 || e.is_exact_zero()) {
    return {0.0, 0.0};
  }
  if (!std::isfinite(s)) {
    return Enclosure::mul(Enclosure::point(s), e);
  }
  return enclosure_detail::scaled_two_products(s, e);
}

}  // namespace

void ComplexEnclosure::mul_point(double x, double y, const ComplexEnclosure& z, ComplexEnclosure& out) noexcept {
  const Enclosure p1 = scaled(x, z.re);
  const Enclosure p2 = scaled(y, z.im);
  const Enclosure p3 = scaled(x, z.im);
  const Enclosure p4 = scaled(y, z.re);
  // Real part: the difference with exact zeros passed through (or negated).
  if (p2.is_exact_zero()) {
    out.re = p1;
  } else if (p1.is_exact_zero()) {
    out.re = Enclosure::neg(p2);
  } else {
    out.re = Enclosure::sub(p1, p2);
  }
  out.im = Enclosure::add_exact_zero(p3, p4);
}

}  // namespace tambrelo::dsp
