/*
 * Checks what the instrument factory charges to a resource pool, what it does when the pool cannot
 * hold the patch, and that it also builds without a pool. The expected charge comes from
 * plan_modular_storage, called apart from the engine build with the voice count the factory should
 * choose. Pool use is compared exactly, so any change to the engine's or the instrument's
 * allocations must show in the plan too.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/modular_instrument_fixture.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"

namespace tambrelo {
namespace {

// The patch is cloned, so the caller keeps its own handle for planning the recipe.
EngineConfig one_modular_track(const SharedBlock<ModularProgram>& patch, std::uint64_t polyphony) {
  EngineConfig config;
  TrackSpec spec;
  spec.instrument = InstrumentSpec{InstrumentSpec::Modular{patch.clone(), polyphony}};
  config.tracks.push_back(std::move(spec));
  return config;
}

// The pool holds exactly the recipe of the track's patch at the voice count
// the factory gives it, beside what the engine admits without the track.
TEST(ModularFactory, APooledEngineAdmitsExactlyTheRecipe) {
  struct Case {
    bool mono;
    std::uint64_t polyphony;
    std::uint64_t voices;
  };
  // A mono patch gets one voice whatever is asked, 0 or 8. A polyphonic patch gets 16 voices when
  // asked for 0, and otherwise the number asked for, here 5.
  const Case cases[] = {{true, 0, 1}, {true, 8, 1}, {false, 0, 16}, {false, 5, 5}};
  auto bare_pool = ResourcePool::create({1u << 30, 1u << 20});
  auto bare = build_engine(48'000.0f, EngineConfig{}, bare_pool);
  ASSERT_TRUE(bare);
  // Read while the engine without tracks is still alive, so it is the engine's own share of the
  // pool.
  const StorageSize engine_alone = bare_pool->used();
  for (const Case& c : cases) {
    const auto patch = c.mono ? test::mono_patch() : test::two_constants_patch();
    const auto recipe = plan_modular_storage<ModularRuntime>(patch, 48'000.0f, c.voices, false).value();
    EXPECT_EQ(recipe.voice_plan.topology.voices, c.voices);
    auto pool = ResourcePool::create({1u << 30, 1u << 20});
    auto engine = build_engine(48'000.0f, one_modular_track(patch, c.polyphony), pool);
    ASSERT_TRUE(engine) << c.mono << c.polyphony;
    // Equality catches both a charge the recipe misses and one it lists but the build never makes.
    EXPECT_EQ(pool->used(), *checked_add(engine_alone, recipe.total)) << c.mono << c.polyphony;
    Instrument& instrument = *engine->tracks()[0].instrument;
    EXPECT_TRUE(instrument.handles_sustain());
    EXPECT_TRUE(instrument.accepts_identified_notes());
    EXPECT_EQ(instrument.as_staged(), nullptr);
  }
}

TEST(ModularFactory, APoolTooSmallRefusesTheEngine) {
  const auto patch = test::two_constants_patch();
  const auto recipe = plan_modular_storage<ModularRuntime>(patch, 48'000.0f, 16, false).value();
  auto bare_pool = ResourcePool::create({1u << 30, 1u << 20});
  ASSERT_TRUE(build_engine(48'000.0f, EngineConfig{}, bare_pool));
  const StorageSize need = *checked_add(bare_pool->used(), recipe.total);
  auto pool = ResourcePool::create({need.bytes - 1, need.allocations});
  // Polyphony 0 means 16 voices for this patch, the count the recipe above was planned with.
  auto engine = build_engine(48'000.0f, one_modular_track(patch, 0), pool);
  ASSERT_FALSE(engine);
  EXPECT_TRUE(std::holds_alternative<LimitExceeded>(engine.error()));
  // A refused build must give back whatever it had charged on the way, down to zero bytes and zero
  // allocations.
  EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
}

// Without a pool the factory builds the same instrument, unlimited.
TEST(ModularFactory, AnUnpooledBuildPlaysNotes) {
  const auto patch = test::two_constants_patch();
  // The null argument is the absent pool.
  auto built = build_instrument(48'000.0f, InstrumentSpec{InstrumentSpec::Modular{patch.clone(), 4}}, nullptr, false);
  ASSERT_TRUE(built);
  // The first dereference opens the result, the second the owning pointer inside it.
  Instrument& instrument = **built;
  instrument.note_on(60, 0.0f, 0.5f);
  EXPECT_TRUE(instrument.is_key_sounding(60));
  EXPECT_EQ(instrument.active_voice_count(), 1u);
  instrument.all_sound_off();
  instrument.reset();
  EXPECT_TRUE(instrument.is_silent());
}

}  // namespace
}  // namespace tambrelo
