/*
 * Checks how the resources that a modular program's nodes share are first planned and then
 * prepared out of a single pool reservation. Most tests build a small program, get its plan from
 * plan_of, reserve exactly the planned total and let prepare_program_resources carve the blocks
 * from it. The order matters, because preparation demands a reservation equal to the plan's total
 * and a shape equal to the program's. The expectations then compare block contents, reference
 * counts and the pool's use with the plan. The death tests bend one of these agreements at a time
 * and name the check that must stop the process.
 */
#include "tambrelo/synth/modular/storage/program_resources.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/fp_state_guard.hpp"
#include "support/mip_table_builder.hpp"
#include "support/program_builder.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/base/fp_state.hpp"
#include "tambrelo/effects/oversampler.hpp"

namespace tambrelo {
namespace {

using K = NodeKind;

// Parameter positions on a granular node. The fields of Window reach the planner only through
// these three slots.
constexpr std::size_t kDuration = 9, kWidth = 19, kPeak = 20;

// The values that tell one test window from another. The defaults let a test write only what
// matters to it: {50} is 50 ms with width and peak both 0.5.
struct Window {
  float duration_ms = 100.0f;
  float width = 0.5f;
  float peak = 0.5f;
};

// Granular nodes of eight grains at density 40: regular launches whose cycle
// the memo cannot hold, so each gets its window key.
ModularProgram granular_program(const std::vector<Window>& windows) {
  test::ProgramBuilder builder;
  builder.sample(test::ramp_and_sine_sample(256, 440.0));
  // Ids start at 1, so id - 1 is the node's place in the program and the number by which the tests
  // index plan rows.
  std::uint32_t id = 1;
  for (const Window& w : windows) {
    builder.node(id, K::Granular{SampleId{0}, 8});
    // Each node gets five output signals of its own: the first takes 0 to 4, the second 5 to 9.
    builder.inputs(NodeId{id}, std::vector<InputSlot>(12)).outputs(NodeId{id}, 5 * (id - 1), 5);
    builder.value(NodeId{id}, kDuration, ParameterValue::binary32(w.duration_ms));
    builder.value(NodeId{id}, kWidth, ParameterValue::binary32(w.width));
    builder.value(NodeId{id}, kPeak, ParameterValue::binary32(w.peak));
    ++id;
  }
  // After the loop id is one past the last node, so four windows declare 5 * 4 = 20 signals, just
  // as many as the outputs above take up.
  return builder.signals(5 * (id - 1)).build_program().value();
}

// Takes the program by value, so a test that passes a named program keeps its own copy to read or
// change afterwards.
SharedBlock<ModularProgram> shared(ModularProgram program) {
  return SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(std::move(program)));
}

// Plans with the program's own initial macro values and is meant for programs that must plan. A
// test that expects a refusal calls plan_program_resources itself and reads the error.
ResourcePlan plan_of(const ModularProgram& program, float rate = 48000.0f) {
  auto plan = plan_program_resources(shared(program), rate, program.initial_macro_values());
  EXPECT_TRUE(plan.has_value());
  return std::move(*plan);
}

// Limits of 2^40 bytes and 2^20 allocations lie far above what these plans need, so a test stops
// because of its plan and not because the pool is full.
std::shared_ptr<ResourcePool> big_pool() { return ResourcePool::create({1ull << 40, 1ull << 20}); }

SynthesisReservation reserve(ResourcePool& pool, StorageSize size) {
  return pool.reserve(size.bytes, size.allocations).value();
}

// Reserves exactly the planned total and takes the shape from the plan's own program, the two
// agreements that preparation checks.
PreparedResources prepare_in(ResourcePool& pool, const ResourcePlan& plan) {
  return prepare_program_resources(plan, resource_shape(*plan.program), reserve(pool, plan.total));
}

// A hand-made program of bare nodes: planning reads kinds, laws and counts.
ModularProgram bare_program(const std::vector<std::pair<NodeKind, SourceLaw>>& nodes) {
  // Ids count from 1 in list order while plan rows count from 0, so the first pair given here is
  // row 0.
  ModularProgram program;
  std::uint32_t id = 1;
  for (const auto& [kind, law] : nodes) {
    ProgramNode node;
    node.id = NodeId{id++};
    node.kind = kind;
    node.laws.source_law = law;
    program.nodes.push_back(std::move(node));
  }
  return program;
}

// The whole program shares 65,536 window values, handed out in node order. Two windows of 30,000
// leave 65,536 - 60,000 = 5,536 for the third and nothing for the fourth.
TEST(ProgramResources, WindowBudgetIsSharedInProgramOrder) {
  // 625 ms at 48 kHz is 30,000 values; the widths make the keys differ.
  const ModularProgram program = granular_program({{625, 0.5f}, {625, 0.6f}, {625, 0.7f}, {625, 0.8f}});
  const ResourcePlan plan = plan_of(program);
  const std::uint64_t expected[] = {30'000, 30'000, 5'536};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* row = std::get_if<PlannedGrainWindow>(&plan.windows[i]);
    ASSERT_NE(row, nullptr) << i;
    EXPECT_EQ(row->values, expected[i]);
    // The key keeps the full length even when the row holds fewer values. That is what lets the
    // full law be rebuilt from a shortened window further down.
    EXPECT_EQ(row->key.length, 30'000u);
    EXPECT_EQ(row->total.allocations, 2u);
  }
  EXPECT_TRUE(std::holds_alternative<std::monostate>(plan.windows[3]));
  // The budget is used up to the last value, at 8 bytes for each.
  EXPECT_EQ(plan.window_value_bytes, 8u * 65'536);

  // The shortened window holds the first values of its full law.
  auto pool = big_pool();
  const PreparedResources resources = prepare_in(*pool, plan);
  // The first star opens the optional slot, the second the shared block inside it.
  const PreparedGrainWindow& cut = **resources.grain_windows[2];
  ASSERT_EQ(cut.values.size(), 5'536u);
  const GrainWindowShape full = GrainWindowShape::from_key(cut.key);
  // A stride of 97 samples the whole length in 58 comparisons. Equality is exact: a shortened
  // window is a prefix of the full one, not the same curve squeezed into fewer values.
  for (std::uint64_t i = 0; i < cut.values.size(); i += 97) EXPECT_EQ(cut.values[i], full.value(i)) << i;
  EXPECT_EQ(cut.values[0], 0.0);
  EXPECT_FALSE(resources.grain_windows[3].has_value());
}

// The third node repeats the first one's duration, width and peak, so its row only names node 0
// and the plan holds two windows instead of three.
TEST(ProgramResources, IdenticalWindowKeysShareOneBlock) {
  const ModularProgram two = granular_program({{100, 0.25f, 0.3f}, {50}, {100, 0.25f, 0.3f}});
  const ModularProgram one = granular_program({{100, 0.25f, 0.3f}, {50}});
  const ResourcePlan plan = plan_of(two);
  const auto* same = std::get_if<SameGrainWindow>(&plan.windows[2]);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->node, 0u);
  // Counted once: the third node costs nothing.
  EXPECT_EQ(plan.total, plan_of(one).total);
  // At 48 kHz 100 ms is 4800 values and 50 ms is 2400; the repeated window adds none.
  EXPECT_EQ(plan.window_value_bytes, 8u * (4800 + 2400));

  auto pool = big_pool();
  const PreparedResources resources = prepare_in(*pool, plan);
  // Both slots must point at the same block, not at equal copies. Its count is 2 for those two
  // slots, while the 50 ms window has a single holder.
  EXPECT_EQ(resources.grain_windows[0]->get(), resources.grain_windows[2]->get());
  EXPECT_EQ(resources.grain_windows[0]->use_count(), 2u);
  EXPECT_EQ(resources.grain_windows[1]->use_count(), 1u);
}

TEST(ProgramResources, CombLayoutsFromTheInternalRate) {
  struct Case {
    float internal_rate;
    std::uint16_t minimum_hz;
    std::size_t capacity;
  };
  // The capacity is the longest period in samples plus 4: 48,000 / 20 + 4 = 2404, 96,000 / 50 + 4
  // = 1924, and 8000 / 1000 + 4 = 12.
  const Case cases[] = {{48'000, 20, 2404}, {96'000, 50, 1924}, {8000, 1000, 12}, {1'536'000, 20, 76'804}};
  for (const Case& c : cases) {
    const ModularProgram program =
        bare_program({{K::Vca{}, SourceLaw::LegacyPoint}, {K::CombResonator{c.minimum_hz}, SourceLaw::LegacyPoint}});
    const auto layouts = plan_comb_layouts(program, c.internal_rate);
    ASSERT_EQ(layouts.size(), 2u);
    // Layouts run parallel to the nodes, so a node of another kind still takes up an entry, an
    // empty one.
    EXPECT_FALSE(layouts[0].has_value());
    ASSERT_TRUE(layouts[1].has_value());
    EXPECT_EQ(*layouts[1], (CombLayout{c.internal_rate, c.minimum_hz, c.capacity, 8 * c.capacity}));
  }
}

TEST(ProgramResourcesDeathTest, CombLayoutsNeedABoundedRateAndMinimum) {
  const char* const text = "prepared comb construction and bounded internal sample rate";
  const ModularProgram at20 = bare_program({{K::CombResonator{20}, SourceLaw::LegacyPoint}});
  const ModularProgram at19 = bare_program({{K::CombResonator{19}, SourceLaw::LegacyPoint}});
  // 7999 and 1,536,001 lie one step outside the lowest and highest rates accepted in the test
  // above. Both are whole numbers below 2^24, so binary32 holds them exactly and the step is not
  // lost to rounding.
  EXPECT_DEATH(plan_comb_layouts(at20, 7999.0f), text);
  EXPECT_DEATH(plan_comb_layouts(at20, 1'536'001.0f), text);
  EXPECT_DEATH(plan_comb_layouts(at20, std::numeric_limits<float>::quiet_NaN()), text);
  EXPECT_DEATH(plan_comb_layouts(at19, 48'000.0f), text);
}

TEST(ProgramResources, SharedTablesFollowTheSourceLaws) {
  struct Case {
    SourceLaw law;
    bool tables;
    bool prefilter;
  };
  for (const Case& c : {Case{SourceLaw::LegacyPoint, false, false}, Case{SourceLaw::Reconstructed20, true, false},
                        Case{SourceLaw::Moment20, true, true}}) {
    // Only the second node carries the law under test. One such node is enough to bring the tables
    // in for the whole program.
    const ModularProgram program = bare_program({{K::Vca{}, SourceLaw::LegacyPoint}, {K::Oscillator{}, c.law}});
    const ResourcePlan plan = plan_of(program);
    // The anchor alone, or with the tables, the host-return plan and the prefilter tables.
    EXPECT_EQ(plan.total.allocations, 1u + (c.tables ? 2 : 0) + (c.prefilter ? 1 : 0));
    auto pool = big_pool();
    const PreparedResources resources = prepare_in(*pool, plan);
    EXPECT_EQ(resources.reconstruction.has_value(), c.tables);
    EXPECT_EQ(resources.host_return.has_value(), c.tables);
    EXPECT_EQ(resources.prefilter.has_value(), c.prefilter);
    if (c.tables) {
      EXPECT_TRUE(resources.reconstruction->is_reserved());
    }
  }
}

// A program of one wavetable oscillator on a two-level saw.
struct WavetableProgram {
  ModularProgram program;
  // Taken from the built geometry, so the tests size their bands by it instead of repeating a
  // number.
  std::uint64_t levels = 0;
};

WavetableProgram wavetable_program() {
  auto built = test::build_mip_table({test::saw_harmonics(4)});
  EXPECT_TRUE(built.has_value());
  WavetableProgram w{bare_program({{K::Wavetable{WavetableId{0}}, SourceLaw::Moment20}}), built->geometry.level_count};
  // Two entries but only one asset: the second entry has no levels, which gives the tests a slot
  // that must stay empty.
  w.program.wavetables = {built->geometry.level_count, 0};
  w.program.wavetable_assets.push_back(
      ProgramWavetable{SharedBlock<reconstruction::WavetableBank>(built->bank), built->geometry});
  return w;
}

TEST(ProgramResources, WavetablesBindAtThirtyTwoTimesTheInternalRate) {
  const WavetableProgram w = wavetable_program();
  ModularProgram program = w.program;
  // Index 1 doubles the rate, so 44,100 Hz runs at 88,200 Hz inside and the binding rate is 32 *
  // 88,200 = 2,822,400.
  program.oversampling_index = 1;
  const ResourcePlan plan = plan_of(program, 44'100.0f);
  const auto* slot = std::get_if<PlannedWavetable>(&plan.wavetables[0]);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->binding_rate, 32.0 * 88'200.0);
  EXPECT_EQ(slot->bands, w.levels);
  // A band takes 32 bytes and there is one for each mip level.
  EXPECT_EQ(slot->band_bytes, 32 * w.levels);
  // The second program entry has no asset and stays none.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(plan.wavetables[1]));

  auto pool = big_pool();
  const PreparedResources resources = prepare_in(*pool, plan);
  ASSERT_EQ(resources.wavetables.size(), 2u);
  const auto* bound = std::get_if<SharedBlock<reconstruction::WavetableGeometry>>(&resources.wavetables[0]);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ((*bound)->sample_rate, 32.0 * 88'200.0);
  EXPECT_EQ((*bound)->bands.size(), w.levels);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(resources.wavetables[1]));
}

TEST(ProgramResources, WavetablesRefusedByRateOrArithmeticState) {
  const WavetableProgram w = wavetable_program();
  // Gives the refusal code of the first wavetable slot, or -1 when that slot was not refused, so
  // that a planned slot cannot pass for code 0.
  const auto refused_codes = [&](const ResourcePlan& plan) {
    const auto* refused = std::get_if<RefusedWavetable>(&plan.wavetables[0]);
    return refused != nullptr ? int{refused->code} : -1;
  };
  for (const test::FpOverride state :
       {test::FpOverride::FlushToZero, test::FpOverride::DenormalsAreZero, test::FpOverride::RoundTowardZero}) {
    ResourcePlan plan = [&] {
      // The override lasts only for the planning call. Preparation below runs in the default state
      // again, so the refusal it reports can only come from the plan.
      const test::FpStateGuard guard(state);
      return plan_of(w.program);
    }();
    EXPECT_TRUE(fp_state_is_default());
    EXPECT_EQ(refused_codes(plan), 1);
    // A refused slot costs nothing and prepares no geometry.
    EXPECT_EQ(plan.total, plan_of(bare_program({{K::Vca{}, SourceLaw::Moment20}})).total);
    auto pool = big_pool();
    const PreparedResources resources = prepare_in(*pool, plan);
    EXPECT_EQ(std::get<RefusedWavetable>(resources.wavetables[0]).code, 1);
  }
  // Code 0 is the refusal for the rate, here not a number or negative, as opposed to code 1 for
  // the arithmetic state.
  EXPECT_EQ(refused_codes(plan_of(w.program, std::numeric_limits<float>::quiet_NaN())), 0);
  EXPECT_EQ(refused_codes(plan_of(w.program, -48'000.0f)), 0);
}

TEST(ProgramResources, AFailedBindingGivesItsStorageBack) {
  // Planned in the default arithmetic, prepared outside it.
  ModularProgram program = wavetable_program().program;
  // LegacyPoint keeps the shared tables out of the plan, so the total is the anchor and this one
  // geometry and the storage given back can be measured.
  program.nodes[0].laws.source_law = SourceLaw::LegacyPoint;
  const ResourcePlan plan = plan_of(program);
  const auto& slot = std::get<PlannedWavetable>(plan.wavetables[0]);
  auto pool = big_pool();
  std::optional<SynthesisReservation> reservation = reserve(*pool, plan.total);
  const PreparedResources resources = [&] {
    // Spans just the preparation call, so the slot was planned as good and fails only when it is
    // bound.
    const test::FpStateGuard guard(test::FpOverride::FlushToZero);
    return prepare_program_resources(plan, resource_shape(program), std::move(reservation));
  }();
  EXPECT_EQ(std::get<RefusedWavetable>(resources.wavetables[0]).code,
            static_cast<std::uint8_t>(reconstruction::WavetablePreparationFailure::UnsupportedArithmetic));
  // The geometry's block and its bands went back to the pool; the anchor stays.
  const StorageSize geometry = *checked_add(SharedBlock<reconstruction::WavetableGeometry>::reserved_storage_size(),
                                            reconstruction::UnboundWavetableGeometry::planned_storage(slot.bands));
  // The resources are still alive here, so the anchor is still in use. Adding the geometry to what
  // remains must give back the full plan.
  EXPECT_EQ(*checked_add(pool->used(), geometry), plan.total);
}

// Everything a zoo of resources carves, from one reservation.
ModularProgram mixed_program() {
  ModularProgram program = wavetable_program().program;
  // The two windows of 100 ms have one key, so three granular nodes bring two blocks.
  const ModularProgram windows = granular_program({{100}, {100}, {40}});
  for (ProgramNode node : windows.nodes) {
    // Moves the ids to 11, 12 and 13, clear of the wavetable node's 1 and the comb's 20. By
    // position the wavetable is node 0, the granular nodes 1 to 3 and the comb 4.
    node.id = NodeId{node.id.value + 10};
    program.nodes.push_back(std::move(node));
  }
  ProgramNode comb;
  comb.id = NodeId{20};
  comb.kind = K::CombResonator{30};
  program.nodes.push_back(std::move(comb));
  return program;
}

TEST(ProgramResources, PreparationCarvesExactlyThePlan) {
  const ModularProgram program = mixed_program();
  const ResourcePlan plan = plan_of(program);
  auto pool = big_pool();
  std::optional<SynthesisReservation> reservation = reserve(*pool, plan.total);
  const ResourceShape shape = resource_shape(program);
  // Armed only once plan, reservation and shape exist, so it counts the allocations of preparation
  // alone.
  test::RealtimeGuard guard;
  std::optional<PreparedResources> resources = prepare_program_resources(plan, shape, std::move(reservation));
  // Disarmed before the expectations, which may allocate themselves.
  guard.disarm();
  EXPECT_EQ(pool->used(), plan.total);
  // What stays allocated: the plan and the slot lists. The host-return
  // builder's scratch taps come and go on the way.
  const StorageSize slots = resource_slot_storage(shape);
  const std::uint64_t scratch = Oversampler::decimator_layout().bytes;
  EXPECT_EQ(guard.bytes(), plan.total.bytes + slots.bytes + scratch);
  EXPECT_EQ(guard.allocations() - guard.frees(), plan.total.allocations + slots.allocations);
  // The one free is the scratch. That is why its bytes appear in the sum of all bytes allocated
  // above but not in the difference of allocations and frees.
  EXPECT_EQ(guard.frees(), 1u);
  ASSERT_TRUE(resources->comb_layouts[4].has_value());
  // 48,000 / 30 + 4 = 1604.
  EXPECT_EQ(resources->comb_layouts[4]->capacity, 1604u);

  // The twin's handles keep every block; the anchor's lease is given back
  // last of all when the last holder lets go.
  std::optional<PreparedResources> twin = resources->share(shape);
  resources.reset();
  EXPECT_EQ(pool->used(), plan.total);
  struct Record {
    ResourcePool* pool;
    std::vector<StorageSize> used;
  } record{pool.get(), {}};
  // The observer runs inside a free and must not allocate, so the room is made beforehand and
  // records beyond 64 are dropped instead of growing the vector.
  record.used.reserve(64);
  test::set_free_observer(
      [](void* r) noexcept {
        auto* rec = static_cast<Record*>(r);
        if (rec->used.size() < rec->used.capacity()) rec->used.push_back(rec->pool->used());
      },
      &record);
  twin.reset();
  // Taken off before record goes out of scope, since the observer holds a pointer to it.
  test::set_free_observer(nullptr, nullptr);
  EXPECT_EQ(pool->used(), StorageSize{});
  const StorageSize anchor = SharedBlock<ResourceAnchor>::reserved_storage_size();
  // Finds the last free at which the pool still had something in use. If that use is the anchor
  // alone, the other leases had gone back before it.
  std::size_t last_nonzero = 0;
  for (std::size_t i = 0; i < record.used.size(); ++i) {
    if (record.used[i] != StorageSize{}) last_nonzero = i;
  }
  ASSERT_FALSE(record.used.empty());
  EXPECT_EQ(record.used[last_nonzero], anchor);
}

TEST(ProgramResources, WithoutAReservationNothingIsLeased) {
  const ModularProgram program = mixed_program();
  const ResourcePlan plan = plan_of(program);
  // Without a reservation the same blocks are built, but neither the anchor nor a window holds a
  // lease. The count of window bytes still comes from the plan.
  const PreparedResources resources = prepare_program_resources(plan, resource_shape(program), std::nullopt);
  EXPECT_EQ(resources.anchor.reservation(), nullptr);
  EXPECT_EQ(resources.grain_windows[1]->get()->lease, std::nullopt);
  EXPECT_EQ(resources.window_value_bytes, plan.window_value_bytes);
}

TEST(ProgramResources, ShareTakesOneReferencePerBlock) {
  const ModularProgram program = mixed_program();
  const ResourcePlan plan = plan_of(program);
  auto pool = big_pool();
  const PreparedResources resources = prepare_in(*pool, plan);
  const ResourceShape shape = resource_shape(program);
  const PreparedResources twin = resources.share(shape);
  EXPECT_EQ(resources.anchor.use_count(), 2u);
  EXPECT_EQ(resources.prefilter->use_count(), 2u);
  EXPECT_EQ(resources.reconstruction->use_count(), 2u);
  EXPECT_EQ(resources.host_return->use_count(), 2u);
  // Nodes 1 and 2 name one window: four holders in all.
  EXPECT_EQ(resources.grain_windows[1]->use_count(), 4u);
  // The 40 ms window belongs to one node, so it has one holder in each of the two resource sets.
  EXPECT_EQ(resources.grain_windows[3]->use_count(), 2u);
  EXPECT_EQ(std::get<SharedBlock<reconstruction::WavetableGeometry>>(twin.wavetables[0]).use_count(), 2u);
  // Comb layouts are plain values with no block behind them, so the twin is compared by content
  // and not by count.
  EXPECT_EQ(twin.comb_layouts, resources.comb_layouts);
  EXPECT_EQ(twin.internal_rate, 48'000.0f);
}

TEST(ProgramResourcesDeathTest, MismatchesStop) {
  const ModularProgram program = mixed_program();
  const ResourcePlan plan = plan_of(program);
  const ResourceShape shape = resource_shape(program);
  auto pool = big_pool();
  // Each death statement runs in a child process, so what it reserves there is never taken from
  // the pool of this process.
  const auto prepare_with = [&](const ResourcePlan& p, StorageSize size) {
    prepare_program_resources(p, shape, reserve(*pool, size));
  };
  // A reservation one byte or one allocation off.
  EXPECT_DEATH(prepare_with(plan, {plan.total.bytes + 1, plan.total.allocations}),
               "resource reservation matches its plan");
  EXPECT_DEATH(prepare_with(plan, {plan.total.bytes, plan.total.allocations - 1}),
               "resource reservation matches its plan");
  // Another shape.
  EXPECT_DEATH(prepare_program_resources(plan, {shape.window_slots, shape.comb_layouts, 1}, std::nullopt),
               "resource shape matches its program");

  // A plan whose total leaves no room for the tables.
  ResourcePlan starved = plan_of(program);
  starved.total = SharedBlock<ResourceAnchor>::reserved_storage_size();
  EXPECT_DEATH(prepare_with(starved, starved.total), "consumed resource layout split");
  // A window row asking more than is left, or a share that is not the row's.
  ResourcePlan greedy = plan_of(program);
  // Only the row grows, not the total, so the split asks for 2^30 bytes more than the reservation
  // holds.
  std::get<PlannedGrainWindow>(greedy.windows[1]).total.bytes += 1ull << 30;
  EXPECT_DEATH(prepare_with(greedy, greedy.total), "checked grain-window owner split");
  ResourcePlan padded = plan_of(program);
  std::get<PlannedGrainWindow>(padded.windows[1]).total.bytes += 8;
  // Here row and total grow together, so the split succeeds and the later comparison of the row
  // with its window has to catch the 8 bytes.
  padded.total.bytes += 8;
  EXPECT_DEATH(prepare_with(padded, padded.total), "grain-window reservation must match plan");

  const PreparedResources resources = prepare_program_resources(plan, shape, std::nullopt);
  EXPECT_DEATH(resources.share({shape.window_slots + 1, shape.comb_layouts, shape.wavetables}),
               "shared resources keep their shape");
}

TEST(ProgramResourcesDeathTest, ReferenceCountsNeverPassTheirBound) {
  const ModularProgram program = mixed_program();
  auto pool = big_pool();
  const PreparedResources resources = prepare_in(*pool, plan_of(program));
  const ResourceShape shape = resource_shape(program);
  // The second holder of the anchor, kept to set and read the count that share works on.
  SharedBlock<ResourceAnchor> anchor = resources.anchor.clone();
  // At 2^63 - 2 one more holder still fits; the next share would pass the bound.
  anchor.set_count_for_test(kSharedBlockMaxCount - 1);
  {
    // Brings the count to its maximum. When the twin leaves this scope the count falls by one
    // again.
    const PreparedResources twin = resources.share(shape);
    EXPECT_EQ(anchor.use_count(), kSharedBlockMaxCount);
    EXPECT_DEATH(resources.share(shape), "shared strong-reference count overflow");
  }
  // Puts back the true count, resources and this clone, so that the last of the two frees the
  // block.
  anchor.set_count_for_test(2);
}

TEST(ProgramResources, PlanningRefusesShapesAndHugeTemplates) {
  ModularProgram many = bare_program({});
  for (std::uint32_t i = 0; i < 129; ++i) {
    ProgramNode node;
    node.id = NodeId{i};
    node.kind = K::Vca{};
    many.nodes.push_back(node);
  }
  EXPECT_EQ(plan_program_resources(shared(many), 48'000.0f, {}).error(), LayoutError::InvalidShape);
  // 128 nodes is the largest program accepted; the 129th was one too many.
  many.nodes.pop_back();
  EXPECT_TRUE(plan_program_resources(shared(many), 48'000.0f, {}).has_value());
  ModularProgram tables = bare_program({});
  tables.wavetables.resize(17);
  EXPECT_EQ(plan_program_resources(shared(tables), 48'000.0f, {}).error(), LayoutError::InvalidShape);
}

TEST(ProgramResourcesDeathTest, MipGeometryMustBeAddressable) {
  WavetableProgram w = wavetable_program();
  // At 32 bytes for each band 2^58 levels would need 2^63 bytes, more than a signed 64-bit size
  // can express.
  w.program.wavetable_assets[0]->geometry.level_count = 1ull << 58;
  EXPECT_DEATH(plan_of(w.program), "validated template has addressable mip geometry");
}

}  // namespace
}  // namespace tambrelo
