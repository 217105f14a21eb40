/*
 * Checks how macros move a node parameter: a base value plus the sum of macro value times
 * assignment amount, clamped to the parameter's range at the given sample rate. Tests describe a
 * two-node program with a ProgramBuilder, turn it into a ModularProgram through built(), and
 * resolve parameters against MacroValues of the same precision. Binary64 programs are held to the
 * exact sum rounded once, with MPFR as the reference, while binary32 programs narrow the factors
 * first. The remaining tests cover a precision mismatch and heap use while resolving.
 */
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <mpfr.h>

#include "support/program_builder.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/modular/control_law.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::ProgramBuilder;

// Node 0 a constant (value +-1e6), node 1 a filter (cutoff in Hz).
ProgramBuilder two_nodes(ControlPrecision precision) {
  // Node ids and node indices differ by one here: NodeId 1 is index 0 and NodeId 2 is index 1.
  // b.value() takes the id, while b.assign(macro, node, parameter, amount) and the resolve calls
  // take the index.
  ProgramBuilder b(precision);
  b.signals(2).node(1, K::Constant{}).outputs(NodeId{1}, 0, 1).node(2, K::Filter{}).outputs(NodeId{2}, 1, 1);
  return b;
}

// Returns a copy of the program, so a caller can pass a temporary builder and keep the result.
ModularProgram built(const ProgramBuilder& b) {
  auto program = b.build_program();
  EXPECT_TRUE(program) << program.error();
  return *program;
}

// One ulp above 1.0 is about 2.2e-16, so a single 1e-16 is less than half an ulp and a plain
// addition drops it each time. The three together make 3e-16, about 1.35 ulp, which rounds to one
// ulp above 1.0 when the rounding happens once at the end.
TEST(ControlLaw, CompensatedSumRoundsOnce) {
  ProgramBuilder b = two_nodes(ControlPrecision::Binary64);
  for (int i = 0; i < 3; ++i) b.assign(0, 0, 0, MappingValue::binary64(1.0));
  const ModularProgram p = built(b);
  MacroValues macros = MacroValues::binary64({1e-16});
  const ParameterValue out = resolve_control_value(p, ParameterValue::binary64(1.0), macros, 48000, 0, 0);
  EXPECT_EQ(out, ParameterValue::binary64(1.0000000000000002));
  double plain = 1.0;
  for (int i = 0; i < 3; ++i) plain += 1e-16;
  EXPECT_EQ(plain, 1.0);
}

TEST(ControlLaw, NoAssignmentGivesTheClampedAuthoredValue) {
  ProgramBuilder b = two_nodes(ControlPrecision::Binary32);
  b.value(NodeId{2}, 0, ParameterValue::binary32(30000.0f));
  b.assign(0, 0, 0, MappingValue::binary32(1.0f));  // another target
  const ModularProgram p = built(b);
  const MacroValues macros = MacroValues::binary32({1.0f});
  // The cutoff cap follows the sample rate: 0.45 x 44100 = 19845, below the authored 30000. This
  // call reads the authored value from the program, whereas resolve_control_value takes its base
  // as an argument.
  EXPECT_EQ(effective_parameter_value(p, 44100, macros, 1, 0), 19845.0f);
  EXPECT_EQ(resolve_control_value(p, ParameterValue::binary64(0.25), macros, 48000, 1, 1),
            ParameterValue::binary64(0.25));
}

TEST(ControlLaw, Binary32LawNarrowsFactorsAndClampsTheSum) {
  ProgramBuilder b = two_nodes(ControlPrecision::Binary32);
  b.assign(0, 0, 0, MappingValue::binary64(0.1));
  b.assign(1, 1, 0, MappingValue::binary32(1000.0f));
  b.assign(2, 1, 0, MappingValue::binary32(1.0f));
  const ModularProgram p = built(b);
  const MacroValues macros = MacroValues::binary32({3.0f, 5.0f, 7.0f});
  // 0.1 is rounded to binary32 before the product, which stays binary64.
  const ParameterValue out = resolve_control_value(p, ParameterValue::binary64(0.0), macros, 48000, 0, 0);
  EXPECT_EQ(out, ParameterValue::binary64(static_cast<double>(0.1f) * 3.0));
  // Guards the check above: if both products were equal, it could not tell a narrowed amount from
  // a full binary64 one.
  EXPECT_NE(out.wide(), 0.1 * 3.0);
  // Two macros on one parameter add in list order; the sum meets the cap.
  EXPECT_EQ(resolve_control_value(p, ParameterValue::binary32(1200.0f), macros, 48000, 1, 0),
            ParameterValue::binary32(1200.0f + 5000.0f + 7.0f));
  // The same sum of 6207 now exceeds the cap of 0.45 x 8000 = 3600.
  EXPECT_EQ(resolve_control_value(p, ParameterValue::binary32(1200.0f), macros, 8000, 1, 0),
            ParameterValue::binary32(3600.0f));
}

TEST(ControlLaw, TwoMacrosOnOneParameterOnBinary64) {
  ProgramBuilder b = two_nodes(ControlPrecision::Binary64);
  b.assign(3, 0, 0, MappingValue::binary64(2.0));
  b.assign(5, 0, 0, MappingValue::binary32(-0.5f));
  const ModularProgram p = built(b);
  MacroValues macros = MacroValues::binary64({0, 0, 0, 10.0, 0, 4.0});
  // 10 x 2 from macro 3 and 4 x -0.5 from macro 5 give 1 + 20 - 2 = 19. The result keeps the
  // base's binary32 width although the program is binary64.
  EXPECT_EQ(resolve_control_value(p, ParameterValue::binary32(1.0f), macros, 48000, 0, 0),
            ParameterValue::binary32(1.0f + 20.0f - 2.0f));
  macros.set(3, MappingValue::binary64(1e7));
  EXPECT_EQ(resolve_control_value(p, ParameterValue::binary64(1.0), macros, 48000, 0, 0),
            ParameterValue::binary64(1e6));
}

TEST(ControlLawDeathTest, APrecisionMismatchStops) {
  const ModularProgram p = built(two_nodes(ControlPrecision::Binary64));
  EXPECT_DEATH(resolve_control_value(p, ParameterValue::binary64(1.0), MacroValues::binary32({}), 48000, 0, 0),
               "control precisions must agree");
}

// The exact sum of base + sum m x a (MPFR, wide enough to hold it exactly)
// rounded once to binary64.
double exact_rounded(double base, const std::vector<std::pair<double, double>>& terms) {
  mpfr_t sum, product;
  // The lowest bit of a product of two doubles is at least 2^-2148 and its magnitude stays below
  // 2^2048, a span of 4196 bits. 4400 bits leave room for carries, so only mpfr_get_d rounds.
  mpfr_init2(sum, 4400);
  mpfr_init2(product, 4400);
  mpfr_set_d(sum, base, MPFR_RNDN);
  for (const auto& [m, a] : terms) {
    mpfr_set_d(product, m, MPFR_RNDN);
    mpfr_mul_d(product, product, a, MPFR_RNDN);
    mpfr_add(sum, sum, product, MPFR_RNDN);
  }
  const double out = mpfr_get_d(sum, MPFR_RNDN);
  mpfr_clear(sum);
  mpfr_clear(product);
  return out;
}

TEST(ControlLaw, SeededSetsGiveTheExactSumRoundedOnceBeforeTheClamp) {
  std::mt19937_64 random(68);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> small_scale(-980, 18);
  std::uniform_int_distribution<int> large_scale(19, 996);
  std::uniform_int_distribution<int> count(1, 8);
  const ParameterDescriptor& row = parameter_descriptors(K::Constant{})[0];
  int checked = 0;
  for (int trial = 0; trial < 400; ++trial) {
    // Terms of one trial share a magnitude 2^s, from 1e-295 to 1e300 (past
    // the row's range a quarter of the time); a third of the terms nearly
    // cancel the one before, so the products' rounding errors decide.
    const int s = trial % 4 == 3 ? large_scale(random) : small_scale(random);
    std::array<double, kMacroCount> macro_values{};
    ProgramBuilder b = two_nodes(ControlPrecision::Binary64);
    std::vector<std::pair<std::uint8_t, double>> terms;
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
      auto macro = static_cast<std::uint8_t>(i % kMacroCount);
      // The scale is split between amount and macro value, s - s/2 here and s/2 there, so their
      // product has magnitude 2^s while neither factor reaches the extremes. Truncating division
      // still adds up for negative s: -3 splits into -2 and -1.
      double amount = std::ldexp(unit(random), s - s / 2);
      if (i % 3 == 2) {
        macro = terms.back().first;
        // Reusing the previous macro with a negated amount, changed by at most 2^-20 of itself,
        // leaves only a tiny remainder of the pair.
        amount = -terms.back().second * (1.0 + std::ldexp(unit(random), -20));
      }
      // A macro has one value for the whole trial, so it is drawn on first use and kept when a
      // cancelling term returns to it.
      if (macro_values[macro] == 0.0) macro_values[macro] = std::ldexp(unit(random), s / 2);
      b.assign(macro, 0, 0, MappingValue::binary64(amount));
      terms.emplace_back(macro, amount);
    }
    const double base = trial % 4 == 0 ? 0.0 : std::clamp(std::ldexp(unit(random), s), -1e6, 1e6);
    const ModularProgram p = built(b);
    // Exact sums follow the list order of the builder: reorder the terms the same way.
    std::vector<std::pair<double, double>> ordered;
    for (const MacroAssignmentList& list : p.assignments) {
      for (const MacroAssignment& a : list.assignments) ordered.emplace_back(macro_values[list.macro], a.amount.wide());
    }
    const double expected = row.clamp(ParameterValue::binary64(exact_rounded(base, ordered)), 48000).wide();
    const ParameterValue got =
        resolve_control_value(p, ParameterValue::binary64(base), MacroValues::binary64(macro_values), 48000, 0, 0);
    ASSERT_EQ(got, ParameterValue::binary64(expected)) << "trial " << trial << " scale " << s;
    ++checked;
  }
  EXPECT_EQ(checked, 400);
}

TEST(ControlLaw, ResolvingAllocatesNothing) {
  ProgramBuilder b = two_nodes(ControlPrecision::Binary64);
  for (int i = 0; i < 8; ++i) b.assign(static_cast<std::uint8_t>(i), 1, 0, MappingValue::binary64(0.5 * i));
  const ModularProgram p64 = built(b);
  ProgramBuilder b32 = two_nodes(ControlPrecision::Binary32);
  for (int i = 0; i < 8; ++i) b32.assign(static_cast<std::uint8_t>(i), 1, 0, MappingValue::binary32(0.5f));
  const ModularProgram p32 = built(b32);
  const MacroValues m64 = MacroValues::binary64({1, 2, 3, 4, 5, 6, 7, 8});
  const MacroValues m32 = MacroValues::binary32({1, 2, 3, 4, 5, 6, 7, 8});
  double sum = 0.0;
  // Programs and macro values are built beforehand, so the count covers resolving alone. Adding
  // the results to sum and checking it afterwards keeps the calls in use.
  const auto allocations = test::allocations_during([&] {
    sum += resolve_control_value(p64, ParameterValue::binary64(100.0), m64, 48000, 1, 0).wide();
    sum += effective_parameter_value(p64, 48000, m64, 1, 0);
    sum += effective_parameter_value(p32, 48000, m32, 1, 0);
    CompensatedSum acc{1.0, 0.0};
    acc.add(1e-20, 1e-40);
    sum += acc.value();
  });
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(sum, 0.0);
}

}  // namespace
}  // namespace tambrelo
