#include "tambrelo/dsp/enclosure/complex_enclosure.hpp"

namespace tambrelo::dsp {

void ComplexEnclosure::mul_point(double x, double y, const ComplexEnclosure& z, ComplexEnclosure& out) noexcept {
  const Enclosure p1 = Enclosure::scale(z.re, x);
  const Enclosure p2 = Enclosure::scale(z.im, y);
  const Enclosure p3 = Enclosure::scale(z.im, x);
  const Enclosure p4 = Enclosure::scale(z.re, y);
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
