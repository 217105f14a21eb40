/*
 * Tests the runtime smoke and the startup-cancel smoke against a scripted actor on virtual time,
 * so waits of up to 20 seconds take no real time and the timings are exact. A script says when the
 * output and library become ready, when the key shows and how the stop behaves; the actor derives
 * its status from it at each refresh. A record kept outside the actor collects the start
 * arguments, actions and stops, and can be read after the actor is gone. Two helpers run the
 * smokes and also note whether the actor still existed when the report was printed.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smoke/runtime.hpp"
#include "smoke/tests/smoke_fakes.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

// What the scripted actor's status does over (virtual) time since it was
// spawned, and how it stops.
struct ActorScript {
  // Delays are measured from the end of the spawn, and the defaults describe a run that passes.
  Duration output_ready_after = 100ms;
  // Without a value the output does not fail. With one, the failure replaces the ready state from
  // that moment on.
  std::optional<Duration> output_fails_after;
  std::string failure = "audio device error: no output device";
  // Without a value the library never becomes ready, which drives the startup into its time limit.
  std::optional<Duration> library_ready_after = 300ms;
  bool thread_started = true;
  // Keys follow the actions, shown this long after the note-on.
  Duration key_visible_after = 20ms;
  // Leaves the key showing as held by the pedal even after the pedal is released.
  bool stuck_key = false;
  RuntimeDiagnostics diagnostics = healthy_diagnostics();
  // When false, a stop uses up its whole timeout and reports no answer.
  bool acknowledge = true;
  // Passes before the actor exists, so it counts towards the time of a startup cancel but not
  // towards the delays above.
  Duration spawn_takes = 0ms;
  Duration stop_takes = 20ms;

  // Both counts must be nonzero for a healthy run; the counters left at their defaults must be
  // zero.
  static RuntimeDiagnostics healthy_diagnostics() {
    RuntimeDiagnostics d;
    d.blocks_rendered = 180;
    d.stream_worker_packets = 42;
    return d;
  }
};

// Owned by the test run and merely referenced by the actor, so it survives the actor's
// destruction.
struct ActorRecord {
  std::vector<PerformanceAction> actions;
  std::vector<Duration> shutdowns;
  std::optional<PatchId> patch;
  float gain = 0.0f;
  std::optional<ActorStartConfig> config;
  bool released = false;
};

// Actions set times and flags but leave the status alone. Their effect becomes visible at the next
// refresh_status, as it would with an actor on another thread.
class ScriptedActor final : public SmokeActor {
 public:
  ScriptedActor(ActorScript script, test::VirtualTime& time, ActorRecord& record)
      : script_(std::move(script)), time_(time), record_(record), spawned_(time.now) {
    // The failure must be set here because refresh_status leaves the status untouched when there
    // is no thread.
    if (!script_.thread_started) {
      status_.output = AudioOutputState::failed("cannot start performance/audio actor: no threads");
    }
  }
  // Lets the tests see the order of printing the report and dropping the handle.
  ~ScriptedActor() override { record_.released = true; }

  // Works the status out afresh from the elapsed virtual time, so the result does not depend on
  // how often it is called.
  void refresh_status() override {
    if (!script_.thread_started) return;
    const Duration since = time_.now - spawned_;
    // Tested before readiness, so a failure wins when both times have passed.
    if (script_.output_fails_after && since >= *script_.output_fails_after) {
      status_.output = AudioOutputState::failed(script_.failure);
    } else if (since >= script_.output_ready_after) {
      AudioOutputState::Ready ready;
      ready.device = "CI";
      ready.sample_rate_hz = 48000;
      ready.buffer_frames = 512;
      ready.channels = 2;
      status_.output = {ready};
    }
    if (script_.library_ready_after && since >= *script_.library_ready_after) {
      // The source is the built-in one, and the smoke still reports sourceReady as true: here the
      // Ready status is what counts, unlike in the resource verification.
      status_.piano_library = {BankStatus::Ready{BankSource::built_in()}};
    }
    // Keys are indexed from the lowest note of the keyboard, so note 60 has to be shifted by it.
    KeyboardKey& key = status_.keyboard.keys[60 - KeyboardSnapshot::kLowestNote];
    key.state = KeyDrawState::Silent;
    // The states build on each other, and later lines override earlier ones: sounding once
    // visible, sustained after the note-off, silent after the pedal goes up. Before the delay is
    // over the key stays silent, whatever has been sent.
    if (note_on_at_ && time_.now - *note_on_at_ >= script_.key_visible_after) {
      key.state = KeyDrawState::Sounding;
      if (note_released_) key.state = KeyDrawState::Sustained;
      if (pedal_released_ && !script_.stuck_key) key.state = KeyDrawState::Silent;
    }
    status_.diagnostics = script_.diagnostics;
  }
  const RuntimeStatus& status() const override { return status_; }
  bool send_action(PerformanceAction action) override {
    if (action.kind == PerformanceActionKind::NoteOn) note_on_at_ = time_.now;
    if (action.kind == PerformanceActionKind::NoteOff) note_released_ = true;
    // A sustain action carries the pedal position in its note field, 1 for down and 0 for up.
    if (action.kind == PerformanceActionKind::Sustain && action.note == 0) pedal_released_ = true;
    record_.actions.push_back(std::move(action));
    return true;
  }
  // Moves the clock instead of blocking: by stop_takes when the stop is acknowledged, by the full
  // timeout when it is not.
  bool shutdown(Duration timeout) override {
    record_.shutdowns.push_back(timeout);
    // With no thread there is nothing to wait for, so the answer is immediate and costs no time.
    if (!script_.thread_started) return true;
    time_.now += script_.acknowledge ? script_.stop_takes : timeout;
    return script_.acknowledge;
  }
  bool started_actor_thread() const override { return script_.thread_started; }

 private:
  ActorScript script_;
  // Time and record belong to the run, which must outlive the actor.
  test::VirtualTime& time_;
  ActorRecord& record_;
  Instant spawned_;
  RuntimeStatus status_ = RuntimeStatus::waiting();
  std::optional<Instant> note_on_at_;
  bool note_released_ = false;
  bool pedal_released_ = false;
};

// The clock, record and outcome of one smoke, kept together because the services hold references
// into it.
struct Run {
  test::VirtualTime time;
  ActorRecord record;
  ModeOutcome outcome;
  // Tells three cases apart: nothing printed, printed while the actor lived, and printed after its
  // release.
  std::optional<bool> released_when_printed;  // none: nothing printed
};

// The script is copied into the spawn function but the run is captured by reference, so the run
// must stay at one address while the services are in use.
RuntimeSmokeServices scripted_services(const ActorScript& script, Run& run) {
  RuntimeSmokeServices services;
  services.spawn_headless = [&run, script](PatchId patch, float gain,
                                           ActorStartConfig config) -> std::unique_ptr<SmokeActor> {
    run.record.patch = patch;
    run.record.gain = gain;
    run.record.config = std::move(config);
    // The clock moves on before the actor is made, since the actor takes its own starting time
    // from it.
    run.time.now += script.spawn_takes;
    return std::make_unique<ScriptedActor>(script, run.time, run.record);
  };
  services.clock = run.time.clock();
  return services;
}

// The run lives on the heap, so the references taken by the services and the print callback stay
// good until the smoke is over.
std::unique_ptr<Run> runtime_smoke(const ActorScript& script = {}) {
  auto run = std::make_unique<Run>();
  Run& r = *run;
  // The callback is invoked with the finished report; it ignores the content and just looks at
  // whether the actor has been released yet.
  run->outcome = runtime_smoke_report(scripted_services(script, r),
                                      [&r](const nlohmann::json&) { r.released_when_printed = r.record.released; });
  return run;
}

// The same arrangement for the startup-cancel smoke, so both can be checked for the order of
// report and release.
std::unique_ptr<Run> cancel_smoke(const ActorScript& script = {}) {
  auto run = std::make_unique<Run>();
  Run& r = *run;
  run->outcome = startup_cancel_report(scripted_services(script, r),
                                       [&r](const nlohmann::json&) { r.released_when_printed = r.record.released; });
  return run;
}

// The full passing run: start arguments, the rendered report, the four actions and the order of
// stop, print and release. The 20 ms of shutdown time come from stop_takes and contain nothing of
// the startup or the note.
TEST(RuntimeSmoke, AReadyRuntimePlaysTheNoteReleasesItAndStopsHealthy) {
  const auto run = runtime_smoke();
  EXPECT_TRUE(run->outcome.pass);
  EXPECT_EQ(render_report(run->outcome.report, "runtime smoke report is serializable"),
            R"({
  "audio": {
    "bufferFrames": 512,
    "channels": 2,
    "device": "CI",
    "sampleRateHz": 48000,
    "state": "ready"
  },
  "diagnostics": {
    "blocksRendered": 180,
    "engineCommandsDropped": 0,
    "midiPacketsDropped": 0,
    "overrunBlocks": 0,
    "skippedNoteOns": 0,
    "streamCallbackDecodes": 0,
    "streamDecodeErrors": 0,
    "streamLastError": "None",
    "streamUnderrunFrames": 0,
    "streamWorkerPackets": 42,
    "uiEventsDropped": 0
  },
  "healthy": true,
  "observedPressedNote": true,
  "performanceNotesAfterRelease": 0,
  "schema": "tambrelo.runtime-smoke.v1",
  "shutdown": {
    "acknowledged": true,
    "elapsedMillis": 20
  },
  "sourceReady": true,
  "startupError": null
}
)");

  // Started as the application starts it, headless.
  EXPECT_EQ(run->record.patch, PatchId::StudioGrand);
  EXPECT_EQ(run->record.gain, 0.72f);
  // Must be an ASSERT: the lines below read through the optional.
  ASSERT_TRUE(run->record.config.has_value());
  // No preferred device or port is passed, so the smoke does not depend on a saved choice.
  EXPECT_EQ(run->record.config->preferred_audio_output, std::nullopt);
  EXPECT_EQ(run->record.config->preferred_midi_port, std::nullopt);
  EXPECT_EQ(run->record.config->audio_buffer_frames, 512u);

  // The four actions, in order, all at velocity 104/127.
  const std::vector<PerformanceAction>& actions = run->record.actions;
  ASSERT_EQ(actions.size(), 4u);
  const struct {
    PerformanceActionKind kind;
    std::uint8_t note;
    const char* label;
  } expected[] = {{PerformanceActionKind::NoteOn, 60, "runtime-smoke-note"},
                  {PerformanceActionKind::Sustain, 1, "runtime-smoke-pedal"},
                  {PerformanceActionKind::NoteOff, 60, "runtime-smoke-note"},
                  {PerformanceActionKind::Sustain, 0, "runtime-smoke-pedal"}};
  // The pedal goes down before the note-off, so the key is first held by the pedal and falls
  // silent when the pedal goes up.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(actions[i].kind, expected[i].kind) << i;
    EXPECT_EQ(actions[i].note, expected[i].note) << i;
    EXPECT_EQ(actions[i].label, expected[i].label) << i;
    EXPECT_EQ(actions[i].source, PerformanceSource::Named) << i;
    EXPECT_EQ(actions[i].velocity, 0.81889766f) << i;
  }
  // One stop of 3 s, the report printed, then the handle is released (its
  // own 250 ms stop finds the thread already taken).
  EXPECT_EQ(run->record.shutdowns, (std::vector<Duration>{3s}));
  // False and not empty: the report was printed, and the actor was still alive at that time.
  EXPECT_EQ(run->released_when_printed, false);
  EXPECT_TRUE(run->record.released);
}

TEST(RuntimeSmoke, StartupEndsAtTheLimitUnlessTheLastPollFindsItReady) {
  ActorScript never_ready;
  // The output becomes ready as usual; the missing library alone keeps the startup waiting.
  never_ready.library_ready_after = std::nullopt;
  const auto timed_out = runtime_smoke(never_ready);
  const nlohmann::json& report = timed_out->outcome.report;
  EXPECT_FALSE(timed_out->outcome.pass);
  EXPECT_EQ(report["startupError"], "runtime startup timed out after 20 seconds");
  EXPECT_EQ(report["observedPressedNote"], false);
  EXPECT_EQ(report["sourceReady"], false);
  EXPECT_EQ(report["healthy"], false);
  EXPECT_EQ(report["audio"]["state"], "ready");  // the last poll's
  EXPECT_EQ(report["shutdown"]["acknowledged"], true);
  // No note is played unless the startup succeeds.
  EXPECT_TRUE(timed_out->record.actions.empty());
  // Polls every 10 ms from 0 to 20 s.
  EXPECT_EQ(timed_out->time.sleeps, 2000u);

  ActorScript ready_at_the_limit;
  // The script makes the library ready at exactly 20 s, which the last poll still sees. A loop
  // that gave up on reaching the limit without looking once more would fail here.
  ready_at_the_limit.library_ready_after = 20s;
  const auto late = runtime_smoke(ready_at_the_limit);
  EXPECT_TRUE(late->outcome.pass);
  EXPECT_TRUE(late->outcome.report["startupError"].is_null());
}

TEST(RuntimeSmoke, AFailedOutputOrActorEndsTheWaitWithItsMessage) {
  ActorScript output_fails;
  // Comes before the 100 ms at which the output would be ready, so the wait has to end on the
  // failure.
  output_fails.output_fails_after = 50ms;
  const auto failed = runtime_smoke(output_fails);
  EXPECT_FALSE(failed->outcome.pass);
  EXPECT_EQ(failed->outcome.report["startupError"], "audio device error: no output device");
  // In the error state the audio section has the message and the state, and no device data.
  EXPECT_EQ(failed->outcome.report["audio"],
            (nlohmann::json{{"error", "audio device error: no output device"}, {"state", "error"}}));
  EXPECT_TRUE(failed->record.actions.empty());

  ActorScript no_thread;
  // The failed state is there from construction on, so no pause is needed to find it.
  no_thread.thread_started = false;
  const auto never_started = runtime_smoke(no_thread);
  EXPECT_FALSE(never_started->outcome.pass);
  EXPECT_EQ(never_started->outcome.report["startupError"], "cannot start performance/audio actor: no threads");
  EXPECT_EQ(never_started->time.sleeps, 0u);  // the first poll ends the wait
  // The scripted diagnostics are not copied without a thread, which leaves the waiting status with
  // its zero.
  EXPECT_EQ(never_started->outcome.report["diagnostics"]["blocksRendered"], 0u);
}

TEST(RuntimeSmoke, OnlyAKeySeenInsideTheHoldWindowCounts) {
  ActorScript inside;
  // The two delays enclose the end of the window: a key that shows 1040 ms after the note-on is
  // still seen, one that shows after 1060 ms is not.
  inside.key_visible_after = 1040ms;
  EXPECT_EQ(runtime_smoke(inside)->outcome.report["observedPressedNote"], true);

  ActorScript after;
  after.key_visible_after = 1060ms;
  const auto late = runtime_smoke(after);
  EXPECT_EQ(late->outcome.report["observedPressedNote"], false);
  EXPECT_FALSE(late->outcome.pass);
}

TEST(RuntimeSmoke, AStuckKeyFailsEvenWithCleanCounters) {
  ActorScript stuck;
  // The key remains in the sustained state after both releases, so a key held that way counts as
  // one note left over.
  stuck.stuck_key = true;
  const auto run = runtime_smoke(stuck);
  EXPECT_EQ(run->outcome.report["performanceNotesAfterRelease"], 1u);
  EXPECT_FALSE(run->outcome.pass);
}

// Starts each case from healthy diagnostics and changes one counter, so every condition is shown
// to matter by itself.
TEST(RuntimeSmoke, EveryCounterConditionFailsTheRunOnItsOwn) {
  struct Case {
    const char* member;
    void (*spoil)(RuntimeDiagnostics&);
  };
  const Case cases[] = {
      {"blocksRendered", [](RuntimeDiagnostics& d) { d.blocks_rendered = 0; }},
      {"streamWorkerPackets", [](RuntimeDiagnostics& d) { d.stream_worker_packets = 0; }},
      {"streamUnderrunFrames", [](RuntimeDiagnostics& d) { d.stream_underrun_frames = 1; }},
      {"streamDecodeErrors", [](RuntimeDiagnostics& d) { d.stream_decode_errors = 1; }},
      {"streamCallbackDecodes", [](RuntimeDiagnostics& d) { d.stream_callback_decodes = 1; }},
      {"overrunBlocks", [](RuntimeDiagnostics& d) { d.overrun_blocks = 1; }},
      {"uiEventsDropped", [](RuntimeDiagnostics& d) { d.ui_events_dropped = 1; }},
      {"midiPacketsDropped", [](RuntimeDiagnostics& d) { d.midi_packets_dropped = 1; }},
      {"engineCommandsDropped", [](RuntimeDiagnostics& d) { d.engine_commands_dropped = 1; }},
      {"skippedNoteOns", [](RuntimeDiagnostics& d) { d.skipped_note_ons = 1; }},
  };
  for (const Case& c : cases) {
    ActorScript script;
    // Alters the copy in this iteration's script; the next case begins with fresh defaults.
    c.spoil(script.diagnostics);
    const auto run = runtime_smoke(script);
    EXPECT_FALSE(run->outcome.pass) << c.member;
    // Blocks and worker packets prove activity and fail at 0. The other counters record trouble
    // and fail at 1.
    const bool must_be_nonzero =
        std::string_view(c.member) == "blocksRendered" || std::string_view(c.member) == "streamWorkerPackets";
    EXPECT_EQ(run->outcome.report["diagnostics"][c.member], must_be_nonzero ? 0u : 1u) << c.member;
  }
  // The last decode failure is reported, not tested.
  ActorScript named;
  // The status holds the failure as a plain byte, and the report turns it back into a name.
  named.diagnostics.stream_last_decode_error = static_cast<std::uint8_t>(StreamFailure::MetadataMismatch);
  const auto run = runtime_smoke(named);
  EXPECT_TRUE(run->outcome.pass);
  EXPECT_EQ(run->outcome.report["diagnostics"]["streamLastError"], "MetadataMismatch");
}

TEST(RuntimeSmoke, AStopThatIsNotAcknowledgedFailsAndIsTimedAlone) {
  ActorScript stuck;
  stuck.acknowledge = false;
  const auto run = runtime_smoke(stuck);
  EXPECT_FALSE(run->outcome.pass);
  // Exactly the 3 s timeout: the startup and the note, which also took virtual time, are not
  // included.
  EXPECT_EQ(run->outcome.report["shutdown"], (nlohmann::json{{"acknowledged", false}, {"elapsedMillis", 3000}}));
}

TEST(StartupCancelSmoke, AStopAcknowledgedWithinTheSecondPasses) {
  const auto run = cancel_smoke();
  EXPECT_TRUE(run->outcome.pass);
  // 35 ms is the 15 ms delay plus the 20 ms the scripted stop takes.
  EXPECT_EQ(render_report(run->outcome.report, "startup cancellation report is serializable"),
            "{\n"
            "  \"acknowledged\": true,\n"
            "  \"elapsedMillis\": 35,\n"
            "  \"healthy\": true,\n"
            "  \"schema\": \"tambrelo.startup-cancel-smoke.v1\"\n"
            "}\n");
  // 15 ms after the start, one stop of a second, the report, then the release.
  EXPECT_EQ(run->time.slept, 15ms);
  // The cancel smoke allows its stop one second, where the runtime smoke allows three.
  EXPECT_EQ(run->record.shutdowns, (std::vector<Duration>{1s}));
  EXPECT_EQ(run->released_when_printed, false);
  EXPECT_TRUE(run->record.released);
}

// The elapsed time is spawn + 15 ms + stop. With no spawn time a stop of 984 ms gives 999 and
// passes, while 985 ms gives 1000 and fails. A spawn of 500 ms leaves room for a stop of 484 ms.
TEST(StartupCancelSmoke, TheLimitIsStrictAndCountsTheStartAndTheDelay) {
  struct Case {
    Duration spawn_takes;
    Duration stop_takes;
    std::uint64_t elapsed;
    bool healthy;
  };
  // The stop is acknowledged in all of these cases, so the time alone decides.
  const Case cases[] = {
      {0ms, 984ms, 999, true},   {0ms, 985ms, 1000, false},
      {500ms, 484ms, 999, true}, {0ms, 984ms + 999us, 999, true},  // whole milliseconds, rounded down
      {0ms, 0ms, 15, true},
  };
  for (const Case& c : cases) {
    ActorScript script;
    script.spawn_takes = c.spawn_takes;
    script.stop_takes = c.stop_takes;
    const auto run = cancel_smoke(script);
    EXPECT_EQ(run->outcome.report["elapsedMillis"], c.elapsed);
    EXPECT_EQ(run->outcome.pass, c.healthy) << c.elapsed;
  }
}

TEST(StartupCancelSmoke, FailsWhenTheStopIsNotAcknowledgedOrNoActorEverRan) {
  ActorScript stuck;
  stuck.acknowledge = false;
  const auto slow = cancel_smoke(stuck);
  EXPECT_FALSE(slow->outcome.pass);
  EXPECT_EQ(slow->outcome.report["acknowledged"], false);
  // 15 ms of delay and the whole second of the timeout.
  EXPECT_EQ(slow->outcome.report["elapsedMillis"], 1015u);

  // A handle without a thread answers its stop at once; that proves nothing.
  ActorScript no_thread;
  // The stop is answered and the time is well under the limit, so the missing thread is the one
  // thing left to make this run unhealthy.
  no_thread.thread_started = false;
  const auto never_started = cancel_smoke(no_thread);
  EXPECT_EQ(never_started->outcome.report["acknowledged"], true);
  EXPECT_LT(never_started->outcome.report["elapsedMillis"].get<std::uint64_t>(), 1000u);
  EXPECT_EQ(never_started->outcome.report["healthy"], false);
  EXPECT_FALSE(never_started->outcome.pass);
}

}  // namespace
}  // namespace tambrelo
