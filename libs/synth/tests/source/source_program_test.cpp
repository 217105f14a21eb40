/*
 * Checks how a source program is published to a running engine, stopped and removed, and how it
 * plays beside live and scheduled input. SourceRig's publish puts a request through the request
 * check, the preflight and the commit, in that order, and ends at the first refusal. Tracks owned
 * by the installed program are reserved, and outside input that reaches one sets a failure status
 * that holds up later blocks until a publication clears it. Results are read from the scripted
 * instruments' call logs and from a status cell shared with the owner side.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../engine/runtime_rig.hpp"
#include "program_rig.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/source/source_program.hpp"

namespace tambrelo {
namespace {

using test::kIdentity;
using test::make_engine;
using test::make_runtime;
using test::note_on;
using test::program_for;
using test::publication;
using test::Runtime;
using test::RuntimeOptions;
using test::Script;
using test::Slot;
using test::Stereo;
using Kind = SourceProgramError::Kind;
using PubKind = SourcePublication::Kind;

std::size_t calls_of(const test::ScriptedInstrument& instrument, Slot slot) {
  return static_cast<std::size_t>(std::count_if(instrument.calls().begin(), instrument.calls().end(),
                                                [&](const test::Call& c) { return c.slot == slot; }));
}

// An entry holds the track, the expected generation 0, the planned flag and the new generation 5.
// The preflight wants the entries in the order of the program's own tracks.
std::vector<PublicationEntry> entries_for(const std::vector<std::uint8_t>& tracks) {
  std::vector<PublicationEntry> entries;
  for (std::uint8_t t : tracks) entries.push_back({t, 0, true, 5});
  return entries;
}

// A running engine of `tracks` scripted tracks with source programs installed.
struct SourceRig {
  Runtime runtime;
  // Not owned. The instruments belong to the engine, which is moved into the runtime below, and
  // the tests go on using these pointers after the move.
  std::vector<test::ScriptedInstrument*> instruments;
  // Borrowed from the audio side, which owns the program runtime once the constructor has
  // installed it.
  SourceProgramRuntime* sources = nullptr;

  explicit SourceRig(std::size_t tracks, RuntimeOptions options = {}, Script script = {}) {
    auto rig = make_engine(std::vector<Script>(tracks, script));
    instruments = rig.instruments;
    runtime = make_runtime(std::move(*rig.engine), options);
    // The order matters: installing yields the status that the owner side is then told to watch,
    // and source_programs is asked for its pointer only after that.
    auto status = runtime.audio().install_source_programs(std::make_unique<SourceProgramRuntime>(kIdentity));
    runtime.owner().watch_source_programs(status);
    sources = runtime.audio().source_programs();
  }
  SynthEngine& engine() { return runtime.audio().engine(); }
  const SourceProgramStatus& cell() { return *sources->status(); }

  // The request's checks, preflight and commit, as the replacement commit runs them.
  SourceResult<PublicationOutcome> publish(SourcePublication& p, const std::vector<PublicationEntry>& entries,
                                           std::uint64_t frames = 256, bool effect_updates = false) {
    // Does not see the publication: it judges the engine, the entries, the frame count and the
    // effect flag alone, so its refusals come before those about the program.
    if (auto request = SourceProgramRuntime::check_request(engine(), entries, frames, effect_updates); !request)
      return tl::unexpected(request.error());
    // A refusal here leaves both the runtime and the request as they were, because the commit is
    // not reached.
    if (auto checked = sources->preflight_publication(p, entries, frames, engine()); !checked)
      return tl::unexpected(checked.error());
    // After a publish `p.program` is empty, since the runtime has taken it. After a remove it
    // holds the program that was taken out.
    return sources->commit_publication(p, entries, engine());
  }
  // Sets the block size of these tests: each render is a callback of 256 frames.
  Stereo out{256};
  void render() { runtime.audio().render_stereo(out.left, out.right); }
};

// The texts are fixed, apart from the stale error, which writes its two numbers into its text.
// Tests below compare against the same strings, so a change of wording has to be made in both
// places.
TEST(SourceProgramError, TextsAreTheSystemsOwn) {
  struct Case {
    SourceProgramError error;
    const char* text;
  } cases[] = {
      {SourceProgramError::of(Kind::TrackBinding), "source program needs distinct, generation-bound physical tracks"},
      {SourceProgramError::of(Kind::SourcesDisabled), "source programs were not enabled for this supplying output"},
      {SourceProgramError::stale(0, 1), "source program generation differs: expected 0, actual 1"},
      {SourceProgramError::of(Kind::CallbackBudget), "source program event block exceeds the shared callback budget"},
      {SourceProgramError::of(Kind::LegacySequences), "source-program tracks must have empty legacy note sequences"},
      {SourceProgramError::of(Kind::ReservedTrack),
       "legacy input attempted to mutate a track reserved by source programs"},
      {SourceProgramError::of(Kind::PrefixRejected), "source program cursor rejected its applied prefix"},
      {SourceProgramError::of(Kind::Superseded), "a later source publication superseded this request"},
  };
  for (const Case& c : cases) EXPECT_EQ(display(c.error), c.text);
}

TEST(SourcePublication, PublishInstallsTheProgramAndReservesItsTracks) {
  SourceRig rig(3);
  auto p = publication(PubKind::Publish, 0, program_for({0, 1}));
  auto outcome = rig.publish(p, entries_for({0, 1}));
  ASSERT_TRUE(outcome.has_value()) << display(outcome.error());
  EXPECT_EQ(outcome->publication_generation, 1u);
  EXPECT_EQ(outcome->command_count, 0u);  // nothing sounded
  EXPECT_TRUE(outcome->running);
  EXPECT_EQ(p.program, nullptr);
  ASSERT_NE(rig.sources->installed(), nullptr);
  // The fives come from the entries and replace the zeros that program_for put in.
  EXPECT_EQ(rig.sources->installed()->track_generations, (std::vector<std::uint64_t>{5, 5}));
  EXPECT_TRUE(rig.sources->reserved(0));
  EXPECT_TRUE(rig.sources->reserved(1));
  EXPECT_FALSE(rig.sources->reserved(2));
  EXPECT_EQ(rig.cell().publication_generation.load(), 1u);
  EXPECT_EQ(rig.cell().running.load(), 1u);
  // One event at frame 0 for each of the two tracks, both inside the first callback.
  EXPECT_EQ(rig.sources->installed()->prepared_commands, 2u);
}

// Every refusal leaves the runtime as it was and the program in the request.
TEST(SourcePublication, RefusalsChangeNothing) {
  // Each row runs on a new rig that already holds a program for track 2 at generation 1, so an
  // expectation of 1 is right and 0 is stale.
  struct Case {
    const char* name;
    PubKind kind;
    std::uint64_t expected;
    std::vector<std::uint8_t> program;  // empty: none
    // The track number in an entry is wider than a byte, so a row can name track 300.
    std::vector<PublicationEntry> entries;
    std::uint64_t frames;
    std::string text;
  };
  const std::string binding = "source program needs distinct, generation-bound physical tracks";
  const std::vector<Case> cases = {
      {"entries in another order", PubKind::Publish, 1, {0, 1}, entries_for({1, 0}), 256, binding},
      {"an entry missing", PubKind::Publish, 1, {0, 1}, entries_for({0}), 256, binding},
      {"an entry not planned", PubKind::Publish, 1, {0}, {{0, 0, false, 5}}, 256, binding},
      {"an entry without an expected generation", PubKind::Publish, 1, {0}, {{0, std::nullopt, true, 5}}, 256, binding},
      {"an entry beyond the reservation bytes", PubKind::Publish, 1, {0}, {{300, 0, true, 5}}, 256, binding},
      {"a publish without a program",
       PubKind::Publish,
       1,
       {},
       {},
       256,
       "source program timeline or cursor preparation is invalid"},
      {"a stale expectation",
       PubKind::Publish,
       0,
       {2},
       entries_for({2}),
       256,
       "source program generation differs: expected 0, actual 1"},
      {"callback frames of 2^32",
       PubKind::Publish,
       1,
       {2},
       entries_for({2}),
       std::uint64_t{1} << 32,
       "source program event block exceeds the shared callback budget"},
      {"a remove with entries", PubKind::Remove, 1, {}, entries_for({2}), 256, binding},
      {"a stop with entries",
       PubKind::Stop,
       1,
       {},
       entries_for({2}),
       256,
       "source programs were not enabled for this supplying output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceRig rig(3);
    auto first = publication(PubKind::Publish, 0, program_for({2}));
    ASSERT_TRUE(rig.publish(first, entries_for({2})).has_value());
    const SourceProgram* installed = rig.sources->installed();

    auto p = publication(c.kind, c.expected, c.program.empty() ? nullptr : program_for(c.program));
    // Plain pointers are kept for comparing identity: afterwards the same program must be
    // installed, and the offered one must still sit in the request.
    const SourceProgram* offered = p.program.get();
    auto refused = rig.publish(p, c.entries, c.frames);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(display(refused.error()), c.text);
    EXPECT_EQ(p.program.get(), offered);
    EXPECT_EQ(rig.sources->installed(), installed);
    EXPECT_EQ(rig.sources->publication_generation(), 1u);
    // Track 2 keeps its mark, and track 0, named by several refused programs, gains none.
    EXPECT_TRUE(rig.sources->reserved(2));
    EXPECT_FALSE(rig.sources->reserved(0));
  }
}

TEST(SourcePublication, TheRequestsOwnChecksComeFirst) {
  SourceRig rig(2);
  std::vector<SequenceNote> notes(1);
  std::uint64_t extent = 100;
  // Leaves track 1 with a legacy sequence of one note, so a program may not own it.
  rig.engine().tracks()[1].sequence.swap_notes(notes, extent);
  auto legacy = publication(PubKind::Publish, 0, program_for({1}));
  auto refused = rig.publish(legacy, entries_for({1}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused.error()), "source-program tracks must have empty legacy note sequences");

  // This request is acceptable in itself; it is refused for the effect updates that the call below
  // announces.
  auto effects = publication(PubKind::Publish, 0, program_for({0}));
  refused = rig.publish(effects, entries_for({0}), 256, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused.error()), "source programs were not enabled for this supplying output");
  EXPECT_EQ(rig.sources->installed(), nullptr);
  // Neither refusal got as far as the commit, so no track is marked.
  EXPECT_FALSE(rig.sources->any_reserved());
}

TEST(SourcePublication, AStopWithoutAProgramIsRefused) {
  SourceRig rig(2);
  // No program was ever installed, so the expected generation 0 is right and the refusal is not
  // one for staleness.
  auto p = publication(PubKind::Stop, 0);
  auto refused = rig.publish(p, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused.error()), "source programs were not enabled for this supplying output");
}

TEST(SourcePublication, TheRoomOfOneCallbackBoundsThePreparedCommands) {
  SourceRig rig(2);
  // The 256 events at frames 0 to 255 all fall into one 256-frame callback and use up its whole
  // budget.
  auto fits = publication(PubKind::Publish, 0, program_for({0}, 256));
  EXPECT_TRUE(rig.publish(fits, entries_for({0})).has_value());

  // Track 1 sounds, so one command of the 256 goes to silencing it.
  rig.engine().tracks()[1].instrument->note_on(60, 0.0f, 0.8f);
  auto over = publication(PubKind::Publish, 1, program_for({1}, 256));
  // 256 events and one silencing command come to 257, one more than the budget.
  auto refused = rig.publish(over, entries_for({1}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused.error()), "source program event block exceeds the shared callback budget");
}

TEST(SourcePublication, SixtyFourSoundingTracksAreSilencedButNotSixtyFive) {
  for (std::size_t sounding : {64u, 65u}) {
    SCOPED_TRACE(sounding);
    SourceRig rig(sounding);
    std::vector<std::uint8_t> tracks;
    for (std::size_t t = 0; t < sounding; ++t) {
      tracks.push_back(static_cast<std::uint8_t>(t));
      // Called on the instrument directly and not through a command, so that the track already
      // sounds when the publish looks at it.
      rig.engine().tracks()[t].instrument->note_on(60, 0.0f, 0.8f);
    }
    auto p = publication(PubKind::Publish, 0, program_for(tracks));
    // An empty timeline needs no command room.
    auto empty = std::make_shared<SourceTimeline>(*p.program->timeline);
    empty->first_pass.clear();
    // Only the event list differs from the timeline it replaces; the identity still matches the
    // program's cursor.
    p.program->timeline = empty;
    auto outcome = rig.publish(p, entries_for(tracks));
    if (sounding == 65) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(display(outcome.error()), "source program needs distinct, generation-bound physical tracks");
      // Not even the first track was silenced: the limit of 64 is checked before any call goes
      // out.
      EXPECT_EQ(calls_of(*rig.instruments[0], Slot::AllSoundOff), 0u);
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << display(outcome.error());
    ASSERT_EQ(outcome->command_count, 64u);
    for (std::size_t t = 0; t < 64; ++t) {
      // The outcome lists one command per track, in track order, for the same silencing that the
      // instrument itself received.
      const EngineCommand& c = outcome->commands[t];
      EXPECT_EQ(c.tag, 12u);
      EXPECT_EQ(c.track, t);
      EXPECT_EQ(c.read<TrackEvent>().kind, 11u);
      EXPECT_EQ(calls_of(*rig.instruments[t], Slot::AllSoundOff), 1u);
    }
  }
}

TEST(SourcePublication, StopsAndRemove) {
  SourceRig rig(2);
  auto p = publication(PubKind::Publish, 0, program_for({0, 1}));
  ASSERT_TRUE(rig.publish(p, entries_for({0, 1})).has_value());
  // Borrowed. The runtime owns the program until the remove moves it into the request, so the
  // pointer stays valid for the checks below.
  SourceProgram* program = rig.sources->installed();

  // Counts heap use from here on: two stops and a remove must neither allocate nor free, which is
  // why the removed program is handed back and not destroyed.
  test::RealtimeGuard guard;
  auto stop = publication(PubKind::Stop, 1);
  auto first = rig.publish(stop, {});
  ASSERT_TRUE(first.has_value());
  // A stop keeps the generation, so the next request still expects 1.
  EXPECT_EQ(first->publication_generation, 1u);
  EXPECT_EQ(program->stop_requested, 1u);
  EXPECT_EQ(program->stop_mode, 2u);
  EXPECT_EQ(program->publication_counter, 1u);
  EXPECT_EQ(program->prepared_commands, 0u);

  // The second stop changes only the stop mode and the status cell.
  program->stop_mode = 0;
  // The zero written by hand above makes the second stop's write to stop_mode visible. These two
  // values are noted to show that they do not move.
  const std::uint64_t counter = program->publication_counter;
  const std::uint8_t requested = program->stop_requested;
  auto again = publication(PubKind::Stop, 1);
  ASSERT_TRUE(rig.publish(again, {}).has_value());
  EXPECT_EQ(program->stop_mode, 2u);
  EXPECT_EQ(program->publication_counter, counter);
  EXPECT_EQ(program->stop_requested, requested);
  EXPECT_EQ(rig.sources->publication_generation(), 1u);

  auto remove = publication(PubKind::Remove, 1);
  auto removed = rig.publish(remove, {});
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  // Unlike a stop, a remove starts a new generation.
  EXPECT_EQ(removed->publication_generation, 2u);
  EXPECT_FALSE(removed->running);
  EXPECT_EQ(remove.program.get(), program);  // returned inside the request
  EXPECT_EQ(rig.sources->installed(), nullptr);
  EXPECT_FALSE(rig.sources->reserved(0));
  EXPECT_FALSE(rig.sources->any_reserved());
  EXPECT_EQ(rig.cell().running.load(), 0u);
  EXPECT_EQ(rig.cell().publication_generation.load(), 2u);
}

TEST(SourceReservation, TagsTouchTracksByTheirTrackByte) {
  // Stands alone without an audio side; the engine below is there for the preflight and the
  // commit.
  SourceProgramRuntime runtime(kIdentity);
  EXPECT_FALSE(runtime.touches_reserved(EngineCommand::mpe_reset(0)));  // nothing reserved yet
  SynthEngine engine = std::move(*make_engine(std::vector<Script>(3)).engine);
  auto p = publication(PubKind::Publish, 0, program_for({1}));
  ASSERT_TRUE(runtime.preflight_publication(p, entries_for({1}), 256, engine).has_value());
  ASSERT_TRUE(runtime.commit_publication(p, entries_for({1}), engine).has_value());
  struct Case {
    EngineCommand command;
    bool touches;
  } cases[] = {
      {note_on(60, 1), true},
      {note_on(60, 0), false},
      {EngineCommand::instrument(1, InstrumentEvent::make(InstrumentEventKind::Subtractive, 1)), true},
      {EngineCommand::track_mute(1, 1), true},
      {EngineCommand::track_gain(1, 0.5f), false},
      {EngineCommand::mpe_message(0, 0x903c40), true},
      {EngineCommand::mpe_reset(0), true},
      {EngineCommand::nop(), false},
  };
  // Just track 1 is reserved. Notes, instrument events and mute count when they name it, while
  // track gain does not count even then. The two MPE commands count although they carry 0, yet the
  // same reset did not while nothing was reserved.
  for (const Case& c : cases) EXPECT_EQ(runtime.touches_reserved(c.command), c.touches) << c.command.tag;
}

TEST(SourceReservation, LiveInputToAReservedTrackAbandonsBlocksUntilAPublication) {
  // A live ring of eight commands, small enough to fill up below.
  SourceRig rig(2, RuntimeOptions{.live_capacity = 8});
  auto p = publication(PubKind::Publish, 0, program_for({0}));
  ASSERT_TRUE(rig.publish(p, entries_for({0})).has_value());
  EXPECT_EQ(rig.runtime.owner().failure_message(), std::nullopt);

  // The batch holds a command for the free track first: it is dropped too.
  ASSERT_TRUE(rig.runtime.owner().try_send(note_on(64, 1)));
  ASSERT_TRUE(rig.runtime.owner().try_send(note_on(60, 0)));
  {
    // Refusing input happens inside the audio callback too, so this path must not allocate either.
    test::RealtimeGuard guard;
    rig.render();
    EXPECT_EQ(guard.allocations(), 0u);
  }
  // Status 3 goes with the reserved-track message checked next.
  EXPECT_EQ(rig.cell().status_byte(), 3u);
  EXPECT_EQ(rig.runtime.owner().failure_message(),
            "legacy input attempted to mutate a track reserved by source programs");
  EXPECT_EQ(calls_of(*rig.instruments[1], Slot::NoteOn), 0u);
  // The block was given up before track 1 rendered even once.
  EXPECT_EQ(calls_of(*rig.instruments[1], Slot::Render), 0u);

  // Later blocks take nothing: the ring fills.
  std::size_t accepted = 0;
  // A render follows each accepted send, so the ring could not fill if blocks still took from it.
  // The loop ends at the capacity of eight.
  while (rig.runtime.owner().try_send(note_on(64, 1))) {
    ++accepted;
    rig.render();
  }
  EXPECT_EQ(accepted, 8u);
  EXPECT_EQ(calls_of(*rig.instruments[1], Slot::NoteOn), 0u);

  // A remove clears the status and the marks; the waiting commands play.
  auto remove = publication(PubKind::Remove, 1);
  ASSERT_TRUE(rig.publish(remove, {}).has_value());
  EXPECT_EQ(rig.runtime.owner().failure_message(), std::nullopt);
  rig.render();
  // Eight and not nine: the first note for track 1 was dropped together with the offending
  // command, not kept for later.
  EXPECT_EQ(calls_of(*rig.instruments[1], Slot::NoteOn), 8u);
}

// The note-on frames a track's instrument saw.
std::vector<std::uint64_t> note_on_frames(const test::ScriptedInstrument& instrument) {
  std::vector<std::uint64_t> frames;
  for (const auto& c : instrument.calls())
    if (c.slot == Slot::NoteOn) frames.push_back(c.position);
  return frames;
}

TEST(SourcePlayback, AProgramPlaysItsTimelineAtExactFramesAcrossCallbacks) {
  SourceRig rig(2, RuntimeOptions{}, test::always_rendering());
  // Zero events per track gives an empty timeline. The copy made from it keeps the identity that
  // the program's cursor expects, and only the events are then filled in.
  auto program = program_for({0, 1}, 0);
  auto timeline = std::make_shared<SourceTimeline>(*program->timeline);
  timeline->first_pass = {{note_on(60, 0), 0}, {note_on(62, 1), 100}, {note_on(64, 0), 300}, {note_on(65, 0), 600}};
  program->timeline = timeline;
  // The tracks sound (they render every frame), so they are silenced first.
  auto p = publication(PubKind::Publish, 0, std::move(program));
  auto outcome = rig.publish(p, entries_for({0, 1}));
  ASSERT_TRUE(outcome.has_value()) << display(outcome.error());
  // One silencing command for each of the two tracks.
  EXPECT_EQ(outcome->command_count, 2u);

  {
    test::RealtimeGuard guard;
    rig.render();
    rig.render();
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
  }
  // The note at 300 is played by the second block, 44 frames after its start at 256.
  EXPECT_EQ(note_on_frames(*rig.instruments[0]), (std::vector<std::uint64_t>{0, 300}));
  EXPECT_EQ(note_on_frames(*rig.instruments[1]), (std::vector<std::uint64_t>{100}));
  EXPECT_EQ(rig.cell().status_byte(), 0u);
  // The pass is 1000 frames long, so after 512 frames the cursor has not wrapped, and its position
  // equals the frames walked.
  EXPECT_EQ(rig.cell().cursor_figures[0].load(), 512u);  // position in the pass
  EXPECT_EQ(rig.cell().cursor_figures[2].load(), 512u);  // frames walked
  EXPECT_EQ(rig.cell().running.load(), 1u);
  EXPECT_EQ(rig.runtime.owner().failure_message(), std::nullopt);

  // A stopped program plays nothing more: frame 600 is never reached.
  auto stop = publication(PubKind::Stop, 1);
  ASSERT_TRUE(rig.publish(stop, {}).has_value());
  // This block covers 512 to 768 and would have played the note at 600 had the program kept
  // running.
  rig.render();
  EXPECT_EQ(note_on_frames(*rig.instruments[0]).size(), 2u);
}

TEST(SourcePlayback, ARepeatingProgramAdvancesAsPreparedEveryBlock) {
  SourceRig rig(1, RuntimeOptions{}, test::always_rendering());
  auto program = program_for({0}, 0);
  auto timeline = std::make_shared<SourceTimeline>(*program->timeline);
  // Shorter than a block, so one render meets several pass starts: frames 256 to 512 hold those at
  // 288, 384 and 480.
  timeline->pass_length = 96;
  // The first pass plays its own list, and later passes play the repeat list, whose frames count
  // from the start of each pass.
  timeline->repeat = true;
  timeline->first_pass = {{note_on(60, 0), 0}};
  timeline->repeat_list = {{note_on(61, 0), 0}, {note_on(62, 0), 48}};
  program->timeline = timeline;
  program->pass_limit = 3;
  auto p = publication(PubKind::Publish, 0, std::move(program));
  ASSERT_TRUE(rig.publish(p, entries_for({0})).has_value());

  constexpr int kBlocks = 60;
  test::RealtimeGuard guard;
  for (int b = 0; b < kBlocks; ++b) {
    rig.render();
    // Checked after each block, so that a failure names the block in which it began.
    ASSERT_EQ(rig.cell().status_byte(), 0u) << "block " << b;
  }
  EXPECT_EQ(guard.allocations(), 0u);
  const auto frames = note_on_frames(*rig.instruments[0]);
  std::vector<std::uint64_t> expected;
  // The first pass has no note at 48, so the expected frames run 0, 96, 144, 192 and so on.
  expected.push_back(0);
  // The bound includes 15360, the end of the last of the 60 blocks, because an event due exactly
  // at a block's end is played by that block. This makes 320 notes in all.
  for (std::uint64_t f = 96; f <= kBlocks * 256; f += 48) expected.push_back(f);
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(rig.cell().cursor_figures[2].load(), kBlocks * 256u);
}

TEST(SourcePlayback, AProgramWhoseCallbackLimitIsExceededFailsTheBlock) {
  SourceRig rig(1);
  auto program = program_for({0});
  // The publish below also names 128 frames and is accepted; the limit is first exceeded by the
  // render of 256.
  program->callback_frames = 128;
  auto p = publication(PubKind::Publish, 0, std::move(program));
  ASSERT_TRUE(rig.publish(p, entries_for({0}), 128).has_value());
  rig.render();  // 256 frames
  // Status 1 goes with the callback-budget message checked next.
  EXPECT_EQ(rig.cell().status_byte(), 1u);
  EXPECT_EQ(rig.runtime.owner().failure_message(), "source program event block exceeds the shared callback budget");
}

TEST(SourcePlayback, ScheduledGroupsThatHitAReservedTrackAreDropped) {
  SourceRig rig(2);
  auto p = publication(PubKind::Publish, 0, program_for({0}, 0));
  ASSERT_TRUE(rig.publish(p, entries_for({0})).has_value());
  SendOptions receipts;
  receipts.receipts = true;
  // The first member is for the free track 1. The second hits the reserved track 0 and takes the
  // whole group down with it.
  const EngineCommand hit[] = {note_on(70, 1), note_on(71, 0)};
  auto dropped = rig.runtime.sender.send_group(0, hit, receipts);
  auto kept = rig.runtime.sender.send(0, note_on(72, 1), receipts);
  ASSERT_TRUE(dropped && kept);
  rig.render();
  EXPECT_EQ(rig.cell().status_byte(), 3u);
  // Both members count as dropped, though just one of them names a reserved track.
  EXPECT_EQ(rig.runtime.audio().receiver().dropped_total(), 2u);
  // The single command for track 1 stays in the heap. It has not played, because the block was
  // abandoned.
  EXPECT_EQ(rig.runtime.audio().receiver().heap().size(), 1u);
  EXPECT_EQ(calls_of(*rig.instruments[1], Slot::NoteOn), 0u);
  auto report = rig.runtime.sender.receipt(dropped->receipts.at(0));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->state, ReceiptState::Dropped);
  EXPECT_EQ(rig.runtime.sender.figures().dropped, 2u);
}

TEST(SourceReservation, ASequenceBatchNamingAReservedTrackIsRefusedWhole) {
  SourceRig rig(3);
  auto channel = recording_channel(64, 48000.0);
  ASSERT_TRUE(channel.has_value());
  // The writer goes to the audio side while the reader stays here, where its status bits show what
  // became of the batch.
  rig.runtime.audio().attach_recording(std::move(channel->first));
  RecordingReader reader = std::move(channel->second);
  auto p = publication(PubKind::Publish, 0, program_for({1}, 0));
  ASSERT_TRUE(rig.publish(p, entries_for({1})).has_value());

  auto batch = std::make_unique<SequenceBatch>();
  // The free track comes first, so replacing track by track would already have changed track 0 by
  // the time track 1 was found to be reserved.
  batch->replacements.push_back({0, std::vector<SequenceNote>{SequenceNote{}}, 100});
  batch->replacements.push_back({1, std::vector<SequenceNote>{SequenceNote{}}, 100});
  ASSERT_EQ(rig.runtime.owner().batches().deposit(std::move(batch)), nullptr);
  rig.render();
  EXPECT_EQ(rig.cell().status_byte(), 3u);
  EXPECT_NE(reader.status() & kRecordingWrongTarget, 0u);
  EXPECT_EQ(reader.status() & kRecordingBatchApplied, 0u);
  EXPECT_EQ(rig.engine().tracks()[0].sequence.notes().size(), 0u);  // track 0 is free but untouched too
  EXPECT_EQ(rig.runtime.owner().failure_message(),
            "legacy input attempted to mutate a track reserved by source programs");
}

// A callback thread renders a repeating program while the owner thread sends
// live commands to the free track and reads the status cell.
TEST(SourcePlayback, TheOwnerWatchesWhileTheCallbackThreadPlays) {
  SourceRig rig(2, RuntimeOptions{.live_capacity = 64}, test::always_rendering());
  auto program = program_for({0}, 0);
  auto timeline = std::make_shared<SourceTimeline>(*program->timeline);
  // Two passes fit into each 256-frame block, with one note at the start of each.
  timeline->pass_length = 128;
  timeline->repeat = true;
  timeline->first_pass = {{note_on(60, 0), 0}};
  timeline->repeat_list = {{note_on(60, 0), 0}};
  program->timeline = timeline;
  program->pass_limit = 3;
  auto p = publication(PubKind::Publish, 0, std::move(program));
  ASSERT_TRUE(rig.publish(p, entries_for({0})).has_value());

  constexpr int kBlocks = 400;
  std::atomic<bool> done{false};
  // Starts at 1, so the final check for 0 can pass only if the callback thread has written its
  // count.
  std::uint64_t audio_allocations = 1;
  std::thread callback([&] {
    test::RealtimeGuard guard;
    for (int b = 0; b < kBlocks; ++b) rig.render();
    audio_allocations = guard.allocations();
    // Stored after the allocation count, since the owner's loop ends on this flag.
    done.store(true);
  });
  std::uint64_t last_walked = 0;
  bool monotonic = true;
  std::size_t sent = 0;
  while (!done.load()) {
    // Counts just the commands the ring accepted. A refused send is not an error here: the ring
    // holds 64 and may be full for a moment.
    if (sent < 4000 && rig.runtime.owner().try_send(note_on(64, 1))) ++sent;
    // Relaxed order is enough, because successive loads of one atomic by one thread cannot go back
    // to an older value. The check below therefore tests what the callback thread stores.
    const std::uint64_t walked = rig.cell().cursor_figures[2].load(std::memory_order_relaxed);
    monotonic = monotonic && walked >= last_walked;
    last_walked = walked;
    EXPECT_EQ(rig.runtime.owner().failure_message(), std::nullopt);
  }
  // After the join this thread sees all that the callback thread did, so it may render and read
  // the call logs itself.
  callback.join();
  rig.render();  // takes what the last blocks left in the ring
  EXPECT_EQ(audio_allocations, 0u);
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(rig.cell().cursor_figures[2].load(), (kBlocks + 1) * 256u);
  // 401 blocks of two passes give 802 notes, and the one due at the end of the last block is
  // played by that block as well, which makes 803.
  EXPECT_EQ(calls_of(*rig.instruments[0], Slot::NoteOn), 2u * (kBlocks + 1) + 1);
  // No accepted command was lost or played twice.
  EXPECT_EQ(calls_of(*rig.instruments[1], Slot::NoteOn), sent);
}

}  // namespace
}  // namespace tambrelo
