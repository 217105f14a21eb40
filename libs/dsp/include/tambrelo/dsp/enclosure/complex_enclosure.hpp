#pragma once
// A complex number known as a pair of enclosures, and the product of an exact
// complex point with it.

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {

struct ComplexEnclosure {
  Enclosure re;
  Enclosure im;

  // out = (x + iy)(z.re + i z.im), outward rounded; zero coordinates and zero
  // components contribute exactly nothing. Contract: x, y and z finite and the
  // four scalar products free of overflow (the real part's exact negation
  // stops the program otherwise).
  static void mul_point(double x, double y, const ComplexEnclosure& z, ComplexEnclosure& out) noexcept;
};

static_assert(sizeof(ComplexEnclosure) == 32);

}  // namespace tambrelo::dsp
