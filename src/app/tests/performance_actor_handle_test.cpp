/*
 * Tests the handle through which the interface side owns the actor thread: sending actions,
 * leaving requests, reading status and shutting down. Actions travel through a bounded channel,
 * requests and flags through a shared control block, and status comes back as a snapshot that the
 * handle copies on refresh_status. Many tests hold the actor in bank discovery, its first act, so
 * that the channel and control block can be examined while nothing reads them. Whether a thread
 * has really ended is seen from the process's thread names, or from a weak pointer to a token held
 * by the actor's services.
 */
#include "app/controller_io/performance_actor_handle.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <dirent.h>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/actor_doubles.hpp"
#include "performance/computer_keyboard.hpp"
#include "support/eventually.hpp"
#include "support/gate.hpp"
#include "tambrelo/base/logging.hpp"
#include "tambrelo/concurrency/virtual_clock.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using Kind = PerformanceActionKind;

const ActorStartConfig kSelfTestConfig{std::nullopt, std::nullopt, 512};

// The program's services without its output lifecycles: these tests must not
// play through the machine's sound server (the audio-labelled tests do).
ActorServices services_without_sound() {
  ActorServices services = default_actor_services();
  // With no lifecycle, opens and scans are requested but not carried out, so a running actor goes
  // on showing connecting and a pending scan.
  services.make_output_lifecycle = nullptr;
  return services;
}

// Holds bank discovery, and with it the actor thread, until the test opens it
// (or, when it honours cancellation, until a stop).
using test::Gate;

// The runner works on a copy of this script, so the fields must be set before held_discovery is
// called. The gate is shared, so the test can still open it afterwards.
struct DiscoveryScript {
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  // When false, a stop request goes unnoticed until the gate opens, which is how a test gets a
  // stuck actor.
  bool honour_cancel = true;
  std::vector<std::pair<std::uint8_t, std::string>> reports;
  bool fail = false;
};

// Sends the reports, then throws or waits at the gate, and finally returns an empty scripted
// library or a cancellation.
BankDiscoveryRunner held_discovery(const DiscoveryScript& script) {
  return [script](const DiscoveryProgress& progress, const CancelPredicate& cancel) -> BankDiscoveryResult {
    for (const auto& [percent, stage] : script.reports) {
      progress(percent, stage);
    }
    // Comes before the cancel check, so an early stop cannot turn the failure into a cancellation.
    if (script.fail) {
      throw std::runtime_error("bank folder vanished");
    }
    std::unique_lock lock(script.gate->mutex);
    while (!script.gate->open) {
      if (script.honour_cancel && cancel()) {
        return DiscoveryCancelled{};
      }
      // The short timeout is there for the cancel check: a stop does not signal this condition, so
      // an untimed wait would not notice it.
      script.gate->signal.wait_for(lock, 1ms);
    }
    return std::make_unique<test::ScriptedLibrary>();
  };
}

// Tests that measure waiting pass a virtual clock; the others run on real time.
ActorServices services_with(BankDiscoveryRunner discovery, std::shared_ptr<const Clock> clock = monotonic_clock()) {
  ActorServices services = services_without_sound();
  services.discover_bank = std::move(discovery);
  services.clock = std::move(clock);
  return services;
}

// The OS names of this process's threads (15 bytes each).
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) {
    return names;
  }
  while (dirent* entry = readdir(tasks)) {
    // Skips the dot entries; the remaining names are thread ids.
    if (entry->d_name[0] == '.') {
      continue;
    }
    // A thread may end between the listing and this open. The read then fails and adds an empty
    // name, which matches none of the names looked for.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(tasks);
  return names;
}

// The name must be given as the system cuts it, at 15 bytes: "tambrelo actor reaper" becomes
// "tambrelo actor " with its trailing space. Tests compare against a count taken at their start,
// not against zero.
long threads_named(const std::string& name) {
  const auto names = thread_names();
  return std::count(names.begin(), names.end(), name);
}

using test::eventually;

// The handle's status does not follow the actor by itself, so each try refreshes first. On success
// the matching snapshot stays in the handle, and the checks that follow read that same one.
bool refreshed_until(PerformanceActorHandle& handle, const std::function<bool(const RuntimeStatus&)>& condition) {
  return eventually([&] {
    handle.refresh_status();
    return condition(handle.status());
  });
}

TEST(PerformanceActorHandle, SpawnHeadlessStartsTheNamedActorAndShowsTheWaitingStatusFirst) {
  const long actors_before = threads_named("tambrelo perfor");
  auto handle =
      PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, kSelfTestConfig, services_without_sound());
  // Holds however fast the actor is, because nothing has been refreshed yet.
  EXPECT_EQ(handle.status(), RuntimeStatus::waiting());
  EXPECT_TRUE(handle.actor_alive());
  // Polled because the new thread's name may not show yet when spawn returns.
  EXPECT_TRUE(eventually([&] { return threads_named("tambrelo perfor") == actors_before + 1; }));

  // The actor's first publication: a scan and an open were requested.
  EXPECT_TRUE(refreshed_until(
      handle, [](const RuntimeStatus& s) { return s.output_scan == OutputScanState{OutputScanState::Pending{}}; }));
  EXPECT_EQ(handle.status().output, AudioOutputState::connecting());
  // Bank discovery, the actor's first act, has ended by then.
  EXPECT_FALSE(std::holds_alternative<BankStatus::Loading>(handle.status().piano_library.value));

  EXPECT_TRUE(handle.shutdown(5s));
  EXPECT_FALSE(handle.actor_alive());
  handle.refresh_status();
  EXPECT_EQ(handle.status().output, AudioOutputState::failed("audio actor stopped"));
  EXPECT_TRUE(handle.shutdown(5s));  // nothing left to stop
  // Tells whether a thread was ever started, not whether one is running, so it stays true after
  // the shutdown.
  EXPECT_TRUE(handle.started_actor_thread());
  // Needs no waiting: a shutdown that returned true has seen the thread end.
  EXPECT_EQ(threads_named("tambrelo perfor"), actors_before);
}

TEST(PerformanceActorHandle, AKeyPressReachesTheActorAndShowsAsHeld) {
  auto handle =
      PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, kSelfTestConfig, services_without_sound());

  FrameInput frame;
  frame.key_events.push_back({Key::Z, Key::Z, true, false, {}});
  ComputerKeyboardState keys;
  std::vector<PerformanceAction> actions;
  // With base octave 3 the Z key gives note 48, and the 0.8 passed here is the velocity the held
  // key shows below.
  computer_keyboard_actions(frame, keys, 3, 0.8f, false, false, actions);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_TRUE(handle.send_action(std::move(actions[0])));

  ASSERT_TRUE(refreshed_until(handle, [](const RuntimeStatus& s) { return s.keyboard.key(48).held == 1; }));
  EXPECT_EQ(handle.status().keyboard.key(48), (KeyboardKey{0.8f, 1, KeyDrawState::Sounding}));
  EXPECT_EQ(handle.status().keyboard.sounding_count(), 1u);

  EXPECT_TRUE(handle.send_action(PerformanceAction::named(Kind::NoteOff, 48, 0.0f, "Z")));
  // No pedal is down, so the release leaves nothing sounding.
  EXPECT_TRUE(refreshed_until(handle, [](const RuntimeStatus& s) { return s.keyboard.sounding_count() == 0; }));
  EXPECT_TRUE(handle.shutdown(5s));
}

TEST(PerformanceActorHandle, AFullChannelLosesActionsOnlyAsEachKindAllows) {
  // The actor is held in discovery, so nothing reads the channel. On the
  // virtual clock every yield of the retry moves time by 100 us.
  auto clock = std::make_shared<VirtualClock>(100us);
  // This script honours cancellation, so the unbounded shutdown at the end gets through although
  // the gate is never opened.
  DiscoveryScript script;
  auto handle = PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, kSelfTestConfig,
                                                       services_with(held_discovery(script), clock));
  // Fills the channel exactly; each of these sends must succeed, or the refusals below would prove
  // nothing.
  for (std::size_t i = 0; i < kActionChannelCapacity; ++i) {
    ASSERT_TRUE(handle.send_action(PerformanceAction::named(Kind::NoteOn, 60, 0.5f, "Z")));
  }
  ActorControlBlock& control = handle.control_block();

  struct Case {
    std::string name;
    PerformanceAction action;
    Duration waited;
  };
  // Losing one of these costs a note or a pedal press but leaves nothing stuck, so there is
  // neither a wait nor a resynchronisation.
  const std::vector<Case> dropped_at_once = {
      {"note-on", PerformanceAction::named(Kind::NoteOn, 62, 0.5f, "X"), 0us},
      {"pedal down", PerformanceAction::named(Kind::Sustain, 1, 0.0f, "Space"), 0us},
  };
  std::uint64_t dropped = 0;
  for (const Case& c : dropped_at_once) {
    SCOPED_TRACE(c.name);
    const Instant before = clock->now();
    EXPECT_FALSE(handle.send_action(c.action));
    EXPECT_EQ(clock->now() - before, c.waited);
    EXPECT_EQ(control.dropped_actions.load(), ++dropped);
    EXPECT_FALSE(control.resync_requested.load());
  }

  // Losing one of these could leave a note or the pedal held, so the send retries for 500 us, five
  // yields of 100 us here, and then asks for a resynchronisation.
  const std::vector<Case> retried = {
      {"note-off", PerformanceAction::named(Kind::NoteOff, 60, 0.0f, "Z"), 500us},
      {"pedal up", PerformanceAction::named(Kind::Sustain, 0, 0.0f, "Space"), 500us},
      {"release source", PerformanceAction::named(Kind::ReleaseSource, 0, 0.0f, "focus"), 500us},
      {"reset", PerformanceAction::pointer(Kind::Reset, 0, 0.0f), 500us},
  };
  for (const Case& c : retried) {
    SCOPED_TRACE(c.name);
    const Instant before = clock->now();
    EXPECT_FALSE(handle.send_action(c.action));
    EXPECT_EQ(clock->now() - before, c.waited);
    EXPECT_EQ(control.dropped_actions.load(), ++dropped);
    // The flag stays raised from the first lost release on, because the actor that would clear it
    // is held.
    EXPECT_TRUE(control.resync_requested.load());
  }

  // A panic is never queued: the flag gets through a full channel.
  const Instant before = clock->now();
  EXPECT_TRUE(handle.send_action(PerformanceAction::pointer(Kind::Panic, 0, 0.0f)));
  EXPECT_EQ(clock->now(), before);
  EXPECT_TRUE(control.reset_requested.load());
  // The count has not moved, so the panic did not pass through the channel.
  EXPECT_EQ(control.dropped_actions.load(), dropped);

  // An unbounded wait really waits for the acknowledgement.
  EXPECT_TRUE(handle.shutdown(Duration::max()));
}

TEST(PerformanceActorHandle, ALostReleaseMakesTheActorDiscardWhatWasQueuedBeforeIt) {
  DiscoveryScript script;
  auto handle = PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, kSelfTestConfig,
                                                       services_with(held_discovery(script)));
  for (std::size_t i = 0; i < kActionChannelCapacity; ++i) {
    ASSERT_TRUE(handle.send_action(PerformanceAction::named(Kind::NoteOn, 60, 0.5f, "Z")));
  }
  // Finds the channel full, gives up after its retries and raises the resynchronisation flag. This
  // is the one loss expected in the count below.
  EXPECT_FALSE(handle.send_action(PerformanceAction::named(Kind::NoteOff, 60, 0.0f, "Z")));
  // The actor begins reading only now, with the flag already raised and 512 presses waiting.
  script.gate->release();

  // The resynchronisation shows once the channel has been emptied; a press
  // sent while the actor is still emptying it would go with the rest.
  ASSERT_TRUE(refreshed_until(handle, [](const RuntimeStatus& s) { return s.diagnostics.resyncs_started == 1; }));

  // Once a later key shows, the actor has iterated: the 512 queued presses
  // were discarded with the channel instead of sounding.
  // (A press that finds the channel still full is dropped and counted.)
  std::uint64_t refused = 0;
  // The actor may still be emptying the channel, so the press is repeated until it is accepted.
  ASSERT_TRUE(eventually([&] {
    const bool sent = handle.send_action(PerformanceAction::named(Kind::NoteOn, 62, 0.5f, "X"));
    // Each refusal also raises the actor's dropped count. With two refusals, for example, the
    // status must show 3: those two and the lost release.
    refused += sent ? 0 : 1;
    return sent;
  }));
  ASSERT_TRUE(refreshed_until(handle, [&](const RuntimeStatus& s) {
    return s.keyboard.key(62).held == 1 && s.diagnostics.ui_events_dropped == 1 + refused;
  }));
  // Had the queued presses been played, key 60 would be held, since its release was lost.
  EXPECT_EQ(handle.status().keyboard.key(60).state, KeyDrawState::Silent);
  EXPECT_FALSE(handle.control_block().resync_requested.load());
  EXPECT_TRUE(handle.shutdown(5s));
}

// The actor is held so that it cannot take the requests before the test has looked at them.
TEST(PerformanceActorHandle, RequestsWaitInTheControlBlockAndTheLaterOfAKindWins) {
  DiscoveryScript script;
  auto handle = PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, kSelfTestConfig,
                                                       services_with(held_discovery(script)));
  handle.request(SelectOutput{"hall"});
  handle.request(SelectOutput{"desk"});
  // The request itself is an empty choice. In the control block the outer optional says that a
  // request is waiting and the inner one that it names no port.
  handle.request(SelectMidiPort{std::nullopt});
  handle.request(SelectPatch{PatchId::ClassicEp});
  {
    // The braces end the lock before the handle and the actor need the control block again.
    auto pending = handle.control_block().pending.lock();
    EXPECT_EQ(pending->output_device, std::optional<std::string>("desk"));
    ASSERT_TRUE(pending->midi_port.has_value());
    EXPECT_FALSE(pending->midi_port->has_value());
    EXPECT_EQ(pending->patch, 2);
  }
  handle.set_master_gain(std::numeric_limits<float>::infinity());
  // An infinite gain is not stored, yet the change flag is still raised.
  EXPECT_EQ(handle.control_block().master_gain.load(), 0.72f);
  EXPECT_TRUE(handle.control_block().gain_changed.load());
  EXPECT_EQ(handle.status(), RuntimeStatus::waiting());
  EXPECT_TRUE(handle.shutdown(5s));
}

TEST(PerformanceActorHandle, AnActorThatEndedOnItsOwnIsReportedBySendsAndRequests) {
  ActorServices services = services_without_sound();
  // Reports a cancellation although no stop was asked for, which makes the actor end by itself.
  services.discover_bank = [](const DiscoveryProgress&, const CancelPredicate&) -> BankDiscoveryResult {
    return DiscoveryCancelled{};
  };
  auto handle = PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, kSelfTestConfig, services);
  ASSERT_TRUE(eventually([&] { return !handle.actor_alive(); }));

  handle.request(RetryAudio{});
  // The handle writes this into its own copy of the status, so it shows without a refresh.
  EXPECT_EQ(handle.status().output, AudioOutputState::failed("performance/audio actor stopped unexpectedly"));
  // A request to an ended actor is not left in the control block, where nothing would collect it.
  EXPECT_FALSE(handle.control_block().pending.lock()->retry_audio);

  handle.refresh_status();  // the last snapshot the actor left replaces the text
  EXPECT_EQ(handle.status().output, AudioOutputState::connecting());
  EXPECT_FALSE(handle.send_action(PerformanceAction::named(Kind::NoteOn, 60, 0.5f, "Z")));
  EXPECT_EQ(handle.status().output, AudioOutputState::failed("performance/audio actor stopped unexpectedly"));
  // A panic only raises a flag and therefore reports success even with no actor to act on it.
  EXPECT_TRUE(handle.send_action(PerformanceAction::pointer(Kind::Panic, 0, 0.0f)));
  EXPECT_TRUE(handle.shutdown(5s));
}

TEST(PerformanceActorHandle, AThreadThatCannotStartIsReportedAndLeavesNothingRunning) {
  // The token lives in the discovery function. Once the test has given up its own pointer and its
  // copy of the services, the weak pointer expires only when no other copy of that function is
  // left.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  ActorServices services = services_without_sound();
  services.discover_bank = [token](const DiscoveryProgress&, const CancelPredicate&) -> BankDiscoveryResult {
    return DiscoveryCancelled{};
  };
  services.start_thread = [](const std::string&, const ThreadBody&) -> Result<Thread> {
    return fail("Resource temporarily unavailable");
  };
  token.reset();
  auto handle = PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, kSelfTestConfig, services);
  // Drops the test's own copy; without this the token would stay alive whatever the handle did.
  services = ActorServices{};
  EXPECT_TRUE(watch.expired());  // the thread's captures are released

  const auto cannot_start =
      AudioOutputState::failed("cannot start performance/audio actor: Resource temporarily unavailable");
  EXPECT_EQ(handle.status().output, cannot_start);
  EXPECT_FALSE(handle.actor_alive());
  EXPECT_FALSE(handle.started_actor_thread());
  handle.refresh_status();
  EXPECT_EQ(handle.status().output, cannot_start);  // the shared slot says so too

  EXPECT_FALSE(handle.send_action(PerformanceAction::named(Kind::NoteOff, 60, 0.0f, "Z")));
  // The failed send replaces the more exact start failure in the handle's copy of the status.
  EXPECT_EQ(handle.status().output, AudioOutputState::failed("performance/audio actor stopped unexpectedly"));
  // Brings the start failure back from the shared slot, so the next check shows that the request
  // reports the stop on its own account.
  handle.refresh_status();
  handle.request(RetryAudio{});
  EXPECT_EQ(handle.status().output, AudioOutputState::failed("performance/audio actor stopped unexpectedly"));
  // With no thread to wait for, the shutdown succeeds.
  EXPECT_TRUE(handle.shutdown(250ms));
  EXPECT_FALSE(handle.started_actor_thread());
}

TEST(PerformanceActorHandle, AStuckActorIsLeftToTheReaperWhichJoinsItLater) {
  const long actors_before = threads_named("tambrelo perfor");
  const long reapers_before = threads_named("tambrelo actor ");
  DiscoveryScript script;
  script.honour_cancel = false;  // discovery busy inside one file
  auto handle = PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, kSelfTestConfig,
                                                       services_with(held_discovery(script)));
  // False because the actor did not acknowledge within 20 ms.
  EXPECT_FALSE(handle.shutdown(20ms));
  // The handle has given the thread away and calls the actor dead, although the thread still runs,
  // as the count below shows.
  EXPECT_FALSE(handle.actor_alive());
  EXPECT_TRUE(eventually([&] { return threads_named("tambrelo actor ") == reapers_before + 1; }));
  EXPECT_EQ(threads_named("tambrelo perfor"), actors_before + 1);

  // Discovery returns; the actor sees the stop, acknowledges into a channel
  // nobody reads any more, and ends; the reaper joins it and ends too.
  script.gate->release();
  EXPECT_TRUE(eventually([&] {
    return threads_named("tambrelo perfor") == actors_before && threads_named("tambrelo actor ") == reapers_before;
  }));
}

TEST(PerformanceActorHandle, AReaperThatCannotStartIsLoggedAndTheActorLeftDetached) {
  std::ostringstream logged;
  // The sink writes into the local stream by reference, so it must come off the shared logger
  // before the stream is destroyed.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
  auto logger = log_target("tambrelo::audio::core::controller_io");
  logger->sinks().push_back(sink);

  DiscoveryScript script;
  script.honour_cancel = false;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  ActorServices services = services_with(held_discovery(script));
  // Refuses only the reaper, by its full name, so the actor itself starts. This function holds the
  // token, and the actor's copy of the services keeps it alive while the actor runs.
  services.start_thread = [token](std::string name, ThreadBody body) -> Result<Thread> {
    if (name == "tambrelo actor reaper") {
      return fail("no threads left");
    }
    return Thread::spawn(std::move(name), std::move(body));
  };
  token.reset();
  {
    auto handle = PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, kSelfTestConfig, services);
    services = ActorServices{};
    EXPECT_FALSE(handle.shutdown(20ms));
  }
  logger->sinks().pop_back();
  EXPECT_NE(logged.str().find("could not spawn performance actor shutdown reaper: no threads left"), std::string::npos)
      << logged.str();

  // Opened after the handle is gone, so the actor has to finish with nobody waiting for it.
  script.gate->release();
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));  // the detached actor ended by itself
}

TEST(PerformanceActorHandle, AnActorThatFailsJoinsAsAFailure) {
  DiscoveryScript script;
  script.fail = true;
  auto handle = PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, kSelfTestConfig,
                                                       services_with(held_discovery(script)));
  // False here does not mean a timeout: the thread ended, but by an exception.
  EXPECT_FALSE(handle.shutdown(5s));
}

TEST(PerformanceActorHandle, AStopDuringDiscoveryKeepsTheLastProgressReport) {
  DiscoveryScript script;
  // The second percentage is out of range on purpose: 150 must arrive as 100.
  script.reports = {{1, "locating the piano bank"}, {150, "reading the manifest"}};
  auto handle = PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, kSelfTestConfig,
                                                       services_with(held_discovery(script)));
  // Waits for the second report, after which the script stands at the gate and the stop is sure to
  // come during discovery.
  ASSERT_TRUE(refreshed_until(handle, [](const RuntimeStatus& s) {
    return s.piano_library == BankStatus::loading("reading the manifest", 100);
  }));
  EXPECT_TRUE(handle.shutdown(5s));
  handle.refresh_status();
  EXPECT_EQ(handle.status().piano_library, BankStatus::loading("reading the manifest", 100));
  EXPECT_EQ(handle.status().output, AudioOutputState::connecting());  // no state was built, nothing published
}

TEST(PerformanceActorHandle, DroppingTheHandleStopsTheActor) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  ActorServices services = services_without_sound();
  // The token travels in the queue factory this time, so it lives as long as the actor's services
  // do. The null queue is enough, as the test plays nothing.
  services.make_command_queue = [token]() -> std::unique_ptr<EngineCommandPort> { return nullptr; };
  token.reset();
  {
    auto handle = PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f, kSelfTestConfig, services);
    services = ActorServices{};
    // Makes sure the actor has finished discovery and published once, so the drop ends a running
    // actor and not one still starting.
    ASSERT_TRUE(refreshed_until(
        handle, [](const RuntimeStatus& s) { return s.output_scan == OutputScanState{OutputScanState::Pending{}}; }));
  }
  EXPECT_TRUE(watch.expired());  // joined within the drop's 250 ms
}

TEST(PerformanceActorHandle, SpawnRepaintsThroughItsCallbackOnRealChanges) {
  // Atomic and shared, because the callback may run on the actor's thread while the test reads the
  // count.
  auto repaints = std::make_shared<std::atomic<int>>(0);
  auto handle = PerformanceActorHandle::spawn(
      PatchId::StudioGrand, 0.72f, kSelfTestConfig, [repaints] { repaints->fetch_add(1); }, services_without_sound());
  ASSERT_TRUE(eventually([&] { return repaints->load() >= 1; }));  // the first publication
  // Taken after the first publication, so that the rise below comes after the start.
  const int before = repaints->load();
  // A pressed key changes the visible state, which is what should bring another repaint.
  handle.send_action(PerformanceAction::pointer(Kind::NoteOn, 60, 0.5f));
  EXPECT_TRUE(eventually([&] { return repaints->load() > before; }));
  EXPECT_TRUE(handle.shutdown(5s));
}

}  // namespace
}  // namespace tambrelo
