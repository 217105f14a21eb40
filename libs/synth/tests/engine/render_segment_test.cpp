/*
 * Follows one call of render_segment from its command list to the published status. The segment is
 * cut into sub-blocks at command offsets, sequence events and a 256-frame limit; sources are
 * rendered, aligned in time, scaled by gliding gains, mixed and soft-clipped. Scripted instruments
 * record the calls they receive, so the cuts can be read back as lengths and positions. Old tails
 * and staged sources join the same pass, and a staged fault ends the segment early. Most tests
 * prefill the output, which shows which frames were written.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine_rig.hpp"
#include "staged_rig.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/synth/engine/render_segment.hpp"

namespace tambrelo {
namespace {

using test::always_rendering;
using test::make_engine;
using test::Script;
using test::Slot;
using test::staged_engine;
using test::StagedInstrument;
using test::StagedRig;

// Puts the offset first so that command lists read in time order. Offsets count frames from the
// start of the segment they are sent with.
TimedCommand at(std::uint64_t offset, EngineCommand command) { return {command, offset}; }
TimedCommand note_on_at(std::uint64_t offset, std::uint8_t key, std::uint8_t track = 0) {
  return at(offset, EngineCommand::track_event(track, TrackEvent::note_on(key, 0.0f, 0.8f)));
}
TimedCommand note_off_at(std::uint64_t offset, std::uint8_t key, std::uint8_t track = 0) {
  return at(offset, EngineCommand::track_event(track, TrackEvent::note_off(key)));
}

// The fill of 9 cannot come out of the soft clipper, whose output stays within -1 and 1, so a 9
// left in the buffer means that the frame was not written.
struct Buffers {
  std::vector<float> left, right;
  explicit Buffers(std::size_t n, float fill = 9.0f) : left(n, fill), right(n, fill) {}
};

SegmentOutcome render(SynthEngine& engine, Buffers& b, std::vector<TimedCommand> commands = {}) {
  return engine.render_segment(b.left, b.right, commands);
}

// Lengths of the render calls, in order.
std::vector<std::uint32_t> render_lengths(const test::ScriptedInstrument& instrument) {
  std::vector<std::uint32_t> lengths;
  for (const auto& call : instrument.calls()) {
    if (call.slot == Slot::Render) lengths.push_back(call.frames);
  }
  return lengths;
}

// Positions (frames rendered before the call) of the calls of one slot.
std::vector<std::uint64_t> positions_of(const test::ScriptedInstrument& instrument, Slot slot) {
  std::vector<std::uint64_t> positions;
  for (const auto& call : instrument.calls()) {
    if (call.slot == slot) positions.push_back(call.position);
  }
  return positions;
}

TEST(RenderSegment, SubBlocksOfAtMost256Frames) {
  // An always_rendering script is called even with no key down, so its trace shows every
  // sub-block. A plain Script drops out once it is silent.
  auto rig = make_engine({always_rendering()});
  Buffers b(1000);
  const auto outcome = render(*rig, b);
  EXPECT_EQ(outcome.kind, SegmentOutcome::Kind::Completed);
  EXPECT_EQ(outcome.frames_rendered, 1000u);
  // 1000 = 3 x 256 + 232, so the remainder forms a shorter last sub-block.
  EXPECT_EQ(render_lengths(rig.track(0)), (std::vector<std::uint32_t>{256, 256, 256, 232}));
  // Each sub-block gets the transport first, as it stands at its start.
  EXPECT_EQ(rig.track(0).trace(),
            "transport, render 256, transport, render 256, transport, render 256, transport, render 232");
  // Silence is written as zeros over the fill; the segment does not leave the old buffer contents
  // standing.
  for (float v : b.left) EXPECT_EQ(v, 0.0f);
}

TEST(RenderSegment, CommandsApplyAtTheirExactFrames) {
  auto rig = make_engine({always_rendering()});
  Buffers b(64);
  // Commands sharing an offset cause one cut, and a command at offset 0 causes none. An offset
  // equal to the segment length, 64 here, is still valid.
  const auto outcome = render(*rig, b, {note_on_at(0, 60), note_on_at(0, 62), note_on_at(17, 64), note_off_at(64, 60)});
  EXPECT_EQ(outcome.commands_applied, 4u);
  EXPECT_EQ(render_lengths(rig.track(0)), (std::vector<std::uint32_t>{17, 47}));
  EXPECT_EQ(positions_of(rig.track(0), Slot::NoteOn), (std::vector<std::uint64_t>{0, 0, 17}));
  // The command at offset n comes after the last frame.
  EXPECT_EQ(positions_of(rig.track(0), Slot::NoteOff), (std::vector<std::uint64_t>{64}));
  EXPECT_EQ(rig.track(0).trace(), "on 60, on 62, transport, render 17, on 64, transport, render 47, off 60");
  // Two keys, then three, each at 0.25 and the product's master gain of 1.
  EXPECT_EQ(b.left[16], soft_clip(0.5f));
  EXPECT_EQ(b.left[17], soft_clip(0.75f));
}

TEST(RenderSegment, AnEmptySegmentAppliesItsCommandsAndPublishes) {
  auto rig = make_engine({always_rendering()});
  // With no frames, offset 0 is both the start and the end of the segment, so commands there are
  // accepted. No transport or render call follows them.
  Buffers b(0);
  const auto outcome = render(*rig, b, {note_on_at(0, 60), note_on_at(0, 61)});
  EXPECT_EQ(outcome.kind, SegmentOutcome::Kind::Completed);
  EXPECT_EQ(outcome.frames_rendered, 0u);
  EXPECT_EQ(outcome.commands_applied, 2u);
  EXPECT_EQ(rig.track(0).trace(), "on 60, on 61");
  // A segment without frames still counts as a block, and its voice count is published, so a
  // status reader sees the two new notes.
  EXPECT_EQ(rig->shared()->blocks_rendered(), 1u);
  EXPECT_EQ(rig->shared()->active_voices(), 2u);
}

TEST(RenderSegment, OffsetErrorsChangeNothing) {
  auto rig = make_engine({always_rendering()});
  Buffers b(64);
  // The error names the pair that broke the order, the earlier offset first.
  auto descending = render(*rig, b, {note_on_at(5, 60), note_on_at(3, 61)});
  EXPECT_EQ(descending.kind, SegmentOutcome::Kind::Offsets);
  EXPECT_EQ(descending.offsets, (OffsetsError{DescendingOffsets{5, 3}}));
  // The error holds the command's index, its offset and the frame count. The command at offset 0
  // is valid but is not applied either, so the whole list has to be checked before the first
  // command takes effect.
  auto beyond = render(*rig, b, {note_on_at(0, 60), note_on_at(70, 61)});
  EXPECT_EQ(beyond.offsets, (OffsetsError{OffsetOutOfRange{1, 70, 64}}));
  EXPECT_EQ(beyond.commands_applied, 0u);
  EXPECT_TRUE(rig.track(0).calls().empty());
  EXPECT_EQ(b.left[0], 9.0f);
  // Refused segments do not advance the counter.
  EXPECT_EQ(rig->segment_counter(), 0u);
  // The shorter buffer sets the frame count.
  std::vector<float> left(64), right(32);
  // Offset 40 fits the left buffer of 64 frames but not the right one of 32.
  auto shorter = rig->render_segment(left, right, std::vector<TimedCommand>{note_on_at(40, 60)});
  EXPECT_EQ(shorter.offsets, (OffsetsError{OffsetOutOfRange{0, 40, 32}}));
}

TEST(SoftClip, KneeAboveOneHalf) {
  EXPECT_EQ(soft_clip(0.5f), 0.5f);
  EXPECT_EQ(soft_clip(-0.5f), -0.5f);
  EXPECT_EQ(soft_clip(0.25f), 0.25f);
  // Above the knee the values follow 0.5 + 0.5 x tanh((x - 0.5) / 0.5). For 0.75 that is 0.5 + 0.5
  // x tanh(0.5) = 0.7310586, and the sign of the input is carried over.
  EXPECT_NEAR(soft_clip(0.75f), 0.7310586f, 2e-7f);
  EXPECT_NEAR(soft_clip(-3.0f), -0.9999546f, 2e-7f);
  // A huge finite input saturates at 1, whereas the infinities and NaN below become 0 and not full
  // scale.
  EXPECT_EQ(soft_clip(1e30f), 1.0f);
  EXPECT_EQ(soft_clip(NAN), 0.0f);
  EXPECT_EQ(soft_clip(INFINITY), 0.0f);
  EXPECT_EQ(soft_clip(-INFINITY), 0.0f);
}

TEST(RenderSegment, MasterAndTrackGainsGlidePerFrameAcrossSubBlocks) {
  auto rig = make_engine({always_rendering()});
  Buffers b(600);
  render(*rig, b,
         {note_on_at(0, 60), at(0, EngineCommand::master_gain(0.5f)), at(100, EngineCommand::track_gain(0, 0.0f))});
  // A second pair of smoothers steps alongside the engine's. The command at 100 and the 256-frame
  // limit cut the segment at 100 and 356, and the glides must run across both cuts without a
  // restart. The 15 ms constant is 720 frames, so after 600 frames the master stands near 0.717.
  Smoother master(1.0, 15.0, 48000.0);
  master.set_target(0.5);
  Smoother track(1.0, 15.0, 48000.0);
  for (std::size_t i = 0; i < b.left.size(); ++i) {
    // The new target is set before frame 100 is computed, since a command acts on the frame at its
    // own offset.
    if (i == 100) track.set_target(0.0);
    // The comparison is exact, so the order of the products and the narrowing of each gain to
    // float have to match the engine's; regrouping them could change the last bit.
    const float source = 0.25f * static_cast<float>(track.next());
    const float expected = soft_clip(source * static_cast<float>(master.next()));
    ASSERT_EQ(b.left[i], expected) << i;
    ASSERT_EQ(b.right[i], expected) << i;
  }
  // 15 ms in, the master is 1 - 1/e of the way there.
  EXPECT_NEAR(rig->master_gain().current(), 0.5 + 0.5 * std::exp(-600.0 / 720.0), 1e-9);
}

TEST(RenderSegment, NonFiniteSamplesLeaveTheMasterAsZero) {
  Script loud = always_rendering();
  // An infinite source stays infinite through the gains, and it is the clipper that turns it into
  // 0.
  loud.level = INFINITY;
  auto rig = make_engine({loud});
  Buffers b(8);
  render(*rig, b, {note_on_at(0, 60)});
  for (float v : b.left) EXPECT_EQ(v, 0.0f);
}

TEST(RenderSegment, TransportAdvancesOnlyWhileRunning) {
  auto rig = make_engine({always_rendering()});
  Buffers b(300);
  render(*rig, b);
  EXPECT_EQ(rig->transport().frames(), 300u);
  // Each sub-block saw the transport as it stood at its start.
  const auto& t = rig.track(0).last_transport();
  ASSERT_TRUE(t);
  // 300 frames make sub-blocks of 256 and 44, so the last transport the instrument saw is the one
  // at frame 256.
  EXPECT_EQ(t->frames(), 256u);
  EXPECT_EQ(rig->shared()->beat_position(), 300.0 * 120.0 / (60.0 * 48000.0));
  // The command stops the transport at the start of the segment. The frame count restarts at 0 and
  // stays there, while the 300 frames already played, 0.0125 beats at 120 BPM, are kept as the
  // anchor, so the beat position is not lost.
  render(*rig, b, {at(0, EngineCommand::transport(TransportChange::keep(0)))});
  EXPECT_EQ(rig->transport().frames(), 0u);
  EXPECT_EQ(rig->transport().anchor_beat, 300.0 * 120.0 / (60.0 * 48000.0));
}

TEST(RenderSegment, PlaybackPositionAdvancesWhilePlaying) {
  auto rig = make_engine({always_rendering()});
  Buffers b(500);
  render(*rig, b);
  // Frames were rendered, but playback had not been started, so its position did not move with the
  // transport.
  EXPECT_EQ(rig->playback().position, 0u);
  render(*rig, b, {at(0, EngineCommand::playback(PlaybackCommand::play()))});
  EXPECT_EQ(rig->playback().position, 500u);
  EXPECT_EQ(rig->shared()->playback_position(), 500u);
  EXPECT_TRUE(rig->shared()->playing());
  EXPECT_EQ(rig->shared()->blocks_rendered(), 2u);
}

// Start and duration are in frames: note(10, 30, 60) holds key 60 from frame 10 to frame 40.
SequenceNote note(std::uint64_t start, std::uint64_t duration, std::uint8_t key) {
  return {start, duration, 0.0f, 0.8f, key};
}

// One track playing the notes from the start.
EngineConfig playing_sequence(std::vector<SequenceNote> notes) {
  EngineConfig config;
  config.tracks.resize(1);
  config.tracks[0].sequence = std::move(notes);
  config.playback = PlaybackCommand::play();
  return config;
}

TEST(RenderSegment, SequenceNotesLandOnTheirExactFrames) {
  auto rig = make_engine({always_rendering()}, playing_sequence({note(10, 30, 60)}));
  Buffers b(64);
  render(*rig, b, {note_on_at(5, 70), note_on_at(20, 71)});
  // Sub-blocks cut at the commands (5, 20), the note start (10) and its end (40).
  EXPECT_EQ(render_lengths(rig.track(0)), (std::vector<std::uint32_t>{5, 5, 10, 20, 24}));
  // Notes from commands and from the sequence reach the instrument through the same slot: 5 and 20
  // are commands, 10 is the sequence.
  EXPECT_EQ(positions_of(rig.track(0), Slot::NoteOn), (std::vector<std::uint64_t>{5, 10, 20}));
  EXPECT_EQ(positions_of(rig.track(0), Slot::NoteOff), (std::vector<std::uint64_t>{40}));
}

TEST(RenderSegment, PlaybackLoopWrapsExactlyAtItsEnd) {
  EngineConfig config = playing_sequence({note(0, 100, 50), note(47000, 5000, 60)});
  auto rig = make_engine({always_rendering()}, std::move(config));
  {
    // A one-frame segment carries the loop command, which shifts the 1024-frame blocks that
    // follow. The loop end then falls inside a block: 46 of them reach frame 47105, and 48000 lies
    // 895 frames into the next.
    Buffers b(1);
    render(*rig, b, {at(0, EngineCommand::playback(PlaybackCommand::loop(true, 0, 48000)))});
  }
  Buffers b(1024);
  for (int block = 0; block < 48; ++block) render(*rig, b);
  // 1 + 48 x 1024 = 49153 frames: the loop wrapped at 48000.
  EXPECT_EQ(rig->playback().position, 49153u - 48000u);
  // These positions count frames rendered, not the playback position, so they keep rising across
  // the wrap: 48000 is the second pass's frame 0.
  const auto ons = positions_of(rig.track(0), Slot::NoteOn);
  const auto offs = positions_of(rig.track(0), Slot::NoteOff);
  EXPECT_EQ(ons, (std::vector<std::uint64_t>{0, 47000, 48000}));  // key 50 again right after the wrap
  // The note at 47000 would last until 52000 but is cut at the loop end. Its note-off at 48000
  // belongs to key 60, and 48100 ends the second pass's first note.
  EXPECT_EQ(offs, (std::vector<std::uint64_t>{100, 48000, 48100}));
  std::vector<std::uint8_t> off_keys;
  for (const auto& call : rig.track(0).calls()) {
    if (call.slot == Slot::NoteOff) off_keys.push_back(call.key);
  }
  EXPECT_EQ(off_keys, (std::vector<std::uint8_t>{50, 60, 50}));
}

TEST(RenderSegment, MutedSequencesDoNotStepOrCutSubBlocks) {
  auto rig = make_engine({always_rendering()}, playing_sequence({note(10, 30, 60)}));
  Buffers b(64);
  render(*rig, b, {at(0, EngineCommand::track_mute(0, 1))});
  // With the track muted, the note's start at 10 and end at 40 are not events, so the segment
  // stays whole.
  EXPECT_EQ(render_lengths(rig.track(0)), (std::vector<std::uint32_t>{64}));
  EXPECT_TRUE(positions_of(rig.track(0), Slot::NoteOn).empty());
}

TEST(RenderSegment, SequencerAdmissionCountsRefusals) {
  EngineConfig config = playing_sequence({});
  std::vector<SequenceNote> chord;
  // Ten notes start on the same frame, two more than the cap set below, so the last two have to be
  // refused.
  for (std::uint8_t k = 0; k < 10; ++k) chord.push_back(note(0, 1000, static_cast<std::uint8_t>(40 + k)));
  config.tracks[0].sequence = chord;
  config.voice_cap = 8;
  auto rig = make_engine({always_rendering()}, std::move(config));
  Buffers b(16);
  render(*rig, b);
  // The cap limits the voices; the two notes turned away show up in the refusal count and its
  // published copy.
  EXPECT_EQ(rig.track(0).active_voice_count(), 8u);
  EXPECT_EQ(rig->refused_note_ons(), 2u);
  EXPECT_EQ(rig->shared()->refused_note_ons(), 2u);
  // The refused keys still hold their slots.
  EXPECT_EQ(rig->tracks()[0].sequence.active_count(), 10u);
}

TEST(RenderSegment, ASilentSourceDrainsItsLatencyLineThenOnlySkipsItsGain) {
  Script late;
  late.latency = 10.0f;
  // Track 1 reports a latency of 10 frames, so track 0 is delayed by as much to line up with it.
  auto rig = make_engine({Script{}, late});  // track 0 is delayed 10 frames
  Buffers b(40);
  render(*rig, b, {note_on_at(0, 60), note_off_at(4, 60)});
  for (std::size_t i = 0; i < 40; ++i) {
    // The key sounds for frames 0 to 3, and the line brings them out at 10 to 13.
    EXPECT_EQ(b.left[i], i >= 10 && i < 14 ? 0.25f : 0.0f) << i;
  }
  // The instrument is called for its 4 sounding frames only; the later sub-blocks empty the line
  // without it.
  EXPECT_EQ(render_lengths(rig.track(0)), (std::vector<std::uint32_t>{4}));
  EXPECT_FALSE(rig->tracks()[0].alignment.latency_line->holds_sound());
  EXPECT_EQ(rig->tracks()[0].gain.current(), 1.0);
}

TEST(RenderSegment, OldTailsRenderAfterTheInstrumentAndLeaveOnceSilent) {
  EngineOptions options;
  // The track gets two tail slots and the test fills the second, so an empty first slot must not
  // end the search for tails.
  options.old_tail_slots = {2};
  auto rig = make_engine({always_rendering()}, {}, std::move(options));
  test::TailLender lender;
  // The tail's gain of 0.5 halves the scripted level, which is why 0.125 and not 0.25 is expected
  // below.
  OldTail& tail = lender.lend(rig->tracks()[0].old_tails[1], test::scripted_tail({}, 0.5));
  tail.alignment = TrackAlignment(0.0f, 10.0f);  // a 10-frame line of its own
  tail.instrument->note_on(60, 0.0f, 1.0f);

  Buffers b(20);
  render(*rig, b);
  EXPECT_EQ(test::scripted(tail).trace(), "on 60, transport, render 20");
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(b.left[i], i >= 10 ? 0.125f : 0.0f) << i;
  // The track's own instrument plays nothing; the one voice counted is the tail's.
  EXPECT_EQ(rig->shared()->active_voices(), 1u);

  // Silent, but its line still holds sound: the slot stays through a short
  // segment and is released at the end of the sub-block that drains it.
  tail.instrument->note_off(60);
  Buffers short_block(5);
  // Five of the ten frames in the line come out here, so five are still to be heard.
  render(*rig, short_block);
  EXPECT_TRUE(rig->tracks()[0].old_tails[1].occupied());
  EXPECT_EQ(lender.returned(), 0u);
  Buffers rest(59);
  render(*rig, rest);
  EXPECT_FALSE(rig->tracks()[0].old_tails[1].occupied());
  // The tail goes back to its lender once, as the same object that was lent, and is not destroyed
  // by the engine.
  EXPECT_EQ(lender.returned(), 1u);
  EXPECT_EQ(lender.last(), &tail);
  // The first five frames are the last of the line; silence follows, and the slot is free.
  for (std::size_t i = 0; i < 59; ++i) EXPECT_EQ(rest.left[i], i < 5 ? 0.125f : 0.0f) << i;
}

// ---- staged sources ---------------------------------------------------------------

TEST(StagedWorkPass, WithoutStagedSourcesCompletesAndLeavesTheTotal) {
  // Each letter makes one track, in order: s for a staged instrument, p for a scripted one. There
  // is nothing staged here.
  StagedRig rig = staged_engine("pp");
  RenderWork total;
  // A counter that is not zero would reveal a pass that reset the total and did not add to it.
  total.counters[3] = 5;
  const RenderWork before = total;
  const auto outcome = staged_work_pass(*rig.engine, 64, total);
  EXPECT_TRUE(outcome.completed());
  EXPECT_EQ(outcome.frames, 64u);
  EXPECT_EQ(total, before);
}

TEST(StagedWorkPass, AThirdSourceFaultingAtFrameZeroCommitsEverySource) {
  StagedRig rig = staged_engine("sps", [] {
    EngineOptions o;
    o.old_tail_slots = {0, 0, 1};
    return o;
  }());
  // The track's generation differs from the tail's, so the 4 in the expected outcome shows that
  // the fault is pinned on the tail and not on the track's instrument.
  rig.engine->tracks()[2].generation = 5;
  test::TailLender lender;
  OldTail tail;
  auto faulting = std::make_unique<StagedInstrument>();
  // The first attempt faults, so the pass ends with no frames done, after the two sources ahead of
  // it have worked on frame 0.
  faulting->fault_on_attempt = 1;
  // The reference is taken before ownership moves into the tail, because the test still has to
  // inspect the instrument afterwards.
  StagedInstrument& third = *faulting;
  tail.instrument = std::move(faulting);
  tail.generation = 4;
  lender.lend(rig.engine->tracks()[2].old_tails[0], std::move(tail));

  RenderWork total;
  const auto outcome = staged_work_pass(*rig.engine, 32, total);
  EXPECT_EQ(outcome, (StagedPassOutcome{StagedPassOutcome::Kind::Faulted, 0, 2, 0, 4,
                                        SourceRenderError{SourceRenderError::NonfiniteSample{}}}));
  EXPECT_EQ(total.counters[0], 3u);  // the first two sources' work, and the fault's
  // A fault does not skip the closing step: every source that was begun is finished once,
  // including those that did not fail. None of them is told that its output was accepted.
  for (StagedInstrument* s : {rig.staged[0], rig.staged[1], &third}) {
    EXPECT_EQ(s->begins, 1u);
    EXPECT_EQ(s->last_frames, 32u);
    EXPECT_EQ(s->finishes, 1u);
    EXPECT_EQ(s->accepts, 0u);
  }
}

TEST(StagedWorkPass, WorkOverflowIsAFault) {
  StagedRig rig = staged_engine("s");
  // Added to the 1 already in the total, this does not fit in 64 bits. The sum itself is the
  // fault, even though the source rendered its frame.
  rig.staged[0]->work_per_attempt = std::numeric_limits<std::uint64_t>::max();
  RenderWork total;
  total.counters[0] = 1;
  const auto outcome = staged_work_pass(*rig.engine, 8, total);
  EXPECT_EQ(outcome.kind, StagedPassOutcome::Kind::Faulted);
  EXPECT_EQ(outcome.fault.kind(), SourceRenderError::Kind::WorkOverflow);
  EXPECT_EQ(outcome.frames, 0u);
  EXPECT_EQ(total.overflow, 1);
}

TEST(RenderSegment, StagedSourcesSupplyTheirOutputAndSkipRender) {
  StagedRig rig = staged_engine("sp");
  Buffers b(300);
  const auto outcome = rig.engine->render_segment(b.left, b.right, std::vector<TimedCommand>{note_on_at(0, 60, 1)});
  EXPECT_EQ(outcome.kind, SegmentOutcome::Kind::Completed);
  EXPECT_EQ(outcome.frames_rendered, 300u);
  // The staged source reports one unit of work per frame, and the count adds up over both
  // sub-blocks.
  EXPECT_EQ(outcome.staged_work.counters[0], 300u);
  StagedInstrument& s = *rig.staged[0];
  EXPECT_EQ(s.begins, 2u);  // sub-blocks of 256 and 44
  EXPECT_EQ(s.renders, 0u);
  EXPECT_EQ(s.syncs, 0u);  // its staged pass hands it the transport
  EXPECT_EQ(render_lengths(*rig.scripted[0]), (std::vector<std::uint32_t>{256, 44}));
  for (std::size_t i = 0; i < 300; ++i) {
    ASSERT_EQ(b.left[i], soft_clip(0.25f + 0.25f)) << i;
    // The staged source puts 0.25 on the left and -0.25 on the right, while the scripted one adds
    // 0.25 to both. Swapped or copied channels would therefore show: the left is 0.5 and the right
    // 0.
    ASSERT_EQ(b.right[i], soft_clip(-0.25f + 0.25f)) << i;
  }
}

TEST(RenderSegment, AStagedFaultStopsTheSegmentBeforeTheFaultingFrame) {
  StagedRig rig = staged_engine("s");
  // Attempts are counted over the whole segment: the first 100 frames use 100, so attempt 300 is
  // the 200th of the second sub-block, frame 299 of the segment.
  rig.staged[0]->fault_on_attempt = 300;  // frame 199 of the sub-block [100, 356)
  Buffers b(512);
  const auto outcome = rig.engine->render_segment(
      b.left, b.right,
      std::vector<TimedCommand>{at(100, EngineCommand::master_gain(0.5f)), at(400, EngineCommand::master_gain(0.1f))});
  ASSERT_EQ(outcome.kind, SegmentOutcome::Kind::Stopped);
  EXPECT_EQ(outcome.fault_frame, 299u);
  // The frames before the fault are kept and delivered, and the count equals the index of the
  // frame that failed.
  EXPECT_EQ(outcome.frames_rendered, 299u);
  EXPECT_EQ(outcome.commands_applied, 1u);  // the command at 400 stays unapplied
  EXPECT_EQ(outcome.fault.fault.kind(), SourceRenderError::Kind::NonfiniteSample);
  EXPECT_EQ(rig.engine->master_gain().target(), 0.5);
  EXPECT_EQ(rig.engine->shared()->staged_faults(), 1u);
  // A stopped segment is still published, along with its fault.
  EXPECT_EQ(rig.engine->shared()->blocks_rendered(), 1u);
  EXPECT_EQ(b.left[299], 9.0f);  // untouched beyond the frames rendered
}

TEST(RenderSegment, RendersWithoutAllocating) {
  Script late;
  late.latency = 2.5f;
  late.work_model = WorkModel{};
  Script modelled = always_rendering();
  modelled.work_model = WorkModel{};
  EngineConfig config;
  config.tracks.resize(2);
  std::vector<SequenceNote> notes;
  // Notes start every 97 frames and last 50, so the sequence cuts many sub-blocks. The loop set
  // below ends at 4000, so notes from index 42 on, which start at 4074 or later, are cut off by
  // it.
  for (std::uint64_t i = 0; i < 64; ++i) notes.push_back(note(i * 97, 50, static_cast<std::uint8_t>(30 + i)));
  config.tracks[0].sequence = notes;
  config.playback = PlaybackCommand::play();
  EngineOptions options;
  options.old_tail_slots = {1, 0};
  options.work_budget = WorkBudget{};
  auto rig = make_engine({modelled, late}, std::move(config), std::move(options));
  test::TailLender lender;
  Script releasing;
  releasing.work_model = WorkModel{};
  OldTail& tail = lender.lend(rig->tracks()[0].old_tails[0], test::scripted_tail(releasing));
  tail.alignment = TrackAlignment(0.0f, 40.0f);
  tail.instrument->note_on(20, 0.0f, 1.0f);

  Buffers b(2048);
  // The list is built before the guard is armed and is sent with each of the four segments, so its
  // offsets count from the start of each one.
  const std::vector<TimedCommand> commands = {
      at(0, EngineCommand::playback(PlaybackCommand::loop(true, 0, 4000))),
      note_on_at(3, 60, 1),
      at(17, EngineCommand::track_gain(1, 0.5f)),
      at(600, EngineCommand::master_gain(0.7f)),
      note_off_at(1500, 60, 1),
  };
  test::RealtimeGuard guard;
  for (int block = 0; block < 4; ++block) {
    rig->render_segment(b.left, b.right, commands);
    // Releasing the key after the second block lets the tail fall silent and its 40-frame line
    // drain in the third, so the slot is given up while the guard is still watching.
    if (block == 1) tail.instrument->note_off(20);
  }
  EXPECT_EQ(guard.allocations(), 0u);
  // No frees means that the finished tail was handed back and not deleted inside the render call.
  EXPECT_EQ(guard.frees(), 0u);
  EXPECT_EQ(lender.returned(), 1u);
}

}  // namespace
}  // namespace tambrelo
