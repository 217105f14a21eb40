// Hot replacement while an engine plays: the block render runs the control
// mailbox and the replacement commit before any command, old tails keep
// sounding beside the new instrument, and nothing is allocated or freed on
// the audio side.

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../engine/runtime_rig.hpp"
#include "replacement_rig.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"

namespace tambrelo {
namespace {

using test::Script;
using test::ScriptedInstrument;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;

std::unique_ptr<Instrument> additive() {
  auto built = build_instrument(kRate, InstrumentSpec{InstrumentSpec::Additive{}}, nullptr, false);
  if (!built) throw std::runtime_error("additive instrument refused");
  return std::move(*built);
}

// Tracks: additive instruments first, then one scripted instrument whose
// latency gives every other track a latency line.
InstrumentBuilder additive_then_latency(std::size_t additive_tracks) {
  auto built = std::make_shared<std::size_t>(0);
  return [built, additive_tracks](float, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                  bool) -> InstrumentResult {
    if ((*built)++ < additive_tracks) return additive();
    Script late;
    late.latency = 24.0f;
    return std::unique_ptr<Instrument>(std::make_unique<ScriptedInstrument>(late));
  };
}

EngineConfig gains(std::vector<float> track_gains) {
  EngineConfig config;
  for (float g : track_gains) {
    TrackSpec spec;
    spec.gain = g;
    config.tracks.push_back(spec);
  }
  return config;
}

struct Recorded {
  std::vector<float> left, right;
  void append(const test::Stereo& block) {
    left.insert(left.end(), block.left.begin(), block.left.end());
    right.insert(right.end(), block.right.begin(), block.right.end());
  }
};

void send(test::Runtime& runtime, const EngineCommand& command) { ASSERT_TRUE(runtime.owner().try_send(command)); }

EngineCommand note_on(std::uint8_t track, std::uint8_t key) {
  return EngineCommand::track_event(track, TrackEvent::note_on(key, 0.0f, 0.6f));
}

double rms(const std::vector<float>& v, std::size_t from, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = from; i < from + count; ++i) sum += static_cast<double>(v[i]) * v[i];
  return std::sqrt(sum / static_cast<double>(count));
}

// A held chord swapped out mid-performance keeps releasing in its old-tail
// slot while the new instrument plays: the output equals, frame for frame,
// an engine where the old instrument released on one track and the new one
// played on another.
TEST(OldTails, ASwappedChordReleasesBesideTheNewInstrumentWithoutAGap) {
  constexpr int kBefore = 4;
  constexpr std::uint8_t kChord[] = {60, 64, 67};

  EngineOptions options = test::replacement_options({1, 0}, 4, 0);
  options.instrument_builder = additive_then_latency(1);
  auto engine = build_engine(kRate, gains({0.5f, 0.0f}), nullptr, std::move(options));
  ASSERT_TRUE(engine);
  test::ReplacementOwner owner(*engine);
  test::Runtime runtime = test::make_runtime(std::move(*engine));

  EngineOptions reference_options;
  reference_options.instrument_builder = additive_then_latency(2);
  auto reference_engine = build_engine(kRate, gains({0.5f, 0.5f, 0.0f}), nullptr, std::move(reference_options));
  ASSERT_TRUE(reference_engine);
  test::Runtime reference = test::make_runtime(std::move(*reference_engine));

  for (std::uint8_t key : kChord) {
    send(runtime, note_on(0, key));
    send(reference, note_on(0, key));
  }
  Recorded swapped, expected;
  std::uint64_t allocations = 0, frees = 0;
  const auto render = [&](test::Runtime& r, Recorded& out) {
    test::Stereo block(kBlock);
    test::RealtimeGuard guard;
    r.audio().render_stereo(block.left, block.right);
    guard.disarm();
    if (&r == &runtime) {
      allocations += guard.allocations();
      frees += guard.frees();
    }
    out.append(block);
  };
  for (int b = 0; b < kBefore; ++b) {
    render(runtime, swapped);
    render(reference, expected);
  }

  // The swap, and a note for the new instrument in the same block.
  ASSERT_TRUE(owner.send(test::request_of(owner.swap(0, additive()))));
  send(runtime, note_on(0, 72));
  send(reference, EngineCommand::track_event(0, TrackEvent::all_notes_off()));
  send(reference, note_on(1, 72));
  render(runtime, swapped);
  render(reference, expected);

  SynthEngine& e = runtime.audio().engine();
  ASSERT_TRUE(e.tracks()[0].old_tails[0].occupied());
  const OldTail& tail = *e.tracks()[0].old_tails[0].tail();
  EXPECT_NE(tail.alignment.latency_line, std::nullopt);
  EXPECT_EQ(tail.gain.target(), 0.5);
  EXPECT_EQ(e.tracks()[0].generation, 1u);

  // Until the tail falls silent and gives its request back.
  int blocks = 0;
  while (e.tracks()[0].old_tails[0].occupied() && blocks < 2000) {
    render(runtime, swapped);
    render(reference, expected);
    ++blocks;
    if (blocks < 20) {
      EXPECT_EQ(owner.collect(), nullptr);
    }
  }
  EXPECT_FALSE(e.tracks()[0].old_tails[0].occupied());
  EXPECT_GT(blocks, 20);

  ASSERT_EQ(swapped.left.size(), expected.left.size());
  for (std::size_t i = 0; i < swapped.left.size(); ++i) {
    ASSERT_NEAR(swapped.left[i], expected.left[i], 1e-6f) << i;
    ASSERT_NEAR(swapped.right[i], expected.right[i], 1e-6f) << i;
  }
  // No gap: every 64 frames around the swap carry sound.
  const std::size_t swap_frame = kBefore * kBlock;
  for (std::size_t at = swap_frame - 4 * 64; at < swap_frame + 16 * 64; at += 64) {
    EXPECT_GT(rms(swapped.left, at, 64), 0.01) << at;
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);

  // The owner frees the old instrument that came back in the request.
  auto back = owner.collect();
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->entries[0].old_tail.instrument, nullptr);
  EXPECT_TRUE(back->entries[0].old_tail.instrument->is_silent());
  back.reset();
}

// Every kind of hand-over through the block render, with the real-time guard
// armed around each block: the control mailbox's hand-off is consumed before
// the request whose effect controls were prepared against it.
TEST(OldTails, TheBlockRenderCommitsEveryKindOfHandOverWithoutAllocating) {
  Script modelled;
  modelled.work_model = WorkModel{};
  Script sounding = test::always_rendering(modelled);
  EngineOptions options = test::replacement_options({1, 1}, 8, 2);
  std::vector<ScriptedInstrument*> instruments;
  options.instrument_builder = test::scripted_builder({sounding, modelled}, instruments);
  auto engine = build_engine(kRate, gains({1.0f, 1.0f}), nullptr, std::move(options));
  ASSERT_TRUE(engine);
  test::ReplacementOwner owner(*engine);
  test::Runtime runtime = test::make_runtime(std::move(*engine));
  SynthEngine& e = runtime.audio().engine();

  std::uint64_t allocations = 0, frees = 0;
  const auto block = [&] {
    test::Stereo out(kBlock);
    test::RealtimeGuard guard;
    runtime.audio().render_stereo(out.left, out.right);
    guard.disarm();
    allocations += guard.allocations();
    frees += guard.frees();
  };
  block();

  // A hand-off installing a master delay and an insert graph on track 1 ...
  const EffectGraphDescription master = test::delay_graph(5.0, 0.3, 0.5);
  auto handoff = owner.handoff();
  handoff->effects = test::effects_record(test::built_graph(master));
  handoff->insert_graphs.push_back(nullptr);
  handoff->insert_graphs.push_back(test::built_graph(test::input_only_graph()));
  ASSERT_TRUE(owner.send(std::move(handoff)));
  // ... and, for the same block, a swap of track 0 (whose old instrument keeps
  // sounding), a continuation on track 1 and controls for generation 1.
  auto request =
      test::request_of(owner.swap(0, test::scripted_instrument(modelled)), owner.continuation(1, WorkModel{}));
  EffectControlBatch batch = owner.batch(1);
  batch.graph_count = 2;
  batch.layouts.push_back({EffectScope::Master, 0, effect_graph_layout(master)});
  batch.layouts.push_back({EffectScope::Track, 1, effect_graph_layout(test::input_only_graph())});
  batch.updates.push_back({7, 2, 0.75, EffectScope::Master, 0});
  request->effect_controls = std::move(batch);
  ASSERT_TRUE(owner.send(std::move(request)));
  block();

  EXPECT_NE(e.tracks()[1].insert, nullptr);
  EXPECT_EQ(e.replacement().effect_generation, 1u);
  EXPECT_EQ(e.effects()->master->find_node(7)->parameters[2].value.target(), 0.75);
  EXPECT_EQ(e.tracks()[0].generation, 1u);
  EXPECT_EQ(e.tracks()[1].generation, 1u);
  EXPECT_TRUE(e.tracks()[0].old_tails[0].occupied());
  EXPECT_EQ(owner.collect(), nullptr);  // the tail holds the request
  auto handed_back = owner.collect_handoff();
  ASSERT_NE(handed_back, nullptr);
  EXPECT_EQ(handed_back->result.kind, EffectHandoff::Result::Kind::Committed);

  // Commands 19 and 20 reach the graphs now that they exist.
  ASSERT_TRUE(runtime.owner().try_send(EngineCommand::effect_parameter(EffectScope::Master, 0, 7, 1, 0.1)));
  block();
  EXPECT_EQ(e.effects()->master->find_node(7)->parameters[1].value.target(), 0.1);

  // The old instrument falls silent: its slot is released in the next block
  // and the request returns.
  instruments[0]->script().silent_when_idle = true;
  block();
  EXPECT_FALSE(e.tracks()[0].old_tails[0].occupied());
  for (int i = 0; i < 4; ++i) block();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);
  auto back = owner.collect();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(test::status_text(back->entries[0]), "committed 1");
  EXPECT_EQ(test::status_text(back->entries[1]), "committed 1");
  EXPECT_EQ(back->effect_controls->committed, 1);
}

// The render loop runs both steps itself when no block render ran them, and
// the recording learns of a commit as events and one marker per entry.
TEST(OldTails, TheRenderLoopCommitsWhenCalledDirectlyAndRecordsTheOutcome) {
  test::ReplacementRig r = test::replacement_engine({{}, {}});
  auto channel = recording_channel(64, kRate);
  ASSERT_TRUE(channel);
  auto& [writer, reader] = *channel;
  ASSERT_TRUE(r.owner->send(test::request_of(r.owner->swap(1, test::scripted_instrument()))));
  std::vector<float> left(32), right(32);
  r.engine().render_segment_recorded(left, right, {}, writer, 0);
  EXPECT_EQ(r.track(1).generation, 1u);
  EXPECT_NE(reader.status() & kRecordingNonCommand, 0u);
  EXPECT_NE(r.owner->collect(), nullptr);
}

// An owner thread swaps and continues while a callback thread renders: every
// request comes back committed, in order, and the generation counts them.
TEST(OldTails, AnOwnerThreadReplacesWhileACallbackThreadRenders) {
  constexpr int kRequests = 200;
  Script modelled;
  modelled.work_model = WorkModel{};
  EngineOptions options = test::replacement_options({2}, 4, 0);
  std::vector<ScriptedInstrument*> instruments;
  options.instrument_builder = test::scripted_builder({modelled}, instruments);
  auto engine = build_engine(kRate, gains({1.0f}), nullptr, std::move(options));
  ASSERT_TRUE(engine);
  test::ReplacementOwner owner(*engine);
  const std::shared_ptr<EngineShared> shared = engine->shared();
  test::Runtime runtime = test::make_runtime(std::move(*engine));

  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> audio_allocations{0};
  std::thread callback([&] {
    test::Stereo out(kBlock);
    while (!done.load(std::memory_order_acquire)) {
      test::RealtimeGuard guard;
      runtime.audio().render_stereo(out.left, out.right);
      guard.disarm();
      audio_allocations.fetch_add(guard.allocations() + guard.frees());
      std::this_thread::yield();
    }
  });
  int committed = 0;
  for (int i = 0; i < kRequests; ++i) {
    const auto expected = static_cast<std::uint64_t>(i);
    auto request = i % 2 == 0 ? test::request_of(owner.swap(0, test::scripted_instrument(modelled), expected))
                              : test::request_of(owner.continuation(0, WorkModel{}, expected));
    ASSERT_TRUE(owner.send(std::move(request)));  // the previous one is back
    std::unique_ptr<ReplacementRequest> back;
    for (int spin = 0; spin < 2000000 && !back; ++spin) {
      back = owner.collect();
      if (!back) std::this_thread::yield();
    }
    ASSERT_NE(back, nullptr) << i;
    committed += back->entries[0].status.committed() ? 1 : 0;
  }
  done.store(true, std::memory_order_release);
  callback.join();
  EXPECT_EQ(committed, kRequests);
  EXPECT_EQ(shared->track_generation(0), static_cast<std::uint64_t>(kRequests));
  EXPECT_EQ(audio_allocations.load(), 0u);
}

}  // namespace
}  // namespace tambrelo
