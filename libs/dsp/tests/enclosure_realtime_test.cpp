// Every operation and kernel runs without allocating and leaves the rounding
// mode and flush-to-zero as it found them.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <array>
#include <limits>

#include "support/realtime_guard.hpp"
#include "tambrelo/dsp/enclosure/complex_enclosure.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/dsp/enclosure/packed.hpp"

namespace tambrelo::dsp {
namespace {

// Rounding control, flush-to-zero and denormals-are-zero; the sticky
// exception flags (bits 0 to 5) are left out.
constexpr unsigned control_bits = 0xFFC0u;

// The operands mix ordinary, subnormal, huge and infinite end points, since these are the values
// for which code might be tempted to change the control bits.
TEST(EnclosureRealtimeTest, NoAllocationAndNoChangeOfTheFloatingPointControl) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::array<Enclosure, 13> a{};
  std::array<Enclosure, 13> b{};
  std::array<Enclosure, 13> acc{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = {0.5 + static_cast<double>(i), 1.0 + static_cast<double>(i)};
    b[i] = {-1.0, 0x1p-1070};
    acc[i] = {0x1p-1074, 0x1p1023};
  }
  a[6] = {0, inf};
  const unsigned before = _mm_getcsr() & control_bits;
  test::RealtimeGuard guard;
  // Writing to a volatile keeps the compiler from dropping calls whose results are otherwise
  // unused.
  volatile double sink = 0;
  const Enclosure x{0.25, 3.0};
  for (const Enclosure& e : a) {
    sink = sink + Enclosure::add(e, x).upper + Enclosure::sub(e, x).lower + Enclosure::mul(e, x).upper +
           Enclosure::div(e, x).lower + Enclosure::add_exact_zero(e, x).upper + Enclosure::mul_exact_zero(e, x).lower +
           Enclosure::clamp_to(e, -1, 1).upper + Enclosure::midpoint_radius(e).second + round_outward(e.lower, 0).upper;
  }
  sink = sink + Enclosure::neg(x).lower;
  ComplexEnclosure product{};
  ComplexEnclosure::mul_point(0.5, -0.25, {x, a[0]}, product);
  sink = sink + product.re.lower + static_cast<double>(cpu_has_avx2());
  // Without AVX2 the second pass repeats the portable path, so the test runs on either kind of
  // machine.
  for (bool avx2 : {false, cpu_has_avx2()}) {
    horner_step_packed(avx2, x, a, acc);
    axpy_packed(avx2, x, b, acc);
    symmetric_axpy_packed(avx2, 0.5, a, b, acc);
    // This kernel has no portable variant behind a flag, so it may run only when the processor
    // supports it.
    if (avx2) {
      horner_step_elementwise_avx2(b, a, acc);
    }
  }
  // Disarmed before the expectations, so that allocations of the test framework are not counted.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  EXPECT_EQ(_mm_getcsr() & control_bits, before);
}

}  // namespace
}  // namespace tambrelo::dsp
