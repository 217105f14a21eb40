// The queue drained into a running engine: its live command ring, the block
// render and the four tracks' instruments, scripted so that they show what
// reached them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/controller_io/engine_command_queue.hpp"
#include "audio/actor_audio/patch_instruments.hpp"
#include "support/realtime_guard.hpp"
#include "support/scripted_instrument.hpp"
#include "tambrelo/synth/engine/engine_handle.hpp"
#include "tambrelo/synth/engine/engine_renderer.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/schedule/command_queue.hpp"

namespace tambrelo {
namespace {

constexpr std::size_t kBlock = 96;

class QueueIntoEngine : public ::testing::Test {
 protected:
  void SetUp() override { start(2048); }

  // Four scripted tracks, track 0 heard, behind a live ring of `ring` slots.
  void start(std::uint64_t ring) {
    EngineConfig config;
    for (std::size_t t = 0; t < kPatchCount; ++t) {
      TrackSpec track;
      track.gain = t == 0 ? 1.0f : 0.0f;
      config.tracks.push_back(std::move(track));
    }
    EngineOptions options;
    options.instrument_builder = [this](float, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                        bool) -> InstrumentResult {
      auto instrument = std::make_unique<test::ScriptedInstrument>();
      instruments.push_back(instrument.get());
      return instrument;
    };
    start(std::move(config), std::move(options), ring);
  }

  void start(EngineConfig config, EngineOptions options, std::uint64_t ring = 2048) {
    handle.reset();
    renderer.reset();
    instruments.clear();
    auto engine = build_engine(48000.0f, std::move(config), nullptr, std::move(options));
    ASSERT_TRUE(engine.has_value());
    auto [producer, consumer] = LiveCommandRing::with_capacity(ring);
    auto [slot, owner] = make_retire_ring<SequenceBatch>(8);
    auto [sender, receiver] = command_queue(clamp_command_capacity(0));
    auto shared = engine->shared();
    renderer.emplace(std::move(*engine), std::move(consumer), std::move(slot), nullptr, std::move(receiver));
    handle.emplace(std::move(producer), std::move(owner), std::move(shared));
  }

  void apply(InputEvent event) { apply_performance_action(adapter, event); }
  // The block's last left sample.
  float render_block() { return render_peak(kBlock, true); }
  // The loudest sample of `frames` frames, or the last one.
  float render_peak(std::size_t frames, bool last = false) {
    float peak = 0.0f;
    float final_sample = 0.0f;
    for (std::size_t done = 0; done < frames; done += kBlock) {
      std::array<float, kBlock> left{}, right{};
      renderer->render_stereo(left, right);
      for (float v : left) peak = std::max(peak, std::fabs(v));
      final_sample = left.back();
    }
    return last ? final_sample : peak;
  }
  void drain() {
    EngineHandleSink sink(*handle);
    while (queue.length() > 0 && queue.drain_engine_commands(patch, adapter, sink) > 0) {
    }
  }
  void play(InputEvent event) {
    const NoteActionBatch batch = apply_performance_action(adapter, event);
    for (const NoteAction& entry : batch.entries()) queue.enqueue_note_action(entry, patch, adapter);
  }
  // What reached track t apart from rendering and the transport.
  std::string track_trace(std::size_t t) const {
    std::string out;
    for (const test::Call& call : instruments.at(t)->calls()) {
      if (call.slot == test::Slot::Render || call.slot == test::Slot::SyncTransport) continue;
      out += out.empty() ? "" : ", ";
      switch (call.slot) {
        case test::Slot::NoteOn: out += "on " + std::to_string(call.key); break;
        case test::Slot::NoteOff: out += "off " + std::to_string(call.key); break;
        case test::Slot::SetSustain: out += call.flag ? "sustain down" : "sustain up"; break;
        case test::Slot::AllNotesOff: out += "all notes off"; break;
        case test::Slot::AllSoundOff: out += "all sound off"; break;
        default: out += "other"; break;
      }
    }
    return out;
  }

  std::vector<test::ScriptedInstrument*> instruments;
  std::optional<EngineRenderer> renderer;
  std::optional<EngineHandle> handle;
  PerformanceAdapter adapter;
  EngineCommandQueue queue;
  PatchId patch = PatchId::StudioGrand;
};

TEST_F(QueueIntoEngine, AResyncReachesEveryTrackInOrder) {
  apply(InputEvent::of(InputEventKind::Sustain, 0, 1));
  apply(InputEvent::of(InputEventKind::NoteOn, 0, 60, 0.5f));
  apply(InputEvent::of(InputEventKind::NoteOn, 0, 64, 0.5f));
  apply(InputEvent::of(InputEventKind::NoteOff, 0, 64));
  queue.resync_engine(PatchId::ClassicEp, adapter);
  EngineHandleSink sink(*handle);
  EXPECT_EQ(queue.drain_engine_commands(PatchId::ClassicEp, adapter, sink), 12u);
  render_block();
  EXPECT_EQ(track_trace(0), "all sound off");
  EXPECT_EQ(track_trace(1), "all sound off");
  EXPECT_EQ(track_trace(2), "all sound off, sustain down, on 60, on 64, off 64");
  EXPECT_EQ(track_trace(3), "all sound off");
  EXPECT_EQ(queue.counters().resyncs_completed, 1u);

  // Only the selected track is heard once the gains have settled: C4 at the
  // scripted 0.25 (this instrument lets the pedal go unheeded, so E4 ended).
  float last = 0.0f;
  for (int i = 0; i < 50; ++i) last = render_block();
  EXPECT_NEAR(last, 0.25f, 1e-3f);
}

TEST_F(QueueIntoEngine, AFullRingRefusesWithoutLossUntilTheRenderTakesItsCommands) {
  start(16);
  for (std::uint8_t key = 0; key < 40; ++key) {
    queue.enqueue_note_action(NoteAction{NoteActionOp::NoteOn, key, 0.5f}, PatchId::StudioGrand, adapter);
  }
  EngineHandleSink sink(*handle);
  test::RealtimeGuard guard;
  EXPECT_EQ(queue.drain_engine_commands(PatchId::StudioGrand, adapter, sink), 16u);
  EXPECT_EQ(queue.counters().failed_sends, 1u);
  EXPECT_EQ(queue.drain_engine_commands(PatchId::StudioGrand, adapter, sink), 0u);
  render_block();
  EXPECT_EQ(queue.drain_engine_commands(PatchId::StudioGrand, adapter, sink), 16u);
  render_block();
  EXPECT_EQ(queue.drain_engine_commands(PatchId::StudioGrand, adapter, sink), 8u);
  render_block();
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(queue.counters().dropped, 0u);
  EXPECT_EQ(queue.counters().failed_sends, 3u);
  std::string expected;
  for (int key = 0; key < 40; ++key) expected += (key == 0 ? "on " : ", on ") + std::to_string(key);
  EXPECT_EQ(track_trace(0), expected);
}

TEST_F(QueueIntoEngine, TheFourPatchTracksPlayWhatTheQueueSends) {
  const PianoLibrary library(
      BankDiscovery::Loaded{PianoSource{}, "built-in", BankStatus{BankStatus::Ready{BankSource::built_in()}}});
  EngineConfig config;
  config.tracks = collect_patch_instruments(PATCHES, library, PatchId::StudioGrand);
  start(std::move(config), EngineOptions{});
  EXPECT_LT(render_peak(4800), 1e-6f);

  // A held key on the built-in piano.
  play(InputEvent::of(InputEventKind::NoteOn, 0, 60, 0.8f));
  drain();
  EXPECT_GT(render_peak(9600), 0.01f);

  // Each live switch silences the old track and replays the key on the new
  // one, which alone is heard afterwards.
  for (PatchId next : {PatchId::ClassicEp, PatchId::GlassPiano, PatchId::FeltRoom}) {
    queue.switch_patch_live(patch, next, adapter);
    patch = next;
    drain();
    render_peak(4800);  // the old track's fade and the new attack
    EXPECT_GT(render_peak(4800), 0.01f) << patch_name(next);
  }

  // Releasing the key lets the last patch fall silent.
  play(InputEvent::of(InputEventKind::NoteOff, 0, 60));
  drain();
  render_peak(96000);
  EXPECT_LT(render_peak(4800), 1e-4f);
  EXPECT_EQ(queue.counters().dropped, 0u);
}

}  // namespace
}  // namespace tambrelo
