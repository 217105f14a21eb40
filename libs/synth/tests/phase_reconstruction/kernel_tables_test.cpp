/*
 * Checks the constant tables behind the reconstruction, first one by one and then in the shared
 * block that holds them. The numeric tests compare filter taps, Bessel values, sine cubics and
 * Lagrange weights with reference values or with identities such as a unit sum. The tier tests
 * pass hand-made feature records to the selection functions, then build real blocks under a
 * temporary ceiling. The last tests follow a block's reservation from the pool to its release, and
 * one that does not match ends the process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "../tier_ceiling.hpp"
#include "tambrelo/synth/phase_reconstruction/reconstruction_tables.hpp"

namespace tambrelo::reconstruction {
namespace {

TEST(DecimatorKernels, ReproduceTheCheckValuesBitForBit) {
  const BesselSeries i0 = bessel_i0_series(25.0);
  // The function takes the square of half the Bessel argument, so 25 gives I0(10). Equality is
  // exact: a changed summation order that moves the last bit fails here.
  EXPECT_EQ(i0.value, 2815.716628466255);
  EXPECT_EQ(i0.terms, 23u);

  const DecimatorKernels k = DecimatorKernels::design();
  EXPECT_EQ(k.halfband[15], 0.3168395122786346);
  EXPECT_EQ(k.halfband[14], -0.10176259773478594);
  EXPECT_EQ(k.halfband[0], -1.1818709135885498e-05);
  EXPECT_EQ(k.lowpass[64], 0.43500068304223777);
  EXPECT_EQ(k.lowpass[63], 0.31133604690787603);
  EXPECT_EQ(k.lowpass[0], -8.509556479827007e-07);
}

TEST(DecimatorKernels, HaveUnitGainAtZeroHertz) {
  const DecimatorKernels k = DecimatorKernels::design();
  const double half = std::accumulate(k.halfband.begin(), k.halfband.end(), 0.0);
  // This is one side of the half-band filter: mirrored about a centre tap of 0.5 it gives 0.5 + 2
  // × 0.25 = 1.
  EXPECT_NEAR(half, 0.25, 1e-16);
  const double side = std::accumulate(k.lowpass.begin(), k.lowpass.end() - 1, 0.0);
  // The centre tap, stored last, counts once and the taps before it twice.
  EXPECT_NEAR(2.0 * side + k.lowpass[64], 1.0, 4e-16);
}

TEST(BesselSeries, StopsAtTheTermLimitAndAtZero) {
  EXPECT_EQ(bessel_i0_series(0.0).terms, 1u);  // the first term, 0, is already below the rule
  EXPECT_EQ(bessel_i0_series(0.0).value, 1.0);
  // The terms q^k / (k!)² grow until k nears √q = 1000, so only the term limit can end this
  // series.
  EXPECT_EQ(bessel_i0_series(1e6).terms, 63u);
  // 2.25 is (3/2)², hence the comparison with I0(3).
  EXPECT_NEAR(bessel_i0_series(2.25).value, std::cyl_bessel_i(0.0, 3.0), 1e-13);
}

TEST(SineTable, HoldsExactZeroAndOneAtTheQuarterPoints) {
  const SineTable t = SineTable::build();
  EXPECT_EQ(t.entries[0][0], 0.0);
  // EXPECT_EQ takes -0.0 for 0.0, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(t.entries[0][0]));
  EXPECT_EQ(t.entries[256][0], 1.0);
  EXPECT_EQ(t.entries[768][0], -1.0);
  // Neighbours wrap: entry 1023's cubic ends where entry 0 starts.
  const auto& c = t.entries[1023];
  EXPECT_NEAR(((c[3] + c[2]) + c[1]) + c[0], 0.0, 1e-15);
}

TEST(LagrangeKernel, NodeTenCarriesTheNextPointExactly) {
  const LagrangeKernel k = LagrangeKernel::build();
  for (std::size_t m = 0; m < kLagrangeNodes; ++m) {
    // Weights lie node by node, with one run of kOversampling phases each. At phase 31 the
    // interpolation point falls on node 10.
    const double w = k.weights[m * kOversampling + 31];
    if (m == 10) {
      EXPECT_EQ(w, 1.0);
    } else {
      EXPECT_EQ(w, 0.0) << "node " << m;  // either sign
    }
  }
  // Every phase's weights sum to 1 up to rounding.
  for (std::size_t p = 0; p < kOversampling; ++p) {
    double sum = 0.0;
    for (std::size_t m = 0; m < kLagrangeNodes; ++m) sum += k.weights[m * kOversampling + p];
    EXPECT_NEAR(sum, 1.0, 1e-12) << p;
  }
}

TEST(TableTiers, FollowTheFeatureRecord) {
  struct Case {
    bool avx, avx2, avx512f;
    SimdTier sine, lagrange;
  };
  // The sine table reaches Avx512 only in the row with all three flags, while the Lagrange and
  // decimator tables need just avx512f. The last two rows are where they part.
  const Case cases[] = {
      {false, false, false, SimdTier::Portable, SimdTier::Portable},
      {true, false, false, SimdTier::Avx, SimdTier::Avx},
      {true, true, false, SimdTier::Avx, SimdTier::Avx},
      {true, true, true, SimdTier::Avx512, SimdTier::Avx512},
      {true, false, true, SimdTier::Avx, SimdTier::Avx512},  // AVX-512F without AVX2
      {false, false, true, SimdTier::Portable, SimdTier::Avx512},
  };
  for (const Case& c : cases) {
    CpuFeatures f;
    f.avx = c.avx;
    f.avx2 = c.avx2;
    f.avx512f = c.avx512f;
    SCOPED_TRACE(testing::Message() << c.avx << c.avx2 << c.avx512f);
    EXPECT_EQ(sine_table_tier(f), c.sine);
    EXPECT_EQ(lagrange_tier(f), c.lagrange);
    EXPECT_EQ(decimator_tier(f), c.lagrange);
  }
}

TEST(TableTiers, ACeilingLowersEveryTableAndClearsAvx2) {
  // A ceiling can only lower the tier, so without AVX the first block could not reach Avx.
  if (!cpu_features().avx) GTEST_SKIP() << "the processor has no AVX";
  {
    tambrelo::test::TierCeiling ceiling(tambrelo::SimdTier::Avx);
    const auto block = ReconstructionTables::build(std::nullopt);
    EXPECT_EQ(block->sine.tier, SimdTier::Avx);
    EXPECT_EQ(block->lagrange.tier, SimdTier::Avx);
    EXPECT_EQ(block->decimator.tier, SimdTier::Avx);
    EXPECT_FALSE(block->decimator.avx2);
  }
  {
    tambrelo::test::TierCeiling ceiling(tambrelo::SimdTier::Sse41);
    const auto block = ReconstructionTables::build(std::nullopt);
    EXPECT_EQ(block->sine.tier, SimdTier::Portable);
    EXPECT_EQ(block->decimator.tier, SimdTier::Portable);
  }
  // Both ceilings have left their scopes, so the processor's own features decide again.
  const auto block = ReconstructionTables::build(std::nullopt);
  EXPECT_EQ(block->decimator.avx2, cpu_features().avx2);
  EXPECT_EQ(block->decimator.tier, decimator_tier(cpu_features()));
}

TEST(ReconstructionTables, HoldTheirReservationUntilTheLastRelease) {
  const StorageSize size = SharedBlock<ReconstructionTables>::reserved_storage_size();
  EXPECT_GE(size.bytes, 38536u);
  // The pool has room for exactly one block and one allocation.
  auto pool = ResourcePool::create({size.bytes, 1});
  auto reservation = pool->reserve(size.bytes, size.allocations);
  ASSERT_TRUE(reservation.has_value());
  {
    auto block = ReconstructionTables::build(std::move(*reservation));
    EXPECT_TRUE(block.is_reserved());
    ASSERT_NE(block.reservation(), nullptr);
    EXPECT_EQ(block.reservation()->pool(), pool.get());
    auto second = block.clone();
    // The clone shares the block, so two handles still use one block's budget.
    EXPECT_EQ(pool->used(), size);
  }
  EXPECT_EQ(pool->used(), (StorageSize{0, 0}));

  const auto unbudgeted = ReconstructionTables::build(std::nullopt);
  EXPECT_EQ(unbudgeted.reservation(), nullptr);
  EXPECT_EQ(unbudgeted->sine.entries[256][0], 1.0);
}

TEST(ReconstructionTablesDeathTest, ATwoAllocationReservationStops) {
  const StorageSize size = SharedBlock<ReconstructionTables>::reserved_storage_size();
  // The pool grants both allocations, so the reservation itself succeeds and the mismatch only
  // shows inside build.
  EXPECT_DEATH(
      {
        auto pool = ResourcePool::create({size.bytes, 2});
        auto reservation = pool->reserve(size.bytes, 2);
        ReconstructionTables::build(std::move(*reservation));
      },
      "shared backing must consume its exact reserved layout");
}

}  // namespace
}  // namespace tambrelo::reconstruction
