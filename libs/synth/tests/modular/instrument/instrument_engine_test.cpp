/*
 * Plays modular instruments inside the synth engine and checks that timed commands reach the
 * voices at the right frames. modular_engine sets up a one-track engine with recording_builder as
 * its instrument builder, so the engine creates instruments with recording voices and the rig
 * keeps plain pointers to them. Tests send commands through render_segment, or through the owner
 * and audio sides of a runtime, then compare the samples with the calls the voices logged. The
 * engine owns the instruments, so those pointers are good only while it, or the runtime it was
 * moved into, exists.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../../engine/runtime_rig.hpp"
#include "support/modular_instrument_fixture.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"
#include "tambrelo/synth/voice/hold_adapter.hpp"

namespace tambrelo {
namespace {

using test::RecordingInstrument;
using test::RecordingVoice;
using Call = RecordingVoice::Call;

// Modular tracks built over the recording runtime, behind the note adapter
// as the factory builds them; each built instrument is kept for the test.
InstrumentBuilder recording_builder(std::vector<RecordingInstrument*>& built) {
  // The vector is captured by reference and must outlive any call of the returned builder.
  return [&built](float rate, const InstrumentSpec& spec, const std::shared_ptr<ResourcePool>& pool,
                  bool planning) -> InstrumentResult {
    // std::get throws for another alternative, so this builder serves modular tracks alone.
    const auto& modular = std::get<InstrumentSpec::Modular>(spec.value);
    const std::uint64_t voices = instrument_voice_count(spec).value_or(1);
    std::unique_ptr<RecordingInstrument> inner;
    // With a pool the build can be refused, and the error goes back to the engine unchanged;
    // without one the build returns an instrument directly.
    if (pool) {
      auto made =
          build_modular_instrument_in_pool<test::RecordingRuntime>(rate, voices, modular.program, pool, planning);
      if (!made) return tl::unexpected(made.error());
      inner = std::make_unique<RecordingInstrument>(std::move(*made));
    } else {
      inner = std::make_unique<RecordingInstrument>(
          build_modular_instrument<test::RecordingRuntime>(rate, voices, modular.program));
    }
    // The pointer is taken before the next line moves ownership into the adapter, after which
    // inner is null. The object itself does not move, so the pointer stays valid.
    built.push_back(inner.get());
    return std::make_unique<HoldAdapter>(std::move(inner));
  };
}

struct ModularEngine {
  std::vector<RecordingInstrument*> built;
  // Empty until build_engine has succeeded, and its content can be moved out into a runtime, as
  // the live command test does.
  std::optional<SynthEngine> engine;
  // at() throws when the builder has not run, instead of reading past an empty vector.
  RecordingInstrument& instrument() { return *built.at(0); }
};

ModularEngine modular_engine(const SharedBlock<ModularProgram>& patch, std::uint64_t polyphony = 4) {
  ModularEngine rig;
  EngineConfig config;
  TrackSpec spec;
  spec.instrument = InstrumentSpec{InstrumentSpec::Modular{patch.clone(), polyphony}};
  config.tracks.push_back(std::move(spec));
  EngineOptions options;
  // Has to be in the options before build_engine, which calls the builder and so fills rig.built.
  options.instrument_builder = recording_builder(rig.built);
  auto built = build_engine(48'000.0f, std::move(config), nullptr, std::move(options));
  EXPECT_TRUE(built);
  rig.engine.emplace(std::move(*built));
  return rig;
}

// Takes the offset first, so that a command list reads as a timeline; the aggregate itself has it
// second.
TimedCommand at(std::uint64_t offset, const EngineCommand& command) { return {command, offset}; }
EngineCommand track(const TrackEvent& event) { return EngineCommand::track_event(0, event); }

class ModularInstrumentInEngine : public ::testing::Test {
 protected:
  // Held through the whole test, since some tests here change settings that the recording runtime
  // shares between instruments.
  test::RecordingSettingsScope settings_;
};

// Notes sent for frames of a segment start and end their voices at those
// frames: each voice adds its velocity while its gate is open.
TEST_F(ModularInstrumentInEngine, FrameScheduledNotesReachTheVoicesAtTheirFrames) {
  ModularEngine rig = modular_engine(test::two_constants_patch());
  ASSERT_EQ(rig.built.size(), 1u);
  // Expected level: 0.25 from frame 0, 0.25 + 0.125 = 0.375 from frame 100, and 0.125 once key 60
  // is released at frame 200.
  const TimedCommand commands[] = {
      at(0, track(TrackEvent::note_on(60, 0.0f, 0.25f))),
      at(100, track(TrackEvent::note_on(64, 0.0f, 0.125f))),
      at(200, track(TrackEvent::note_off(60))),
  };
  test::Stereo out(256);
  const SegmentOutcome outcome = rig.engine->render_segment(out.left, out.right, commands);
  EXPECT_EQ(outcome.kind, SegmentOutcome::Kind::Completed);
  // Samples up to 0.5 leave the engine's output stage unchanged.
  EXPECT_EQ(out.left[0], 0.25f);
  // The samples are read in pairs around each command, 99 and 100, then 199 and 200, so a shift by
  // a single frame fails.
  EXPECT_EQ(out.left[99], 0.25f);
  EXPECT_EQ(out.left[100], 0.375f);
  EXPECT_EQ(out.left[199], 0.375f);
  EXPECT_EQ(out.left[200], 0.125f);
  EXPECT_EQ(out.right[255], 0.125f);
  // The voices heard the notes in order.
  const RecordingVoice& first = rig.instrument().bank().poly().voice(0);
  const RecordingVoice& second = rig.instrument().bank().poly().voice(1);
  ASSERT_GE(first.entries().size(), 2u);
  EXPECT_EQ(first.entries()[0].call, Call::Start);
  EXPECT_EQ(first.entries()[0].key, 60);
  EXPECT_EQ(second.entries()[0].key, 64);
  EXPECT_EQ(first.count(Call::Release), 1u);
}

// A node parameter event sent for frame 16 reaches every voice after its
// first 16 frames and before the rest.
TEST_F(ModularInstrumentInEngine, ParameterEventsReachTheVoicesAtTheirFrame) {
  // Two voices for one note, so that one sounds and the other stays idle.
  ModularEngine rig = modular_engine(test::two_constants_patch(), 2);
  const std::uint8_t code = parameter_descriptors(NodeKind{NodeKind::Constant{}})[0].code;
  // Node 2 with the first parameter of a constant should arrive at the voices as row 1, column 0.
  const NodeParameter32 change{0.5f, ParameterReference::of(NodeId{2}, code)};
  const TimedCommand commands[] = {
      at(0, track(TrackEvent::note_on(60, 0.0f, 0.25f))),
      at(16, EngineCommand::instrument(
                 0, ControlEvent::make(ControlEvent::Kind::Parameter32, change).as_instrument_event())),
  };
  test::Stereo out(64);
  ASSERT_EQ(rig.engine->render_segment(out.left, out.right, commands).kind, SegmentOutcome::Kind::Completed);
  for (const RecordingVoice& voice : rig.instrument().bank().poly().voices()) {
    // The idle voice must get the change as well, or it would play its next note with the old
    // value.
    ASSERT_EQ(voice.count(Call::SetParameter), 1u);
    // Summed over the render calls logged ahead of the change, because the frames before it may be
    // split over several calls.
    std::uint64_t frames_before = 0;
    for (const RecordingVoice::Entry& entry : voice.entries()) {
      if (entry.call == Call::SetParameter) {
        EXPECT_EQ(entry.row, 1u);
        EXPECT_EQ(entry.column, 0u);
        break;
      }
      if (entry.call == Call::Render) frames_before += entry.frames;
    }
    // The idle voice renders nothing; the sounding one had its 16 frames.
    EXPECT_EQ(frames_before, voice.sounds() ? 16u : 0u);
  }
}

// Live commands, identified notes, control events and a probe through the
// engine's own paths.
TEST_F(ModularInstrumentInEngine, IdentifiedNotesControlEventsAndProbesArrive) {
  ModularEngine rig = modular_engine(test::two_constants_patch());
  const ChannelExpression expression{2.0f, 0.5f, 0.25f, 0.125f};
  const TimedCommand commands[] = {
      at(0, track(TrackEvent::of(IdentifiedEvent::make_start({{}, 77, 0.0f, 0.25f, 62})))),
      at(16, EngineCommand::instrument(
                 0, ControlEvent::make(ControlEvent::Kind::Expression, expression).as_instrument_event())),
      at(32, track(TrackEvent::of(IdentifiedEvent::make_end(77)))),
  };
  test::Stereo out(64);
  ASSERT_TRUE(rig.engine->render_segment(out.left, out.right, commands).kind == SegmentOutcome::Kind::Completed);
  EXPECT_EQ(out.left[31], 0.25f);
  EXPECT_EQ(out.left[32], 0.0f);
  EXPECT_EQ(rig.instrument().channel_expression(), expression);
  const auto& pool = rig.instrument().bank().poly();
  // The voice keeps its identity after the end, which lets the probe below still find the note.
  EXPECT_EQ(pool.identity(0), 77u);
  EXPECT_EQ(pool.voice(0).count(Call::StartIdentified), 1u);

  // The probe finds the identified note and its voice's values.
  ParameterQuery query;
  query.note = VoiceSelector::identity(77);
  query.slots[0] = ParameterAddress::column(NodeId{2}, 0);
  ParameterAnswer answer;
  const TrackProbe probe{&query, rig.engine->tracks()[0].generation, 0};
  ASSERT_TRUE(rig.engine->probe_track(probe, answer));
  EXPECT_EQ(answer.note.identified, 1);
  EXPECT_EQ(answer.note.note, 77u);
  // The note ended at frame 32, so it is found but no longer held.
  EXPECT_EQ(answer.note.held, 0);
  EXPECT_EQ(answer.slots[0].present, 1);
  // Slot 1 was left empty in the query and is answered as absent.
  EXPECT_EQ(answer.slots[1].present, 0);
  // The probe holds a pointer to the query, so changing the query here is enough to make the same
  // probe ask for identity 78.
  query.note = VoiceSelector::identity(78);
  const auto missing = rig.engine->probe_track(probe, answer);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProbeError::Kind::InstrumentRefusal);
  EXPECT_EQ(missing.error().reason, probe_refusal::kNoNote);
}

TEST_F(ModularInstrumentInEngine, LiveCommandsReachTheVoices) {
  ModularEngine rig = modular_engine(test::two_constants_patch());
  // Taken before the engine moves into the runtime; the instrument has its own heap object, so the
  // reference survives the move.
  RecordingInstrument& instrument = rig.instrument();
  test::Runtime rt = test::make_runtime(std::move(*rig.engine));
  // Sent from the owner's side, the command is picked up by the next block and is heard from its
  // first frame.
  ASSERT_TRUE(rt.owner().try_send(track(TrackEvent::note_on(67, 0.0f, 0.25f))));
  test::Stereo out(128);
  rt.audio().render_stereo(out.left, out.right);
  EXPECT_EQ(out.left[0], 0.25f);
  EXPECT_TRUE(instrument.is_key_sounding(67));
}

// The engine's staged pass and the instrument's own staged block give the
// same samples.
TEST_F(ModularInstrumentInEngine, StagedPassAndStagedBlockAgreeBitForBit) {
  // Set before either instrument is built, so that both come with staged storage.
  test::RecordingRuntime::settings().requires_staging = true;
  const auto patch = test::two_constants_patch();
  ModularEngine rig = modular_engine(patch);
  ASSERT_NE(rig.instrument().as_staged(), nullptr);
  RecordingInstrument alone = test::recording_instrument(patch);
  const TimedCommand commands[] = {
      at(0, track(TrackEvent::note_on(60, 0.0f, 0.25f))),
      at(0, track(TrackEvent::note_on(64, 0.0f, 0.125f))),
  };
  test::Stereo out(300);
  ASSERT_TRUE(rig.engine->render_segment(out.left, out.right, commands).kind == SegmentOutcome::Kind::Completed);
  alone.note_on(60, 0.0f, 0.25f);
  alone.note_on(64, 0.0f, 0.125f);
  std::vector<float> left(300, 0.0f), right(300, 0.0f);
  alone.render(left, right);
  // A comparison of bytes is stricter than ==: it also tells 0.0 from -0.0.
  EXPECT_EQ(std::memcmp(out.left.data(), left.data(), left.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(out.right.data(), right.data(), right.size() * sizeof(float)), 0);
  // No plain render call on the voice shows that the engine really took the staged pass.
  EXPECT_EQ(rig.instrument().bank().poly().voice(0).count(Call::Render), 0u);
}

TEST_F(ModularInstrumentInEngine, TheAudioThreadAllocatesNothing) {
  for (const bool staged : {false, true}) {
    test::RecordingRuntime::settings().requires_staging = staged;
    ModularEngine rig = modular_engine(test::two_constants_patch(), 16);
    // Covers key notes, an identified note, a control event, the pedal and the sound-off in one
    // segment, so that each handler runs under the guard.
    const TimedCommand commands[] = {
        at(0, track(TrackEvent::note_on(60, 0.0f, 0.5f))),
        at(10, track(TrackEvent::of(IdentifiedEvent::make_start({{}, 5, 0.0f, 0.5f, 70})))),
        at(20, EngineCommand::instrument(
                   0, ControlEvent::make(ControlEvent::Kind::Expression, ChannelExpression{1.0f, 0.0f, 0.0f, 0.0f})
                          .as_instrument_event())),
        at(30, track(TrackEvent::sustain(true))),
        at(40, track(TrackEvent::note_off(60))),
        at(50, track(TrackEvent::sustain(false))),
        at(60, track(TrackEvent::all_sound_off())),
    };
    test::Stereo out(256);
    // Engine, commands and buffers exist by now, so just the two segments are counted, the second
    // of them without commands.
    test::RealtimeGuard guard;
    (void)rig.engine->render_segment(out.left, out.right, commands);
    (void)rig.engine->render_segment(out.left, out.right, {});
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u) << staged;
    // Frees count too: returning memory to the heap can block an audio thread as allocating can.
    EXPECT_EQ(guard.frees(), 0u) << staged;
  }
}

}  // namespace
}  // namespace tambrelo
