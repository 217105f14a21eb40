/*
 * Exercises the effect graphs an engine runs: one per track, working on that track's output, and a
 * master graph working on the mix. install passes graphs through the owner's mailbox and has the
 * engine take them on the same thread, so they are in place before the next render call. Many
 * tests drive two equal rigs, give one of them a graph, and compare the output sample for sample;
 * the delay tests release the key and watch what the graph still plays. The last tests send
 * parameter and reset commands and check which graph they reach.
 */
#include "tambrelo/synth/engine/insert_chain.hpp"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../replacement/replacement_rig.hpp"
#include "tambrelo/synth/engine/dispatch.hpp"

namespace tambrelo {
namespace {

using test::ReplacementRig;
using test::Script;

// Hands the graphs over through the control mailbox, as an owner would.
void install(ReplacementRig& r, std::unique_ptr<EffectGraph> master,
             std::vector<std::unique_ptr<EffectGraph>> inserts) {
  // The steps depend on their order: the engine has to consume the mailbox between the send and
  // the collect, or no result is there to collect. A failed assertion ends this helper alone; the
  // calling test runs on, so its later failures can stem from here.
  auto handoff = r.owner->handoff();
  handoff->effects = test::effects_record(std::move(master));
  handoff->insert_graphs = std::move(inserts);
  ASSERT_TRUE(r.owner->send(std::move(handoff)));
  (void)consume_control_mailbox(r.engine());
  auto back = r.owner->collect_handoff();
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->result.kind, EffectHandoff::Result::Kind::Committed);
}

// Position is the track index, and a null entry leaves that track without a graph. The result has
// two entries, matching the two tracks sounding_engine makes by default. The pointers are pushed
// one by one because an initializer list would have to copy them.
std::vector<std::unique_ptr<EffectGraph>> graphs(std::unique_ptr<EffectGraph> first,
                                                 std::unique_ptr<EffectGraph> second = nullptr) {
  std::vector<std::unique_ptr<EffectGraph>> out;
  out.push_back(std::move(first));
  out.push_back(std::move(second));
  return out;
}

struct Output {
  std::vector<float> left, right;
};

// Renders in consecutive segments without commands, as a host calling block by block would. The
// last segment may be shorter: 1000 frames at the default block give 256, 256, 256 and 232. Engine
// state carries on from one call to the next, so a second call continues the sound.
Output render(SynthEngine& engine, std::size_t frames, std::size_t block = 256) {
  Output out{std::vector<float>(frames), std::vector<float>(frames)};
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    engine.render_segment(std::span(out.left).subspan(at, n), std::span(out.right).subspan(at, n), {});
  }
  return out;
}

// A key held from the start (and, with release_after, let go then).
ReplacementRig sounding_engine(std::size_t tracks = 2) {
  // The note goes straight to track 0's instrument, not through a command, so it sounds from the
  // first frame rendered. The other tracks stay silent unless a test plays them.
  ReplacementRig r = test::replacement_engine(std::vector<Script>(tracks), test::replacement_options({0, 0}));
  r.instrument(0).note_on(60, 0.0f, 1.0f);
  return r;
}

TEST(InsertChain, AnInputOnlyGraphAddsExactlyWhatTheTrackAddsWithoutOne) {
  ReplacementRig plain = sounding_engine();
  ReplacementRig chained = sounding_engine();
  install(chained, nullptr, graphs(test::built_graph(test::input_only_graph())));
  const Output expected = render(plain.engine(), 1000, 100);
  const Output actual = render(chained.engine(), 1000, 100);
  EXPECT_EQ(actual.left, expected.left);
  EXPECT_EQ(actual.right, expected.right);
  // Keeps the comparison from passing on two silent outputs. One key sounds at 0.25, which is
  // below the soft clipper's knee and so arrives unchanged.
  EXPECT_EQ(actual.left[500], 0.25f);
}

TEST(InsertChain, TwoTracksWithGraphsEachSeeAScratchClearedForThem) {
  ReplacementRig r = sounding_engine();
  install(r, nullptr, graphs(test::built_graph(test::input_only_graph()), test::built_graph(test::input_only_graph())));
  const Output out = render(r.engine(), 512);
  // Track 1 is silent: had its chain seen track 0's scratch, the level would double.
  for (float v : out.left) ASSERT_EQ(v, 0.25f);
}

TEST(InsertChain, ASilentInstrumentsDelayKeepsEchoingUntilTheEchoesDecay) {
  ReplacementRig r = sounding_engine();
  // 10 ms echoes (480 frames), each half the one before.
  install(r, nullptr, graphs(test::built_graph(test::delay_graph(10.0, 0.5, 0.5))));
  // The burst is 64 frames, far shorter than the 480-frame delay, so the echoes stay apart from it
  // and from one another.
  Output first = render(r.engine(), 64);
  r.instrument(0).note_off(60);
  // With the instrument silent, whatever sounds from here on comes out of the graph. An engine
  // that skipped silent tracks together with their graphs would fail the echo checks below.
  ASSERT_TRUE(r.instrument(0).is_silent());
  const Output after = render(r.engine(), 48000);
  // Largest magnitude in the half-open range [from, to), counted from the release and not from the
  // start of the burst.
  const auto peak = [&](std::size_t from, std::size_t to) {
    float m = 0.0f;
    for (std::size_t i = from; i < to; ++i) m = std::max(m, std::fabs(after.left[i]));
    return m;
  };
  // Echo k of the burst lies around 480 k frames after it.
  const float first_echo = peak(380, 480);
  // The third echo starts 3 x 480 = 1440 frames after the burst did, which is frame 1376 here
  // because 64 frames were rendered before, and ends at 1440.
  const float third_echo = peak(1340, 1440);
  EXPECT_GT(first_echo, 0.01f);
  EXPECT_GT(third_echo, 0.001f);
  EXPECT_LT(third_echo, first_echo);
  EXPECT_EQ(peak(100, 380), 0.0f);  // nothing between the burst and its echo
  // By then about 98 echoes have passed, each half the last, so the level is far below the limit.
  EXPECT_LT(peak(47000, 48000), 1e-6f);
  EXPECT_GT(first.left[10], 0.0f);
}

TEST(InsertChain, ASegmentOfNoFramesWritesNothing) {
  ReplacementRig r = sounding_engine();
  install(r, nullptr, graphs(test::built_graph(test::input_only_graph())));
  // The fill value shows up any write. The spans passed below are empty but point into these
  // vectors, so a loop running one frame too far would overwrite a 9.
  std::vector<float> left(8, 9.0f), right(8, 9.0f), dry(8, 9.0f);
  render_track_with_inserts<false>(r.track(0), r.engine().effects(), {std::span(dry).first(0), std::span(dry).first(0)},
                                   {std::span(left).first(0), std::span(right).first(0)});
  for (float v : left) EXPECT_EQ(v, 9.0f);
  for (float v : right) EXPECT_EQ(v, 9.0f);
}

TEST(InsertChain, AHandOffBetweenCompatibleDelaysKeepsTheEchoTrainContinuous) {
  // Makes a new graph on every call, all of one shape, so both rigs start alike and the later
  // replacement is compatible with the graph it relieves.
  const auto delay = [] { return test::built_graph(test::delay_graph(5.0, 0.6, 0.5)); };
  ReplacementRig kept = sounding_engine();
  ReplacementRig handed = sounding_engine();
  install(kept, nullptr, graphs(delay()));
  install(handed, nullptr, graphs(delay()));
  for (ReplacementRig* r : {&kept, &handed}) {
    (void)render(r->engine(), 128);
    r->instrument(0).note_off(60);
  }
  // The 5 ms delay is 240 frames. After 128 + 300 = 428 frames the first echo is over and the
  // second, due at 480, is still inside the graph when it is replaced.
  Output expected = render(kept.engine(), 300);
  Output actual = render(handed.engine(), 300);
  // The echoes are ringing: a fresh graph of the same shape takes them over.
  install(handed, nullptr, graphs(delay()));
  const Output expected_after = render(kept.engine(), 2000);
  const Output actual_after = render(handed.engine(), 2000);
  // Equality before the swap shows that the rigs matched; equality after it shows that the new
  // graph took over the stored sound.
  EXPECT_EQ(actual.left, expected.left);
  EXPECT_EQ(actual_after.left, expected_after.left);
  EXPECT_EQ(actual_after.right, expected_after.right);
  float ringing = 0.0f;
  // Rules out agreement on silence: the second echo falls at frames 52 to 180 of this output.
  for (std::size_t i = 0; i < 400; ++i) ringing = std::max(ringing, std::fabs(actual_after.left[i]));
  EXPECT_GT(ringing, 0.01f);
}

TEST(InsertChain, TheMasterGraphRunsOverTheMixedBlock) {
  ReplacementRig plain = sounding_engine();
  ReplacementRig mastered = sounding_engine();
  // A key on the second track makes the mix 0.25 + 0.25 = 0.5, so the master graph has a sum to
  // work on and not a single track.
  plain.engine().tracks()[1].instrument->note_on(64, 0.0f, 1.0f);
  mastered.engine().tracks()[1].instrument->note_on(64, 0.0f, 1.0f);
  install(mastered, test::built_graph(test::input_only_graph()), {});
  const Output expected = render(plain.engine(), 700, 100);
  const Output actual = render(mastered.engine(), 700, 100);
  EXPECT_EQ(actual.left, expected.left);
  EXPECT_EQ(actual.left[300], soft_clip(0.5f));
}

TEST(EffectCommands, ParameterAndResetReachTheAddressedGraphOnly) {
  ReplacementRig r = sounding_engine();
  install(r, test::built_graph(test::delay_graph(10.0, 0.5, 0.5)),
          graphs(test::built_graph(test::delay_graph(10.0, 0.5, 0.5))));
  // Reads the target a command sets and not the current value, so no frames need to be rendered
  // before the check.
  const auto feedback = [&](EffectScope scope) {
    return r.engine().effect_graph(scope, 0)->find_node(7)->parameters[1].value.target();
  };
  dispatch_command(r.engine(), EngineCommand::effect_parameter(EffectScope::Track, 0, 7, 1, 0.25));
  EXPECT_EQ(feedback(EffectScope::Track), 0.25);
  EXPECT_EQ(feedback(EffectScope::Master), 0.5);
  dispatch_command(r.engine(), EngineCommand::effect_parameter(EffectScope::Master, 0, 7, 1, 0.125));
  EXPECT_EQ(feedback(EffectScope::Master), 0.125);
  // Tracks without a graph, and tracks that do not exist, are ignored.
  dispatch_command(r.engine(), EngineCommand::effect_parameter(EffectScope::Track, 1, 7, 1, 0.75));
  // The rig has two tracks, so index 9 is out of range and must be dropped before it is used to
  // look up a graph.
  dispatch_command(r.engine(), EngineCommand::effect_parameter(EffectScope::Track, 9, 7, 1, 0.75));
  dispatch_command(r.engine(), EngineCommand::effect_reset(EffectScope::Track, 9));
  EXPECT_EQ(feedback(EffectScope::Track), 0.25);

  // A reset clears the running state: the echoes stop.
  (void)render(r.engine(), 256);
  // The key is released first; otherwise the instrument would feed new sound into the freshly
  // cleared delays.
  r.instrument(0).note_off(60);
  dispatch_command(r.engine(), EngineCommand::effect_reset(EffectScope::Track, 0));
  // The master graph has a delay of its own that took in the same burst. Only 256 of its 480
  // frames have passed, so without this reset the echo would still come out of the master.
  dispatch_command(r.engine(), EngineCommand::effect_reset(EffectScope::Master, 0));
  const Output after = render(r.engine(), 2000);
  for (float v : after.left) ASSERT_EQ(v, 0.0f);
}

TEST(EffectCommands, AreIgnoredWithoutGraphs) {
  ReplacementRig r = sounding_engine();
  dispatch_command(r.engine(), EngineCommand::effect_parameter(EffectScope::Master, 0, 7, 1, 0.25));
  dispatch_command(r.engine(), EngineCommand::effect_reset(EffectScope::Master, 0));
  dispatch_command(r.engine(), EngineCommand::effect_reset(EffectScope::Track, 0));
  // Commands address graphs that exist and do not create one, so the pointer stays null.
  EXPECT_EQ(r.engine().effects(), nullptr);
  EXPECT_EQ(render(r.engine(), 64).left[10], 0.25f);
}

}  // namespace
}  // namespace tambrelo
