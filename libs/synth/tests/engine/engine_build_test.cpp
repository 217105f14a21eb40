/*
 * Checks what an engine looks like straight after it is built: how rates, caps, gains, transport,
 * playback and sequences are corrected or given defaults, and what the shared state already shows
 * before anything is rendered. Tests of the value rules run through tables and build a new engine
 * for each row, so no row depends on the one before. The later tests cover builds that must be
 * refused, and check that a refusal returns its error and gives back the pool's reservations.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine_rig.hpp"

namespace tambrelo {
namespace {

using test::EngineRig;
using test::make_engine;
using test::Script;

// Builds four tracks of which the first is audible. The current gain is checked, not the target,
// so the silent tracks must start at 0 instead of fading down to it.
TEST(BuildEngine, ProductConfigurationFourTracksOnePerPatch) {
  EngineConfig config;
  for (float gain : {1.0f, 0.0f, 0.0f, 0.0f}) {
    TrackSpec spec;
    spec.gain = gain;
    config.tracks.push_back(spec);
  }
  config.voice_cap = 96;
  auto rig = make_engine({{}, {}, {}, {}}, std::move(config));
  ASSERT_TRUE(rig.engine);
  ASSERT_EQ(rig->tracks().size(), 4u);
  EXPECT_EQ(rig->voice_cap(), 96u);
  EXPECT_EQ(rig->tracks()[0].gain.current(), 1.0);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(rig->tracks()[i].gain.current(), 0.0) << i;
  EXPECT_EQ(rig->sample_rate(), 48000.0f);
  EXPECT_FALSE(rig->playback().loop_enabled);
  EXPECT_EQ(rig->playback().playing, 0);
  EXPECT_EQ(rig->shared()->plan_latency(), 0.0f);
  EXPECT_EQ(rig->shared()->track_count(), 4u);
  for (const auto& track : rig->tracks()) {
    // No instrument here reports latency, so there is nothing to align and no delay line is made.
    EXPECT_FALSE(track.alignment.latency_line);
    EXPECT_TRUE(track.old_tails.empty());
    EXPECT_EQ(track.generation, 0u);
  }
}

// A rate that is not finite becomes 48000; others are rounded to a whole number and held between
// 8000 and 384000. 8000.5 becomes 8001, so a half rounds up here, where rounding to even would
// give 8000.
TEST(BuildEngine, SampleRateRule) {
  const std::pair<float, float> cases[] = {
      {NAN, 48000.0f},      {INFINITY, 48000.0f}, {7000.0f, 8000.0f},
      {44100.4f, 44100.0f}, {8000.5f, 8001.0f},   {1e9f, 384000.0f},
  };
  for (auto [given, built] : cases) {
    auto rig = make_engine({{}}, {}, {}, given);
    ASSERT_TRUE(rig.engine);
    EXPECT_EQ(rig->sample_rate(), built) << given;
    // The transport must use the corrected rate, or beats would drift away from the frames being
    // rendered.
    EXPECT_EQ(rig->transport().sample_rate, static_cast<double>(built)) << given;
  }
}

TEST(BuildEngine, VoiceCapAndGainRules) {
  // Zero asks for the default of 128; other values are held between 8 and 1024.
  const std::pair<std::uint64_t, std::uint64_t> caps[] = {{0, 128}, {3, 8}, {8, 8}, {96, 96}, {5000, 1024}};
  for (auto [given, built] : caps) {
    EngineConfig config;
    config.voice_cap = given;
    EXPECT_EQ(make_engine({}, std::move(config))->voice_cap(), built) << given;
  }
  // At build time there is no earlier gain to keep, so NaN and infinity become 1, while finite
  // values are clamped to the range 0 to 4.
  const std::pair<float, double> gains[] = {{NAN, 1.0}, {-1.0f, 0.0}, {9.0f, 4.0}, {0.5f, 0.5}, {INFINITY, 1.0}};
  for (auto [given, built] : gains) {
    EngineConfig config;
    TrackSpec spec;
    spec.gain = given;
    config.tracks.push_back(spec);
    config.master_gain = given;
    auto rig = make_engine({{}}, std::move(config));
    EXPECT_EQ(rig->tracks()[0].gain.current(), built) << given;
    // Current and target agree, so a new engine does not open with a gain ramp.
    EXPECT_EQ(rig->tracks()[0].gain.target(), built) << given;
    EXPECT_EQ(rig->master_gain().current(), built) << given;
  }
}

// One row of the table below: the setting given to the build, then the beat, tempo and running
// flag expected from it.
struct TransportCase {
  const char* name;
  TransportSetting setting;
  double beat;
  double tempo;
  std::uint8_t running;
};

TEST(BuildEngine, TransportRule) {
  using S = TransportSetting::Start;
  // One invalid part discards the whole setting: beat 4.5 with tempo 0, stopped, comes back as
  // beat 0 at 120, running. A missing tempo is no error, so beat 2 is kept and 120 filled in. The
  // running flag must be 0 or 1, hence the row with 2.
  const TransportCase cases[] = {
      {"absent", {}, 0.0, 120.0, 1},
      {"zero, 90, stopped", {S::Zero, 0.0, 90.0, 0}, 0.0, 90.0, 0},
      {"beat 4.5, 90, stopped", {S::Beat, 4.5, 90.0, 0}, 4.5, 90.0, 0},
      {"beat without tempo", {S::Beat, 2.0, std::nullopt, 1}, 2.0, 120.0, 1},
      {"tempo 0", {S::Beat, 4.5, 0.0, 0}, 0.0, 120.0, 1},
      {"tempo -5", {S::Beat, 4.5, -5.0, 0}, 0.0, 120.0, 1},
      {"tempo infinite", {S::Beat, 4.5, INFINITY, 0}, 0.0, 120.0, 1},
      {"tempo 2e6", {S::Beat, 4.5, 2e6, 0}, 0.0, 120.0, 1},
      {"running unspecified", {S::Beat, 4.5, 90.0, 2}, 0.0, 120.0, 1},
      {"beat 1e16", {S::Beat, 1e16, 90.0, 0}, 0.0, 120.0, 1},
      {"beat NaN", {S::Beat, NAN, 90.0, 0}, 0.0, 120.0, 1},
  };
  for (const auto& c : cases) {
    EngineConfig config;
    config.transport = c.setting;
    auto rig = make_engine({}, std::move(config));
    const Transport& t = rig->transport();
    EXPECT_EQ(t.anchor_beat, c.beat) << c.name;
    EXPECT_EQ(t.tempo_bpm, c.tempo) << c.name;
    EXPECT_EQ(t.running, c.running) << c.name;
    EXPECT_EQ(t.frames(), 0u) << c.name;
    // The shared state is read without rendering first, so the build itself must publish the
    // transport.
    EXPECT_EQ(rig->shared()->beat_position(), c.beat) << c.name;
    EXPECT_EQ(rig->shared()->tempo(), c.tempo) << c.name;
    EXPECT_EQ(rig->shared()->transport_running(), c.running != 0) << c.name;
  }
}

TEST(BuildEngine, InitialPlayback) {
  // The lambda returns the playback state by value, because the engine it comes from is destroyed
  // when the call ends.
  const auto build = [](PlaybackCommand playback) {
    EngineConfig config;
    config.playback = playback;
    return make_engine({}, std::move(config))->playback();
  };
  PlaybackState loop = build(PlaybackCommand::loop(true, 10, 500));
  EXPECT_TRUE(loop.loop_enabled);
  EXPECT_EQ(loop.loop_start, 10u);
  EXPECT_EQ(loop.loop_end, 500u);
  // An end equal to the start makes an empty loop, which is treated as no loop.
  EXPECT_FALSE(build(PlaybackCommand::loop(true, 10, 10)).loop_enabled);
  EXPECT_FALSE(build(PlaybackCommand::loop(false, 10, 500)).loop_enabled);
  EXPECT_EQ(build(PlaybackCommand::play()).playing, 1);
  EXPECT_EQ(build(PlaybackCommand::seek(777)).position, 777u);
  EXPECT_EQ(build(PlaybackCommand::stop()), PlaybackState{});
}

// An engine without tracks is valid, and its latency and sequence extent are zero.
TEST(BuildEngine, NoTracks) {
  auto rig = make_engine({});
  ASSERT_TRUE(rig.engine);
  EXPECT_TRUE(rig->tracks().empty());
  EXPECT_EQ(rig->shared()->plan_latency(), 0.0f);
  EXPECT_EQ(rig->shared()->track_count(), 0u);
  EXPECT_EQ(rig->sequence_extent(), 0u);
}

// An extent counts only when its track has a sequence, but an empty sequence is enough. The tracks
// yield 500, 0 and 700, and the engine reports the largest.
TEST(BuildEngine, SequencesAndExtents) {
  EngineConfig config;
  config.tracks.resize(3);
  config.tracks[0].sequence = std::vector<SequenceNote>{{0, 10, 0.0f, 1.0f, 60}};
  config.tracks[0].extent = 500;
  config.tracks[1].extent = 9000;  // no sequence: the extent is not taken
  config.tracks[2].sequence = std::vector<SequenceNote>{};
  config.tracks[2].extent = 700;
  auto rig = make_engine({{}, {}, {}}, std::move(config));
  EXPECT_EQ(rig->tracks()[0].sequence.notes().size(), 1u);
  EXPECT_EQ(rig->tracks()[0].sequence.extent(), 500u);
  EXPECT_EQ(rig->tracks()[1].sequence.extent(), 0u);
  EXPECT_EQ(rig->tracks()[2].sequence.extent(), 700u);
  EXPECT_EQ(rig->sequence_extent(), 700u);
}

// The two scripts have opposite abilities, so an answer published under the wrong track index
// would show. A track without a work model reports none, which differs from a model with zero
// costs.
TEST(BuildEngine, PublishesTheInstrumentsAnswersPerTrack) {
  Script modelled;
  modelled.work_model = WorkModel{};
  modelled.work_model->counters[4] = 11;
  modelled.accepts_identified = true;
  Script parameters;
  parameters.accepts_parameters = true;
  auto rig = make_engine({modelled, parameters});
  const EngineShared& shared = *rig->shared();
  EXPECT_TRUE(shared.accepts_identified_notes(0));
  EXPECT_FALSE(shared.accepts_parameter_events(0));
  EXPECT_FALSE(shared.accepts_identified_notes(1));
  EXPECT_TRUE(shared.accepts_parameter_events(1));
  EXPECT_EQ(shared.track_work_model(0), modelled.work_model);
  EXPECT_EQ(shared.track_work_model(1), std::nullopt);
  EXPECT_EQ(rig->tracks()[0].work_model, modelled.work_model);
  EXPECT_EQ(shared.track_generation(0), 0u);
  EXPECT_EQ(shared.active_voices(), 0u);
  EXPECT_EQ(shared.refused_note_ons(), 0u);
  EXPECT_EQ(shared.blocks_rendered(), 0u);
}

TEST(BuildEngine, OldTailSlotsAreReservedPerTrack) {
  EngineOptions options;
  // The list is shorter than the number of tracks, and the fourth track simply gets no slots.
  options.old_tail_slots = {2, 0, 1};
  auto rig = make_engine({{}, {}, {}, {}}, {}, std::move(options));
  EXPECT_EQ(rig->tracks()[0].old_tails.size(), 2u);
  EXPECT_EQ(rig->tracks()[1].old_tails.size(), 0u);
  EXPECT_EQ(rig->tracks()[2].old_tails.size(), 1u);
  EXPECT_EQ(rig->tracks()[3].old_tails.size(), 0u);
}

// Without a model the cost of a track's notes is unknown and the budget could not be enforced, so
// one unmodelled track refuses the build. The same options succeed once both are modelled.
TEST(BuildEngine, ABudgetNeedsEveryTrackModelled) {
  EngineOptions options;
  options.work_budget = WorkBudget{};
  Script modelled;
  modelled.work_model = WorkModel{};
  EngineRig rig;
  auto refused = test::try_build(rig, {modelled, {}}, {}, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AdmissionError{LayoutError::InvalidShape});
  EngineRig both;
  EXPECT_TRUE(test::try_build(both, {modelled, modelled}, {}, options));
}

TEST(BuildEngine, InsideAPoolTheFirstRefusalIsReturned) {
  // An instrument builder refusal ends the build.
  {
    EngineRig rig;
    EngineConfig config;
    config.tracks.resize(2);
    EngineOptions options;
    int calls = 0;
    // The builder refuses at its first call. There are two tracks, so a count of 1 shows that the
    // build stopped there and did not ask for the second instrument.
    options.instrument_builder = [&](float, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                     bool planning) -> InstrumentResult {
      // With a pool passed in, the builder is expected to be called for real and not for planning.
      EXPECT_FALSE(planning);
      ++calls;
      return tl::unexpected(AdmissionError{UnsupportedInstrument{}});
    };
    auto pool = ResourcePool::create({1 << 20, 16});
    auto built = build_engine(48000.0f, std::move(config), pool, std::move(options));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), AdmissionError{UnsupportedInstrument{}});
    EXPECT_EQ(calls, 1);
  }
  // A delay line the pool cannot hold: the refusal comes back, and nothing of
  // the partly built engine keeps its reservations.
  {
    Script late;
    late.latency = 1000.0f;
    auto pool = ResourcePool::create({4000, 16});  // the 1000-frame ring needs 8000 bytes
    EngineRig rig;
    auto built = test::try_build(rig, {{}, late}, {}, {}, 48000.0f, pool);
    ASSERT_FALSE(built);
    EXPECT_TRUE(std::holds_alternative<LimitExceeded>(built.error()));
    // Bytes and allocations are both back at zero, so the failed build left nothing reserved.
    EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
  }
  // Within the limits the lines are reserved and the pool handle kept.
  {
    Script late;
    late.latency = 100.0f;
    auto pool = ResourcePool::create({4000, 16});
    EngineRig rig;
    auto built = test::try_build(rig, {{}, late}, {}, {}, 48000.0f, pool);
    ASSERT_TRUE(built);
    // A ring of 100 frames at 8 bytes each takes 800 bytes in one allocation, well within the
    // limit of 4000.
    EXPECT_EQ(pool->used(), (StorageSize{800, 1}));
    EXPECT_EQ(built->pool(), pool);
  }
}

// A probe names a track and the generation it expects. The checks cover a missing track, then an
// outdated generation, and last a request that passes both and is refused by the instrument
// itself.
TEST(SynthEngine, ProbeTrackChecksTrackAndGeneration) {
  auto rig = make_engine({{}, {}, {}, {}});
  const ParameterQuery probe;
  const ParameterQuery* query = &probe;
  ParameterAnswer answer;

  auto missing = rig->probe_track({query, 0, 7}, answer);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProbeError::Kind::MissingTrack);

  rig->tracks()[2].generation = 1;  // as one installed replacement leaves it
  auto stale = rig->probe_track({query, 0, 2}, answer);
  ASSERT_FALSE(stale);
  // The error carries the track's present generation, 1, and then the 0 that was asked for, so a
  // caller can tell how far behind it is.
  EXPECT_EQ(stale.error(), (ProbeError{ProbeError::Kind::StaleGeneration, 1, 0}));

  auto refused = rig->probe_track({query, 1, 2}, answer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (ProbeError{ProbeError::Kind::InstrumentRefusal, 0, 0}));
}

}  // namespace
}  // namespace tambrelo
