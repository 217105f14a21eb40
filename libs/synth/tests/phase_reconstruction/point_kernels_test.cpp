/*
 * Runs the sine, Lagrange, half-band and decimator kernels at the SIMD tier a test parameter names
 * and demands the same bits as the portable code gives for the same input. Other tests hold
 * results to a yardstick outside the tiers: std::sin, exact quarter phases, a cubic, a constant
 * input. Stages and decimator states carry history from call to call, so each side of a comparison
 * keeps its own objects and sees the same blocks in the same order. The last tests run the kernels
 * under an allocation guard and compare the MXCSR control bits before and after. The helpers at
 * the top map a tier to a direct kernel call, and the instantiations at the end supply the tiers.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "support/realtime_guard.hpp"
#include "tambrelo/synth/phase_reconstruction/decimation_bounds.hpp"
#include "tambrelo/synth/phase_reconstruction/decimator.hpp"
#include "tambrelo/synth/phase_reconstruction/lagrange_upsample.hpp"
#include "tambrelo/synth/phase_reconstruction/prefilter.hpp"
#include "tambrelo/synth/phase_reconstruction/sine_kernels.hpp"
#include "tambrelo/synth/sync/sync_laws.hpp"
#include "tier_members.hpp"

namespace tambrelo::reconstruction {
namespace {

// The low six bits of MXCSR are sticky exception flags that arithmetic raises
// (a subnormal operand, an inexact result); only the control bits must hold.
constexpr unsigned kMxcsrControlBits = ~0x3Fu;

using test::same_bits;
using test::same_bytes;
using test::tier_members;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calls the kernel of one tier by name, bypassing the tiered entry point. A tier other than
// Portable and Avx lands in the default branch and runs the AVX-512 kernel, so a new tier needs
// its own case here.
Phases32 member_sines(SimdTier tier, const SineTable& table, const Phases32& phases) {
  switch (tier) {
    case SimdTier::Portable: return sine_table_eval32(table, phases);
    case SimdTier::Avx: return sine_table_eval32_avx(table, phases);
    default: return sine_table_eval32_avx512(table, phases);
  }
}

// The tier argument alone picks the function; k.tier is not consulted here. That lets one kernel
// object serve both for the reference and for the member under test.
Lane32 member_dot(SimdTier tier, const LagrangeKernel& k, const LaneHistory& h, std::size_t lane) {
  switch (tier) {
    case SimdTier::Portable: return lagrange_dot32(k, h, lane);
    case SimdTier::Avx: return lagrange_dot32_avx(k, h, lane);
    default: return lagrange_dot32_avx512(k, h, lane);
  }
}

// Overwrites just the tier after design(), so kernels made for two tiers differ in the code path
// they ask for and not in how their coefficients were obtained.
DecimatorKernels kernels_at(SimdTier tier) {
  DecimatorKernels k = DecimatorKernels::design();
  k.tier = tier;
  return k;
}

using SineMembers = test::EveryMember;
using SineVectorMembers = test::EveryMember;
using LagrangeMembers = test::EveryMember;
using HalfbandVectorMembers = test::EveryMember;
using DecimatorVectorMembers = test::EveryMember;
using KernelMembers = test::EveryMember;

// Expected values are compared exactly, with no tolerance, so a member that is merely close at a
// quarter phase fails.
TEST_P(SineMembers, GiveTheExactQuarterValuesAndZeroForBadPhases) {
  const SineTable table = SineTable::build();
  struct Case {
    double phase;
    double expected;
  };
  // The edge cases are chosen for the phase reduction. For −1e-20, phase − floor(phase) rounds to
  // exactly 1.0 and not to something below one; 1e17 is a whole number of cycles; 1234.25 is exact
  // in binary64 and leaves a fraction of 0.25.
  const Case cases[] = {{0.0, 0.0},    {1.0, 0.0},  {-3.0, 0.0}, {0.25, 1.0}, {-0.25, -1.0}, {0.75, -1.0},
                        {-1e-20, 0.0}, {1e17, 0.0}, {kNaN, 0.0}, {kInf, 0.0}, {-kInf, 0.0},  {1234.25, 1.0}};
  Phases32 phases{};
  // Twelve cases cycle through 32 lanes, so a case meets several positions: case 0 sits in lanes
  // 0, 12 and 24, case 8 in lanes 8 and 20.
  for (std::size_t i = 0; i < 32; ++i) phases[i] = cases[i % std::size(cases)].phase;
  const Phases32 out = member_sines(GetParam().tier, table, phases);
  for (std::size_t i = 0; i < 32; ++i) {
    const Case& c = cases[i % std::size(cases)];
    EXPECT_EQ(out[i], c.expected) << "phase " << c.phase;
    // EXPECT_EQ treats −0.0 and 0.0 as equal, so the sign needs a check of its own: a zero result
    // must be +0.0, also for the negative and the non-finite phases.
    if (c.expected == 0.0) {
      EXPECT_FALSE(std::signbit(out[i])) << "phase " << c.phase;
    }
  }
}

TEST(SineTableEval, FollowsTheSine) {
  const SineTable table = SineTable::build();
  std::mt19937_64 rng(69);
  std::uniform_real_distribution<double> wide(-1e6, 1e6);
  std::uniform_real_distribution<double> unit(-2.0, 2.0);
  double worst = 0.0;
  for (int round = 0; round < 400; ++round) {
    Phases32 phases{};
    // Even rounds stay within two cycles of zero, odd rounds go out to a million cycles, where
    // fewer bits are left for the fraction.
    for (double& p : phases) p = round % 2 ? wide(rng) : unit(rng);
    const Phases32 reference = sine_table_eval32(table, phases);
    for (std::size_t i = 0; i < 32; ++i) {
      // The phase is reduced to its fraction before the multiplication. Near 1e6 cycles the
      // product with 2π is about 6.3e6, where neighbouring doubles lie 9.3e-10 apart, so an
      // unreduced argument would spend the whole 1e-9 tolerance on the yardstick itself.
      worst =
          std::max(worst, std::abs(reference[i] - std::sin(6.283185307179586 * (phases[i] - std::floor(phases[i])))));
    }
  }
  EXPECT_LT(worst, 1e-9);  // a cubic on 1024 cells
  EXPECT_EQ(sine_table_eval32_tiered(table, Phases32{0.25})[0], 1.0);
}

TEST_P(SineVectorMembers, AgreeBitForBitWithThePortableOne) {
  const SineTable table = SineTable::build();
  // The seed, the distributions and the order of draws match those of FollowsTheSine, so the
  // portable values used here as the reference are the ones measured there against std::sin.
  // Change both together.
  std::mt19937_64 rng(69);
  std::uniform_real_distribution<double> wide(-1e6, 1e6);
  std::uniform_real_distribution<double> unit(-2.0, 2.0);
  for (int round = 0; round < 400; ++round) {
    Phases32 phases{};
    for (double& p : phases) p = round % 2 ? wide(rng) : unit(rng);
    const Phases32 reference = sine_table_eval32(table, phases);
    const Phases32 out = member_sines(GetParam().tier, table, phases);
    for (std::size_t i = 0; i < 32; ++i) ASSERT_TRUE(same_bits(out[i], reference[i])) << phases[i];
  }
}

// Takes the generator by reference so that successive calls give different histories. The values
// are interleaved: point m of lane l is at 3·m + l.
LaneHistory random_history(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> d(-3.0, 3.0);
  LaneHistory h{};
  for (double& v : h) v = d(rng);
  return h;
}

TEST_P(LagrangeMembers, AgreeBitForBitAndPointTenComesBackExactly) {
  LagrangeKernel kernel = LagrangeKernel::build();
  kernel.tier = GetParam().tier;
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    const LaneHistory h = random_history(rng);
    // This call goes through kernel.tier, while member_dot below names the kernel directly; both
    // have to match the portable dot product. With the ramp flag off and random lanes that are not
    // constant, the shortcuts stay out of the way.
    const UpsampledLanes all = upsample32_lagrange(kernel, h, false, 0.0);
    for (std::size_t lane = 0; lane < 3; ++lane) {
      const Lane32 reference = lagrange_dot32(kernel, h, lane);
      // Output k − 1 lies k/32 of the way from point 9 to point 10, so output 31 falls on point 10
      // itself and must return the stored value unrounded.
      ASSERT_EQ(reference[31], h[3 * 10 + lane]);
      const Lane32 out = member_dot(GetParam().tier, kernel, h, lane);
      for (std::size_t k = 0; k < 32; ++k) ASSERT_TRUE(same_bits(out[k], reference[k]));
      // The upsampled result is grouped by lane, unlike the interleaved history: lane 2 starts at
      // index 64.
      for (std::size_t k = 0; k < 32; ++k) ASSERT_TRUE(same_bits(all[32 * lane + k], reference[k]));
    }
  }
}

TEST(UpsampleLagrange, ShortcutsCopyConstantsAndDrawRampsButInterpolateNaN) {
  const LagrangeKernel kernel = LagrangeKernel::build();
  LaneHistory h{};
  for (std::size_t m = 0; m < 20; ++m) {
    h[3 * m + 0] = 100.0 + static_cast<double>(m);  // lane 0: ramp (history ignored)
    h[3 * m + 1] = 0.1;                             // lane 1: constant
    h[3 * m + 2] = m == 3 ? -0.0 : 0.0;             // lane 2: constant, zeros of both signs
  }
  // Differs on purpose from the slope of 1 per point in the history, so a ramp drawn from the
  // history would give other numbers.
  const double step = 0.3;
  UpsampledLanes out = upsample32_lagrange(kernel, h, true, step);
  for (std::size_t k = 1; k <= 32; ++k) {
    // Point 9 of lane 0 is h[27] = 109, so the ramp ends at 109.3 for k = 32. Equality is exact,
    // which makes the order of operations part of the contract: k · step first, then the scaling
    // by 1/32, then the addition.
    EXPECT_EQ(out[k - 1], (static_cast<double>(k) * step) * 0.03125 + h[27]);
    EXPECT_EQ(out[32 + k - 1], 0.1);  // unrounded
    EXPECT_EQ(out[64 + k - 1], 0.0);
  }
  // A NaN point 0 is interpolated, not copied: every output is NaN.
  h[1] = kNaN;
  // The other 19 points of lane 1 are still 0.1, so a constant test that overlooked point 0 would
  // show up as finite output.
  out = upsample32_lagrange(kernel, h, false, 0.0);
  for (std::size_t k = 0; k < 32; ++k) EXPECT_TRUE(std::isnan(out[32 + k]));
  // Without the ramp flag lane 0 is interpolated: a line comes back up to rounding.
  for (std::size_t k = 1; k <= 32; ++k) EXPECT_NEAR(out[k - 1], 109.0 + static_cast<double>(k) / 32.0, 1e-9);
}

TEST(UpsampleLagrange, ReproducesACubicUpToRounding) {
  const LagrangeKernel kernel = LagrangeKernel::build();
  LaneHistory h{};
  const auto p = [](double x) { return ((0.01 * x - 0.2) * x + 0.5) * x - 1.0; };
  // Shifting by 9 puts x = 0 on point 9, so the outputs cover x from 1/32 to 1. The last one is
  // p(1) = −0.69, which is also the value stored at point 10.
  for (std::size_t m = 0; m < 20; ++m) h[3 * m] = h[3 * m + 1] = h[3 * m + 2] = p(static_cast<double>(m) - 9.0);
  const UpsampledLanes out = upsample32_lagrange(kernel, h, false, 0.0);
  for (std::size_t k = 1; k <= 32; ++k) EXPECT_NEAR(out[k - 1], p(static_cast<double>(k) / 32.0), 1e-10) << k;
}

TEST(HalfbandStage, ADirectCallReadsNonFiniteInputsAsZero) {
  const DecimatorKernels k = DecimatorKernels::design();
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  // Both stages live through all eight rounds, so what an earlier bad block left behind also feeds
  // the later outputs.
  HalfbandStage with_bad, with_zero;
  for (int round = 0; round < 8; ++round) {
    std::array<double, 32> bad{}, zero{};
    for (std::size_t i = 0; i < 32; ++i) bad[i] = zero[i] = d(rng);
    bad[5] = kNaN;
    bad[12] = -kInf;
    zero[5] = zero[12] = 0.0;
    const auto a = with_bad.process16(k, bad);
    const auto b = with_zero.process16(k, zero);
    for (std::size_t j = 0; j < 16; ++j) ASSERT_TRUE(same_bits(a[j], b[j]));
  }
  // Matching outputs are not enough: a NaN kept in the stored history could surface in a later
  // block, so the two states must be equal byte for byte.
  EXPECT_TRUE(same_bytes(with_bad, with_zero));
}

TEST_P(HalfbandVectorMembers, EveryStageAndTheLowPassAgreeWithThePortableOnes) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  const SimdTier tier = GetParam().tier;
  const DecimatorKernels ref_k = kernels_at(SimdTier::Portable);
  const DecimatorKernels k = kernels_at(tier);
  // Each block size has its own pair of stages because a stage keeps history between calls.
  // Reusing one for two sizes would mix their streams.
  HalfbandStage r16, r8, r4, r2, t16, t8, t4, t2;
  for (int round = 0; round < 100; ++round) {
    std::array<double, 32> x{};
    for (double& v : x) v = d(rng);
    const auto a16 = r16.process16(ref_k, x), b16 = t16.process16(k, x);
    const auto a8 = r8.process8(ref_k, std::span<const double, 16>(x.data(), 16));
    const auto b8 = t8.process8(k, std::span<const double, 16>(x.data(), 16));
    const auto a4 = r4.process4(ref_k, std::span<const double, 8>(x.data(), 8));
    const auto b4 = t4.process4(k, std::span<const double, 8>(x.data(), 8));
    const auto a2 = r2.process2(ref_k, std::span<const double, 4>(x.data(), 4));
    const auto b2 = t2.process2(k, std::span<const double, 4>(x.data(), 4));
    for (std::size_t j = 0; j < 16; ++j) ASSERT_TRUE(same_bits(a16[j], b16[j]));
    for (std::size_t j = 0; j < 8; ++j) ASSERT_TRUE(same_bits(a8[j], b8[j]));
    for (std::size_t j = 0; j < 4; ++j) ASSERT_TRUE(same_bits(a4[j], b4[j]));
    for (std::size_t j = 0; j < 2; ++j) ASSERT_TRUE(same_bits(a2[j], b2[j]));
    // The low-pass dot product takes its whole window as an argument, so a fresh one is drawn each
    // round and no state links the rounds.
    std::array<double, 129> window{};
    for (double& v : window) v = d(rng);
    ASSERT_TRUE(
        same_bits(lowpass129_dot(SimdTier::Portable, ref_k.lowpass, window), lowpass129_dot(tier, k.lowpass, window)));
  }
}

TEST(Decimate32, ABadInputChangesNothingAndNamesItsLane) {
  const DecimatorKernels k = DecimatorKernels::design();
  DecimatorState state;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::array<double, 32> x{};
  // Twenty good blocks fill the state first. On a fresh state, a rejected call that cleared it
  // might look the same as one that left it alone.
  for (int round = 0; round < 20; ++round) {
    for (double& v : x) v = d(rng);
    ASSERT_TRUE(decimate32(state, k, x).has_value());
  }
  for (double bad : {kNaN, kInf, -kInf}) {
    const DecimatorState before = state;
    // Lanes 5 and 9 are both bad, and the error must name 5, the lower one. The state is meant to
    // stay unchanged, so each of the three bad values meets the same starting point.
    x[5] = bad;
    x[9] = kNaN;
    const auto out = decimate32(state, k, x);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), (PhaseReturnFailure{PhaseReturnStage::Input, 5}));
    EXPECT_TRUE(same_bytes(state, before));
  }
}

TEST(Decimate32, HasUnitGainAtZeroHertzOnceTheRingsFill) {
  const DecimatorKernels k = DecimatorKernels::design();
  DecimatorState state;
  std::array<double, 32> x{};
  x.fill(0.75);
  double y = 0.0;
  // Each call takes 32 samples and returns one. Early results still mix in the zeros of the empty
  // history, so just the last of 200 calls, after 6400 samples, is compared.
  for (int i = 0; i < 200; ++i) y = *decimate32(state, k, x);
  EXPECT_NEAR(y, 0.75, 1e-14);
}

TEST_P(DecimatorVectorMembers, AgreeWithThePortableOneWithoutAllocatingOrTouchingTheControlWord) {
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  // The inputs and both result vectors are sized before the guard exists, so their allocations are
  // not counted.
  std::vector<std::array<double, 32>> inputs(2000);
  for (auto& in : inputs)
    for (double& v : in) v = d(rng);
  std::vector<double> reference(inputs.size());
  std::vector<double> out(inputs.size());
  // Portable runs first and fills the reference, then the member fills out, each from a fresh
  // state.
  for (const SimdTier tier : {SimdTier::Portable, GetParam().tier}) {
    const DecimatorKernels k = kernels_at(tier);
    DecimatorState state;
    // The target is chosen by tier, so the parameter must not be Portable: both passes would then
    // write reference, and out would stay at its initial zeros.
    std::vector<double>& into = tier == SimdTier::Portable ? reference : out;
    const unsigned mxcsr = _mm_getcsr() & kMxcsrControlBits;
    {
      // The inner scope ends the guard before the next pass designs its kernels, so just the 2000
      // conversions are watched.
      tambrelo::test::RealtimeGuard guard;
      for (std::size_t i = 0; i < inputs.size(); ++i) into[i] = *decimate32(state, k, inputs[i]);
      EXPECT_EQ(guard.allocations(), 0u);
    }
    EXPECT_EQ(_mm_getcsr() & kMxcsrControlBits, mxcsr);
  }
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(same_bits(out[i], reference[i])) << i;
}

// Every point kernel of a member, and the untiered interval and sync kernels,
// allocate nothing and leave the control word as they found it.
TEST_P(KernelMembers, AllocateNothingAndKeepTheControlWord) {
  const SineTable sine = SineTable::build();
  LagrangeKernel lagrange = LagrangeKernel::build();
  lagrange.tier = GetParam().tier;
  const DecimatorKernels decimator = kernels_at(GetParam().tier);
  const auto prefilter = PrefilterTables::build(std::nullopt);
  const sync::CubicKernels cubic = sync::bspline_kernels();
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  Phases32 phases{};
  for (double& p : phases) p = 4.0 * d(rng);
  const LaneHistory history = random_history(rng);
  std::array<double, 32> values{};
  std::array<Enclosure, 32> frames{};
  std::array<IntervalMoments, 32> intervals{};
  for (std::size_t i = 0; i < 32; ++i) {
    values[i] = d(rng);
    // Each frame encloses its point value with 1e-9 to spare on either side, so the points and the
    // bounds passed to prepare_decimator_step agree.
    frames[i] = {values[i] - 1e-9, values[i] + 1e-9};
    for (std::size_t j = 0; j < 8; ++j) {
      intervals[i].midpoints[j] = d(rng);
      intervals[i].moments[j] = {intervals[i].midpoints[j] - 1e-9, intervals[i].midpoints[j] + 1e-9};
    }
  }
  sync::SyncInterval iv;
  iv.state = 0;
  iv.segment_count = 2;
  iv.segments = {{{0.0, 0.4, 0.3, 0.2}, {0.4, 1.0, 0.0, 0.2}}};
  DecimatorState point;
  DecimatorBoundsState bounds;
  const DenseAlignmentHistory alignment;
  // Each result is added to sink, so the calls have a visible effect and cannot be optimised away.
  double sink = 0.0;
  struct Kernel {
    const char* name;
    std::function<void()> run;
  };
  // The std::function objects are built before any guard, since storing a callable may allocate.
  // The captures are references, so point and bounds keep advancing over the 50 runs of their
  // kernels.
  const Kernel kernels[] = {
      {"sine_table_eval32", [&] { sink += member_sines(GetParam().tier, sine, phases)[3]; }},
      {"sine_table_eval32_tiered", [&] { sink += sine_table_eval32_tiered(sine, phases)[3]; }},
      {"lagrange_dot32", [&] { sink += member_dot(GetParam().tier, lagrange, history, 1)[5]; }},
      {"upsample32_lagrange", [&] { sink += upsample32_lagrange(lagrange, history, false, 0.0)[40]; }},
      {"upsample32_lagrange ramp", [&] { sink += upsample32_lagrange(lagrange, history, true, 0.25)[40]; }},
      {"decimate32", [&] { sink += *decimate32(point, decimator, values); }},
      {"prepare_decimator_step", [&] { sink += prepare_decimator_step(alignment, values, frames)->point_input[30]; }},
      {"decimate_bounds", [&] { sink += decimate_bounds(bounds, decimator, frames)->upper; }},
      {"Prefilter::apply", [&] { sink += Prefilter::apply(*prefilter, {}, {}, intervals)->values[9]; }},
      {"sync_wave_segment_value",
       [&] { sink += sync::sync_wave_segment_value(0.3, 0.1, sync::SyncShape::Sine, iv, cubic)[2]; }},
      {"sync_wave_interval_integral",
       [&] { sink += sync::sync_wave_interval_integral(0.3, 0.1, sync::SyncShape::Pulse, iv, 1.0, -1.0); }},
      {"paired_waveform_sample",
       [&] { sink += sync::paired_waveform_sample(&iv, 0.3, 0.1, iv, sync::SyncShape::Triangle); }},
  };
  for (const Kernel& kernel : kernels) {
    const unsigned mxcsr = _mm_getcsr() & kMxcsrControlBits;
    tambrelo::test::RealtimeGuard guard;
    for (int i = 0; i < 50; ++i) kernel.run();
    // Disarmed before the expectations, because a failing one builds a message and that may
    // allocate.
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u) << kernel.name;
    EXPECT_EQ(_mm_getcsr() & kMxcsrControlBits, mxcsr) << kernel.name;
  }
  // A NaN or an infinity from one kernel cannot be cancelled by later additions, so this single
  // check covers the whole list.
  EXPECT_TRUE(std::isfinite(sink));
}

INSTANTIATE_TEST_SUITE_P(Tiers, SineMembers, ::testing::ValuesIn(tier_members()), test::member_name);
// The vector suites compare against the portable code, so they take the vector members; the suites
// with expectations of their own run over tier_members().
INSTANTIATE_TEST_SUITE_P(Tiers, SineVectorMembers, ::testing::ValuesIn(test::vector_members()), test::member_name);
INSTANTIATE_TEST_SUITE_P(Tiers, LagrangeMembers, ::testing::ValuesIn(tier_members()), test::member_name);
INSTANTIATE_TEST_SUITE_P(Tiers, HalfbandVectorMembers, ::testing::ValuesIn(test::vector_members()), test::member_name);
INSTANTIATE_TEST_SUITE_P(Tiers, DecimatorVectorMembers, ::testing::ValuesIn(test::vector_members()), test::member_name);
INSTANTIATE_TEST_SUITE_P(Tiers, KernelMembers, ::testing::ValuesIn(tier_members()), test::member_name);

}  // namespace
}  // namespace tambrelo::reconstruction
