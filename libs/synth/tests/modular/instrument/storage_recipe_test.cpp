/*
 * Checks how the memory for a modular instrument is planned before it is built. A small patch goes
 * through plan_modular_storage, and the recipe's rate and sizes are compared with sums made here
 * from the lower planning functions. RecordingRuntime stands in for the real runtime where a test
 * has to force staging or a refusal; its settings are shared by all users of that type, so the
 * fixture resets them around each test. The remaining tests take the matrix sizes, the starting
 * macro values and the overflow checks on their own.
 */
#include "tambrelo/synth/modular/storage_recipe.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "support/program_builder.hpp"
#include "support/recording_runtime.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;
using test::RecordingRuntime;

// Takes the program by value and moves it into a const allocation, so callers may pass a temporary
// or keep their own copy.
SharedBlock<ModularProgram> shared(ModularProgram program) {
  return SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(std::move(program)));
}

// The smallest patch used here: two Constant nodes, each with its own output signal. It is
// returned unshared so that a test can still change the nodes before wrapping them.
ModularProgram two_constants_program() {
  return test::ProgramBuilder()
      .node(1, K::Constant{})
      .outputs(NodeId{1}, 0, 1)
      .node(2, K::Constant{})
      .outputs(NodeId{2}, 1, 1)
      .signals(2)
      .build_program()
      .value();
}

SharedBlock<ModularProgram> two_constants() { return shared(two_constants_program()); }

// Each test starts from the runtime's default sizes.
class StorageRecipeTest : public ::testing::Test {
 protected:
  // The settings outlive a single test, so a staging flag or a refusal left behind would change
  // the plans of the next one. Clearing on both sides also covers tests outside this fixture.
  void SetUp() override { RecordingRuntime::settings() = {}; }
  void TearDown() override { RecordingRuntime::settings() = {}; }
};

TEST_F(StorageRecipeTest, RateIsTheOneTheVoicePlanSettled) {
  struct Case {
    float asked;
    float settled;
  };
  // A rate that is not finite falls back to 48000, a finite one is held within 8000 to 384000 and
  // then rounded to whole hertz. 44100.5 is exact in binary32 and goes up to 44101, where rounding
  // half to even would give 44100.
  const Case cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 48'000.0f},
      {std::numeric_limits<float>::infinity(), 48'000.0f},
      {7'000.0f, 8'000.0f},
      {500'000.0f, 384'000.0f},
      {44'100.4f, 44'100.0f},
      {44'100.5f, 44'101.0f},
  };
  const SharedBlock<ModularProgram> patch = two_constants();
  for (const Case& c : cases) {
    const auto recipe = plan_modular_storage<ModularRuntime>(patch, c.asked, 1, false);
    ASSERT_TRUE(recipe.has_value()) << c.asked;
    // The recipe and both nested plans must carry the same settled rate, or their sizes would be
    // computed for different rates.
    EXPECT_EQ(recipe->sample_rate, c.settled) << c.asked;
    EXPECT_EQ(recipe->voice_plan.sample_rate, c.settled) << c.asked;
    EXPECT_EQ(recipe->resource_plan.internal_rate, c.settled) << c.asked;
  }
}

// The production plan of a plain patch: the voices hold the bank alone unless
// staging is asked, and then the twin's share as well; resources come on top.
TEST_F(StorageRecipeTest, ProductionSizesAddUp) {
  const SharedBlock<ModularProgram> patch = two_constants();
  const auto plain = plan_modular_storage<ModularRuntime>(patch, 48'000.0f, 16, false).value();
  const auto staged = plan_modular_storage<ModularRuntime>(patch, 48'000.0f, 16, true).value();
  // The reference is planned directly with the same patch, rate and voice count, so the recipe can
  // be checked part by part.
  const VoiceStoragePlan voices = plan_voice_storage(*patch, 48'000.0f, 16, patch->voice_mode).value();
  // Beside the bank the instrument holds its two matrices and the resources'
  // slot lists; the twin holds them again, with the record.
  const StorageSize arrays = instrument_array_storage(voices.rows, resource_shape(*patch));
  const StorageSize live = *checked_add(voices.live, arrays);
  // The twin costs the live share plus one checkpoint record, so an instrument with staging holds
  // twice the live share and one record.
  const StorageSize twin = *checked_add(live, checkpoint_record_storage());
  EXPECT_FALSE(plain.requires_staging);
  EXPECT_EQ(plain.instrument_arrays, arrays);
  EXPECT_EQ(plain.live_voice_size, live);
  EXPECT_EQ(plain.staged_size, twin);
  // This patch does not require staging, so the plan's own total stops at the live share even
  // though staged_size is still reported.
  EXPECT_EQ(plain.plan_total, live);
  EXPECT_EQ(plain.resource_size, plain.resource_plan.total);
  EXPECT_EQ(plain.instrument_voice_size, live);
  EXPECT_EQ(plain.total, *checked_add(live, plain.resource_size));
  EXPECT_EQ(staged.instrument_voice_size, *checked_add(live, twin));
  EXPECT_EQ(staged.total, *checked_add(staged.instrument_voice_size, staged.resource_size));
  EXPECT_EQ(staged.voice_plan.topology.voices, 16u);
}

// A matrix is its row list and one allocation per row that holds values, at
// the width of the row's law.
TEST(InstrumentArrays, MatrixRowsAtTheirWidths) {
  // Three values at 4 bytes give the 12 in the sum below, and two values of the wide row at 8
  // bytes give the 16.
  NodeStoragePlan narrow;
  narrow.parameter_count = 3;
  NodeStoragePlan wide;
  wide.parameter_law = true;
  wide.parameter_count = 2;
  const NodeStoragePlan empty;
  EXPECT_EQ(parameter_matrix_storage({}), (StorageSize{0, 0}));
  const NodeStoragePlan rows[] = {narrow, empty, wide};
  // The empty row still takes its place in the row list but has no allocation of its own: one for
  // the list and two for the filled rows make 3. With no rows at all, the list is not allocated
  // either.
  EXPECT_EQ(parameter_matrix_storage(rows), (StorageSize{3 * sizeof(ParameterValues) + 12 + 16, 3}));
  const ResourceShape shape{2, 2, 1};
  const StorageSize matrix = parameter_matrix_storage(rows);
  const StorageSize slots = resource_slot_storage(shape);
  // The matrix counts twice, the slot lists once.
  EXPECT_EQ(instrument_array_storage(rows, shape),
            (StorageSize{2 * matrix.bytes + slots.bytes, 2 * matrix.allocations + slots.allocations}));
}

// Asking for staging on a patch that requires it adds nothing: the plan's
// total already holds the twin.
TEST_F(StorageRecipeTest, VoiceShareByStagingFlags) {
  struct Case {
    bool requires_staging;
    bool asked;
    bool holds_twin_apart;  // live + staged rather than the plan's total
  };
  // Only a twin that is asked for but not required is added apart from the plan's total.
  const Case cases[] = {{false, false, false}, {false, true, true}, {true, false, false}, {true, true, false}};
  const SharedBlock<ModularProgram> patch = two_constants();
  for (const Case& c : cases) {
    RecordingRuntime::settings().requires_staging = c.requires_staging;
    const auto recipe = plan_modular_storage<RecordingRuntime>(patch, 48'000.0f, 4, c.asked).value();
    const StorageSize expected =
        c.holds_twin_apart ? *checked_add(recipe.live_voice_size, recipe.staged_size) : recipe.plan_total;
    EXPECT_EQ(recipe.requires_staging, c.requires_staging);
    EXPECT_EQ(recipe.instrument_voice_size, expected) << c.requires_staging << c.asked;
    EXPECT_EQ(recipe.total, *checked_add(expected, recipe.resource_size)) << c.requires_staging << c.asked;
    // When staging is required, plan_total is already live plus staged, so adding staged_size
    // again would count the twin twice.
    if (c.requires_staging) {
      EXPECT_EQ(recipe.plan_total, *checked_add(recipe.live_voice_size, recipe.staged_size));
    }
  }
}

TEST_F(StorageRecipeTest, PlanningErrorsPassUnchanged) {
  RecordingRuntime::settings().refusal = StorageLayoutError::CapacityOverflow;
  EXPECT_EQ(plan_modular_storage<RecordingRuntime>(two_constants(), 48'000.0f, 1, false).error(),
            StorageLayoutError::CapacityOverflow);
  ModularProgram wide = two_constants_program();
  // Ids 3 to 129 add 127 copies to the two nodes, 129 in all. Each copy gets its own id, so the
  // node count and not a repeated id is what differs from the valid patch.
  for (std::uint32_t id = 3; id <= 129; ++id) {
    ProgramNode extra = wide.nodes.back();
    extra.id = NodeId{id};
    wide.nodes.push_back(extra);
  }
  EXPECT_EQ(plan_modular_storage<ModularRuntime>(shared(wide), 48'000.0f, 1, false).error(),
            StorageLayoutError::InvalidShape);
}

// The macros the instrument starts from: eight in the patch's precision, a
// binary32 value widened on a binary64 patch, a later entry of one index
// taking its place.
TEST(PatchMacroValues, FollowThePatchPrecision) {
  const MacroValues empty32 = test::ProgramBuilder().build_program().value().initial_macro_values();
  EXPECT_EQ(empty32.precision, ControlPrecision::Binary32);
  EXPECT_EQ(empty32.values, (std::array<double, kMacroCount>{}));
  const MacroValues empty64 =
      test::ProgramBuilder(ControlPrecision::Binary64).build_program().value().initial_macro_values();
  EXPECT_EQ(empty64.precision, ControlPrecision::Binary64);
  EXPECT_EQ(empty64.values, (std::array<double, kMacroCount>{}));

  // Widening keeps the binary32 value, so 0.1f must not turn into the binary64 0.1. Index 5 is
  // given twice and reads 0.7; index 0 is not given and stays 0.
  const MacroValues wide = test::ProgramBuilder(ControlPrecision::Binary64)
                               .macro(2, MappingValue::binary32(0.1f))
                               .macro(5, MappingValue::binary64(0.3))
                               .macro(5, MappingValue::binary64(0.7))
                               .build_program()
                               .value()
                               .initial_macro_values();
  EXPECT_EQ(wide.get(2), MappingValue::binary64(static_cast<double>(0.1f)));
  EXPECT_EQ(wide.get(5), MappingValue::binary64(0.7));
  EXPECT_EQ(wide.values[0], 0.0);
}

// Bytes and allocations are summed apart; either overflowing is an overflow.
TEST(RecipeTotals, EverySumIsChecked) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    StorageSize live, staged, plan_total;
    bool requires_staging, asked;
    StorageSize resources;
    bool overflows;
  };
  // Adding 1 to kMax is the smallest sum that no longer fits. The two cases that leave the twin
  // out carry the same kMax and still fit, which shows that the staged size is not added there.
  const Case cases[] = {
      {"fits", {10, 1}, {20, 2}, {10, 1}, false, true, {5, 1}, false},
      {"twin bytes", {kMax, 1}, {1, 1}, {kMax, 1}, false, true, {}, true},
      {"twin allocations", {1, kMax}, {1, 1}, {1, kMax}, false, true, {}, true},
      {"twin not asked", {kMax, 1}, {1, 1}, {kMax, 1}, false, false, {}, false},
      {"twin already planned", {kMax, 1}, {1, 1}, {kMax, 1}, true, true, {}, false},
      {"resource bytes", {1, 1}, {1, 1}, {1, 1}, false, false, {kMax, 0}, true},
      {"resource allocations", {1, 1}, {1, 1}, {1, 1}, false, false, {0, kMax}, true},
  };
  for (const Case& c : cases) {
    const auto totals = recipe_totals(c.live, c.staged, c.plan_total, c.requires_staging, c.asked, c.resources);
    EXPECT_EQ(!totals.has_value(), c.overflows) << c.name;
    if (!totals) {
      EXPECT_EQ(totals.error(), StorageLayoutError::CapacityOverflow) << c.name;
    }
  }
  // Live and staged give 10 + 20 = 30 bytes in 1 + 2 = 3 allocations; the resources raise that to
  // 35 bytes in 4.
  EXPECT_EQ(recipe_totals({10, 1}, {20, 2}, {10, 1}, false, true, {5, 1}).value(), (RecipeTotals{{30, 3}, {35, 4}}));
}

}  // namespace
}  // namespace tambrelo
