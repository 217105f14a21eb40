/*
 * Checks the product of an exact complex point (x, y) with a box of two real enclosures. A table
 * pins the exact bits for zeros, units and non-finite operands, a death test pins the stop on a
 * bad negation, and a seeded random test compares both parts with exact arithmetic. The random
 * test asks for containment alone; how tight the result is follows from the table.
 */
#include "tambrelo/dsp/enclosure/complex_enclosure.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/enclosure_expect.hpp"
#include "support/enclosure_oracle.hpp"

namespace tambrelo::dsp {
namespace {

using test::same_bits;

ComplexEnclosure product(double x, double y, ComplexEnclosure z) {
  ComplexEnclosure out{};
  ComplexEnclosure::mul_point(x, y, z, out);
  return out;
}

TEST(ComplexEnclosureTest, PointProductTable) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const ComplexEnclosure box{{0.5, 0.75}, {-0.25, 0.25}};
  // A product that is exact still moves one step outward at each end, so 0.5 becomes the double
  // just below it and 0.75 the one just above.
  const Enclosure box_re{0x1.fffffffffffffp-2, 0x1.8000000000001p-1};
  const Enclosure box_im{-0x1.0000000000001p-2, 0x1.0000000000001p-2};
  struct Case {
    const char* what;
    ComplexEnclosure got;
    ComplexEnclosure want;
  };
  // Terms with a zero factor contribute an exact zero, even against the entire plane. For (1,1)
  // times 1+i, each product is [1 - 2^-53, 1 + 2^-52]. Their difference reaches ±1.5·2^-52 and
  // widens by one more step, which gives the ends ±0x1.8000000000001p-52.
  const Case cases[] = {
      {"(0,0) times a box", product(0, 0, box), {{0, 0}, {0, 0}}},
      {"(0,0) times the entire plane", product(0, 0, {Enclosure::entire(), Enclosure::entire()}), {{0, 0}, {0, 0}}},
      {"(-0,-0) times a box", product(-0.0, -0.0, box), {{0, 0}, {0, 0}}},
      {"(1,0) times a box", product(1, 0, box), {box_re, box_im}},
      {"(0,1) times a box: exact negation", product(0, 1, box), {{-box_im.upper, -box_im.lower}, box_re}},
      {"(2,3) times 1",
       product(2, 3, {{1, 1}, {0, 0}}),
       {{0x1.fffffffffffffp0, 0x1.0000000000001p1}, {0x1.7ffffffffffffp1, 0x1.8000000000001p1}}},
      {"(0,2) times 1", product(0, 2, {{1, 1}, {0, 0}}), {{0, 0}, {0x1.fffffffffffffp0, 0x1.0000000000001p1}}},
      {"(1,1) times (1+i)",
       product(1, 1, {{1, 1}, {1, 1}}),
       {{-0x1.8000000000001p-52, 0x1.8000000000001p-52}, {0x1.ffffffffffffep0, 0x1.0000000000002p1}}},
      // Outside the contract a NaN component stays in its own part.
      {"(1,0) times (1, [NaN,1])",
       product(1, 0, {{1, 1}, {std::numeric_limits<double>::quiet_NaN(), 1}}),
       {{0x1.fffffffffffffp-1, 0x1.0000000000001p0}, Enclosure::entire()}},
      {"(inf,0) times (1, 0)", product(inf, 0, {{1, 1}, {0, 0}}), {{std::numeric_limits<double>::max(), inf}, {0, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same_bits(c.got.re, c.want.re)) << c.what << " (real part)";
    EXPECT_TRUE(same_bits(c.got.im, c.want.im)) << c.what << " (imaginary part)";
  }
}

// The real part is x·A - y·B, so the infinity in y lands in the term that is negated. In the table
// the infinity is in x, whose term is not negated, and the call returns.
TEST(ComplexEnclosureTest, ANonFiniteProductNegatedOnTheRealPathStops) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  ComplexEnclosure out{};
  EXPECT_DEATH(ComplexEnclosure::mul_point(0, inf, {{1, 1}, {1, 2}}, out),
               "negation of a non-finite or inverted enclosure");
}

// Both extremes of each part lie at end points of the components, since each
// part is linear in each component.
TEST(ComplexEnclosureTest, ContainsTheExactProduct) {
  test::OperandSource source(0xc0ffee);
  test::ExactReal value;
  test::ExactReal min;
  test::ExactReal max;
  int failures = 0;
  for (int i = 0; i < 100000 && failures < 10; ++i) {
    const double x = source.unit();
    const double y = source.unit();
    const ComplexEnclosure z{source.unit_enclosure(), source.unit_enclosure()};
    const ComplexEnclosure r = product(x, y, z);
    // Real part x·A - y·B, imaginary part x·B + y·A.
    const auto check = [&](const char* part, Enclosure got, Enclosure first, double sign, Enclosure second) {
      // min and max still hold values of an earlier part or case, so the first corner has to
      // overwrite them unconditionally.
      bool empty = true;
      for (double u : {first.lower, first.upper}) {
        for (double v : {second.lower, second.upper}) {
          // The sign goes to y, which turns the same sum into x·A - y·B for the real part.
          value.set_sum_of_products(x, u, sign * y, v);
          if (empty || value.less_than(min)) {
            min.set(value);
          }
          if (empty || max.less_than(value)) {
            max.set(value);
          }
          empty = false;
        }
      }
      // The comparison is with the exact extremes, so a miss of less than one rounding step is
      // still found.
      if (min.compare(got.lower) < 0 || max.compare(got.upper) > 0) {
        ++failures;
        ADD_FAILURE() << part << std::hexfloat << " misses the exact product: (" << x << ", " << y << ") times (["
                      << z.re.lower << ", " << z.re.upper << "], [" << z.im.lower << ", " << z.im.upper << "])";
      }
    };
    check("real part", r.re, z.re, -1.0, z.im);
    check("imaginary part", r.im, z.im, 1.0, z.re);
  }
}

}  // namespace
}  // namespace tambrelo::dsp
