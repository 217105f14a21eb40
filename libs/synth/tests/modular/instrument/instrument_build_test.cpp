/*
 * Builds modular instruments with the production runtime and checks the rate, macro values and
 * storage they start with. plan_modular_storage turns a patch, rate, voice count and staging flag
 * into a recipe of sizes, counted in bytes and allocations. The tests hold that recipe against two
 * independent counts: what RealtimeGuard sees while it is armed, and what the ResourcePool reports
 * as used. Space is reserved in the pool before the instrument is built, and comes back when the
 * instrument is destroyed.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "support/modular_instrument_fixture.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"

namespace tambrelo {
namespace {

using Production = ModularInstrument<ModularRuntime>;

// The result of checked_add is dereferenced without a test, so the operands must be sizes whose
// sum does not overflow.
StorageSize sum(StorageSize a, StorageSize b) { return *checked_add(a, b); }

// With a recipe's total as the limit, the pool has room for that one instrument and not a byte
// more.
std::shared_ptr<ResourcePool> pool_of(StorageSize limit) {
  return ResourcePool::create({limit.bytes, limit.allocations});
}

TEST(ModularInstrumentBuild, RateIsSanitisedOnce) {
  struct Case {
    float asked;
    float rate;
  };
  // NaN falls back to 48,000, 7,000 is raised to the lower bound of 8,000, 500,000 is cut to the
  // upper bound of 384,000, and 44,100.4 loses its fraction.
  const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), 48'000.0f},
                        {7'000.0f, 8'000.0f},
                        {500'000.0f, 384'000.0f},
                        {44'100.4f, 44'100.0f}};
  const auto patch = test::two_constants_patch();
  for (const Case& c : cases) {
    const Production instrument = build_modular_instrument<ModularRuntime>(c.asked, 2, patch);
    EXPECT_EQ(instrument.raw_sample_rate(), c.rate) << c.asked;
    // The transport must carry the sanitised rate as well, not the one asked for, or its time
    // would disagree with the instrument's.
    EXPECT_EQ(instrument.transport().sample_rate, static_cast<double>(c.rate)) << c.asked;
    EXPECT_EQ(instrument.transport().tempo_bpm, 120.0);
    EXPECT_EQ(instrument.transport().running, 1);
  }
}

TEST(ModularInstrumentBuild, MacrosFollowThePatchPrecision) {
  const Production narrow = build_modular_instrument<ModularRuntime>(48'000.0f, 1, test::two_constants_patch());
  EXPECT_EQ(narrow.macro_values().precision, ControlPrecision::Binary32);
  EXPECT_EQ(narrow.macro_values().values, (std::array<double, kMacroCount>{}));
  const auto wide_patch = test::ProgramBuilder(ControlPrecision::Binary64)
                              .node(1, NodeKind::Constant{})
                              .outputs(NodeId{1}, 0, 1)
                              .signals(1)
                              .macro(2, MappingValue::binary32(0.3f))
                              .build()
                              .value();
  const Production wide = build_modular_instrument<ModularRuntime>(48'000.0f, 1, wide_patch);
  EXPECT_EQ(wide.macro_values().precision, ControlPrecision::Binary64);
  // The macro was given as a 32-bit value, so the wide store holds 0.3f widened, about
  // 0.3000000119, and an exact comparison with the double 0.3 would fail.
  EXPECT_EQ(wide.macro_values().values[2], static_cast<double>(0.3f));
  EXPECT_EQ(wide.macro_values().values[0], 0.0);
}

// A pool one byte short refuses the build before anything is built.
TEST(ModularInstrumentBuild, APoolOneByteShortChangesNothing) {
  const auto patch = test::two_constants_patch();
  const auto recipe = plan_modular_storage<ModularRuntime>(patch, 48'000.0f, 4, false).value();
  // The allocation limit is met exactly, so the missing byte is the sole reason for the refusal.
  auto pool = pool_of({recipe.total.bytes - 1, recipe.total.allocations});
  test::RealtimeGuard guard;
  auto built = build_modular_instrument_in_pool<ModularRuntime>(48'000.0f, 4, patch, pool, false);
  // Disarmed before the assertions, which may allocate for themselves and would spoil the count.
  guard.disarm();
  ASSERT_FALSE(built);
  ASSERT_TRUE(std::holds_alternative<LimitExceeded>(built.error()));
  // The error names the whole need of the instrument, not the one byte that was lacking.
  EXPECT_EQ(std::get<LimitExceeded>(built.error()).required, recipe.total);
  EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
  // The planning came and went; nothing stays allocated.
  EXPECT_EQ(guard.allocations(), guard.frees());
  // The caller's handle and the test's own recipe's.
  EXPECT_EQ(patch.use_count(), 2u);
  // Exactly the total fits.
  auto exact = pool_of(recipe.total);
  auto fits = build_modular_instrument_in_pool<ModularRuntime>(48'000.0f, 4, patch, exact, false);
  ASSERT_TRUE(fits);
  EXPECT_EQ(exact->used(), recipe.total);
}

// Building from a recipe allocates what the recipe counts, no more, no less.
TEST(ModularInstrumentBuild, CountedAllocationsEqualTheRecipe) {
  struct Case {
    bool mono;
    std::uint64_t voices;
    bool staged;
  };
  const Case cases[] = {{false, 16, false}, {false, 3, true}, {true, 1, false}, {true, 1, true}};
  for (const Case& c : cases) {
    const auto patch = c.mono ? test::mono_patch() : test::two_constants_patch();
    const auto recipe = plan_modular_storage<ModularRuntime>(patch, 48'000.0f, c.voices, c.staged).value();
    auto pool = pool_of(recipe.total);
    // from_recipe takes a finished reservation, so the test makes the one that the in-pool builder
    // would otherwise obtain.
    auto reservation = pool->reserve(recipe.total.bytes, recipe.total.allocations);
    ASSERT_TRUE(reservation);
    // Armed after the recipe, pool and reservation exist, so the count covers the construction
    // alone.
    test::RealtimeGuard guard;
    std::optional<Production> instrument = Production::from_recipe(patch, recipe, c.staged, std::move(*reservation));
    guard.disarm();
    EXPECT_EQ(guard.allocations(), recipe.total.allocations) << c.mono << c.staged;
    EXPECT_EQ(guard.bytes(), recipe.total.bytes) << c.mono << c.staged;
    // No frees means that construction makes no temporaries: what it allocates, the instrument
    // keeps.
    EXPECT_EQ(guard.frees(), 0u) << c.mono << c.staged;
    EXPECT_EQ(instrument->staged_storage() != nullptr, c.staged);
    EXPECT_EQ(instrument->bank().voice_count(), c.voices);
    EXPECT_EQ(pool->used(), recipe.total);
    // Destroying the instrument hands its reservation back while the pool is still there to be
    // asked.
    instrument.reset();
    EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
  }
}

TEST(ModularInstrumentBuild, StagedStorageAtBuildOrOnRequest) {
  const auto patch = test::two_constants_patch();
  // Planned without staging, yet the recipe still gives staged_size, which both halves of the test
  // need.
  const auto recipe = plan_modular_storage<ModularRuntime>(patch, 48'000.0f, 4, false).value();
  const StorageSize both = sum(recipe.live_voice_size, recipe.staged_size);
  {
    auto pool = pool_of({1u << 30, 1u << 20});
    auto staged = build_modular_instrument_in_pool<ModularRuntime>(48'000.0f, 4, patch, pool, true);
    ASSERT_TRUE(staged);
    EXPECT_NE(staged->staged_storage(), nullptr);
    // Staging asked for at build time shares one reservation with the live voices; the resources
    // are booked apart from it. Staging requested later, as below, gets a reservation of its own.
    EXPECT_EQ(staged->voice_reservation()->size(), both);
    EXPECT_EQ(pool->used(), sum(both, recipe.resource_size));
  }
  auto pool = pool_of({1u << 30, 1u << 20});
  auto plain = build_modular_instrument_in_pool<ModularRuntime>(48'000.0f, 4, patch, pool, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->staged_storage(), nullptr);
  EXPECT_EQ(plain->as_staged(), nullptr);
  EXPECT_EQ(pool->used(), recipe.total);
  test::RealtimeGuard guard;
  ASSERT_TRUE(plain->reserve_staged_storage());
  guard.disarm();
  // The difference is compared because the request may use temporaries; what remains allocated has
  // to match the recipe.
  EXPECT_EQ(guard.allocations() - guard.frees(), recipe.staged_size.allocations);
  EXPECT_NE(plain->as_staged(), nullptr);
  EXPECT_EQ(plain->staged_reservation()->size(), recipe.staged_size);
  EXPECT_EQ(pool->used(), sum(recipe.total, recipe.staged_size));
  // A second request reserves nothing.
  ASSERT_TRUE(plain->reserve_staged_storage());
  EXPECT_EQ(pool->used(), sum(recipe.total, recipe.staged_size));
}

TEST(ModularInstrumentBuild, ThePatchIsHeldByTheInstrumentAndItsVoices) {
  const auto patch = test::two_constants_patch();
  {
    const Production instrument = build_modular_instrument<ModularRuntime>(48'000.0f, 4, patch);
    // The caller's, the instrument's and one per voice.
    EXPECT_EQ(patch.use_count(), 6u);
  }
  // Back to the caller's handle alone: 1 + 1 + 4 handles while the instrument lived, and the last
  // five went with it.
  EXPECT_EQ(patch.use_count(), 1u);
}

}  // namespace
}  // namespace tambrelo
