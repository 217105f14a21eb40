/*
 * Checks that a modular instrument can exchange its running program for a prepared one, and that a
 * refused exchange leaves the instrument, the mapping and the pool as they were. A test builds an
 * instrument, lets prepare_mapping stage a plan for each voice of each copy, may spoil that
 * mapping in one respect, and then asks for a fit check, a preflight or an installation. The
 * exchange is a swap: the voices take the staged programs and overlays, and the mapping holds the
 * old ones until its owner drops it. Snapshot compares both sides before and after, while
 * RealtimeGuard counts allocations and frees around an installation. Staged storage must be
 * reserved before the mapping is prepared, since it adds a second copy of the voice plans for the
 * twin.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_builder.hpp"
#include "support/realtime_guard.hpp"
#include "support/simple_patch.hpp"
#include "support/staged_mapping_builder.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"

namespace tambrelo {
namespace {

using Modular = ModularInstrument<ModularRuntime>;
using test::MappingPlan;
using test::prepare_mapping;
using Outcome = MappingOutcome;

constexpr float kRate = 48'000.0f;
// One index serves a voice's nodes, the base and effective value rows and a plan's overlays.
// Events address the same node by its id, 4, instead.
constexpr std::size_t kFilterRow = 3;  // node 4, the low-pass
constexpr std::uint16_t kCutoffCode = 15;

// Each call builds a new program, so two calls give equal programs at different addresses. The
// tests depend on this: they tell source from target by pointer, while the sound stays comparable.
SharedBlock<ModularProgram> simple_patch(const std::function<void(test::ProgramBuilder&)>& change = {}) {
  test::ProgramBuilder b = test::simple_patch_builder();
  if (change) change(b);
  return b.build().value();
}

// Macro 0 moves the cutoff by `amount` per unit.
SharedBlock<ModularProgram> macro_patch(float amount) {
  return simple_patch([amount](test::ProgramBuilder& b) {
    b.macro(0, MappingValue::binary32(0.5f)).assign(0, kFilterRow, 0, MappingValue::binary32(amount));
  });
}

// Room for 2^32 bytes and 2^24 allocations, so an ordinary reservation in these tests does not
// fail for lack of space and a refusal comes from the condition under test.
std::shared_ptr<ResourcePool> roomy_pool() { return ResourcePool::create({1ull << 32, 1ull << 24}); }

// The mapping for this instrument has to be planned in the same pool, because a claim held in
// another pool is refused as incompatible.
Modular pooled(const SharedBlock<ModularProgram>& patch, const std::shared_ptr<ResourcePool>& pool,
               std::uint64_t voices = 4) {
  return build_modular_instrument_in_pool<ModularRuntime>(kRate, voices, patch, pool, false).value();
}

// Addresses the cutoff by node id and parameter code, not by row and position as the macro
// assignment does. The value is not clamped here, so a test can pass one that is out of range.
ControlEvent cutoff_event(float hz) {
  return ControlEvent::make(ControlEvent::Kind::Parameter32,
                            NodeParameter32{hz, ParameterReference::of(NodeId{4}, kCutoffCode)});
}

// Renders in one call and drops the sound; only the change in the voices' state matters to the
// caller.
void play(Modular& instrument, std::size_t frames) {
  std::vector<float> left(frames), right(frames);
  instrument.render(left, right);
}

// Returns the left channel followed by the right, so the result has twice `frames` values. With
// 2048 frames, index 2047 is the last left sample and index 2048 the first right one.
std::vector<float> rendered(Modular& instrument, std::size_t frames) {
  std::vector<float> left(frames), right(frames);
  instrument.render(left, right);
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// Everything installation may change, in the instrument and in the mapping.
struct Snapshot {
  // Programs are recorded as raw pointers: a comparison then tests identity rather than equal
  // content, and taking a snapshot leaves the use counts alone.
  const ModularProgram* patch = nullptr;
  std::vector<const ModularProgram*> voice_programs;
  std::vector<const ModularProgram*> plan_programs;
  std::vector<const ModularProgram*> slots;
  std::vector<decltype(ParameterValues::values)> base, effective;
  // Holds five entries in fixed order: voice reservation, staged reservation, claim, live credit,
  // staged credit.
  std::vector<StorageSize> sizes;
  StorageSize pool_used;
  std::uint8_t installed = 0;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// A missing reservation becomes the largest possible size, so a snapshot can tell it from a
// reservation that exists but is empty.
StorageSize size_of(const std::optional<SynthesisReservation>& r) { return r ? r->size() : StorageSize{~0ull, ~0ull}; }

// Without a pool, pool_used keeps its default in both snapshots and so has no part in the
// comparison.
Snapshot snapshot(Modular& instrument, const StagedMapping& mapping, const ResourcePool* pool = nullptr) {
  Snapshot s;
  s.patch = instrument.patch().get();
  instrument.bank().for_each_voice([&](const ModularVoice& v) { s.voice_programs.push_back(v.program.get()); });
  for (const MappedVoicePlan& p : mapping.voice_plans) s.plan_programs.push_back(p.program.get());
  // A slot may be empty, as in one of the mismatch cases, and is then recorded as null instead of
  // being dereferenced.
  for (const auto& slot : mapping.patch_slots) s.slots.push_back(slot ? slot->get() : nullptr);
  for (const ParameterValues& row : instrument.base_values()) s.base.push_back(row.values);
  for (const ParameterValues& row : instrument.effective_values()) s.effective.push_back(row.values);
  s.sizes = {size_of(instrument.voice_reservation()), size_of(instrument.staged_reservation()), size_of(mapping.claim),
             size_of(mapping.live_credit), size_of(mapping.staged_credit)};
  if (pool != nullptr) s.pool_used = pool->used();
  s.installed = mapping.installed;
  return s;
}

// ---- the fit of one copy and the voices' exchange ----------------------------

TEST(MappingFit, RefusesAnyMismatchWithoutTouchingAVoice) {
  const auto patch = simple_patch();
  Modular instrument = build_modular_instrument<ModularRuntime>(kRate, 4, patch);
  const auto target = simple_patch();
  const auto other = simple_patch();
  struct Case {
    const char* name;
    std::function<void(StagedMapping&)> change;
  };
  const std::vector<Case> cases = {
      {"prepared against an older program", [&](StagedMapping& m) { m.source_patch = other.clone(); }},
      {"the bank lost a voice",
       [](StagedMapping& m) {
         // The plan list and the count per copy shrink together. The mapping stays consistent with
         // itself at 3 and disagrees only with the instrument's 4 voices.
         m.voice_plans.pop_back();
         m.voices_per_copy = 3;
       }},
      {"the bank gained a voice",
       [&](StagedMapping& m) {
         // The fifth plan carries the mapping's own storage value and one overlay slot per mapped
         // node, so it is well formed and only the number of voices is wrong.
         m.voice_plans.push_back(MappedVoicePlan{m.storage, target.clone(), {}});
         m.voice_plans.back().overlays.resize(m.mapped_nodes.size());
         m.voices_per_copy = 5;
       }},
      {"the slot holds another patch", [&](StagedMapping& m) { m.patch_slots[0] = other.clone(); }},
      {"the slot is empty", [](StagedMapping& m) { m.patch_slots[0].reset(); }},
      {"other resources", [](StagedMapping& m) { m.resources = nullptr; }},
      {"another sample rate", [](StagedMapping& m) { m.sample_rate = 44'100.0f; }},
      {"a plan of another mapping", [](StagedMapping& m) { m.voice_plans[2].storage += 1; }},
      {"a plan short of an overlay slot", [](StagedMapping& m) { m.voice_plans[1].overlays.pop_back(); }},
      {"a node built otherwise",
       [](StagedMapping& m) {
         // The slot is replaced along with target_patch, so the two still agree, unlike in the
         // case of a foreign patch in the slot. What differs is node 1, now built with seed 99.
         m.target_patch = simple_patch([](test::ProgramBuilder& b) { b.seed(NodeId{1}, 99); });
         m.patch_slots[0] = m.target_patch.clone();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mapping = prepare_mapping(instrument, target);
    // The unspoiled mapping has to fit first. Otherwise the refusal below could come from the
    // preparation and not from the change.
    ASSERT_TRUE(instrument.check_preflighted_mapping(*mapping, 0));
    c.change(*mapping);
    // Taken after the change, so the comparison covers only what the check itself does.
    const Snapshot before = snapshot(instrument, *mapping);
    EXPECT_FALSE(instrument.check_preflighted_mapping(*mapping, 0));
    EXPECT_EQ(snapshot(instrument, *mapping), before);
  }
  auto mapping = prepare_mapping(instrument, target);
  // Copy 0 belongs to the live voices and copy 1 to a twin. Index 2 is outside both, so it must be
  // refused even though the mapping is otherwise intact.
  EXPECT_FALSE(instrument.check_preflighted_mapping(*mapping, 2));
}

TEST(MappingFit, ExchangingTwiceRestoresTheOldMappingExactly) {
  const auto patch = simple_patch();
  const auto target = simple_patch();
  Modular instrument = build_modular_instrument<ModularRuntime>(kRate, 4, patch);
  auto mapping = prepare_mapping(instrument, target);
  // Counted after the preparation, so the references held by the mapping are included. Equal
  // counts after the exchange show that references were swapped, with none added or dropped.
  const std::uint64_t patch_refs = patch.use_count(), target_refs = target.use_count();
  const Snapshot before = snapshot(instrument, *mapping);

  instrument.apply_mapping_to_voices(mapping->patch_slots[0], mapping->copy_plans(0), mapping->mapped_nodes);
  EXPECT_EQ(instrument.patch().get(), target.get());
  EXPECT_EQ(mapping->patch_slots[0]->get(), patch.get());
  instrument.bank().for_each_voice([&](const ModularVoice& v) {
    EXPECT_EQ(v.program.get(), target.get());
    // No voice has rendered in this test, and the exchange must not make one look as if it had.
    EXPECT_FALSE(v.rendered_since_start());
  });
  for (const MappedVoicePlan& p : mapping->voice_plans) EXPECT_EQ(p.program.get(), patch.get());
  EXPECT_EQ(patch.use_count(), patch_refs);
  EXPECT_EQ(target.use_count(), target_refs);

  // The same arguments now hold the old patch and the old plans, so the same call works as its own
  // inverse.
  instrument.apply_mapping_to_voices(mapping->patch_slots[0], mapping->copy_plans(0), mapping->mapped_nodes);
  EXPECT_EQ(snapshot(instrument, *mapping), before);
}

// Two notes on four voices leave some voices sounding and others silent after 700 frames. Tests
// that treat the two states differently rely on this mix.
Modular playing(const SharedBlock<ModularProgram>& patch) {
  Modular instrument = build_modular_instrument<ModularRuntime>(kRate, 4, patch);
  instrument.note_on(57, 0.0f, 0.8f);
  instrument.note_on(64, 0.0f, 0.6f);
  play(instrument, 700);
  return instrument;
}

// Two instruments play `source`; one is remapped to `target` without
// allocating or freeing, and both then play the same bits.
void expect_a_remap_runs_on(const SharedBlock<ModularProgram>& source, const SharedBlock<ModularProgram>& target) {
  // Both instruments go through the same notes and the same 700 frames, so the one left alone is
  // an exact reference for the remapped one.
  Modular mapped = playing(source);
  Modular unmapped = playing(source);
  auto mapping = prepare_mapping(mapped, target);
  // The guard covers the installation alone. Preparing the mapping and rendering into vectors both
  // allocate, and so may the test macros, which is why it is disarmed before the first assertion.
  test::RealtimeGuard guard;
  const Outcome installed = mapped.install_mapping_outcome(*mapping);
  guard.disarm();
  ASSERT_EQ(installed, Outcome::accepted());
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  const auto a = rendered(mapped, 2048);
  const auto b = rendered(unmapped, 2048);
  ASSERT_EQ(a.size(), b.size());
  // Bits are compared because == would take 0.0 and -0.0 as equal and would reject two identical
  // NaNs. The index printed on failure is below 2048 for the left channel and from 2048 on for the
  // right.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(same_bits(a[i], b[i])) << i;
}

TEST(MappingFit, APlayingPatchRunsOnThroughARemapAndNothingIsAllocated) {
  // Two calls give two distinct programs with the same content, so the pointers really change
  // while the sound must not.
  expect_a_remap_runs_on(simple_patch(), simple_patch());
}

// ---- preflight and commit ------------------------------------------------------

TEST(MappingPreflight, IsRepeatableAndChangesNothing) {
  auto pool = roomy_pool();
  Modular instrument = pooled(simple_patch(), pool);
  instrument.note_on(60, 0.0f, 0.7f);
  play(instrument, 256);
  // 3000 lies within the cutoff's range and 30000 beyond its maximum of 20000, so both an
  // accepting and a refusing preflight run twice. The snapshots include the pool, so neither may
  // leave a reservation behind.
  for (float cutoff : {3000.0f, 30000.0f}) {  // accepted, then refused
    auto mapping = prepare_mapping(instrument, simple_patch(), MappingPlan::in(pool).events({cutoff_event(cutoff)}));
    const Snapshot before = snapshot(instrument, *mapping, pool.get());
    const Outcome first = instrument.preflight_mapping_outcome(*mapping);
    EXPECT_EQ(instrument.preflight_mapping_outcome(*mapping), first);
    EXPECT_EQ(snapshot(instrument, *mapping, pool.get()), before);
  }
}

TEST(MappingPreflight, InstallingTwiceGivesSuccessThenWrongSource) {
  auto pool = roomy_pool();
  Modular instrument = pooled(simple_patch(), pool);
  auto mapping = prepare_mapping(instrument, simple_patch(), MappingPlan::in(pool));
  EXPECT_TRUE(instrument.install_mapping(*mapping));
  EXPECT_EQ(mapping->installed, 1);
  const Snapshot after = snapshot(instrument, *mapping, pool.get());
  // The instrument now plays the target while the mapping was prepared for the old source. A
  // second installation must therefore fail, unlike a second call of apply_mapping_to_voices,
  // which would swap everything back.
  const auto again = instrument.install_mapping(*mapping);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ReplacementError::of(ReplacementError::Kind::WrongSource));
  EXPECT_EQ(snapshot(instrument, *mapping, pool.get()), after);
}

// Returns a copy, so a case can edit the staged settings without changing the instrument.
PerformanceSettings settings_of(Modular& instrument) { return *instrument.performance_settings(); }

TEST(MappingPreflight, OutcomesOfEachRefusal) {
  using K = ReplacementError::Kind;
  // The neighbouring float, 20000.001953125: between 16384 and 32768 floats are 2^-9 apart.
  // Together with the case at exactly 20000 it shows that the limit is inclusive and applied
  // without tolerance.
  const float above_max = std::nextafter(20000.0f, std::numeric_limits<float>::infinity());
  struct Case {
    const char* name;
    std::uint8_t outcome;
    std::function<void(Modular&, StagedMapping&)> change;
    bool pooled = true;
  };
  const std::vector<Case> cases = {
      {"a twin flag without staged storage", Outcome::kWrongSource,
       [](Modular&, StagedMapping& m) {
         // The plans are doubled from 4 to 8 to match the flag, so the instrument's lack of staged
         // storage is what remains to refuse.
         m.twin = 1;
         // The count is read once into n because the loop appends to the same vector; comparing
         // with the current size would never end.
         for (std::size_t i = 0, n = m.voice_plans.size(); i < n; ++i) {
           m.voice_plans.push_back(MappedVoicePlan{m.storage, m.target_patch.clone(), {}});
           m.voice_plans.back().overlays.resize(m.mapped_nodes.size());
         }
       }},
      {"a wrong plan count", Outcome::kWrongSource, [](Modular&, StagedMapping& m) { m.voice_plans.pop_back(); }},
      {"another source patch", Outcome::kWrongSource,
       [](Modular&, StagedMapping& m) { m.source_patch = simple_patch(); }},
      {"a cutoff just above its maximum", Outcome::kInvalidControls,
       [&](Modular&, StagedMapping& m) { m.control_events.push_back(cutoff_event(above_max)); }},
      {"a cutoff at its maximum", Outcome::kAccepted,
       [](Modular&, StagedMapping& m) { m.control_events.push_back(cutoff_event(20000.0f)); }},
      {"an envelope event", Outcome::kInvalidControls,
       [](Modular&, StagedMapping& m) {
         m.control_events.push_back(ControlEvent::make(ControlEvent::Kind::Envelope, AmplitudeSettings{}));
       }},
      {"a binary64 macro on a binary32 target", Outcome::kInvalidControls,
       [](Modular&, StagedMapping& m) {
         // The target, its slot and the program of each plan are replaced together, so the mapping
         // stays coherent. The new target does have macro 0, which leaves the event's binary64
         // value as the mismatch.
         m.target_patch = macro_patch(100.0f);
         m.patch_slots[0] = m.target_patch.clone();
         for (auto& p : m.voice_plans) p.program = m.target_patch.clone();
         m.control_events.push_back(ControlEvent::make(ControlEvent::Kind::Macro64, Macro64{0.5, 0}));
       }},
      {"a macro the target lacks", Outcome::kInvalidControls,
       [](Modular&, StagedMapping& m) {
         // The simple patch defines no macro, so even index 0 is unknown to it. Macro32 takes the
         // index first, whereas Macro64 above takes the value first.
         m.control_events.push_back(ControlEvent::make(ControlEvent::Kind::Macro32, Macro32{0, 0.5f}));
       }},
      {"an invalid merged update", Outcome::kInvalidControls,
       [](Modular& i, StagedMapping& m) {
         // An update pairs the instrument's present settings with the staged ones. Here the first
         // half is correct and the second has NaN as its reference.
         m.performance_update = MappingPerformanceUpdate{
             settings_of(i),
             PerformanceSettings::from_state(i.amplitude(), MonoSettings::polyphonic(), i.tuning(),
                                             i.remembered_performance(), std::numeric_limits<double>::quiet_NaN())};
       }},
      {"a merged update with another reference", Outcome::kInvalidControls,
       [](Modular& i, StagedMapping& m) {
         // 442 is a usable number, unlike the NaN above, but a mapping may not change the
         // reference, so it is refused as well.
         m.performance_update = MappingPerformanceUpdate{
             settings_of(i), PerformanceSettings::from_state(i.amplitude(), MonoSettings::polyphonic(), i.tuning(),
                                                             i.remembered_performance(), 442.0)};
       }},
      {"a merged update turning mono", Outcome::kInvalidControls,
       [](Modular& i, StagedMapping& m) {
         // The patch's own reference is kept, so the change from polyphonic to mono is the only
         // reason left for a refusal.
         m.performance_update = MappingPerformanceUpdate{
             settings_of(i), PerformanceSettings::from_state(i.amplitude(), MonoSettings{}, i.tuning(),
                                                             i.remembered_performance(), i.patch()->reference_hz)};
       }},
      {"a valid merged update", Outcome::kAccepted,
       [](Modular& i, StagedMapping& m) {
         // Starts from the present settings and changes one field, so the reference and the
         // polyphonic mode stay as they are and the update is accepted.
         PerformanceSettings staged = settings_of(i);
         ASSERT_TRUE(staged.set_field(0, 100.0));
         m.performance_update = MappingPerformanceUpdate{settings_of(i), staged};
       }},
      {"an unpooled instrument and a mapping with a claim", Outcome::kIncompatible,
       [](Modular&, StagedMapping& m) {
         // The claim is for nothing at all, 0 bytes and 0 allocations: its mere presence is enough
         // to refuse the mapping for an instrument without a pool.
         auto pool = roomy_pool();
         m.claim = pool->reserve(0, 0).value();
       },
       false},
      {"credits that are not empty", Outcome::kIncompatible,
       [](Modular&, StagedMapping& m) {
         // Credits receive the old storage during an installation and must start empty. One byte
         // moved into the live credit is enough to break that.
         ASSERT_TRUE(m.pool->reserve(1, 0).value().transfer_to(*m.live_credit, 1, 0));
       }},
      {"a claim of another size", Outcome::kIncompatible,
       [](Modular&, StagedMapping& m) { m.new_copy_size.bytes += 1; }},
      {"a claim in another pool", Outcome::kIncompatible,
       [](Modular&, StagedMapping& m) {
         // The replacement claim has the same bytes and allocations as the one it displaces, so
         // only the pool differs.
         m.claim = roomy_pool()->reserve(m.claim->bytes(), m.claim->allocations()).value();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = roomy_pool();
    // Each case gets its own pool and instrument, so an accepted installation cannot affect the
    // cases after it. The unpooled case still has a pool, which serves only for the snapshots.
    Modular instrument =
        c.pooled ? pooled(simple_patch(), pool) : build_modular_instrument<ModularRuntime>(kRate, 4, simple_patch());
    auto mapping = prepare_mapping(instrument, simple_patch(), MappingPlan::in(c.pooled ? pool : nullptr));
    c.change(instrument, *mapping);
    const Snapshot before = snapshot(instrument, *mapping, pool.get());
    const Outcome outcome = instrument.preflight_mapping_outcome(*mapping);
    EXPECT_EQ(outcome.value, c.outcome);
    EXPECT_EQ(snapshot(instrument, *mapping, pool.get()), before);
    // Installation is tried even after a refused preflight: it has to reach the same decision by
    // itself and, when it refuses, change nothing.
    const auto slot = instrument.install_mapping(*mapping);
    EXPECT_EQ(slot.has_value(), c.outcome == Outcome::kAccepted);
    if (!slot) {
      // Outcomes other than the two named here fall through to InvalidControls. That holds for
      // this table, whose refusals are of these three kinds; a case with an admission error would
      // need its own branch.
      const K kind = c.outcome == Outcome::kWrongSource    ? K::WrongSource
                     : c.outcome == Outcome::kIncompatible ? K::IncompatibleRuntime
                                                           : K::InvalidControls;
      EXPECT_EQ(slot.error().kind, kind);
      EXPECT_EQ(snapshot(instrument, *mapping, pool.get()), before);
    }
  }
}

TEST(MappingPreflight, AStagedBlockInTheMiddleOfAFrameIsIncompatible) {
  auto pool = roomy_pool();
  Modular instrument = pooled(simple_patch(), pool);
  ASSERT_TRUE(instrument.reserve_staged_storage());
  auto mapping = prepare_mapping(instrument, simple_patch(), MappingPlan::in(pool));
  EXPECT_EQ(instrument.preflight_mapping_outcome(*mapping), Outcome::accepted());
  instrument.note_on(60, 0.0f, 0.7f);
  // An attempted frame stays open until it is accepted, and an exchange at that point would change
  // the program in the middle of a frame. The mapping itself is the same one that was accepted
  // just before.
  instrument.begin(instrument.transport(), 4);
  (void)instrument.attempt_frame();
  EXPECT_EQ(instrument.preflight_mapping_outcome(*mapping).value, Outcome::kIncompatible);
  instrument.accept_frame();
  instrument.finish();
  // The refusal is not lasting: once the frame is accepted and the block finished, the same
  // mapping fits again.
  EXPECT_EQ(instrument.preflight_mapping_outcome(*mapping), Outcome::accepted());
}

TEST(MappingPreflight, EachFailingTransferCheckReturnsItsAdmissionErrorAndMovesNothing) {
  struct Case {
    const char* name;
    bool staged;
    std::function<void(Modular&, MappingPlan&)> plan;
    AdmissionError error;
  };
  const std::vector<Case> cases = {
      {"more old storage than the voices hold", false,
       [](Modular& i, MappingPlan& p) {
         // The old share has to be taken out of the voices' reservation, and one byte more than it
         // holds cannot be.
         StorageSize old = i.voice_reservation()->size();
         old.bytes += 1;
         p.old_copy_size = old;
       },
       AdmissionError(LayoutError::InvalidShape)},
      {"more old storage than the voices hold, beside a twin", true,
       [](Modular& i, MappingPlan& p) {
         StorageSize old = i.voice_reservation()->size();
         // Bytes and allocations are checked separately: here the bytes fit and the allocation
         // count is one too high.
         old.allocations += 1;
         p.old_copy_size = old;
       },
       AdmissionError(LayoutError::InvalidShape)},
      {"a claim for both copies that overflows", true,
       [](Modular&, MappingPlan& p) {
         // With a twin the claim must cover two copies. Twice 2^63 + 1 is 2^64 + 2, which would
         // wrap to 2 in 64 bits, so the doubling has to be reported as an overflow and not taken
         // as a tiny claim.
         p.new_copy_size = StorageSize{(1ull << 63) + 1, 1};
       },
       AdmissionError(LayoutError::CapacityOverflow)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = roomy_pool();
    Modular instrument = pooled(simple_patch(), pool);
    if (c.staged) {
      ASSERT_TRUE(instrument.reserve_staged_storage());
    }
    MappingPlan plan = MappingPlan::in(pool);
    c.plan(instrument, plan);
    // 2^62 merely separates the overflow case from the others, which leave new_copy_size unset.
    const bool overflow = plan.new_copy_size && plan.new_copy_size->bytes > (1ull << 62);
    std::optional<StorageSize> wanted = plan.new_copy_size;
    if (overflow) plan.new_copy_size.reset();  // the claim cannot be admitted; its size is set below
    auto mapping = prepare_mapping(instrument, simple_patch(), std::move(plan));
    if (overflow) mapping->new_copy_size = *wanted;
    const Snapshot before = snapshot(instrument, *mapping, pool.get());
    const Outcome outcome = instrument.preflight_mapping_outcome(*mapping);
    // The admission error must arrive unchanged by both routes: as its index in the preflight's
    // outcome, and as a resource error from the installation.
    EXPECT_EQ(outcome, Outcome::from_admission(c.error));
    EXPECT_EQ(outcome.value, c.error.index());
    const auto slot = instrument.install_mapping(*mapping);
    ASSERT_FALSE(slot);
    EXPECT_EQ(slot.error(), ReplacementError::from_resource(c.error));
    EXPECT_EQ(snapshot(instrument, *mapping, pool.get()), before);
  }
}

// ---- storage ---------------------------------------------------------------------

TEST(MappingStorage, WithStagedStorageEachReservationTakesOneCopy) {
  auto pool = roomy_pool();
  const auto source = simple_patch();
  Modular instrument = pooled(source, pool);
  ASSERT_TRUE(instrument.reserve_staged_storage());
  const StorageSize old = instrument.voice_reservation()->size();
  const StorageSize staged_before = instrument.staged_reservation()->size();
  // The new size differs from the old by 4096 bytes and 2 allocations, so each reservation checked
  // below shows whether it holds the old share or the new one.
  const StorageSize incoming{old.bytes + 4096, old.allocations + 2};
  auto mapping = prepare_mapping(instrument, simple_patch(), MappingPlan::in(pool).new_size(incoming));
  // Read after the preparation, so it already contains the claim for the new copies.
  const StorageSize used = pool->used();

  test::RealtimeGuard guard;
  ASSERT_TRUE(instrument.install_mapping(*mapping));
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  EXPECT_EQ(instrument.voice_reservation()->size(), incoming);
  // The staged reservation holds its own total, of which one voice copy is a share. Only that
  // share is exchanged, so here the total grows by 4096 bytes and 2 allocations.
  EXPECT_EQ(instrument.staged_reservation()->size(),
            (StorageSize{staged_before.bytes - old.bytes + incoming.bytes,
                         staged_before.allocations - old.allocations + incoming.allocations}));
  EXPECT_EQ(mapping->live_credit->size(), old);
  EXPECT_EQ(mapping->staged_credit->size(), old);
  // The claim held both new copies and is empty once each reservation has taken one. Storage only
  // changed owners, so the pool's total must not move.
  EXPECT_EQ(mapping->claim->size(), StorageSize{});
  EXPECT_EQ(pool->used(), used);
  // The twin took copy 1.
  ASSERT_NE(instrument.staged_storage(), nullptr);
  EXPECT_EQ(instrument.staged_storage()->twin.patch().get(), mapping->target_patch.get());
  // The twin was running the source too, so its half of the swap leaves the source in slot 1.
  EXPECT_EQ(mapping->patch_slots[1]->get(), source.get());

  // The owner drops the mapping: the old share and the old patch go back once.
  mapping.reset();
  // Both credits hold one old share each, and dropping the mapping returns them to the pool.
  EXPECT_EQ(pool->used(), (StorageSize{used.bytes - 2 * old.bytes, used.allocations - 2 * old.allocations}));
  // The references in the mapping's slots and plans are gone as well, which leaves the local
  // variable as the last holder.
  EXPECT_EQ(source.use_count(), 1u);
}

TEST(MappingStorage, WithoutStagedStorageTheAggregateMoves) {
  auto pool = roomy_pool();
  Modular instrument = pooled(simple_patch(), pool);
  const StorageSize old = instrument.voice_reservation()->size();
  // A smaller copy goes through the same transfers. If the old share were 1000 bytes, the two
  // shares would take 1500 while the mapping lives and 500 once it is dropped.
  const StorageSize incoming{old.bytes / 2, old.allocations};
  auto mapping = prepare_mapping(instrument, simple_patch(), MappingPlan::in(pool).new_size(incoming));
  const StorageSize used = pool->used();
  ASSERT_TRUE(instrument.install_mapping(*mapping));
  EXPECT_EQ(instrument.voice_reservation()->size(), incoming);
  EXPECT_EQ(mapping->live_credit->size(), old);
  // Without a twin there is no second old share, so this credit stays empty and only one share
  // comes back when the mapping goes.
  EXPECT_EQ(mapping->staged_credit->size(), StorageSize{});
  EXPECT_EQ(mapping->claim->size(), StorageSize{});
  EXPECT_EQ(pool->used(), used);
  mapping.reset();
  EXPECT_EQ(pool->used(), (StorageSize{used.bytes - old.bytes, used.allocations - old.allocations}));
}

TEST(MappingStorage, AnUnpooledInstrumentTakesAMappingWithoutReservations) {
  Modular instrument = build_modular_instrument<ModularRuntime>(kRate, 2, simple_patch());
  // Without a pool there is nothing to claim or credit, so the installation consists of the
  // exchange alone.
  auto mapping = prepare_mapping(instrument, simple_patch());
  EXPECT_TRUE(instrument.install_mapping(*mapping));
  EXPECT_EQ(instrument.patch().get(), mapping->target_patch.get());
}

// ---- what the voices read afterwards -----------------------------------------------

TEST(MappingControls, EveryVoiceReadsValuesMadeWithTheTargetsMacroAssignments) {
  auto pool = roomy_pool();
  Modular instrument = pooled(macro_patch(1000.0f), pool);
  instrument.note_on(60, 0.0f, 0.7f);
  play(instrument, 128);
  // Computed with the source's macro amount of 1000 per unit, to be told apart below from the
  // target's 3000.
  const float before = instrument.effective_values()[kFilterRow].at(0).narrow();
  const auto target = macro_patch(3000.0f);
  auto mapping = prepare_mapping(instrument, target, MappingPlan::in(pool).events({cutoff_event(1500.0f)}));
  ASSERT_TRUE(instrument.install_mapping(*mapping));
  const ParameterValue base = instrument.base_values()[kFilterRow].at(0);
  EXPECT_EQ(base.narrow(), 1500.0f);
  // Worked out from the target program and the new base, independently of the row stored in the
  // instrument, which is then compared with it.
  const ParameterValue expected = resolve_control_value(*target, base, instrument.macro_values(), kRate, kFilterRow, 0);
  // Without this, a stale effective value could pass the comparisons below.
  EXPECT_NE(expected.narrow(), before);
  EXPECT_EQ(instrument.effective_values()[kFilterRow].at(0).narrow(), expected.narrow());
  instrument.bank().for_each_voice([&](const ModularVoice& v) {
    const auto& rows = std::get<std::vector<Smoother32>>(v.nodes[kFilterRow].controls.smoothers);
    // The smoother's target is compared and not its present value, which may still be on its way
    // there.
    EXPECT_EQ(rows[0].target, expected.narrow());
  });
}

// ---- modulation ------------------------------------------------------------------

constexpr std::size_t kMixerSlot = 2;

// `parameter` moved by 512 x slot `signal`; `split`: the same values as a run
// over `parameter` and the next one, the first summed from two halves, the
// second from an empty sum (exactly zero, so unmodulated).
ModulationPlan moved_by(std::uint64_t parameter, std::uint64_t signal, bool split) {
  const auto term = [signal](float scale) {
    return ModulationTerm{MappingValue::binary32(scale), MappingValue::binary32(0.0f), signal};
  };
  ModulationPlan plan;
  // The plain form has one target fed by source 0. The split form covers two neighbouring
  // parameters with one run: for parameter 2, that means 2 and 3.
  if (!split) {
    plan.targets.push_back({parameter, 0});
    plan.sources.push_back({term(512.0f)});
    return plan;
  }
  plan.dense_runs.push_back({{0, 1}, parameter});
  // Both scales are powers of two, so 256x + 256x gives 512x without rounding, and the two plan
  // shapes can be expected to sound bit for bit alike.
  plan.sources.push_back({std::vector<ModulationTerm>{term(256.0f), term(256.0f)}});
  plan.sources.push_back({std::vector<ModulationTerm>{}});
  return plan;
}

// The simple patch with its cutoff moved by the mixer's output.
SharedBlock<ModularProgram> modulated_patch(bool split, ControlPrecision precision = ControlPrecision::Binary32) {
  test::ProgramBuilder b = test::simple_patch_builder(0, precision);
  // Here 0 is the cutoff's position in its row, the same one the macro assignment uses;
  // kCutoffCode names that parameter only in events.
  b.modulation(NodeId{4}, moved_by(0, kMixerSlot, split));
  return b.build().value();
}

// Pointers borrowed from the bank in visiting order, so entry k belongs to plan k of copy 0. An
// exchange swaps what the voices hold and not the voices, so the pointers stay usable across it.
std::vector<ModularVoice*> voices_of(Modular& instrument) {
  std::vector<ModularVoice*> voices;
  instrument.bank().for_each_voice([&](ModularVoice& v) { voices.push_back(&v); });
  return voices;
}

TEST(MappingModulation, ANodeWithoutAnOverlayKeepsItsControlsAndTakesTheStagedOne) {
  Modular instrument = playing(simple_patch());
  auto mapping = prepare_mapping(instrument, modulated_patch(false));
  const std::vector<ModularVoice*> voices = voices_of(instrument);
  std::vector<std::vector<float>> controls;
  std::vector<const EffectiveOverlay*> staged;
  for (std::size_t k = 0; k < voices.size(); ++k) {
    ASSERT_EQ(voices[k]->nodes[kFilterRow].overlay, nullptr);
    controls.push_back(voices[k]->nodes[kFilterRow].controls.values32);
    // The overlay changes owner but not address, so this raw pointer can identify it on either
    // side of the exchange.
    staged.push_back(mapping->copy_plans(0)[k].overlays[kFilterRow].get());
    ASSERT_NE(staged.back(), nullptr);
  }
  ASSERT_TRUE(instrument.check_preflighted_mapping(*mapping, 0));
  instrument.apply_mapping_to_voices(mapping->patch_slots[0], mapping->copy_plans(0), mapping->mapped_nodes);
  for (std::size_t k = 0; k < voices.size(); ++k) {
    EXPECT_EQ(voices[k]->nodes[kFilterRow].controls.values32, controls[k]);
    EXPECT_EQ(voices[k]->nodes[kFilterRow].overlay.get(), staged[k]);
    // The voice had no overlay, so the swap leaves an empty slot in the plan.
    EXPECT_EQ(mapping->copy_plans(0)[k].overlays[kFilterRow], nullptr);
  }
  // The new overlay moves the cutoff from the next block on.
  play(instrument, 64);
  // Voice 0 is sounding, so rendering saves its base and puts a modulated value in the controls;
  // the flag records that the base must later be put back.
  EXPECT_TRUE(voices[0]->nodes[kFilterRow].overlay->pending_bases);
}

// The modulated controls go back to their bases before the exchange (in
// binary64 through both views); the plan then holds the old program and
// overlays, and installing it again restores them.
TEST(MappingModulation, PendingBasesGoBackAndASecondExchangeRestores) {
  for (const ControlPrecision precision : {ControlPrecision::Binary32, ControlPrecision::Binary64}) {
    SCOPED_TRACE(precision == ControlPrecision::Binary32 ? "binary32" : "binary64");
    const auto source = modulated_patch(false, precision);
    Modular instrument = playing(source);
    auto mapping = prepare_mapping(instrument, modulated_patch(true, precision));
    const std::vector<ModularVoice*> voices = voices_of(instrument);
    std::vector<const EffectiveOverlay*> before, staged;
    std::vector<double> bases;
    for (std::size_t k = 0; k < voices.size(); ++k) {
      const NodeStorage& row = voices[k]->nodes[kFilterRow];
      // The sounding voices' controls are modulated; the silent ones hold
      // their bases.
      ASSERT_NE(row.overlay, nullptr);
      ASSERT_EQ(row.overlay->pending_bases, voices[k]->sounds());
      const double saved = row.overlay->wide_bases ? (*row.overlay->wide_bases)[0] : row.overlay->bases[0];
      const double held = row.controls.values64 ? (*row.controls.values64)[0] : row.controls.values32[0];
      // While bases are pending the controls hold modulated values and the true base lies in the
      // overlay; otherwise the controls hold the base themselves. Binary64 copies are preferred
      // where they exist, so nothing is lost to narrowing.
      bases.push_back(row.overlay->pending_bases ? saved : held);
      before.push_back(row.overlay.get());
      staged.push_back(mapping->copy_plans(0)[k].overlays[kFilterRow].get());
    }
    ASSERT_TRUE(voices[0]->sounds());
    // The modulated value must really differ from its base, or the restoration checked below would
    // prove nothing.
    EXPECT_NE(voices[0]->nodes[kFilterRow].controls.values32[0], static_cast<float>(bases[0]));
    ASSERT_TRUE(instrument.check_preflighted_mapping(*mapping, 0));
    instrument.apply_mapping_to_voices(mapping->patch_slots[0], mapping->copy_plans(0), mapping->mapped_nodes);
    for (std::size_t k = 0; k < voices.size(); ++k) {
      const NodeStorage& row = voices[k]->nodes[kFilterRow];
      // The 32-bit view holds the narrowed base in both precisions, while the 64-bit view, where
      // present, must match exactly.
      EXPECT_EQ(row.controls.values32[0], static_cast<float>(bases[k]));
      if (row.controls.values64) {
        EXPECT_EQ((*row.controls.values64)[0], bases[k]);
      }
      // The old overlay is still alive because the plan owns it now, so it can be read through the
      // earlier pointer.
      EXPECT_FALSE(before[k]->pending_bases);
      EXPECT_EQ(row.overlay.get(), staged[k]);
      EXPECT_EQ(mapping->copy_plans(0)[k].overlays[kFilterRow].get(), before[k]);
      EXPECT_EQ(mapping->copy_plans(0)[k].program.get(), source.get());
    }
    instrument.apply_mapping_to_voices(mapping->patch_slots[0], mapping->copy_plans(0), mapping->mapped_nodes);
    EXPECT_EQ(instrument.patch().get(), source.get());
    for (std::size_t k = 0; k < voices.size(); ++k) {
      EXPECT_EQ(voices[k]->nodes[kFilterRow].overlay.get(), before[k]);
      EXPECT_EQ(voices[k]->program.get(), source.get());
      EXPECT_EQ(mapping->copy_plans(0)[k].overlays[kFilterRow].get(), staged[k]);
    }
  }
}

TEST(MappingModulation, RefusesStagedOverlaysOfAnotherShapeWithoutTouchingAVoice) {
  Modular instrument = playing(modulated_patch(false));
  const auto target = modulated_patch(true);
  struct Case {
    const char* name;
    std::function<void(StagedMapping&)> change;
  };
  // Each case spoils the plan of a different voice, 1, 2 or 3, and leaves voice 0 intact, so
  // checking the first voice alone would not be enough.
  const std::vector<Case> cases = {
      {"a modulated node without its overlay", [](StagedMapping& m) { m.voice_plans[1].overlays[kFilterRow].reset(); }},
      {"an overlay for an unmodulated node",
       [](StagedMapping& m) { m.voice_plans[2].overlays[0] = std::make_unique<EffectiveOverlay>(); }},
      {"an overlay built for the source's plan",
       [](StagedMapping& m) {
         // This overlay belongs to the right node but was made for a single target, while the
         // target program uses a dense run, so its shape is wrong.
         m.voice_plans[3].overlays[kFilterRow] = std::move(test::staged_overlays(*m.source_patch, kRate)[kFilterRow]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mapping = prepare_mapping(instrument, target);
    ASSERT_TRUE(instrument.check_preflighted_mapping(*mapping, 0));
    c.change(*mapping);
    const Snapshot before = snapshot(instrument, *mapping);
    EXPECT_FALSE(instrument.check_preflighted_mapping(*mapping, 0));
    // The preflight reports a wrong overlay shape as a wrong source, not as an incompatible
    // runtime.
    EXPECT_EQ(instrument.preflight_mapping_outcome(*mapping), Outcome::of(Outcome::kWrongSource));
    EXPECT_EQ(snapshot(instrument, *mapping), before);
  }
}

// With staged storage the cold twin's voices take copy 1's overlays, the
// live voices copy 0's, and a staged block renders on the new modulation.
TEST(MappingModulation, TheColdTwinTakesItsOwnOverlays) {
  auto pool = roomy_pool();
  Modular instrument = pooled(modulated_patch(false), pool);
  ASSERT_TRUE(instrument.reserve_staged_storage());
  instrument.note_on(57, 0.0f, 0.8f);
  play(instrument, 300);
  auto mapping = prepare_mapping(instrument, modulated_patch(true), MappingPlan::in(pool));
  std::vector<const EffectiveOverlay*> staged;
  // Four voices in two copies give eight plans, copy 0 first, so entries 0 to 3 are for the live
  // voices and 4 to 7 for the twin.
  for (const MappedVoicePlan& plan : mapping->voice_plans) staged.push_back(plan.overlays[kFilterRow].get());
  ASSERT_EQ(staged.size(), 8u);
  test::RealtimeGuard guard;
  ASSERT_TRUE(instrument.install_mapping(*mapping));
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  std::size_t k = 0;
  // The live side comes first to match the order of the plans, and k runs on across both sides.
  // The cast gives both list entries the same pointer type.
  for (const Modular* side : {static_cast<const Modular*>(&instrument), &instrument.staged_storage()->twin}) {
    side->bank().for_each_voice([&](const ModularVoice& v) {
      EXPECT_EQ(v.nodes[kFilterRow].overlay.get(), staged[k]) << k;
      ++k;
    });
  }
  EXPECT_EQ(k, 8u);
  const auto after = rendered(instrument, 512);
  // Only finiteness is asked for here; equality of the sound after a remap is tested with
  // expect_a_remap_runs_on.
  for (const float x : after) ASSERT_TRUE(std::isfinite(x));
}

TEST(MappingModulation, ShapeDifferencesOfTheListedNodes) {
  const auto source = modulated_patch(false);
  const auto target = modulated_patch(true);
  Modular instrument = playing(source);
  // The reference stays valid after the temporary vector is gone, because the voice itself lives
  // in the bank.
  const ModularVoice& voice = *voices_of(instrument)[0];
  std::vector<std::unique_ptr<EffectiveOverlay>> staged = test::staged_overlays(*target, kRate);
  // As many entries as the staged list, all null, so the same spans can be cut from either.
  std::vector<std::unique_ptr<EffectiveOverlay>> none(staged.size());
  const std::size_t count = voice.nodes.size();
  struct Case {
    const char* name;
    std::vector<std::size_t> nodes;
    const std::vector<std::unique_ptr<EffectiveOverlay>>* overlays;
    bool differs;
  };
  const std::vector<Case> cases = {
      {"no nodes", {}, &staged, false},
      {"every node", {0, 1, 2, 3, 4}, &staged, false},
      {"an index equal to the node count", {count}, &staged, true},
      {"no staged overlay for the modulated node", {0, 1, 2, 3}, &none, true},
      {"unmodulated nodes without overlays", {0, 1, 2}, &none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Overlay i belongs to the i-th listed node, which works because the lists count up from 0.
    // The list holding only the node count pairs an overlay with an index past the last node, and
    // that must be reported as a difference.
    EXPECT_EQ(
        mapped_modulation_shape_differs(c.nodes, std::span(*c.overlays).first(c.nodes.size()), voice, *source, *target),
        c.differs);
  }
  // The voice's own overlay against a plan it was not built for.
  EXPECT_TRUE(mapped_modulation_shape_differs(std::vector<std::size_t>{kFilterRow},
                                              std::span(staged).subspan(kFilterRow, 1), voice, *target, *target));
}

// The playing zoo remapped to a modulation of another shape that gives the
// same values: every node runs on exactly as in an instrument left alone,
// and the installation allocates nothing.
TEST(MappingModulation, APlayingZooRunsOnThroughARemapOfItsModulation) {
  for (const ControlPrecision precision : {ControlPrecision::Binary32, ControlPrecision::Binary64}) {
    SCOPED_TRACE(precision == ControlPrecision::Binary32 ? "binary32" : "binary64");
    const auto zoo = [precision](bool split) {
      ModularProgram p = test::playing_zoo_program(0, precision);
      // Every filter's cutoff and every oscillator's fine tune follow the
      // first LFO's output.
      const std::size_t lfo = p.nodes.front().first_output;
      for (ProgramNode& node : p.nodes) {
        // Split, this covers parameters 0 and 1 of a filter, and the line for oscillators covers 2
        // and 3; the second of each pair has an empty sum and stays unmodulated.
        if (node.kind.get_if<NodeKind::Filter>() != nullptr) node.modulation = moved_by(0, lfo, split);
        if (node.kind.get_if<NodeKind::Oscillator>() != nullptr) node.modulation = moved_by(2, lfo, split);
      }
      // The modulation is edited while the program is still a local value; from here on it is
      // shared and const.
      return SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(std::move(p)));
    };
    // A failed assertion in the helper returns from the helper only, so the other precision is
    // still tried.
    expect_a_remap_runs_on(zoo(false), zoo(true));
  }
}

}  // namespace
}  // namespace tambrelo
