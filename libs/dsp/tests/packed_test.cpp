/*
 * Runs the packed Enclosure kernels in their portable and AVX2 forms and demands identical bits
 * from both. The kernels update an accumulator slice in place: the Horner step forms acc*x + c,
 * axpy forms acc + x*c, and the symmetric axpy forms acc + s*(a + b). Tables of known cases go
 * through the dispatchers, which take the AVX2 choice as a flag; random slices then go to the two
 * bodies directly, with the portable result as the reference. Exact zeros short-cut the
 * arithmetic, so they get cases beside overflow, NaN and inverted bounds. The last tests check the
 * stops on unequal lengths.
 */
#include "tambrelo/dsp/enclosure/packed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/enclosure_expect.hpp"
#include "support/enclosure_oracle.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {
namespace {

using test::same_bits;
using Slice = std::vector<Enclosure>;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double big = std::numeric_limits<double>::max();
constexpr Enclosure entire = Enclosure::entire();

::testing::AssertionResult same_slices(const Slice& got, const Slice& want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << "lengths " << got.size() << " and " << want.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (auto r = same_bits(got[i], want[i]); !r) {
      return r << " at element " << i << " of " << got.size();
    }
  }
  return ::testing::AssertionSuccess();
}

bool avx2_available() { return cpu_has_avx2(); }

// The flags a case runs with: portable always, AVX2 where the processor has it.
std::vector<bool> flags() {
  std::vector<bool> out{false};
  if (avx2_available()) {
    out.push_back(true);
  }
  return out;
}

// One element repeated to nine, so the AVX2 body runs two groups and a tail.
Slice repeated(Enclosure e, std::size_t n) { return Slice(n, e); }

// A case of a kernel with one argument x over coefficients c and an accumulator.
struct KernelCase {
  const char* what;
  Enclosure x;
  Enclosure c;
  Enclosure acc;
  Enclosure want;
};

using Dispatcher = void (*)(bool, Enclosure, std::span<const Enclosure>, std::span<Enclosure>) noexcept;

void check_cases(Dispatcher kernel, std::span<const KernelCase> cases) {
  for (const KernelCase& c : cases) {
    for (bool avx2 : flags()) {
      // One element reaches only the tail of the AVX2 body; nine reach the groups of four as well.
      for (std::size_t n : {1u, 9u}) {
        const Slice coefficients = repeated(c.c, n);
        Slice acc = repeated(c.acc, n);
        kernel(avx2, c.x, coefficients, acc);
        EXPECT_TRUE(same_slices(acc, repeated(c.want, n))) << c.what << (avx2 ? " (AVX2)" : " (portable)");
      }
    }
  }
}

TEST(PackedTest, HornerStepCases) {
  // With x = 2 the product 1*2 steps out to [2 - 2^-52, 2 + 2^-51]. Adding 1 rounds to 3 below and
  // gives 3 + 2^-51 above, and the second step ends at 3 - 2^-51 and 3 + 2^-50. A zero x copies c
  // as it stands, even NaN or inverted. On overflow the lower product is +inf, steps down to the
  // largest double, and steps once more after the sum.
  const KernelCase cases[] = {
      {"x = 2", {2, 2}, {1, 1}, {1, 1}, {0x1.7ffffffffffffp1, 0x1.8000000000002p1}},
      {"x = 0 copies c", {0, 0}, {1, 2}, {5, 6}, {1, 2}},
      {"x = [-0, +0] copies c", {-0.0, 0.0}, {1, 2}, {5, 6}, {1, 2}},
      {"x = 0 copies a NaN coefficient", {0, 0}, {nan, 1}, {5, 6}, {nan, 1}},
      {"x = 0 copies an inverted coefficient", {0, 0}, {2, 1}, {5, 6}, {2, 1}},
      {"x = 0 copies a zero of either sign", {0, 0}, {-0.0, 0.0}, {5, 6}, {-0.0, 0.0}},
      {"acc = 0 takes c unchanged", {2, 2}, {1, 2}, {0, 0}, {1, 2}},
      {"c = 0 takes the product", {2, 2}, {0, 0}, {1, 1}, {0x1.fffffffffffffp0, 0x1.0000000000001p1}},
      {"overflow", {4, 4}, {1, 1}, {big, big}, {0x1.ffffffffffffep1023, inf}},
      {"0 times infinity", {0, 1}, {1, 1}, {inf, inf}, entire},
      // The stepped pair would be ordered, but the sum itself came out inverted.
      {"a coefficient inverted by one step", {0x1p-60, 0x1p-60}, {0x1.0000000000001p0, 1}, {1, 1}, entire},
  };
  // In the last case the sums round to 1 + 2^-52 and 1, already inverted. Stepping first would
  // give 1 and 1 + 2^-52 and hide that, so the order test has to come before the step.
  check_cases(horner_step_packed, cases);
}

TEST(PackedTest, AxpyCases) {
  // Here a zero factor leaves the accumulator, not the coefficient, untouched down to the sign of
  // its zeros, and a zero x does so even against NaN. With acc = 0 the product is taken over
  // without a second step.
  const KernelCase cases[] = {
      {"acc = 0", {2, 2}, {1, 1}, {0, 0}, {0x1.fffffffffffffp0, 0x1.0000000000001p1}},
      {"acc = 1", {2, 2}, {1, 1}, {1, 1}, {0x1.7ffffffffffffp1, 0x1.8000000000002p1}},
      {"0 times infinity", {0, 1}, {inf, inf}, {1, 1}, entire},
      {"x = 0 over a NaN coefficient", {0, 0}, {nan, nan}, {1, 1}, {1, 1}},
      {"a zero coefficient leaves acc bit for bit", {2, 2}, {0, -0.0}, {-0.0, 0.0}, {-0.0, 0.0}},
      {"a NaN accumulator", {2, 2}, {1, 1}, {nan, 1}, entire},
  };
  check_cases(axpy_packed, cases);
}

TEST(PackedTest, SymmetricAxpyCases) {
  struct Case {
    const char* what;
    double s;
    Enclosure a;
    Enclosure b;
    Enclosure acc;
    Enclosure want;
  };
  // For s = 0.5 the sum steps once and the halving again, giving 1 - 2^-52 and 1 + 2^-51. Zero
  // sums leave acc alone only under a finite s; infinity or NaN times zero gives the entire line.
  // The inverted [2,1] plus an exact zero passes unchecked, scaling by 2 sorts the products 4 and
  // 2, and adding 1 gives about [3,5].
  const Case cases[] = {
      {"s = 0.5", 0.5, {1, 1}, {1, 1}, {0, 0}, {0x1.ffffffffffffep-1, 0x1.0000000000002p0}},
      {"s = 2 over zeros", 2, {0, 0}, {0, 0}, {1, 1}, {1, 1}},
      {"s = infinity over zeros", inf, {0, 0}, {0, 0}, {1, 1}, entire},
      {"s = NaN", nan, {1, 2}, {0, 0}, {1, 1}, entire},
      {"s = NaN over zeros", nan, {0, 0}, {0, 0}, {0, 0}, entire},
      {"s = -0 leaves acc", -0.0, {1, 2}, {3, 4}, {5, 6}, {5, 6}},
      {"s = +0 leaves a NaN acc", 0.0, {1, 2}, {3, 4}, {nan, 6}, {nan, 6}},
      {"an inverted operand passes through and is scaled",
       2,
       {2, 1},
       {0, 0},
       {1, 1},
       {0x1.7ffffffffffffp1, 0x1.4000000000002p2}},
      {"an inverted sum", 2, {2, 1}, {0, -0.5}, {1, 1}, entire},
  };
  for (const Case& c : cases) {
    for (bool avx2 : flags()) {
      for (std::size_t n : {1u, 9u}) {
        const Slice a = repeated(c.a, n);
        const Slice b = repeated(c.b, n);
        Slice acc = repeated(c.acc, n);
        symmetric_axpy_packed(avx2, c.s, a, b, acc);
        EXPECT_TRUE(same_slices(acc, repeated(c.want, n))) << c.what << (avx2 ? " (AVX2)" : " (portable)");
      }
    }
  }
}

TEST(PackedTest, ElementwiseHornerStepOnOneElementAndAZeroArgument) {
  if (!avx2_available()) {
    GTEST_SKIP() << "the processor has no AVX2";
  }
  // Each element has its own x, so the first group of four mixes lanes that copy c, a lane that
  // computes and a zero c that takes the bare product. The fifth element is the tail.
  const Slice x{{0, 0}, {2, 2}, {-0.0, 0.0}, {2, 2}, {0, 0}};
  const Slice c{{1, 2}, {1, 1}, {-0.0, 0.0}, {0, 0}, {nan, 1}};
  Slice acc{{5, 6}, {1, 1}, {7, 8}, {1, 1}, {3, 3}};
  horner_step_elementwise_avx2(x, c, acc);
  const Slice want{{1, 2},
                   {0x1.7ffffffffffffp1, 0x1.8000000000002p1},
                   {-0.0, 0.0},
                   {0x1.fffffffffffffp0, 0x1.0000000000001p1},
                   {nan, 1}};
  EXPECT_TRUE(same_slices(acc, want));
  Slice one{{1, 1}};
  // Element 1 on its own must give what it gave inside the group.
  horner_step_elementwise_avx2(std::span(x).subspan(1, 1), std::span(c).subspan(1, 1), one);
  EXPECT_TRUE(same_slices(one, {want[1]}));
}

// Elements for the differential runs: mostly moderate values, with zeros of
// both signs, infinite and NaN bounds, inverted pairs, subnormals and values
// whose products or sums overflow.
Enclosure fuzz_element(test::OperandSource& source) {
  // Eleven of the 24 outcomes are special; the other 13 are moderate, so some groups of four still
  // come out without a special value.
  switch (source.next() % 24) {
    case 0: return {0.0, 0.0};
    case 1: return {-0.0, 0.0};
    case 2: return {-0.0, -0.0};
    case 3: return {1.0, inf};
    case 4: return {-inf, -1.0};
    case 5: return {nan, 1.0};
    case 6: {
      const Enclosure m = source.moderate();
      return {m.upper, m.lower};
    }
    case 7: return {0x1p1021, 0x1.8p1022};
    case 8: return {-big, -0x1p1020};
    case 9: return {0x1p-1070, 0x1p-1060};
    case 10: {
      // Inverted by one step: the sum can come out inverted and its step not.
      const double v = source.moderate().lower;
      return {std::nextafter(v, inf), v};
    }
    default: return source.moderate();
  }
}

Slice fuzz_slice(test::OperandSource& source, std::size_t n) {
  Slice out(n);
  for (Enclosure& e : out) {
    e = fuzz_element(source);
  }
  return out;
}

// The argument: mostly moderate, sometimes zero, huge, non-finite or inverted.
Enclosure fuzz_argument(test::OperandSource& source) {
  switch (source.next() % 16) {
    case 0: return {0.0, 0.0};
    case 1: return {4.0, 0x1p20};
    case 2: return {-1.0, inf};
    case 3: return {nan, nan};
    case 4: return {3.0, 2.0};
    default: return source.moderate();
  }
}

// Skipping in SetUp keeps the test body from running, so the AVX2 bodies are not called on a
// processor without it. googletest builds a new fixture for each test, so source_ starts afresh
// and the operands do not depend on which tests ran before.
class PackedDifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!avx2_available()) {
      GTEST_SKIP() << "the processor has no AVX2";
    }
  }
  test::OperandSource source_{0xa5a5'2026};
  static constexpr int trials_per_length = 200;
};

TEST_F(PackedDifferentialTest, HornerStepBodiesAgree) {
  // Lengths 0 to 40 cover the empty slice, a tail alone and every remainder after groups of four.
  for (std::size_t n = 0; n <= 40; ++n) {
    for (int t = 0; t < trials_per_length; ++t) {
      const Enclosure x = fuzz_argument(source_);
      const Slice c = fuzz_slice(source_, n);
      Slice portable = fuzz_slice(source_, n);
      // The copy comes before either run, because both bodies write into their accumulator.
      Slice vector = portable;
      horner_step_packed_portable(x, c, portable);
      horner_step_packed_avx2(x, c, vector);
      ASSERT_TRUE(same_slices(vector, portable)) << "length " << n << " trial " << t;
    }
  }
}

TEST_F(PackedDifferentialTest, AxpyBodiesAgree) {
  for (std::size_t n = 0; n <= 40; ++n) {
    for (int t = 0; t < trials_per_length; ++t) {
      const Enclosure x = fuzz_argument(source_);
      Slice c = fuzz_slice(source_, n);
      // Random draws seldom put four zeros into one group, so one is planted at the front; n >= 4
      // keeps the fill inside the slice.
      if (n >= 4 && source_.chance(0.2)) {
        // A group of zero coefficients is skipped.
        std::fill_n(c.begin(), 4, Enclosure{-0.0, 0.0});
      }
      Slice portable = fuzz_slice(source_, n);
      Slice vector = portable;
      axpy_packed_portable(x, c, portable);
      axpy_packed_avx2(x, c, vector);
      ASSERT_TRUE(same_slices(vector, portable)) << "length " << n << " trial " << t;
    }
  }
}

TEST_F(PackedDifferentialTest, SymmetricAxpyBodiesAgree) {
  const double scales[] = {0.5, -3.0, 0x1p1000, 0x1p-1000, 1e-300, 0.0, -0.0, inf, nan};
  for (std::size_t n = 0; n <= 40; ++n) {
    for (int t = 0; t < trials_per_length; ++t) {
      const double s = source_.chance(0.5) ? scales[source_.next() % std::size(scales)] : source_.moderate().lower;
      const Slice a = fuzz_slice(source_, n);
      const Slice b = fuzz_slice(source_, n);
      Slice portable = fuzz_slice(source_, n);
      Slice vector = portable;
      symmetric_axpy_packed_portable(s, a, b, portable);
      symmetric_axpy_packed_avx2(s, a, b, vector);
      ASSERT_TRUE(same_slices(vector, portable)) << "length " << n << " trial " << t;
    }
  }
}

TEST_F(PackedDifferentialTest, ElementwiseHornerStepAgreesWithPortableElements) {
  for (std::size_t n = 0; n <= 40; ++n) {
    for (int t = 0; t < trials_per_length; ++t) {
      Slice x(n);
      for (Enclosure& e : x) {
        e = fuzz_argument(source_);
      }
      const Slice c = fuzz_slice(source_, n);
      Slice portable = fuzz_slice(source_, n);
      Slice vector = portable;
      for (std::size_t i = 0; i < n; ++i) {
        // The portable kernel takes one x per slice, so it runs on one-element spans, each with
        // its own x.
        horner_step_packed_portable(x[i], std::span(c).subspan(i, 1), std::span(portable).subspan(i, 1));
      }
      horner_step_elementwise_avx2(x, c, vector);
      ASSERT_TRUE(same_slices(vector, portable)) << "length " << n << " trial " << t;
    }
  }
}

// Group by group: an infinite bound in the second group and an overflowing
// product in the third; every group must still equal the portable run.
TEST_F(PackedDifferentialTest, FallbackGroupsMatchThePortableRun) {
  // Fourteen elements make three groups and a tail of two; index 5 falls in the second group and
  // index 9 in the third.
  Slice c(14, Enclosure{1, 2});
  Slice acc(14, Enclosure{0.5, 0.75});
  acc[5] = {1, inf};
  acc[9] = {0x1p1022, 0x1p1022};
  const Enclosure x{4, 4};
  Slice portable = acc;
  horner_step_packed_portable(x, c, portable);
  horner_step_packed_avx2(x, c, acc);
  EXPECT_TRUE(same_slices(acc, portable));
  // 2^1022 * 4 = 2^1024 is out of range, so the upper bound is infinite. [1, inf] * 4 + 1 keeps a
  // finite lower bound just below 5.
  EXPECT_EQ(acc[9].upper, inf);
  EXPECT_TRUE(same_bits(acc[5], {0x1.3ffffffffffffp2, inf}));
}

using PackedDeathTest = ::testing::Test;

TEST_F(PackedDeathTest, UnequalLengthsStopInTheDispatcher) {
  const Slice three(3, Enclosure{1, 1});
  Slice two(2, Enclosure{1, 1});
  // Lengths are checked ahead of the zero short-cuts: x = [0,0] and s = 0 would leave acc
  // unchanged, yet both still stop.
  EXPECT_DEATH(horner_step_packed(false, {2, 2}, three, two), "coefficient and accumulator lengths differ");
  EXPECT_DEATH(axpy_packed(true, {0, 0}, three, two), "coefficient and accumulator lengths differ");
  EXPECT_DEATH(symmetric_axpy_packed(false, 0.0, three, two, two), "operand and accumulator lengths differ");
  EXPECT_DEATH(symmetric_axpy_packed(false, 1.0, two, three, two), "operand lengths differ");
}

TEST_F(PackedDeathTest, AShorterPartnerSliceStopsAnAvx2Body) {
  if (!avx2_available()) {
    GTEST_SKIP() << "the processor has no AVX2";
  }
  const Slice three(3, Enclosure{1, 1});
  Slice four(4, Enclosure{1, 1});
  // The bodies can be called without the dispatcher and carry their own length checks. In each
  // call one slice is an element short, and a full group of four would run past its end.
  EXPECT_DEATH(horner_step_packed_avx2({2, 2}, three, four), "coefficients shorter than the accumulator");
  EXPECT_DEATH(axpy_packed_avx2({2, 2}, four, std::span(four).first(3)), "accumulator shorter");
  EXPECT_DEATH(symmetric_axpy_packed_avx2(2, four, three, four), "operands shorter than the accumulator");
  EXPECT_DEATH(horner_step_elementwise_avx2(three, four, four), "shorter than the accumulator");
}

}  // namespace
}  // namespace tambrelo::dsp
