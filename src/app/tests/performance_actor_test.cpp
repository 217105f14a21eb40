/*
 * Checks the actor's loop one iteration at a time, on a clock that moves only in virtual time.
 * Input goes in through the action channel, the control block's pending requests and flags, or
 * values scripted into the recording doubles; a test then iterates and compares the trace, the
 * actor's fields and the status in the shared slot. Because the doubles and the repaint callback
 * write to one trace, the order of steps across collaborators is checked as a single list. The
 * actor must be built before the doubles can be scripted, since building it is what creates them.
 */
#include "app/controller_io/performance_actor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/tests/actor_doubles.hpp"
#include "tambrelo/concurrency/virtual_clock.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using test::Trace;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = PerformanceActionKind;

// Both helpers fix their velocity, so a key pressed this way reads "v0.5" in the trace and 0.5 in
// the published keyboard.
PerformanceAction key_on(std::uint8_t note) { return PerformanceAction::named(Kind::NoteOn, note, 0.5f, "Z"); }
PerformanceAction key_off(std::uint8_t note) { return PerformanceAction::named(Kind::NoteOff, note, 0.0f, "Z"); }

// One actor driven step by step on a virtual clock, with scripted
// collaborators that record into one trace.
class ActorLoop : public ::testing::Test {
 protected:
  // Creates a fresh channel, slot, control block and actor, so a test may call it again for each
  // of its cases. The MIDI intake is already made here, before start(), and "midi start" is
  // therefore in the trace when this returns. Without seams the factories stay empty and no double
  // is created for the actor.
  void build(const ActorStartConfig& config = {}, PatchId patch = PatchId::StudioGrand,
             std::unique_ptr<PianoLibraryPort> library = nullptr, bool with_seams = true) {
    // The channel shares the virtual clock, so a wait on it advances test time instead of real
    // time. Its 512 places take the largest burst sent here, 300 actions, before the actor reads
    // any.
    auto channel = bounded_channel<PerformanceAction>(512, clock);
    sender.emplace(std::move(channel.sender));
    slot = std::make_shared<Mutex<RuntimeStatus>>(RuntimeStatus::waiting());
    control = std::make_shared<ActorControlBlock>([t = trace] { t->push_back("repaint"); }, 0.72f);
    ActorServices services;
    services.clock = clock;
    services.environment = environment;
    if (with_seams) {
      services.make_command_queue = [this] {
        auto port = std::make_unique<test::RecordingQueue>(trace);
        // The raw pointer is taken before ownership leaves with the return value. It lets the test
        // script the double, and it is valid only as long as the port itself lives.
        queue = port.get();
        return port;
      };
      services.make_midi_intake = [this](const std::optional<std::string>& selector) {
        trace->push_back("midi start " + selector.value_or("(none)"));
        auto port = std::make_unique<test::RecordingMidi>(trace);
        midi = port.get();
        return port;
      };
      services.make_output_lifecycle = [this] {
        auto port = std::make_unique<test::RecordingOutputs>(trace);
        outputs = port.get();
        return port;
      };
    }
    actor.emplace(std::move(channel.receiver), slot, control, patch, 0.72f, config, std::move(library), services);
  }

  // Built and started, with the start's trace cleared.
  void start(const ActorStartConfig& config = {}, PatchId patch = PatchId::StudioGrand) {
    // Clearing the trace drops "midi start" and the lines of the first scan, open and repaint, so
    // a test sees only what its own iterations cause.
    build(config, patch);
    actor->start();
    trace->clear();
  }

  // The assertion catches a full or closed channel at the send, where a lost action would
  // otherwise look like a fault of the loop.
  void send(PerformanceAction action) { ASSERT_EQ(sender->try_send(std::move(action)), SendStatus::Sent); }

  // Merges the request into the pending set under its lock and runs nothing; the actor picks it up
  // at its next iteration. Several posts before one iteration are therefore seen together.
  void post(ActorRequest request) {
    auto pending = control->pending.lock();
    apply_request(*pending, std::move(request));
  }

  // Returns a copy made under the lock, so later publications do not alter what a test compares.
  // It still reads a poisoned slot, which the poisoning test depends on.
  RuntimeStatus shared() { return (*slot->lock()).clone(); }

  // Empties the trace in place: the doubles and the repaint callback share this same object and go
  // on writing to it.
  Trace take_trace() { return std::exchange(*trace, {}); }

  // MIDI events that the next drain hands over.
  void midi_events(std::initializer_list<InputEvent> events) { midi->waiting.assign(events); }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  // Nothing overrides the start record unless a test says so.
  std::shared_ptr<FixedEnvironment> environment = std::make_shared<FixedEnvironment>();
  std::shared_ptr<Trace> trace = std::make_shared<Trace>();
  // These three are observers, null until build() runs with seams and replaced by each later
  // build.
  test::RecordingQueue* queue = nullptr;
  test::RecordingMidi* midi = nullptr;
  test::RecordingOutputs* outputs = nullptr;
  // Optional so that a test can destroy the only sending handle and thereby close the channel.
  std::optional<Sender<PerformanceAction>> sender;
  StatusSlot slot;
  std::shared_ptr<ActorControlBlock> control;
  // Declared last, so it is destroyed first, while the slot, control block, clock and trace it was
  // given still exist.
  std::optional<PerformanceActor> actor;
};

TEST_F(ActorLoop, StartRequestsAScanAndAnOpenThenPublishes) {
  build(ActorStartConfig{"desk", "keys", 300});
  // The intake is started by the constructor, with the configured port name, while scanning and
  // opening wait for start().
  EXPECT_THAT(*trace, ElementsAre("midi start keys"));
  trace->clear();
  actor->start();
  EXPECT_THAT(take_trace(), ElementsAre("outputs scan", "outputs open", "repaint"));
  const ActorOutputFields& out = actor->output();
  EXPECT_EQ(out.counters.scan_generation, 1u);
  EXPECT_EQ(out.counters.open_generation, 1u);
  // The first open attempt is due at once, without a retry delay.
  EXPECT_EQ(out.retry.next_attempt, clock->now());
  EXPECT_EQ(out.requested_output_device, "desk");
  EXPECT_EQ(out.buffer_frames, 256u);  // 300 snaps to the nearest preset
  const RuntimeStatus status = shared();
  EXPECT_EQ(status.output_scan, OutputScanState{OutputScanState::Pending{}});
  EXPECT_EQ(status.output, AudioOutputState::connecting());
  EXPECT_EQ(status.diagnostics.output_stream_generation, 1u);
  EXPECT_EQ(actor->last_publication(), clock->now());
}

TEST_F(ActorLoop, OneIterationRunsItsStepsInOrder) {
  start();
  // A MIDI channel holds a key, so releasing the MIDI sources shows.
  midi_events({InputEvent::of(InputEventKind::NoteOn, 2, 40, 0.5f)});
  // Puts note 40 into the key state under source 2. Without a held MIDI key the port change below
  // would release nothing and leave no line in the trace.
  actor->iterate();
  take_trace();

  control->set_master_gain(0.5f);
  post(RefreshOutputs{});
  post(SelectOutput{"desk"});
  post(SetBufferFrames{1024});
  post(SelectPatch{PatchId::ClassicEp});
  post(SelectMidiPort{"keys"});
  post(RefreshMidi{});
  // Makes the intake answer that the port selection took effect, which is what causes the actor to
  // release the MIDI sources.
  midi->select_answer = true;
  send(key_on(60));
  send(key_on(61));
  midi_events({InputEvent::of(InputEventKind::NoteOn, 3, 50, 1.0f)});
  // Makes the status publication due, so that the repaint of step 11 shows up in this iteration.
  clock->advance(16ms);

  const Instant before = clock->now();
  EXPECT_TRUE(actor->iterate());
  EXPECT_THAT(take_trace(), ElementsAre("queue gain 0.5",                // 2
                                        "midi select keys",              // 4
                                        "queue note-off 40 p2",          //   sources 2..17 released
                                        "midi refresh",                  // 5
                                        "queue note-on 60 v0.5 p2",      // 6
                                        "queue note-on 61 v0.5 p2",      //
                                        "midi overflow",                 // 7
                                        "midi lifecycle",                // 8
                                        "midi drain",                    // 9
                                        "queue note-on 50 v1 p2",        //
                                        "outputs scan", "outputs open",  // 10
                                        "repaint"));                     // 11
  // 3: the patch came with a reopen, so it was not switched live.
  const ActorOutputFields& out = actor->output();
  // The patch request is applied before the port change, which is why even the release of note 40,
  // pressed under the earlier patch, appears on p2.
  EXPECT_EQ(actor->patch(), PatchId::ClassicEp);
  EXPECT_EQ(out.counters.scan_generation, 2u);
  EXPECT_EQ(out.counters.open_generation, 2u);
  EXPECT_EQ(out.requested_output_device, "desk");
  EXPECT_EQ(out.buffer_frames, 1024u);
  EXPECT_EQ(actor->master_gain(), 0.5f);
  // 12: the gain change rang the actor's doorbell, so the wait ended at once.
  EXPECT_EQ(clock->now(), before);
  EXPECT_EQ(actor->last_publication(), before);
  // Requests were taken all at once and reset.
  auto pending = control->pending.lock();
  EXPECT_FALSE(pending->output_device || pending->midi_port || pending->buffer_frames || pending->retry_audio ||
               pending->refresh_outputs || pending->refresh_midi);
  // The patch request is not an optional like the device and the port; its empty state is a
  // sentinel value.
  EXPECT_EQ(pending->patch, kNoPatchRequest);
}

// A panic must win over everything already waiting, both the actions in the channel and the
// commands in the engine queue.
TEST_F(ActorLoop, APanicDiscardsQueuedActionsClearsTheKeysAndResynchronises) {
  start();
  send(key_on(60));
  send(key_on(64));
  clock->advance(16ms);
  actor->iterate();  // the held keys are published
  // Stands for a backlog the engine has not yet consumed. The dropped count must include it: 10
  // waiting plus 4 from the reset entry gives 14.
  queue->queued = 10;
  take_trace();

  send(key_off(60));  // sent before the panic: must not play
  send(key_on(67));
  control->reset_requested.store(true);
  control->resync_requested.store(true);  // both at once: handled once
  clock->advance(16ms);
  actor->iterate();
  EXPECT_THAT(take_trace(), ElementsAre("queue reset p0",
                                        "queue dropped 14",  // ten pending plus the reset entry's four
                                        "queue resync p0", "midi overflow", "midi lifecycle", "midi drain",
                                        "outputs scan", "outputs open", "repaint"));
  EXPECT_FALSE(control->reset_requested.load());
  EXPECT_FALSE(control->resync_requested.load());
  // The earlier publication showed held keys, so the zero here proves that the cleared key state
  // was published too, not just sent to the engine.
  EXPECT_EQ(shared().keyboard.sounding_count(), 0u);
}

TEST_F(ActorLoop, AGainChangeOnAFullQueueIsQueuedAfterTheResynchronisation) {
  start();
  // Fills the queue, so the gain command finds no room. The actor then drops all 1024 entries and
  // resynchronises; the gain has to follow that, or it would be thrown away with the rest.
  queue->queued = 1024;
  // Written raw: the actor sanitises what it reads.
  control->master_gain.store(std::numeric_limits<float>::quiet_NaN());
  control->gain_changed.store(true);
  actor->iterate();
  EXPECT_THAT(take_trace(), ElementsAre("queue dropped 1024", "queue resync p0", "queue gain 0.72", "midi overflow",
                                        "midi lifecycle", "midi drain", "outputs scan", "outputs open"));
  EXPECT_EQ(queue->queued, 9u);  // the resync sequence and the gain
  EXPECT_EQ(actor->master_gain(), 0.72f);

  // A finite value out of range is clamped, here from 3.0 to 1.25, whereas NaN above gave 0.72,
  // the gain the fixture starts with.
  control->master_gain.store(3.0f);
  control->gain_changed.store(true);
  actor->iterate();
  EXPECT_EQ(take_trace().front(), "queue gain 1.25");
}

// One row: the requests posted together before a single iteration, and the state expected after
// it. The queue trace holds engine commands only, so an empty one means that no live patch switch
// took place.
struct RequestCase {
  std::string name;
  ActorStartConfig config;
  std::vector<ActorRequest> requests;
  bool reopens;
  std::vector<std::string> queue_trace;
  PatchId patch;
  std::uint32_t buffer_frames;
  std::optional<std::string> device;
};

TEST_F(ActorLoop, RequestsReopenOnlyWhenSomethingChanges) {
  // The baseline most rows start from. Rows about snapping down to 256 start at 512 instead,
  // because at 256 the snapped size would equal the current one and nothing would reopen.
  const ActorStartConfig desk{"desk", std::nullopt, 256};
  const std::vector<RequestCase> cases = {
      {"the current device, buffer and patch change nothing",
       desk,
       {SelectOutput{"desk"}, SetBufferFrames{300}, SelectPatch{PatchId::StudioGrand}},
       false,
       {},
       PatchId::StudioGrand,
       256,
       "desk"},
      {"a device name differs from the system default",
       desk,
       {SelectOutput{std::nullopt}},
       true,
       {},
       PatchId::StudioGrand,
       256,
       std::nullopt},
      {"names compare byte for byte", desk, {SelectOutput{"Desk"}}, true, {}, PatchId::StudioGrand, 256, "Desk"},
      {"384 is a tie and snaps to the smaller preset",
       {"desk", {}, 512},
       {SetBufferFrames{384}},
       true,
       {},
       PatchId::StudioGrand,
       256,
       "desk"},
      {"0 snaps to 256", {"desk", {}, 512}, {SetBufferFrames{0}}, true, {}, PatchId::StudioGrand, 256, "desk"},
      {"100000 snaps to 2048", desk, {SetBufferFrames{100000}}, true, {}, PatchId::StudioGrand, 2048, "desk"},
      {"a patch alone is switched live",
       desk,
       {SelectPatch{PatchId::FeltRoom}},
       false,
       {"queue switch p0 p1"},
       PatchId::FeltRoom,
       256,
       "desk"},
      {"a patch with a retry reopens instead",
       desk,
       {SelectPatch{PatchId::GlassPiano}, RetryAudio{}},
       true,
       {},
       PatchId::GlassPiano,
       256,
       "desk"},
      {"a retry alone reopens", desk, {RetryAudio{}}, true, {}, PatchId::StudioGrand, 256, "desk"},
      {"the later of two device requests wins",
       desk,
       {SelectOutput{"hall"}, SelectOutput{"desk"}},
       false,
       {},
       PatchId::StudioGrand,
       256,
       "desk"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    trace->clear();
    // A new actor for each row sets the open generation back to 1, so a value of 2 below means
    // exactly one reopen.
    start(c.config);
    // Every retry field gets a value that a fresh opening cycle would not have. A reopen must
    // replace them all (1s by 250ms, 5 attempts by 0, the hold by none), and a row without a
    // reopen must leave the hold in place.
    actor->output().retry = {1s, std::nullopt, 5, true};
    actor->output().output_state = AudioOutputState::failed("gone");
    for (const ActorRequest& request : c.requests) {
      post(request);
    }
    actor->iterate();
    std::vector<std::string> queued;
    // Keeps only the engine commands; the MIDI and output steps also write lines in these
    // iterations and say nothing about the patch.
    for (const std::string& line : *trace) {
      if (line.starts_with("queue")) {
        queued.push_back(line);
      }
    }
    EXPECT_EQ(queued, c.queue_trace);
    const ActorOutputFields& out = actor->output();
    EXPECT_EQ(out.counters.open_generation, c.reopens ? 2u : 1u);
    if (c.reopens) {
      // The opening cycle starts over.
      EXPECT_EQ(out.retry.retry_delay, 250ms);
      EXPECT_EQ(out.retry.attempt_count, 0u);
      EXPECT_FALSE(out.retry.hold);
      EXPECT_TRUE(out.retry.next_attempt.has_value());
      EXPECT_EQ(out.output_state, AudioOutputState::connecting());
    } else {
      EXPECT_TRUE(out.retry.hold);
    }
    EXPECT_EQ(actor->patch(), c.patch);
    EXPECT_EQ(out.buffer_frames, c.buffer_frames);
    EXPECT_EQ(out.requested_output_device, c.device);
  }
}

// A rescan replaces an earlier failure with the pending state and raises only the scan generation;
// the output is not reopened for it.
TEST_F(ActorLoop, ARescanRequestMarksTheScanPending) {
  start();
  actor->output().scan_state = OutputScanState{OutputScanState::Failed{"no devices"}};
  post(RefreshOutputs{});
  actor->iterate();
  EXPECT_EQ(actor->output().counters.scan_generation, 2u);
  EXPECT_EQ(actor->output().scan_state, OutputScanState{OutputScanState::Pending{}});
  EXPECT_EQ(actor->output().counters.open_generation, 1u);
}

// Sources 2 to 17 are the sixteen channels of input 0, and 18 is the first channel of input 1. All
// three triggers release the first range, its pedal included, and leave the other input's keys
// alone.
TEST_F(ActorLoop, MidiSourcesAreReleasedWhenTheIntakeSaysSo) {
  enum class Trigger { SelectNoPort, Overflow, Lifecycle };
  for (Trigger trigger : {Trigger::SelectNoPort, Trigger::Overflow, Trigger::Lifecycle}) {
    SCOPED_TRACE(static_cast<int>(trigger));
    trace->clear();
    start();
    // Channels 0 and 15 of input 0, and a key of input 1 that stays held.
    midi_events({InputEvent::of(InputEventKind::NoteOn, 2, 40, 0.5f),
                 InputEvent::of(InputEventKind::NoteOn, 17, 45, 0.5f), InputEvent::of(InputEventKind::Sustain, 17, 1),
                 InputEvent::of(InputEventKind::NoteOn, 18, 47, 0.5f)});
    actor->iterate();
    take_trace();

    std::string asked;
    switch (trigger) {
      case Trigger::SelectNoPort:
        post(SelectMidiPort{std::nullopt});
        midi->select_answer = true;
        asked = "midi select (none)";
        break;
      case Trigger::Overflow:
        midi->overflow_answer = true;
        asked = "midi overflow";
        break;
      case Trigger::Lifecycle:
        midi->lifecycle_answer = true;
        asked = "midi lifecycle";
        break;
    }
    actor->iterate();
    Trace seen = take_trace();
    auto at = std::find(seen.begin(), seen.end(), asked);
    ASSERT_NE(at, seen.end());
    // The three lines right after the triggering call show that the release happens within that
    // step, before the loop moves on to the next one.
    EXPECT_THAT(std::vector<std::string>(at + 1, at + 4),
                ElementsAre("queue note-off 40 p0", "queue note-off 45 p0", "queue sustain 0 p0"));
    EXPECT_TRUE(actor->adapter().state.held_by(47, 18));
  }
}

// The selection is still passed on, but a false answer means that nothing changed, so note 40
// stays held. With no worker the refresh request does not even reach the trace.
TEST_F(ActorLoop, SelectPortFalseAndANoWorkerRefreshReleaseNothing) {
  start();
  midi_events({InputEvent::of(InputEventKind::NoteOn, 2, 40, 0.5f)});
  actor->iterate();
  take_trace();
  post(SelectMidiPort{"other"});
  post(RefreshMidi{});
  midi->worker = false;
  actor->iterate();
  EXPECT_THAT(take_trace(), ElementsAre("midi select other", "midi overflow", "midi lifecycle", "midi drain",
                                        "outputs scan", "outputs open"));
}

TEST_F(ActorLoop, AtMost256ActionsPerBatchAndTheWaitTakesTheNextAtOnce) {
  start();
  for (int i = 0; i < 300; ++i) {
    send(key_on(60));
  }
  // Takes the trace as it counts, so each call reports only the note-ons since the previous one.
  auto note_ons = [this] {
    Trace seen = take_trace();
    return std::count_if(seen.begin(), seen.end(),
                         [](const std::string& line) { return line.starts_with("queue note-on"); });
  };
  const Instant before = clock->now();
  actor->iterate();
  EXPECT_EQ(note_ons(), 257);       // 256 in the batch, one taken by the wait
  EXPECT_EQ(clock->now(), before);  // the wait did not wait
  actor->iterate();
  // The remainder of 300 - 257. This batch empties the channel, so the wait that follows finds
  // nothing and lasts its full 750 us.
  EXPECT_EQ(note_ons(), 43);
  EXPECT_EQ(clock->now() - before, 750us);
}

// At rest the wait of step 12 sleeps until the next rest publication or a
// due open attempt, and the doorbell ends it at once; anything under way
// brings back the 750 us turn.
TEST_F(ActorLoop, AtRestTheWaitSleepsUntilADueInstantOrTheDoorbell) {
  start();
  // The start leaves an open attempt due; with it removed, only the rest publication can end the
  // sleep.
  actor->output().retry.next_attempt.reset();
  Instant before = clock->now();
  actor->iterate();
  EXPECT_EQ(clock->now() - before, kRestPublishInterval);  // woke for the rest publication
  actor->iterate();                                        // it publishes, then sleeps a whole interval again
  EXPECT_EQ(clock->now() - before, 2 * kRestPublishInterval);

  before = clock->now();
  // An open attempt that falls before the next rest publication shortens the sleep to its own
  // instant.
  actor->output().retry.next_attempt = before + 40ms;
  actor->iterate();
  EXPECT_EQ(clock->now() - before, 40ms);
  actor->output().retry.next_attempt.reset();

  before = clock->now();
  // The bell is rung before the wait begins and must not be lost: the wait sees it and returns
  // without moving the clock.
  control->wake.ring();
  actor->iterate();
  EXPECT_EQ(clock->now(), before);

  // Each entry switches on one kind of work and then takes it back, so the short turn is shown for
  // each kind on its own.
  struct Busy {
    const char* what;
    std::function<void()> make, undo;
  };
  const Busy busy[] = {
      {"queued commands", [&] { queue->queued = 1; }, [&] { queue->queued = 0; }},
      {"an opener", [&] { outputs->opener = true; }, [&] { outputs->opener = false; }},
      {"a scan", [&] { outputs->scan_generation = 3; }, [&] { outputs->scan_generation.reset(); }},
  };
  for (const Busy& b : busy) {
    b.make();
    before = clock->now();
    actor->iterate();
    EXPECT_EQ(clock->now() - before, kActionWait) << b.what;
    b.undo();
  }
}

TEST_F(ActorLoop, PublishesAtMostEvery16msAndRepaintsOnlyOnARealChange) {
  start();
  const Instant first = actor->last_publication();
  control->dropped_actions.store(7);  // a counter alone: published, no repaint
  // The status step of turn i runs after i - 1 waits. Turn 22 is thus at 21 x 750 us = 15.75 ms,
  // still under 16 ms, and turn 23 at 16.5 ms is the first to publish.
  for (int i = 1; i <= 22; ++i) {
    actor->iterate();
    EXPECT_EQ(shared().diagnostics.ui_events_dropped, 0u) << i;
  }
  actor->iterate();  // its status step comes 22 waits of 750 us = 16.5 ms later
  EXPECT_EQ(actor->last_publication() - first, 16500us);
  EXPECT_EQ(shared().diagnostics.ui_events_dropped, 7u);
  EXPECT_THAT(*trace, ::testing::Not(::testing::Contains("repaint")));

  // A held key is a real change: exactly one repaint at the next publication.
  send(key_on(60));
  take_trace();
  int repaints = 0;
  // Sixty turns of 750 us cover 45 ms, enough for more than one publication. The later ones find
  // the key unchanged and must not repaint.
  for (int i = 0; i < 60; ++i) {
    actor->iterate();
    Trace seen = take_trace();
    repaints += static_cast<int>(std::count(seen.begin(), seen.end(), "repaint"));
  }
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(shared().keyboard.key(60).held, 1);
  EXPECT_EQ(shared().keyboard.key(60).velocity, 0.5f);
}

TEST_F(ActorLoop, AClosedChannelStopsTheLoopAndTheExitPathReleasesEverything) {
  build();
  trace->clear();
  midi_events({InputEvent::of(InputEventKind::NoteOn, 5, 40, 0.5f)});
  // The exit path deselects the port and releases the MIDI keys only if the intake confirms the
  // change, so this answer is what brings note 40 its note-off.
  midi->select_answer = true;
  sender.reset();  // the handle is gone
  // Takes the actor out of the fixture and runs start, loop and exit path on this thread. It
  // returns because the channel is already closed.
  PerformanceActor::run(std::move(*actor));
  EXPECT_TRUE(control->stop.load());  // set by the batch step
  EXPECT_THAT(*trace, ElementsAre(
                          // Start.
                          "outputs scan", "outputs open", "repaint",
                          // The iteration that found the channel closed.
                          "midi overflow", "midi lifecycle", "midi drain", "queue note-on 40 v0.5 p0", "outputs scan",
                          "outputs open",
                          // The exit path.
                          "midi select (none)", "queue note-off 40 p0", "queue reset p0", "outputs stop", "repaint"));
  EXPECT_EQ(shared().output, AudioOutputState::failed("audio actor stopped"));
}

TEST_F(ActorLoop, TheWaitEndsTheLoopWhenTheChannelClosesWithoutSettingStop) {
  start();
  // Exactly one full batch: the batch step stops at its limit before it can notice the closed
  // channel, and the discovery is left to the wait. That path ends the loop through the return
  // value alone, without the stop flag.
  for (std::size_t i = 0; i < kActionsPerIteration; ++i) {
    send(key_on(60));
  }
  sender.reset();
  EXPECT_FALSE(actor->iterate());  // the batch took all 256; the wait found the channel closed
  EXPECT_FALSE(control->stop.load());
}

TEST_F(ActorLoop, WithoutItsServicesTheKeyStateStillRunsAndTheStatusKeepsItsStart) {
  build({}, PatchId::StudioGrand, nullptr, /*with_seams=*/false);
  {
    // The inner scope frees the slot's lock before start() publishes into the same slot. The value
    // stands for a library status set by someone else, which an actor without a library must not
    // overwrite.
    auto guard = slot->lock();
    guard->piano_library = BankStatus::loading("reading the manifest", 3);
  }
  actor->start();
  send(key_on(60));
  clock->advance(16ms);
  actor->iterate();
  const RuntimeStatus status = shared();
  EXPECT_EQ(status.keyboard.key(60).held, 1);
  EXPECT_EQ(status.midi, MidiInputStatus{});
  EXPECT_EQ(status.output, AudioOutputState::connecting());
  EXPECT_EQ(status.piano_library, BankStatus::loading("reading the manifest", 3));
  EXPECT_EQ(status.diagnostics.queue_length, 0u);
  EXPECT_EQ(status.diagnostics.blocks_rendered, 0u);
}

// Nearly every source value is a different number, so a counter copied into the wrong field fails
// the test. The diagnostics are collected directly, with no iteration in between that could change
// the scripted values.
TEST_F(ActorLoop, DiagnosticsComeFromEachService) {
  auto library = std::make_unique<test::ScriptedLibrary>();
  library->stream = PianoStreamCounters{1, 2, 3, 4, 5, 6, 7, 9};
  build({}, PatchId::StudioGrand, std::move(library));
  actor->start();
  control->dropped_actions.store(11);
  midi->counters_value = {12, 13, 14, 15, true};
  queue->queued = 16;
  queue->counters_ = {17, 18, 19, 20};
  outputs->opener = true;
  // Any value here means that a scan is running, even 0. It is stale because the start has already
  // asked for generation 1.
  outputs->scan_generation = 0;  // older than the requested generation 1
  outputs->installed.emplace();
  outputs->installed->facts_value.blocks_rendered = 21;
  outputs->installed->facts_value.overrun_blocks = 22;
  outputs->installed->facts_value.skipped_note_ons = 23;
  ActorOutputFields& out = actor->output();
  out.counters.opens_completed = 24;
  out.counters.openers_started = 25;
  out.counters.scans_started = 26;
  // The next attempt is 1200 us away, which is reported as 2 ms because the time is rounded up.
  out.retry = {1s, clock->now() + 1200us, 27, false};

  const RuntimeDiagnostics d = actor->collect_runtime_diagnostics();
  EXPECT_EQ(d.ui_events_dropped, 11u);
  EXPECT_EQ(d.midi_packets_dropped, 12u);
  EXPECT_EQ(d.midi_overflows_handled, 13u);
  EXPECT_EQ(d.midi_last_record_time, 14u);
  EXPECT_EQ(d.midi_backend_operations, 15u);
  EXPECT_TRUE(d.midi_backend_busy);
  EXPECT_EQ(d.queue_length, 16u);
  EXPECT_EQ(d.queue_failed_sends, 17u);
  EXPECT_EQ(d.engine_commands_dropped, 18u);
  EXPECT_EQ(d.resyncs_started, 19u);
  EXPECT_EQ(d.resyncs_completed, 20u);
  EXPECT_TRUE(d.opener_running);
  EXPECT_TRUE(d.scan_running);
  EXPECT_TRUE(d.scan_stale);
  EXPECT_EQ(d.blocks_rendered, 21u);
  EXPECT_EQ(d.overrun_blocks, 22u);
  EXPECT_EQ(d.skipped_note_ons, 23u);
  EXPECT_EQ(d.opens_completed, 24u);
  EXPECT_EQ(d.openers_started, 25u);
  EXPECT_EQ(d.scans_started, 26u);
  EXPECT_EQ(d.open_attempts, 27u);
  EXPECT_EQ(d.retry_in_ms, 2u);
  EXPECT_FALSE(d.retry_held);
  EXPECT_EQ(d.stream_worker_packets, 1u);
  EXPECT_EQ(d.stream_underrun_frames, 2u);
  EXPECT_EQ(d.stream_dropped_starts, 3u);
  EXPECT_EQ(d.stream_dropped_cancels, 4u);
  EXPECT_EQ(d.stream_decode_errors, 5u);
  EXPECT_EQ(d.stream_callback_decodes, 6u);
  EXPECT_EQ(d.stream_active_streams, 7u);
  EXPECT_EQ(d.stream_last_decode_error, 0u);  // 9 is no known error
  EXPECT_EQ(d.output_stream_generation, 1u);

  // The running scan now matches the requested generation and is no longer stale. With the
  // installed output gone, its figures fall back to zero instead of keeping the last ones.
  outputs->scan_generation = 1;
  outputs->installed.reset();
  EXPECT_FALSE(actor->collect_runtime_diagnostics().scan_stale);
  EXPECT_EQ(actor->collect_runtime_diagnostics().blocks_rendered, 0u);
}

TEST_F(ActorLoop, ThePublishedLibraryStatusIsTheLibrarysOwn) {
  auto library = std::make_unique<test::ScriptedLibrary>();
  library->status_value = BankStatus{BankStatus::Degraded{"no sample set", BankSource{BankSource::BuiltIn{}}}};
  build({}, PatchId::StudioGrand, std::move(library));
  actor->start();
  // A default-made source equals the explicit built-in one, so the expected value may leave it
  // out.
  EXPECT_EQ(shared().piano_library, (BankStatus{BankStatus::Degraded{"no sample set", BankSource{}}}));
}

TEST_F(ActorLoop, APoisonedSlotSkipsThePublicationButTheTimeStillAdvances) {
  start();
  // The exception unwinds the guard while the lock is held, and this poisons the slot. It is
  // caught inside the thread, since one that left the thread function would end the process.
  std::thread([this] {
    try {
      auto guard = slot->lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }).join();
  ASSERT_TRUE(slot->is_poisoned());
  const RuntimeStatus before = shared();
  send(key_on(60));
  clock->advance(16ms);
  actor->iterate();
  // The publication time is taken at the status step, and the wait after it adds 750 us. It moves
  // on even though nothing could be written.
  EXPECT_EQ(actor->last_publication(), clock->now() - 750us);
  EXPECT_EQ(shared(), before);
  EXPECT_THAT(*trace, ::testing::Not(::testing::Contains("repaint")));
}

// Rounding up keeps a wait that is not over from showing as 0: 1 ns gives 1 ms, while an exact 3
// ms stays 3. A held retry, a missing attempt and one that is due or past all give 0.
TEST(RetryInMs, RoundsUpTheTimeToTheNextAttempt) {
  const Instant now = VirtualClock::origin();
  struct Case {
    OutputRetryState retry;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {{250ms, now + 1200us, 0, false}, 2}, {{250ms, now + 3ms, 0, false}, 3},   {{250ms, now + 1ns, 0, false}, 1},
      {{250ms, now, 0, false}, 0},          {{250ms, now - 5ms, 0, false}, 0},   {{250ms, std::nullopt, 0, false}, 0},
      {{250ms, now + 1200us, 0, true}, 0},  {{250ms, now + 8s, 0, false}, 8000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retry_in_ms(c.retry, now), c.expected);
  }
}

}  // namespace
}  // namespace tambrelo
