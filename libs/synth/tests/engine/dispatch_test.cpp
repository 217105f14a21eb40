/*
 * Checks what commands and track events do to a running engine: which reach an instrument, which
 * are refused and counted, and which change gains, playback or transport. Tests go either through
 * dispatch_command, which uses the engine's own totals, or through the route helper, which reports
 * acceptance and counts into the test's variables. Scripted instruments log their calls, so many
 * expectations compare a trace whose order matters. Totals and beat positions read from the shared
 * state are checked after a segment has been rendered, since rendering is what publishes them.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "engine_rig.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/engine/dispatch.hpp"

namespace tambrelo {
namespace {

using test::make_engine;
using test::Script;
using test::Slot;

EngineCommand note_on(std::uint8_t track, std::uint8_t key, float velocity = 0.8f) {
  return EngineCommand::track_event(track, TrackEvent::note_on(key, 0.0f, velocity));
}

// The counters belong to the caller, so a test can see what one event adds without reading the
// engine's totals.
bool route(SynthEngine& engine, std::uint8_t track, const TrackEvent& event, std::uint32_t& refused,
           std::uint32_t& refused_for_work) {
  DispatchContext context{engine.work_budget(), engine.tracks(), engine.voice_cap(), refused, refused_for_work};
  return route_track_event(context, track, event);
}

// Four tracks have indexes 0 to 3, so 4 is the first missing one. Each kind of event must be
// turned away without counting as a refusal, because the count is for notes that lacked room.
TEST(Dispatch, TrackEventsForAMissingTrackAreNotTaken) {
  auto rig = make_engine({{}, {}, {}, {}});
  std::uint32_t refused = 0, work = 0;
  EXPECT_FALSE(route(*rig, 4, TrackEvent::note_on(60, 0.0f, 1.0f), refused, work));
  EXPECT_FALSE(route(*rig, 4, TrackEvent::note_off(60), refused, work));
  EXPECT_FALSE(route(*rig, 4, TrackEvent::sustain(true), refused, work));
  EXPECT_FALSE(route(*rig, 4, TrackEvent::all_sound_off(), refused, work));
  EXPECT_FALSE(route(*rig, 4, TrackEvent::of(IdentifiedEvent::make_end(3)), refused, work));
  EXPECT_EQ(refused, 0u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(rig.track(i).calls().empty());
  // The last real track takes the same release although no note is sounding, so the false results
  // above come from the index and not from the event.
  EXPECT_TRUE(route(*rig, 3, TrackEvent::note_off(60), refused, work));
}

// Follows one track through note, sustain and release events and checks that its neighbour hears
// nothing.
TEST(Dispatch, TrackNoteEventsReachTheInstrument) {
  auto rig = make_engine({{}, {}});
  dispatch_command(*rig, EngineCommand::track_event(1, TrackEvent::note_on(60, 12.0f, 0.5f)));
  dispatch_command(*rig, EngineCommand::track_event(1, TrackEvent::sustain(true)));
  EXPECT_EQ(rig->tracks()[1].sustain, 1);
  dispatch_command(*rig, EngineCommand::track_event(1, TrackEvent::note_off(60)));
  dispatch_command(*rig, EngineCommand::track_event(1, TrackEvent::all_notes_off()));
  EXPECT_EQ(rig->tracks()[1].sustain, 0);
  // The pedal goes down again because all notes off has just cleared it; without this the check
  // after all sound off would pass for nothing.
  dispatch_command(*rig, EngineCommand::track_event(1, TrackEvent::sustain(true)));
  dispatch_command(*rig, EngineCommand::track_event(1, TrackEvent::all_sound_off()));
  EXPECT_EQ(rig->tracks()[1].sustain, 0);
  // Clearing the pedal through either command changes the track's flag but sends the instrument no
  // separate pedal-up call.
  EXPECT_EQ(rig.track(1).trace(), "on 60, sustain down, off 60, all notes off, sustain down, all sound off");
  const auto& on = rig.track(1).calls()[0];
  EXPECT_EQ(on.cents, 12.0f);
  EXPECT_EQ(on.velocity, 0.5f);
  EXPECT_TRUE(rig.track(0).calls().empty());
}

// Muting must block new notes and still let releases through, or a key held when the mute arrived
// could never be let go.
TEST(Dispatch, MutedTracksRefuseNoteOnsButStillRelease) {
  auto rig = make_engine({{}});
  dispatch_command(*rig, note_on(0, 60));
  dispatch_command(*rig, EngineCommand::track_mute(0, 1));
  // The mute sends releases of its own, so the log is emptied first and the final trace holds just
  // the routed events.
  rig.track(0).clear_calls();
  std::uint32_t refused = 0, work = 0;
  EXPECT_FALSE(route(*rig, 0, TrackEvent::note_on(61, 0.0f, 1.0f), refused, work));
  EXPECT_EQ(refused, 0u);  // refused by the mute, not counted
  EXPECT_TRUE(route(*rig, 0, TrackEvent::note_off(60), refused, work));
  EXPECT_EQ(rig.track(0).trace(), "off 60");
}

// The cap is shared by the tracks, not given to each. Track 0 takes five of the eight voices,
// track 1 gets keys 40 to 42, and keys 43 and 44 are the two refusals.
TEST(Dispatch, VoiceCapRefusalsAreCountedAcrossTracks) {
  EngineConfig config;
  config.voice_cap = 8;
  auto rig = make_engine({{}, {}}, std::move(config));
  for (std::uint8_t k = 0; k < 5; ++k) dispatch_command(*rig, note_on(0, 40 + k));
  for (std::uint8_t k = 0; k < 5; ++k) dispatch_command(*rig, note_on(1, 40 + k));
  EXPECT_EQ(rig.track(0).active_voice_count(), 5u);
  EXPECT_EQ(rig.track(1).active_voice_count(), 3u);
  EXPECT_EQ(rig->refused_note_ons(), 2u);
  EXPECT_EQ(rig->refused_for_work(), 0u);
  // A restrike of a sounding key and a release pass at the cap.
  dispatch_command(*rig, note_on(1, 40));
  // A note on with velocity 0 acts as a release, so it passes at the cap even though key 44 never
  // sounded.
  dispatch_command(*rig, note_on(1, 44, 0.0f));
  EXPECT_EQ(rig->refused_note_ons(), 2u);
  // The totals are published with the next segment.
  std::vector<float> l(16), r(16);
  rig->render_segment(l, r, {});
  EXPECT_EQ(rig->shared()->refused_note_ons(), 2u);
  // Five voices on track 0 and three on track 1.
  EXPECT_EQ(rig->shared()->active_voices(), 8u);
}

// Each voice costs 10 of a budget of 30, shared by both tracks, so the fourth note is the one
// refused. Both tracks carry a work model because a budget cannot be built without one.
TEST(Dispatch, WorkBudgetRefusalsCountBothTotals) {
  Script modelled;
  modelled.work_model = WorkModel{};
  modelled.work_model->counters[0] = 10;
  EngineOptions options;
  options.work_budget = WorkBudget{};
  options.work_budget->limits[0] = 30;  // three voices in all
  auto rig = make_engine({modelled, modelled}, {}, std::move(options));
  dispatch_command(*rig, note_on(0, 60));
  dispatch_command(*rig, note_on(1, 60));
  dispatch_command(*rig, note_on(1, 61));
  dispatch_command(*rig, note_on(0, 61));  // 40 > 30
  EXPECT_EQ(rig->active_voices(), 3u);
  // A refusal for work raises the general total as well as its own, while a voice cap refusal, as
  // in the test above, raises the general total alone.
  EXPECT_EQ(rig->refused_note_ons(), 1u);
  EXPECT_EQ(rig->refused_for_work(), 1u);
  std::vector<float> l(4), r(4);
  rig->render_segment(l, r, {});
  EXPECT_EQ(rig->shared()->refused_for_work(), 1u);
  EXPECT_EQ(rig->shared()->work_status(), WorkStatus::Available);
  // Three sounding voices at 10 each; the refused fourth adds nothing to the published work.
  EXPECT_EQ(rig->shared()->work().counters[0], 30u);
}

// One counter starts at its maximum and the other one below it. After two refusals both must stand
// at the maximum, since a wrap to zero would hide the refusals.
TEST(Dispatch, RefusalTotalsSaturate) {
  auto rig = make_engine({{}});
  TrackState& track = rig->tracks()[0];
  std::uint32_t refused = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t work = std::numeric_limits<std::uint32_t>::max() - 1;
  BudgetEstimate estimate;
  // A limit of 0 against a cost of 1 makes even the first voice too expensive, so both note ons
  // are refused for work.
  estimate.budget.limits[0] = 0;
  estimate.model.counters[0] = 1;
  // Admission is called directly, because reaching the 32-bit ceiling through commands would take
  // billions of refusals.
  with_admission(track, estimate, 0, 8, refused, work,
                 [](BudgetedInstrument& wrapper) { wrapper.note_on(60, 0.0f, 1.0f); });
  with_admission(track, estimate, 0, 8, refused, work,
                 [](BudgetedInstrument& wrapper) { wrapper.note_on(61, 0.0f, 1.0f); });
  EXPECT_EQ(refused, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(work, std::numeric_limits<std::uint32_t>::max());
  EXPECT_TRUE(rig.track(0).calls().empty());
}

TEST(Dispatch, GainsIgnoreNonFiniteValuesAndClamp) {
  EngineOptions options;
  options.old_tail_slots = {1};
  auto rig = make_engine({{}, {}}, {}, std::move(options));
  test::TailLender lender;
  OldTail& tail = lender.lend(rig->tracks()[0].old_tails[0], test::scripted_tail({}, 0.5));

  // The rows run in order on one engine, and each starts from the target the last one left. That
  // is why NaN expects the earlier 0.5 and infinity the earlier 4.0, while 10 and −1 are clamped
  // to 4 and 0.
  const std::pair<float, double> cases[] = {{0.5f, 0.5}, {NAN, 0.5}, {10.0f, 4.0}, {INFINITY, 4.0}, {-1.0f, 0.0}};
  for (auto [gain, target] : cases) {
    dispatch_command(*rig, EngineCommand::track_gain(0, gain));
    dispatch_command(*rig, EngineCommand::master_gain(gain));
    EXPECT_EQ(rig->tracks()[0].gain.target(), target) << gain;
    // A tail from an earlier instrument must follow its track's gain, or it would keep its old
    // level while the track faded.
    EXPECT_EQ(tail.gain.target(), target) << gain;
    EXPECT_EQ(rig->master_gain().target(), target) << gain;
  }
  EXPECT_EQ(rig->tracks()[1].gain.target(), 1.0);
  // The index is out of range, and the command must not spill over onto an existing track.
  dispatch_command(*rig, EngineCommand::track_gain(9, 0.25f));  // no such track
  EXPECT_EQ(rig->tracks()[1].gain.target(), 1.0);
}

TEST(Dispatch, AllSoundOffReachesOldTailsButNoteOffsDoNot) {
  EngineOptions options;
  options.old_tail_slots = {2};
  auto rig = make_engine({{}}, {}, std::move(options));
  test::TailLender lender;
  // The tail sits in the second slot and the first stays empty, so the command has to get past an
  // empty slot to find it.
  OldTail& tail = lender.lend(rig->tracks()[0].old_tails[1], test::scripted_tail({}));
  dispatch_command(*rig, EngineCommand::track_event(0, TrackEvent::note_off(60)));
  dispatch_command(*rig, EngineCommand::track_event(0, TrackEvent::all_notes_off()));
  dispatch_command(*rig, EngineCommand::track_event(0, TrackEvent::all_sound_off()));
  // Three commands were sent and the tail logged one: releases are meant for the current
  // instrument, but silence is meant for everything that sounds.
  EXPECT_EQ(test::scripted(tail).trace(), "all sound off");
}

// An identity still held by an old tail cannot be started again on the same track, since a later
// end for it would be ambiguous. Identity 42 is therefore refused and 43 is taken.
TEST(Dispatch, IdentifiedStartsAreAdmittedAndRefusedForIdentitiesOldTailsHold) {
  Script accepting;
  accepting.accepts_identified = true;
  EngineOptions options;
  options.old_tail_slots = {1};
  auto rig = make_engine({accepting}, {}, std::move(options));
  test::TailLender lender;
  OldTail tail = test::scripted_tail(accepting);
  NoteStart start;
  start.identity = 42;
  start.velocity = 0.7f;
  start.key = 60;
  // The tail has to hold identity 42 before it is moved into the slot, because the slot is what
  // the refusal looks at.
  tail.instrument->identified_event(IdentifiedEvent::make_start(start));
  lender.lend(rig->tracks()[0].old_tails[0], std::move(tail));

  std::uint32_t refused = 0, work = 0;
  EXPECT_FALSE(route(*rig, 0, TrackEvent::of(IdentifiedEvent::make_start(start)), refused, work));
  EXPECT_TRUE(rig.track(0).calls().empty());
  start.identity = 43;
  EXPECT_TRUE(route(*rig, 0, TrackEvent::of(IdentifiedEvent::make_start(start)), refused, work));
  // Ends go straight to the instrument.
  EXPECT_TRUE(route(*rig, 0, TrackEvent::of(IdentifiedEvent::make_end(43)), refused, work));
  // One entry is the start and the other the end; the refused 42 left no trace.
  EXPECT_EQ(rig.track(0).trace(), "identified 43, identified 43");
}

// A channel-expression control event: u64 sub-kind 7, then four f32.
InstrumentEvent expression_event(ChannelExpression e) {
  InstrumentEvent event;
  event.kind = 0;
  const std::uint64_t sub_kind = kControlEventChannelExpression;
  // The payload is raw bytes, so both values are copied in with memcpy, which needs no alignment.
  // The expression starts at byte 8, just after the 64-bit sub-kind.
  std::memcpy(event.payload.data(), &sub_kind, sizeof(sub_kind));
  std::memcpy(event.payload.data() + 8, &e, sizeof(e));
  return event;
}

// Both instruments are handed the expression event, but the track state remembers it only where
// the instrument accepts parameter events. Remembering it for the other would record something
// that never took effect.
TEST(Dispatch, InstrumentEventsReachTheInstrumentAndRememberTheChannelExpression) {
  Script parameters;
  parameters.accepts_parameters = true;
  auto rig = make_engine({parameters, {}});
  const ChannelExpression e{2.0f, 0.5f, 0.25f, 1.0f};
  dispatch_command(*rig, EngineCommand::instrument(0, expression_event(e)));
  dispatch_command(*rig, EngineCommand::instrument(1, expression_event(e)));
  dispatch_command(*rig, EngineCommand::instrument(1, InstrumentEvent::make(InstrumentEventKind::Fm, 1.0f)));
  dispatch_command(*rig, EngineCommand::instrument(5, expression_event(e)));  // no such track
  EXPECT_EQ(rig->tracks()[0].expression, e);
  EXPECT_EQ(rig->tracks()[1].expression, std::nullopt);  // does not take parameter events
  EXPECT_EQ(rig.track(0).trace(), "event 0");
  EXPECT_EQ(rig.track(1).trace(), "event 0, event 3");
}

// Muting has to release the keys that the sequence is holding, then send all notes off, and leave
// the sequence with nothing active.
TEST(Dispatch, TrackMuteReleasesSequenceKeysThenAllNotesOff) {
  EngineConfig config;
  config.tracks.resize(1);
  // The keys are listed as 67, 55, 60 on purpose: the releases must come out in ascending order,
  // not in list order.
  config.tracks[0].sequence =
      std::vector<SequenceNote>{{0, 1000, 0.0f, 1.0f, 67}, {0, 1000, 0.0f, 1.0f, 55}, {0, 1000, 0.0f, 1.0f, 60}};
  config.playback = PlaybackCommand::play();
  auto rig = make_engine({{}}, std::move(config));
  std::vector<float> l(10), r(10);
  // Playback is running, so ten frames are enough to start the three notes at 0, and they are
  // still held when the mute arrives.
  rig->render_segment(l, r, {});
  ASSERT_EQ(rig->tracks()[0].sequence.active_count(), 3u);
  rig.track(0).clear_calls();
  dispatch_command(*rig, EngineCommand::track_mute(0, 1));
  EXPECT_EQ(rig.track(0).trace(), "off 55, off 60, off 67, all notes off");
  EXPECT_EQ(rig->tracks()[0].sequence.active_count(), 0u);
  dispatch_command(*rig, EngineCommand::track_mute(0, 1));  // already muted
  // Three releases and one all notes off; a second mute adds no calls.
  EXPECT_EQ(rig.track(0).calls().size(), 4u);
  // Unmuting seeks to the playback position: the notes at 0 stay behind.
  dispatch_command(*rig, EngineCommand::track_mute(0, 0));
  // Playback stands at frame 10, past the start of each note, so the cursor is 3 and nothing is
  // struck again.
  EXPECT_EQ(rig->tracks()[0].sequence.cursor(), 3u);
  EXPECT_EQ(rig.track(0).calls().size(), 4u);
}

TEST(Dispatch, TransportChanges) {
  auto rig = make_engine({});
  const Transport start = rig->transport();
  // Invalid tempo or beat, or nothing new: no change.
  dispatch_command(*rig, EngineCommand::transport(TransportChange::keep(1).with_tempo(0.0)));
  dispatch_command(*rig, EngineCommand::transport(TransportChange::keep(1).with_tempo(2e6)));
  dispatch_command(*rig, EngineCommand::transport(TransportChange::at_beat(INFINITY, 1)));
  // The tempo of 90 is valid here, but the beat is not, so the change is dropped as a whole and
  // not applied in part.
  dispatch_command(*rig, EngineCommand::transport(TransportChange::at_beat(1e16, 1).with_tempo(90.0)));
  dispatch_command(*rig, EngineCommand::transport(TransportChange::keep(1).with_tempo(120.0)));
  EXPECT_EQ(rig->transport(), start);

  // One second at 120 BPM is two beats; a tempo change re-anchors there.
  std::vector<float> l(48000), r(48000);
  rig->render_segment(l, r, {});
  EXPECT_EQ(rig->transport().frames(), 48000u);
  dispatch_command(*rig, EngineCommand::transport(TransportChange::keep(1).with_tempo(60.0)));
  EXPECT_EQ(rig->transport().anchor_beat, 2.0);
  // The frame count restarts at the new anchor. Otherwise the 48000 frames already played would be
  // counted again at the new tempo.
  EXPECT_EQ(rig->transport().frames(), 0u);
  EXPECT_EQ(rig->transport().tempo_bpm, 60.0);
  // Stopping keeps the beat.
  dispatch_command(*rig, EngineCommand::transport(TransportChange::keep(0)));
  EXPECT_EQ(rig->transport().running, 0);
  // Another second is rendered while stopped, and the beat must still read 2.
  rig->render_segment(l, r, {});
  EXPECT_EQ(rig->transport().beat_position(), 2.0);
  EXPECT_EQ(rig->shared()->beat_position(), 2.0);
  EXPECT_FALSE(rig->shared()->transport_running());
  // A new anchor.
  dispatch_command(*rig, EngineCommand::transport(TransportChange::at_beat(-4.5, 1).with_tempo(90.0)));
  // Negative beats are valid anchors, which allows for a count-in before beat 0.
  EXPECT_EQ(rig->transport().anchor_beat, -4.5);
  EXPECT_EQ(rig->transport().tempo_bpm, 90.0);
  EXPECT_EQ(rig->transport().running, 1);
}

TEST(Dispatch, PlaybackLoopNeedsEndAfterStart) {
  auto rig = make_engine({});
  dispatch_command(*rig, EngineCommand::playback(PlaybackCommand::loop(true, 0, 48000)));
  EXPECT_TRUE(rig->playback().loop_enabled);
  // The loop is switched on first, so this shows that a range ending before its start turns
  // looping off instead of keeping the earlier loop.
  dispatch_command(*rig, EngineCommand::playback(PlaybackCommand::loop(true, 100, 50)));
  EXPECT_FALSE(rig->playback().loop_enabled);
  dispatch_command(*rig, EngineCommand::playback(PlaybackCommand::loop(true, 0, 48000)));
  // The range is valid this time, so it is the flag alone that turns the loop off.
  dispatch_command(*rig, EngineCommand::playback(PlaybackCommand::loop(false, 0, 48000)));
  EXPECT_FALSE(rig->playback().loop_enabled);
}

// Sends commands for effects and MPE to an engine with one plain scripted track, plus a tag set by
// hand. Each must be ignored without a call to the instrument.
TEST(Dispatch, CommandsForWhatTheEngineLacksChangeNothing) {
  auto rig = make_engine({test::always_rendering()});
  dispatch_command(*rig, EngineCommand::nop());
  dispatch_command(*rig, EngineCommand::mpe_message(0, 0x903C40));
  dispatch_command(*rig, EngineCommand::mpe_reset(0));
  dispatch_command(*rig, EngineCommand::effect_parameter(EffectScope::Master, 0, 1, 2, 0.5));
  dispatch_command(*rig, EngineCommand::effect_parameter(EffectScope::Track, 0, 1, 2, 0.5));
  dispatch_command(*rig, EngineCommand::effect_reset(EffectScope::Track, 0));
  EngineCommand unused;
  unused.tag = 13;
  dispatch_command(*rig, unused);
  EXPECT_TRUE(rig.track(0).calls().empty());
}

// Dispatch must neither allocate nor free, since it is meant to run on the audio thread. The
// budget, work models and tail slots are switched on so that those paths are exercised too.
TEST(Dispatch, AllocatesNothing) {
  EngineOptions options;
  options.old_tail_slots = {1, 1};
  Script modelled;
  modelled.work_model = WorkModel{};
  options.work_budget = WorkBudget{};
  auto rig = make_engine({modelled, modelled}, {}, std::move(options));
  const EngineCommand commands[] = {
      note_on(0, 60),
      note_on(1, 61),
      EngineCommand::track_event(0, TrackEvent::note_off(60)),
      EngineCommand::track_event(1, TrackEvent::sustain(true)),
      EngineCommand::track_event(1, TrackEvent::all_sound_off()),
      EngineCommand::instrument(0, expression_event({})),
      EngineCommand::track_gain(0, 0.5f),
      EngineCommand::master_gain(0.5f),
      EngineCommand::track_mute(1, 1),
      EngineCommand::track_mute(1, 0),
      EngineCommand::playback(PlaybackCommand::play()),
      EngineCommand::playback(PlaybackCommand::seek(100)),
      EngineCommand::playback(PlaybackCommand::stop()),
      EngineCommand::transport(TransportChange::keep(1).with_tempo(90.0)),
      EngineCommand::mpe_message(0, 1),
      EngineCommand::effect_reset(EffectScope::Master, 0),
  };
  // The guard starts once the engine and the commands exist, so the memory they needed while being
  // set up is not counted.
  test::RealtimeGuard guard;
  for (const auto& command : commands) dispatch_command(*rig, command);
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
}

}  // namespace
}  // namespace tambrelo
