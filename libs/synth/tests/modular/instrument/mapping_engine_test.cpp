// The modular host end to end: the factory's modular instrument on a track of
// a pooled engine, new mappings committed into its sounding voices through the
// engine's replacement, instruments swapped in, and an owner thread beside the
// callback thread sending everything a product sends.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modular_engine_rig.hpp"
#include "support/realtime_guard.hpp"
#include "support/simple_patch.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"

namespace tambrelo {
namespace {

using test::continuation;
using test::mapping_in;
using test::modular_of;
using test::modular_spec;
using test::ModularEngine;
constexpr float kRate = 48'000.0f;
// The row of the filter, which the patches and events below address as NodeId{4}.
constexpr std::size_t kFilterRow = 3;

// The simple patch with macro 0 moving its cutoff by `amount` per unit.
SharedBlock<ModularProgram> macro_patch(float amount) {
  // The macro rests at 0.5, so an amount of 1000 moves the cutoff by 500 and one of 3000 by 1500.
  // Two such patches therefore differ in their effective cutoff without any macro event being
  // sent.
  test::ProgramBuilder b = test::simple_patch_builder();
  b.macro(0, MappingValue::binary32(0.5f)).assign(0, kFilterRow, 0, MappingValue::binary32(amount));
  b.work_model(test::mapping_work_model());
  return b.build().value();
}

// Rendered blocks are appended end to end, so block b of 256 frames starts at sample b * 256 in
// both channels.
struct Take {
  std::vector<float> left, right;
  // Each sample is compared with the one before it, so `from` is raised to at least 1. The step
  // from sample from - 1 into `from` counts too, which catches a jump right at a boundary.
  float largest_step(std::size_t from, std::size_t to) const {
    float step = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
      step = std::max({step, std::abs(left[i] - left[i - 1]), std::abs(right[i] - right[i - 1])});
    }
    return step;
  }
  // Measures the left channel alone. The range must not be empty, since the sum is divided by its
  // length.
  float rms(std::size_t from, std::size_t to) const {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(left[i]) * left[i];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(to - from)));
  }
};

void render_into(ModularEngine& rig, Take& take, std::size_t blocks, std::size_t frames = 256) {
  for (std::size_t b = 0; b < blocks; ++b) {
    // The output buffers are allocated before the guard exists and the take grows after it is
    // disarmed, so the counts cover the render call alone. A failed ASSERT leaves this helper, not
    // the test that called it.
    test::Stereo out(frames);
    test::RealtimeGuard guard;
    rig.audio().render_stereo(out.left, out.right);
    guard.disarm();
    ASSERT_EQ(guard.allocations(), 0u);
    ASSERT_EQ(guard.frees(), 0u);
    take.left.insert(take.left.end(), out.left.begin(), out.left.end());
    take.right.insert(take.right.end(), out.right.begin(), out.right.end());
  }
}

TEST(MappingThroughTheEngine, AContinuationCommitsInTheBlockAndTheSoundGoesOn) {
  const auto source = macro_patch(1000.0f);
  const auto target = macro_patch(3000.0f);
  ModularEngine rig(source);
  ASSERT_TRUE(rig.handle().try_send(EngineCommand::track_event(0, TrackEvent::note_on(57, 0.0f, 0.8f))));
  Take take;
  // Twenty blocks, 5120 frames, let the note sound before anything is replaced, which gives the
  // level that the block of the commit is compared with.
  render_into(rig, take, 20);
  const float before = rig.modular->effective_values()[kFilterRow].at(0).narrow();
  const StorageSize old = rig.modular->voice_reservation()->size();
  const StorageSize used = rig.pool->used();

  // The mapping is prepared here, outside the render call, and claims its memory from the pool
  // before it is sent. The callback then has nothing left to allocate.
  auto mapping = test::prepare_mapping(*rig.modular, target, test::MappingPlan::in(rig.pool));
  ASSERT_TRUE(rig.owner->send(test::request_of(continuation(*rig.owner, std::move(mapping)))));
  // Taken after the claim and before the commit. The same figure after the block shows that the
  // commit itself neither took memory from the pool nor gave any back.
  const StorageSize with_claim = rig.pool->used();
  render_into(rig, take, 1);
  auto back = rig.owner->collect();
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->entries[0].status.committed());
  EXPECT_EQ(rig.generation(), 1u);
  EXPECT_EQ(rig.modular->patch().get(), target.get());
  EXPECT_NE(rig.modular->effective_values()[kFilterRow].at(0).narrow(), before);
  const StagedMapping& installed = mapping_in(*back);
  // The commit trades the shares: the claim has gone to the instrument and is empty here, while
  // the voices' old reservation, of size `old`, travels back as the live credit.
  EXPECT_EQ(installed.installed, 1);
  EXPECT_EQ(installed.live_credit->size(), old);
  EXPECT_EQ(installed.claim->size(), StorageSize{});
  EXPECT_EQ(rig.pool->used(), with_claim);
  back.reset();  // the owner frees the old share
  EXPECT_EQ(rig.pool->used(), used);

  render_into(rig, take, 20);
  // Sample 5120 is the first of the block in which the mapping was committed.
  const std::size_t commit = 20 * 256;
  // No gap: the voice sounds on through the block of the commit and after it.
  EXPECT_GT(take.rms(commit, commit + 256), 0.5f * take.rms(commit - 256, commit));
  EXPECT_GT(take.rms(commit + 256, commit + 512), 0.0f);
  for (float x : take.left) ASSERT_TRUE(std::isfinite(x));
}

// The simple patch with a 4 Hz LFO in slot 6 moving its cutoff by `depth`.
SharedBlock<ModularProgram> swept_patch(float depth) {
  test::ProgramBuilder b = test::simple_patch_builder();
  b.node(6, NodeKind::Lfo{}).outputs(NodeId{6}, 6, 1).value(NodeId{6}, 0, ParameterValue::binary32(4.0f));
  ModulationPlan plan;
  plan.targets.push_back({0, 0});
  // The 6 names the slot the LFO writes its output to, and `depth` scales what is read from there.
  plan.sources.push_back({ModulationTerm{MappingValue::binary32(depth), MappingValue::binary32(0.0f), 6}});
  b.modulation(NodeId{4}, plan);
  // Seven signals cover the slots 0 to 6, so the LFO's slot is the last one.
  b.signals(7).work_model(test::mapping_work_model());
  return b.build().value();
}

TEST(MappingThroughTheEngine, AContinuationMovesASoundingPatchToANewModulation) {
  const auto source = swept_patch(500.0f);
  const auto target = swept_patch(1500.0f);
  ModularEngine rig(source);
  ASSERT_TRUE(rig.handle().try_send(EngineCommand::track_event(0, TrackEvent::note_on(57, 0.0f, 0.8f))));
  Take take;
  render_into(rig, take, 20);
  auto mapping = test::prepare_mapping(*rig.modular, target, test::MappingPlan::in(rig.pool));
  // The address is taken while the mapping is still held here, because the mapping is moved into
  // the request below. It serves for comparison and is not dereferenced.
  const EffectiveOverlay* staged = mapping->copy_plans(0)[0].overlays[kFilterRow].get();
  ASSERT_NE(staged, nullptr);
  ASSERT_TRUE(rig.owner->send(test::request_of(continuation(*rig.owner, std::move(mapping)))));
  render_into(rig, take, 1);
  auto back = rig.owner->collect();
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->entries[0].status.committed());
  EXPECT_EQ(rig.modular->patch().get(), target.get());
  // One voice that holds the staged overlay is enough. Comparing addresses shows that the voice
  // took over the prepared object itself and not an equal one.
  bool took = false;
  rig.modular->bank().for_each_voice(
      [&](const ModularVoice& v) { took = took || v.nodes[kFilterRow].overlay.get() == staged; });
  EXPECT_TRUE(took);
  // The returned request is destroyed before the next 20 blocks, so the voice has to sound on
  // without anything that request still held.
  back.reset();
  render_into(rig, take, 20);
  const std::size_t commit = 20 * 256;
  EXPECT_GT(take.rms(commit, commit + 256), 0.5f * take.rms(commit - 256, commit));
  EXPECT_GT(take.rms(commit + 256, commit + 512), 0.0f);
  for (float x : take.left) ASSERT_TRUE(std::isfinite(x));
}

TEST(MappingThroughTheEngine, ARefusedContinuationReportsItsErrorAndChangesNothing) {
  const auto source = macro_patch(1000.0f);
  ModularEngine rig(source);
  const float hz = 30'000.0f;  // above the cutoff's maximum
  // Preparation accepts the event; the value is refused when the engine tries to commit, so the
  // error arrives in the status of the returned request.
  auto mapping = test::prepare_mapping(
      *rig.modular, macro_patch(3000.0f),
      test::MappingPlan::in(rig.pool).events({ControlEvent::make(
          ControlEvent::Kind::Parameter32, NodeParameter32{hz, ParameterReference::of(NodeId{4}, 15)})}));
  // Read after the preparation and before the send, so that the comparison below covers the
  // refused commit.
  const StorageSize voices = rig.modular->voice_reservation()->size();
  ASSERT_TRUE(rig.owner->send(test::request_of(continuation(*rig.owner, std::move(mapping)))));
  Take take;
  render_into(rig, take, 1);
  // A refused request comes back to the owner the same way as a committed one, with its mapping
  // still inside and not marked as installed.
  auto back = rig.owner->collect();
  ASSERT_NE(back, nullptr);
  const ReplacementStatus& status = back->entries[0].status;
  ASSERT_TRUE(status.refused());
  EXPECT_EQ(status.error,
            TrackReplacementError::of_mapping(ReplacementError::of(ReplacementError::Kind::InvalidControls)));
  EXPECT_EQ(rig.generation(), 0u);
  EXPECT_EQ(rig.modular->patch().get(), source.get());
  EXPECT_EQ(rig.modular->voice_reservation()->size(), voices);
  EXPECT_EQ(mapping_in(*back).installed, 0);
}

TEST(MappingThroughTheEngine, ASwappedInstrumentLetsTheOldTailRingBesideTheNewPatch) {
  ModularEngine rig(macro_patch(1000.0f));
  ASSERT_TRUE(rig.handle().try_send(EngineCommand::track_event(0, TrackEvent::note_on(57, 0.0f, 0.8f))));
  Take take;
  render_into(rig, take, 40);
  const std::size_t swap = 40 * 256;
  // The largest step of the note before the swap, its onset included, is the bound for a click:
  // the swap must not bring a steeper one.
  const float largest = take.largest_step(0, swap);
  // The new instrument is built on this thread from the engine's pool, before the send, and so
  // outside the guarded render call.
  auto built = build_instrument(kRate, modular_spec(macro_patch(2000.0f)), rig.pool, false);
  ASSERT_TRUE(built);
  ASSERT_TRUE(rig.owner->send(test::request_of(rig.owner->swap(0, std::move(*built)))));
  render_into(rig, take, 8);
  EXPECT_EQ(rig.generation(), 1u);
  // The old voice rings on into its release: no gap, no click.
  EXPECT_GT(take.rms(swap, swap + 256), 0.5f * take.rms(swap - 256, swap));
  // The range starts one block before the swap, so it includes the joint between the last old
  // block and the first one after it.
  EXPECT_LE(take.largest_step(swap - 256, swap + 8 * 256), largest);
  // The new patch plays beside it.
  ASSERT_TRUE(rig.handle().try_send(EngineCommand::track_event(0, TrackEvent::note_on(64, 0.0f, 0.8f))));
  // These 200 blocks are 51,200 frames, a little over a second at 48 kHz. The tail must run out
  // within them, since the request is collected after that.
  render_into(rig, take, 200);
  const std::size_t later = swap + 100 * 256;
  EXPECT_GT(take.rms(later, later + 256), 0.0f);
  for (float x : take.left) ASSERT_TRUE(std::isfinite(x));
  // The tail ran out; it came back to the owner with the old instrument.
  auto back = rig.owner->collect();
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->entries[0].status.committed());
}

// ---- two threads ---------------------------------------------------------------

constexpr std::uint64_t kStressBlocks = 10'000;
// 10,000 blocks of 64 frames are 640,000 frames, about 13.3 seconds of sound at 48 kHz, rendered
// without waiting for real time.
constexpr std::size_t kStressFrames = 64;

// One thread renders a fixed number of blocks while this one plays the owner: it sends notes,
// macros and expression, reads probes, and keeps at most one replacement in flight. The owner
// tracks the patch and generation itself and checks at the end that its mappings fitted.
TEST(MappingThroughTheEngine, AnOwnerThreadBesideTheCallbackThread) {
  const std::vector<SharedBlock<ModularProgram>> patches = {macro_patch(1000.0f), macro_patch(3000.0f),
                                                            macro_patch(-500.0f)};
  ModularEngine rig(patches[0]);
  // The owner's own record of what is installed. It is taken before the callback thread starts,
  // and later mappings are prepared from it, so the owner need not read the instrument while that
  // thread renders it.
  test::MappingSource current = test::mapping_source(*rig.modular);
  std::atomic<std::uint64_t> rendered{0};
  // The callback thread stores its findings in atomics, and they are checked after the join, so no
  // test assertion runs under the allocation guard.
  std::atomic<bool> finite{true};
  std::atomic<std::uint64_t> audio_allocations{0};

  std::thread callback([&] {
    test::Stereo out(kStressFrames);
    // One guard spans all the blocks; the buffers were allocated before it.
    test::RealtimeGuard guard;
    for (std::uint64_t b = 0; b < kStressBlocks; ++b) {
      rig.audio().render_stereo(out.left, out.right);
      for (std::size_t i = 0; i < kStressFrames; ++i) {
        if (!std::isfinite(out.left[i]) || !std::isfinite(out.right[i])) finite.store(false);
      }
      // This release store pairs with the acquire load in the owner's loop, which ends once the
      // last block is counted.
      rendered.store(b + 1, std::memory_order_release);
    }
    guard.disarm();
    audio_allocations.store(guard.allocations() + guard.frees());
  });

  std::uint64_t commits = 0, swaps = 0, refusals = 0, refused_mappings = 0, answers = 0, step = 0;
  std::uint64_t generation = 0;
  bool in_flight = false;
  // Holds a value while a swap is in flight: the source that becomes `current` once the engine's
  // generation shows the swap was committed.
  std::optional<test::MappingSource> swapping_to;
  ProbeReader& probe = *rig.handle().probe();
  // Only the request in flight can come back refused or as a committed
  // continuation; a committed swap comes back with its old tail, long after
  // the generation told of it.
  const auto settle = [&](std::unique_ptr<ReplacementRequest> back) {
    // The request is owned by this call, so it is freed on the owner's thread when the call
    // returns. A committed swap matches neither branch and is just freed.
    const TrackReplacement& entry = back->entries.at(0);
    if (entry.status.refused()) {
      ++refusals;  // a swap finds the old tail's slot still ringing
      if (entry.continuation()) ++refused_mappings;
      // The old instrument stays in place after a refused swap, so the pending source is dropped
      // and `current` still holds.
      if (!entry.continuation()) swapping_to.reset();
      in_flight = false;
    } else if (entry.continuation()) {
      // The patch is cloned because the request that carries the mapping is destroyed at the end
      // of this call.
      current.patch = mapping_in(*back).target_patch.clone();
      generation = entry.status.generation;
      ++commits;
      in_flight = false;
    }
  };
  while (rendered.load(std::memory_order_acquire) < kStressBlocks) {
    ++step;
    // Keys run from 48 to 71, one per step, and the note-off goes five keys lower: step 30 starts
    // key 54 and releases 49, which step 25 started.
    const auto key = static_cast<std::uint8_t>(48 + step % 24);
    (void)rig.handle().try_send(EngineCommand::track_event(0, TrackEvent::note_on(key, 0.0f, 0.7f)));
    (void)rig.handle().try_send(
        EngineCommand::track_event(0, TrackEvent::note_off(static_cast<std::uint8_t>(key - 5))));
    NoteStart start;
    // The step is raised before its first use, so identities start at 1 and do not repeat. The end
    // sent below trails by two steps: step 10 ends identity 8.
    start.identity = step;
    start.key = static_cast<std::uint8_t>(60 + step % 12);
    start.velocity = 0.5f;
    (void)rig.handle().try_send(EngineCommand::track_event(0, TrackEvent::of(IdentifiedEvent::make_start(start))));
    (void)rig.handle().try_send(
        EngineCommand::track_event(0, TrackEvent::of(IdentifiedEvent::make_end(step > 2 ? step - 2 : 1))));
    const float macro = static_cast<float>(step % 100) / 100.0f;
    (void)rig.handle().try_send(EngineCommand::instrument(
        0, ControlEvent::make(ControlEvent::Kind::Macro32, Macro32{0, macro}).as_instrument_event()));
    (void)rig.handle().try_send(EngineCommand::instrument(
        0, ControlEvent::make(ControlEvent::Kind::Expression, ChannelExpression{0.1f * macro, macro, 0.0f, 0.5f})
               .as_instrument_event()));
    if (step % 7 == 0) {
      auto request = std::make_unique<ProbeRequest>();
      request->query.slots[0] = ParameterAddress::column(NodeId{4}, 0);
      // The query is tagged with the generation the owner currently knows of.
      request->generation = generation;
      request->interval_frames = 256;
      (void)probe.request(std::move(request));
    }
    // The queue is emptied on each pass; records of another kind are popped too but not counted.
    while (auto record = probe.try_pop()) {
      if (record->kind == ProbeRecord::Case::Answer) {
        ++answers;
        EXPECT_TRUE(std::isfinite(record->answer.slots[0].modulated));
      }
    }
    (void)probe.free_returned();

    // One replacement at a time: a mapping of the current patch, or a new
    // instrument every third time.
    while (auto back = rig.owner->collect()) settle(std::move(back));
    // A continuation raises the generation as well, so the pending source tells the two apart. The
    // requests were settled just before, which means `generation` already includes a continuation
    // that has come back.
    if (swapping_to && rig.generation() != generation) {
      generation = rig.generation();
      current = *swapping_to;
      swapping_to.reset();
      in_flight = false;
      ++swaps;
    }
    // Steps divisible by 3 may send a replacement; those also divisible by 9 send a swap and the
    // rest a mapping. Step 6 maps and step 9 swaps, provided nothing is in flight.
    if (!in_flight && step % 3 == 0) {
      const auto& next = patches[step % patches.size()];
      std::unique_ptr<ReplacementRequest> request;
      if (step % 9 == 0) {
        auto built = build_instrument(kRate, modular_spec(next), rig.pool, false);
        if (!built) {
          // The failure is recorded and the loop left, so control still reaches the join. An
          // ASSERT would return with the thread joinable, and its destructor would end the
          // program.
          ADD_FAILURE() << "the swapped-in instrument was not built";
          break;
        }
        // The source is read from the new instrument before it is moved into the request, while
        // this thread still owns it.
        swapping_to = test::mapping_source(modular_of(**built));
        request = test::request_of(rig.owner->swap(0, std::move(*built)));
      } else {
        request = test::request_of(
            continuation(*rig.owner, test::prepare_mapping(current, next, test::MappingPlan::in(rig.pool))));
      }
      if (!rig.owner->send(std::move(request))) {
        ADD_FAILURE() << "a request was still waiting";
        break;
      }
      // Stays set until the request is settled or the generation shows the swap, so no second
      // request meets a waiting one and no mapping is prepared from a stale source.
      in_flight = true;
    }
    std::this_thread::yield();
  }
  // After the join nothing renders any more, so the drain below picks up the last requests handed
  // back, and the atomics hold their final values.
  callback.join();
  while (auto back = rig.owner->collect()) settle(std::move(back));
  EXPECT_TRUE(finite.load());
  EXPECT_EQ(audio_allocations.load(), 0u);
  // How many of each occur depends on how the threads interleave, so at least one is required here
  // and the exact counts go into the test report.
  EXPECT_GT(commits, 0u);
  EXPECT_GT(swaps, 0u);
  // Every mapping was prepared against the instrument the owner knew of.
  EXPECT_EQ(refused_mappings, 0u);
  EXPECT_GT(answers, 0u);
  RecordProperty("commits", static_cast<int>(commits));
  RecordProperty("swaps", static_cast<int>(swaps));
  RecordProperty("refusals", static_cast<int>(refusals));
}

}  // namespace
}  // namespace tambrelo
