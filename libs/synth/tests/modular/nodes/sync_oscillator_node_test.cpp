// The sync and multi-wave oscillator nodes through the binary32 dispatch:
// their taps, modes, triggers, laws, note start, reset and twin copy.

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "support/signal_figures.hpp"
#include "tambrelo/synth/modular/nodes/node_lifecycle.hpp"
#include "tambrelo/synth/modular/nodes/sync_oscillator_node.hpp"

namespace tambrelo {
namespace {

using test::storage_of;
using test::tick32;
using test::wire;
using K = NodeKind;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Tap numbers of the sync oscillator.
enum Tap : std::size_t { kOut = 0, kPlain, kLeader, kFollower, kWrapped, kWrapTime, kSynced, kSyncTime, kDirection };

ProgramNode sync_node(NodeKind kind, bool segment_law = false, bool external = false) {
  test::ProgramBuilder b;
  const std::size_t taps = test::kernel_taps(kind);
  b.node(1, kind).outputs(NodeId{1}, 0, taps);
  NodeLaws laws;
  laws.mode = segment_law ? 1 : 0;
  b.laws(NodeId{1}, laws);
  if (external) {
    std::vector<InputSlot> inputs(kSyncInputs);
    inputs[8] = wire(taps);
    b.inputs(NodeId{1}, inputs);
    b.node(2, K::Constant{}).outputs(NodeId{2}, taps, 1);
  }
  auto program = b.signals(taps + 1).build_program();
  EXPECT_TRUE(program.has_value()) << program.error();
  return program->nodes.front();
}

// Inputs: 0 base pitch, 8 external trigger, 9 its time, 11 phase restart.
std::vector<float> inputs(float hz, float trigger = 0.0f, float time = 0.0f, float restart = 0.0f) {
  std::vector<float> in(kSyncInputs, 0.0f);
  in[0] = hz;
  in[8] = trigger;
  in[9] = time;
  in[11] = restart;
  return in;
}

TEST(SyncOscillatorNode, HardSyncTapsAtEveryLeaderWrap) {
  // Defaults: hard sync, follower at 2.5 x the leader.
  NodeStorage storage = storage_of(sync_node(K::SyncOscillator{Waveform::Saw}));
  for (int n = 1; n <= 4800; ++n) {
    const std::vector<float> t = tick32(storage, inputs(100.0f), kSyncOscillatorTaps);
    const bool wrap = n % 480 == 0;
    ASSERT_EQ(t[kWrapped], wrap ? 1.0f : 0.0f) << n;
    ASSERT_EQ(t[kSynced], wrap ? 1.0f : 0.0f) << n;
    ASSERT_EQ(t[kSyncTime], t[kWrapTime]) << n;
    ASSERT_EQ(t[kWrapTime], wrap ? 1.0f : 0.0f) << n;
    ASSERT_EQ(t[kDirection], 1.0f) << n;
    ASSERT_NEAR(t[kLeader], std::fmod((n - 1) * 100.0 / 48000.0, 1.0), 1e-6) << n;
    // The follower restarts from the target 0 right after each wrap.
    if (n % 480 == 1) {
      ASSERT_EQ(t[kFollower], 0.0f) << n;
    }
    ASSERT_LE(std::abs(t[kOut]), 1.0f);
  }
}

TEST(SyncOscillatorNode, TheModeControlIsAByteCappedAtSoft) {
  const struct {
    float mode;
    bool synced;
    float direction;
    bool at_target;
  } cases[] = {
      {2.7f, true, -1.0f, false},   // reverse: the phase runs on, backwards
      {kNaN, false, 1.0f, false},   // free
      {1.0f, true, 1.0f, true},     // hard
      {9.0f, true, 1.0f, false},    // soft, half-way from 0.5 to the target
      {-3.0f, false, 1.0f, false},  // free
  };
  for (const auto& c : cases) {
    NodeStorage storage = storage_of(sync_node(K::SyncOscillator{Waveform::Saw}));
    storage.controls.values32[11] = c.mode;
    storage.controls.values32[12] = 0.25f;  // target; the follower is at 0.5 when the leader wraps
    storage.controls.values32[13] = 0.5f;   // pull
    std::vector<float> t;
    for (int n = 0; n < 480; ++n) t = tick32(storage, inputs(100.0f), kSyncOscillatorTaps);
    EXPECT_EQ(t[kWrapped], 1.0f) << c.mode;
    EXPECT_EQ(t[kSynced], c.synced ? 1.0f : 0.0f) << c.mode;
    EXPECT_EQ(t[kDirection], c.direction) << c.mode;
    t = tick32(storage, inputs(100.0f), kSyncOscillatorTaps);
    EXPECT_EQ(t[kFollower] == 0.25f, c.at_target) << c.mode;
    if (c.mode == 9.0f) {
      EXPECT_EQ(t[kFollower], 0.375f);
    }
  }
}

TEST(SyncOscillatorNode, AnExternalTriggerSyncsOnlyOnItsEdge) {
  NodeStorage storage = storage_of(sync_node(K::SyncOscillator{Waveform::Saw}, false, true));
  // Connected without an edge: the leader wraps but never syncs.
  for (int n = 1; n <= 1000; ++n) {
    const std::vector<float> t = tick32(storage, inputs(100.0f, 0.2f), kSyncOscillatorTaps);
    ASSERT_EQ(t[kSynced], 0.0f) << n;
    ASSERT_EQ(t[kWrapped], n % 480 == 0 ? 1.0f : 0.0f) << n;
  }
  // An edge syncs a quarter into the sample; holding the trigger high does
  // nothing more, and a NaN drops the edge state.
  const struct {
    float trigger;
    bool synced;
  } steps[] = {{1.0f, true}, {1.0f, false}, {kNaN, false}, {0.7f, true}, {0.2f, false}, {0.5f, true}};
  for (const auto& s : steps) {
    const std::vector<float> t = tick32(storage, inputs(100.0f, s.trigger, 0.25f), kSyncOscillatorTaps);
    EXPECT_EQ(t[kSynced], s.synced ? 1.0f : 0.0f) << s.trigger;
    EXPECT_EQ(t[kSyncTime], s.synced ? 0.25f : 0.0f) << s.trigger;
  }
}

TEST(SyncOscillatorNode, ARisingRestartResetsBothPhasesAndRunsFree) {
  NodeStorage storage = storage_of(sync_node(K::SyncOscillator{Waveform::Saw}));
  storage.controls.values32[5] = 0.999f;  // the leader wraps in the restarted sample
  storage.controls.values32[10] = 0.3f;
  for (int n = 0; n < 100; ++n) tick32(storage, inputs(100.0f), kSyncOscillatorTaps);
  std::vector<float> t = tick32(storage, inputs(100.0f, 0.0f, 0.0f, 1.0f), kSyncOscillatorTaps);
  EXPECT_EQ(t[kLeader], 0.999f);
  EXPECT_EQ(t[kFollower], 0.3f);
  EXPECT_EQ(t[kWrapped], 1.0f);
  EXPECT_EQ(t[kSynced], 0.0f);
  // Held high: no new edge, and the next wrap syncs again.
  for (int n = 0; n < 480; ++n) t = tick32(storage, inputs(100.0f, 0.0f, 0.0f, 1.0f), kSyncOscillatorTaps);
  EXPECT_EQ(t[kSynced], 1.0f);
}

TEST(SyncOscillatorNode, NoteStartRestartsAndRunsOneSampleFree) {
  const ProgramNode node = sync_node(K::SyncOscillator{Waveform::Pulse});
  NodeStorage storage = storage_of(node);
  for (int n = 0; n < 479; ++n) tick32(storage, inputs(100.0f), kSyncOscillatorTaps);
  start_node(storage, node);  // "Restart both phases on note" is on by default
  std::vector<float> t = tick32(storage, inputs(100.0f), kSyncOscillatorTaps);
  EXPECT_EQ(t[kLeader], 0.0f);
  EXPECT_EQ(t[kFollower], 0.0f);
  // A reset is the built state.
  for (int n = 0; n < 300; ++n) tick32(storage, inputs(123.0f), kSyncOscillatorTaps);
  reset_node(storage);
  NodeStorage fresh = storage_of(node);
  for (int n = 0; n < 1000; ++n) {
    ASSERT_EQ(tick32(storage, inputs(100.0f), kSyncOscillatorTaps), tick32(fresh, inputs(100.0f), kSyncOscillatorTaps))
        << n;
  }
}

TEST(SyncOscillatorNode, TwinsCopyEitherLaw) {
  for (const bool segment : {false, true}) {
    for (const NodeKind kind : {NodeKind{K::SyncOscillator{Waveform::Triangle}}, NodeKind{K::MultiWaveOscillator{}}}) {
      const ProgramNode node = sync_node(kind, segment);
      const std::size_t taps = test::kernel_taps(kind);
      NodeStorage live = storage_of(node);
      NodeStorage twin = storage_of(node);
      for (int n = 0; n < 700; ++n) tick32(live, inputs(310.0f + static_cast<float>(n % 7)), taps);
      tick32(twin, inputs(50.0f), taps);
      copy_node(twin, live);
      for (int n = 0; n < 700; ++n) {
        ASSERT_EQ(tick32(twin, inputs(220.0f), taps), tick32(live, inputs(220.0f), taps)) << n;
      }
    }
  }
}

TEST(SyncOscillatorNodeDeathTest, ACopyAcrossLawsStops) {
  NodeStorage into = storage_of(sync_node(K::SyncOscillator{Waveform::Saw}, false));
  const NodeStorage from = storage_of(sync_node(K::SyncOscillator{Waveform::Saw}, true));
  EXPECT_DEATH(copy_node(into, from), "checkpoint construction law");
}

// The multi-wave node's four taps are the sync node's four waveforms on the
// same follower motion.
TEST(MultiWaveOscillatorNode, FourWaveformsOfOneFollower) {
  constexpr Waveform kOrder[] = {Waveform::Sine, Waveform::Saw, Waveform::Pulse, Waveform::Triangle};
  for (const bool segment : {false, true}) {
    NodeStorage multi = storage_of(sync_node(K::MultiWaveOscillator{}, segment));
    multi.controls.values32[7] = 0.4f;   // the sync clock
    multi.controls.values32[11] = 2.0f;  // reverse
    multi.controls.values32[4] = 0.3f;   // pulse width
    std::vector<NodeStorage> single;
    for (const Waveform w : kOrder) {
      single.push_back(storage_of(sync_node(K::SyncOscillator{w}, segment)));
      std::vector<float>& c = single.back().controls.values32;
      c[0] = 0.4f;  // the leader
      c[7] = 1.0f;  // the follower at the main pitch
      c[11] = 2.0f;
      c[4] = 0.3f;
    }
    for (int n = 0; n < 2000; ++n) {
      const std::vector<float> t = tick32(multi, inputs(330.0f), kMultiWaveTaps);
      for (std::size_t k = 0; k < 4; ++k) {
        const std::vector<float> s = tick32(single[k], inputs(330.0f), kSyncOscillatorTaps);
        ASSERT_EQ(t[k], s[kOut]) << n << " " << k;
        if (k == 0) {
          for (std::size_t i = 0; i < 7; ++i) ASSERT_EQ(t[4 + i], s[kLeader + i]) << n << " " << i;
        }
      }
    }
  }
}

// Under hard sync at a high pitch the segment law's output carries less
// energy off the leader's harmonics than the point law's.
TEST(SyncOscillatorNode, TheSegmentLawBandLimitsBetter) {
  constexpr std::size_t kLength = 8192;
  constexpr std::size_t kBin = 427;  // 2502 Hz, the follower at 6255 Hz
  const auto hz = static_cast<float>(48000.0 * kBin / kLength);
  double figures[2] = {};
  for (const bool segment : {false, true}) {
    NodeStorage storage = storage_of(sync_node(K::SyncOscillator{Waveform::Saw}, segment));
    for (int n = 0; n < 1000; ++n) tick32(storage, inputs(hz), kSyncOscillatorTaps);
    std::vector<double> out(kLength);
    for (double& y : out) y = tick32(storage, inputs(hz), kSyncOscillatorTaps)[kOut];
    figures[segment] = test::tone_figure(out, kBin);
  }
  std::printf("hard-synced saw at %.1f Hz: point law %.1f dB, segment law %.1f dB below the fundamental\n", hz,
              figures[0], figures[1]);
  EXPECT_GT(figures[1], figures[0] + 3.0);
}

}  // namespace
}  // namespace tambrelo
