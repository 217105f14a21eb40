/*
 * Runs a real PerformanceActor with its real OutputLifecycle against scripted devices, and checks
 * how it opens, retries, replaces and stops outputs and how it scans for devices. The fixture's
 * factories give the actor its parts and keep borrowed pointers to them, so a test can look inside
 * after the actor has taken ownership. Retry delays run on a virtual clock that the test advances,
 * while openers and scanners are real threads whose results the actor collects when it is polled.
 * A test therefore scripts the opener or lister first, then starts the actor, and from there
 * alternates clock steps or posted requests with polling.
 */
#include "app/controller_io/output_lifecycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/controller_io/performance_actor.hpp"
#include "app/tests/actor_doubles.hpp"
#include "audio/tests/output_doubles.hpp"
#include "tambrelo/concurrency/virtual_clock.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::ScriptedLister;
using test::ScriptedOpener;
using test::Trace;
using test::VirtualOutputs;
using ::testing::ElementsAre;

// Any state other than Failed gives nullopt, so comparing the result with a text checks the state
// and the message at once.
std::optional<std::string> failure_of(const AudioOutputState& state) {
  if (const auto* failed = std::get_if<AudioOutputState::Failed>(&state.value)) return failed->message;
  return std::nullopt;
}

// The pointer leads into the state passed in, so it must not be used after a later poll has
// replaced that state.
const AudioOutputState::Ready* ready_of(const AudioOutputState& state) {
  return std::get_if<AudioOutputState::Ready>(&state.value);
}

// One actor on a virtual clock with the real lifecycles, a scripted opener and
// lister, and a queue that records what the lifecycles ask of it. The
// threads are real, so a step waits (in real time) for them to end.
class OutputLifecycleTest : public ::testing::Test {
 protected:
  // Makes the actor without starting it, for tests that need another patch. The factories capture
  // this fixture and read its members when the actor calls them.
  void build(const ActorStartConfig& config = {}, PatchId patch = PatchId::StudioGrand) {
    auto channel = bounded_channel<PerformanceAction>(512, clock);
    sender.emplace(std::move(channel.sender));
    slot = std::make_shared<Mutex<RuntimeStatus>>(RuntimeStatus::waiting());
    control = std::make_shared<ActorControlBlock>([] {}, 0.72f);
    ActorServices services;
    services.clock = clock;
    services.environment = std::make_shared<FixedEnvironment>();
    services.make_command_queue = [this] {
      // The raw pointer is taken before ownership passes to the actor.
      auto port = std::make_unique<test::RecordingQueue>(trace);
      queue = port.get();
      return port;
    };
    services.make_output_lifecycle = [this] {
      // The flag is shared and read at each thread start, so a test can refuse threads in the
      // middle of a run. The text given here comes back at the end of the reported failures.
      ThreadStarter starter = [refuse = refuse_threads](std::string name, ThreadBody body) -> Result<Thread> {
        if (refuse->load()) return fail("no threads left");
        return Thread::spawn(std::move(name), std::move(body));
      };
      // The opener and lister are read at this moment, so a test that replaces either one has to
      // do it before the actor is started.
      auto port = std::make_unique<OutputLifecycle>(opener, lister, starter);
      lifecycle = port.get();
      return port;
    };
    actor.emplace(std::move(channel.receiver), slot, control, patch, 0.72f, config, nullptr, services);
  }

  void start(const ActorStartConfig& config = {}) {
    build(config);
    actor->start();
  }

  // Passes the present virtual time, so a retry due even 1 ms later does not start.
  void poll() { actor->poll_output_open(clock->now()); }

  // Polls at the current instant until no opener runs.
  void settle() {
    // This first poll may itself start an opener whose retry is due, which the loop below then
    // waits for.
    poll();
    // A fatal assertion here leaves this helper but not the calling test, which goes on with its
    // own checks.
    ASSERT_TRUE(test::eventually([&] {
      if (!lifecycle->opener_running()) return true;
      poll();
      return false;
    }));
  }

  // Only places the request in the control block. It takes effect at the actor's next iterate, and
  // the lock is released on return, before that call.
  void post(ActorRequest request) {
    auto pending = control->pending.lock();
    apply_request(*pending, std::move(request));
  }

  template <class Condition>
  bool scan_until(Condition condition) {
    // Polls before testing the condition, because a finished scan changes the actor's fields only
    // when a poll collects it.
    return test::eventually([&] {
      actor->poll_device_scan();
      return condition();
    });
  }

  ActorOutputFields& out() { return actor->output(); }
  // Counts starts and not results, so it rises while an opener is still in flight.
  std::uint64_t openers() { return out().counters.openers_started; }
  RuntimeDiagnostics diagnostics() { return actor->collect_runtime_diagnostics(); }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<Trace> trace = std::make_shared<Trace>();
  std::shared_ptr<ScriptedOpener> opener = std::make_shared<ScriptedOpener>();
  std::shared_ptr<const OutputDeviceLister> lister = std::make_shared<ScriptedLister>([] {
    return ScanResult(AudioDeviceList{{"Virtual Output", true}});
  });
  std::shared_ptr<std::atomic<bool>> refuse_threads = std::make_shared<std::atomic<bool>>(false);
  // Borrowed from objects the actor owns: null until the factories have run, and replaced whenever
  // start is called again.
  test::RecordingQueue* queue = nullptr;
  OutputLifecycle* lifecycle = nullptr;
  std::optional<Sender<PerformanceAction>> sender;
  StatusSlot slot;
  std::shared_ptr<ActorControlBlock> control;
  // Declared last and so destroyed first, while the fixture members its factories refer to still
  // exist.
  std::optional<PerformanceActor> actor;
};

// The opener has no scripted steps, so every open fails. The attempts fall at 0, 0.25, 0.75, 1.75,
// 3.75, 7.75, 15.75, 23.75 and 31.75 seconds: the delay doubles until it reaches 8 s and then
// stays there.
TEST_F(OutputLifecycleTest, FailuresRetryAfterGrowingDelaysUpTo8Seconds) {
  start();  // the first opener starts at once
  EXPECT_EQ(openers(), 1u);
  // Still connecting even if the opener thread has already failed, because its result has not been
  // collected by a poll yet.
  EXPECT_EQ(out().output_state, AudioOutputState::connecting());
  EXPECT_TRUE(diagnostics().opener_running);
  settle();
  EXPECT_EQ(failure_of(out().output_state), "audio device error: no scripted answer");

  const Duration gaps[] = {250ms, 500ms, 1s, 2s, 4s, 8s, 8s, 8s};
  std::uint64_t started = 1;
  for (const Duration gap : gaps) {
    // Stops 1 ms short of the due time to show that nothing starts early. For the first gap that
    // is 249 ms, with 1 ms reported as left.
    clock->advance(gap - 1ms);
    poll();
    EXPECT_EQ(openers(), started) << "early by 1 ms, gap " << gap.count();
    EXPECT_EQ(diagnostics().retry_in_ms, 1u);
    // Lands exactly on the due time, which already counts as due.
    clock->advance(1ms);
    poll();
    EXPECT_EQ(openers(), ++started) << "gap " << gap.count();
    // Collects the failure without moving the clock, so the next gap is measured from this same
    // instant.
    settle();
  }
  // The first attempt plus eight retries. Ordinary failures do not set the hold, however many
  // there are.
  EXPECT_EQ(out().retry.attempt_count, 9u);
  EXPECT_FALSE(out().retry.hold);
  EXPECT_EQ(opener->requests().size(), 9u);
}

TEST_F(OutputLifecycleTest, AnOpenedOutputIsInstalledAfterTheQueueIsRebuilt) {
  VirtualOutputs device;
  opener->then(device.step());
  // Uses build because start has no patch argument. The 1024 has to reappear in the open request
  // and in the ready state.
  build(ActorStartConfig{std::nullopt, std::nullopt, 1024}, PatchId::ClassicEp);
  actor->start();
  // Drops what the start itself queued. The opened output cannot be installed before settle polls,
  // so the exact list below holds only the install.
  trace->clear();
  settle();
  // The queue is rebuilt for the new engine, the gain follows, then both
  // drains (the install's and the step's) send into it.
  EXPECT_THAT(*trace,
              ElementsAre("queue dropped 0", "queue resync p2", "queue gain 0.72", "queue drain p2", "queue drain p2"));
  const auto* ready = ready_of(out().output_state);
  ASSERT_NE(ready, nullptr) << failure_of(out().output_state).value_or("connecting");
  EXPECT_EQ(ready->device, "Virtual Output");
  EXPECT_EQ(ready->sample_rate_hz, 48000u);
  EXPECT_EQ(ready->buffer_frames, 1024u);
  EXPECT_EQ(ready->channels, 2u);
  EXPECT_EQ(ready->patch, PatchId::ClassicEp);
  EXPECT_EQ(ready->patch_family, 1u);
  EXPECT_EQ(out().counters.opens_completed, 1u);
  // Success clears the schedule and the count, so a later fault begins again with the shortest
  // delay.
  EXPECT_EQ(out().retry.next_attempt, std::nullopt);
  EXPECT_EQ(out().retry.attempt_count, 0u);
  ASSERT_NE(lifecycle->installed_output(), nullptr);

  // What was asked for.
  const auto requests = opener->requests();
  ASSERT_EQ(requests.size(), 1u);
  const OutputOpenRequest& request = requests[0];
  EXPECT_EQ(request.stream, (OutputStreamConfig{std::nullopt, std::nullopt, 1024, true}));
  EXPECT_EQ(request.command_capacity, 2048u);
  EXPECT_EQ(request.engine.master_gain, 0.72f);
  EXPECT_EQ(request.engine.playback, PlaybackCommand::loop(false, 0, 0));
  EXPECT_EQ(request.engine.transport.running, 2u);
  ASSERT_EQ(request.engine.tracks.size(), 4u);
  // One track has full gain, at index 2, the number the trace shows for this patch, and the other
  // three start silent.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(request.engine.tracks[i].gain, i == 2 ? 1.0f : 0.0f);

  // Every later step refreshes the figures from the running engine.
  ASSERT_TRUE(test::eventually_value([&] {
    // Blocks are rendered by the running engine in real time, and each poll brings the count into
    // the diagnostics, hence the repeated polling.
    poll();
    return diagnostics().blocks_rendered > 0;
  }));
}

TEST_F(OutputLifecycleTest, AFaultShowsAtOnceAndTheReopenStarts250msLater) {
  VirtualOutputs first;
  VirtualOutputs second;
  // Written on the opener thread and read after settle has collected that opener's result.
  auto first_stopped_at_reopen = std::make_shared<std::vector<bool>>();
  opener->then(first.step());
  // Notes whether the first output was stopped before the second is opened, since two outputs open
  // together could compete for the device.
  opener->then([&first, first_stopped_at_reopen, step = second.step()](const OutputOpenRequest& request) {
    *first_stopped_at_reopen = first.stopped();
    return step(request);
  });
  start();
  settle();
  ASSERT_NE(ready_of(out().output_state), nullptr);
  // Puts the counter at its ceiling, so the step caused by the fault would wrap to 0 if the
  // addition did not saturate.
  out().counters.open_generation = std::numeric_limits<std::uint64_t>::max();

  first.host->remove_device(0);
  ASSERT_TRUE(test::eventually_value([&] {
    poll();
    return failure_of(out().output_state).has_value();
  }));
  EXPECT_EQ(failure_of(out().output_state), "audio output device is no longer available");
  EXPECT_EQ(lifecycle->installed_output(), nullptr);
  // The faulted output is no longer installed but has not been thrown away: it waits here for the
  // next opener to take it over.
  EXPECT_EQ(lifecycle->retired_count(), 1u);
  EXPECT_EQ(out().counters.open_generation, std::numeric_limits<std::uint64_t>::max());  // saturated
  EXPECT_EQ(out().retry.attempt_count, 1u);
  // This is already the delay for the failure after this one. The retry now pending uses 250 ms,
  // as the next check shows.
  EXPECT_EQ(out().retry.retry_delay, 500ms);
  EXPECT_EQ(diagnostics().retry_in_ms, 250u);

  clock->advance(249ms);
  poll();
  EXPECT_EQ(openers(), 1u);
  clock->advance(1ms);
  poll();
  EXPECT_EQ(openers(), 2u);
  EXPECT_EQ(lifecycle->retired_count(), 0u);  // handed to the opener
  settle();
  // One entry for each output the device opened: here a single one, already stopped when the
  // reopen began.
  EXPECT_EQ(*first_stopped_at_reopen, std::vector<bool>{true});
  ASSERT_NE(ready_of(out().output_state), nullptr);
  EXPECT_EQ(out().counters.opens_completed, 2u);
}

// A start timeout differs from other errors: it sets a hold instead of scheduling a retry, and
// each of the three requests has to lift it.
TEST_F(OutputLifecycleTest, AStartTimeoutHoldsUntilARetryOrADeviceOrBufferChange) {
  struct Case {
    const char* what;
    ActorRequest request;
  };
  const Case cases[] = {
      {"retry", RetryAudio{}},
      {"device", SelectOutput{"Desk"}},
      {"buffer", SetBufferFrames{1024}},
  };
  for (const Case& c : cases) {
    // A fresh script for each round, so requests and leftover steps of the previous round do not
    // carry over. The new actor also starts its counters at zero.
    opener = std::make_shared<ScriptedOpener>();
    opener->then([](const OutputOpenRequest&) -> OpenResult {
      return tl::unexpected(AudioStartError::output(AudioOutputError::start_timeout(5000)));
    });
    start();
    settle();
    EXPECT_EQ(failure_of(out().output_state), "audio stream start timed out after 5000 ms") << c.what;
    EXPECT_TRUE(out().retry.hold) << c.what;
    EXPECT_TRUE(diagnostics().retry_held) << c.what;
    EXPECT_EQ(diagnostics().retry_in_ms, 0u) << c.what;
    EXPECT_EQ(out().retry.attempt_count, 1u) << c.what;

    // Far beyond the longest delay of 8 s, so a retry that had been scheduled after all would have
    // started.
    clock->advance(60s);
    poll();
    EXPECT_EQ(openers(), 1u) << c.what;

    post(c.request);
    // One iteration both applies the request and starts the opener, without moving the clock.
    actor->iterate();
    EXPECT_EQ(openers(), 2u) << c.what;
    EXPECT_FALSE(out().retry.hold) << c.what;
    // Lets the second opener end before the next round replaces the actor.
    settle();
  }
}

TEST_F(OutputLifecycleTest, AResultForASupersededRequestIsRetiredAndStoppedNeverUsed) {
  VirtualOutputs stale_device;
  test::VirtualDeviceSpec desk_spec;
  desk_spec.name = "Desk";
  VirtualOutputs desk(desk_spec);
  // Keeps the first open in flight until the test has changed the device.
  auto gate = std::make_shared<Gate>();
  auto stale_stopped_at_second_open = std::make_shared<std::vector<bool>>();
  opener->then([gate, step = stale_device.step()](const OutputOpenRequest& request) {
    gate->wait();
    return step(request);
  });
  opener->then([&stale_device, stale_stopped_at_second_open, step = desk.step()](const OutputOpenRequest& request) {
    *stale_stopped_at_second_open = stale_device.stopped();
    return step(request);
  });
  start();
  EXPECT_EQ(openers(), 1u);

  // The device changes while the first open is in flight: no second opener.
  post(SelectOutput{"Desk"});
  actor->iterate();
  actor->iterate();
  EXPECT_EQ(openers(), 1u);
  // The first open took generation 1 and the device change moved it to 2, which makes the result
  // still on its way out of date.
  EXPECT_EQ(out().counters.open_generation, 2u);

  // The first output opens after all: it is retired, the second opener takes
  // it and stops it before it opens its own.
  gate->release();
  // Covers both openers. The poll that retires the stale output also starts the next opener, so
  // the wait does not end between the two.
  settle();
  EXPECT_EQ(openers(), 2u);
  EXPECT_EQ(*stale_stopped_at_second_open, std::vector<bool>{true});
  const auto* ready = ready_of(out().output_state);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->device, "Desk");
  EXPECT_EQ(out().counters.opens_completed, 1u);  // only the current one counted
  EXPECT_EQ(stale_device.stopped(), std::vector<bool>{true});
  EXPECT_EQ(desk.stopped(), std::vector<bool>{false});
  EXPECT_EQ(opener->requests()[1].stream.device_name, "Desk");
}

// An exception on the opener thread becomes an ordinary failure with a fixed text; the exception's
// own message does not reach the status. The usual 250 ms retry follows.
TEST_F(OutputLifecycleTest, AnOpenerThatPanicsIsRetriedLikeAnyError) {
  opener->then([](const OutputOpenRequest&) -> OpenResult { throw std::runtime_error("driver exploded"); });
  start();
  settle();
  EXPECT_EQ(failure_of(out().output_state), "audio stream error: audio output opener panicked");
  EXPECT_EQ(diagnostics().retry_in_ms, 250u);
  EXPECT_FALSE(out().retry.hold);
}

TEST_F(OutputLifecycleTest, AnOpenerThatCannotStartKeepsTheOutputsForTheNextOne) {
  VirtualOutputs device;
  opener->then(device.step());
  opener->then(device.step());
  start();
  settle();
  ASSERT_NE(ready_of(out().output_state), nullptr);

  refuse_threads->store(true);
  post(RetryAudio{});
  // The installed output is retired before the new thread is tried, so when the thread is refused
  // nothing is installed and one output is waiting.
  actor->iterate();
  EXPECT_EQ(failure_of(out().output_state), "audio stream error: cannot start audio output opener: no threads left");
  EXPECT_EQ(lifecycle->installed_output(), nullptr);
  EXPECT_EQ(lifecycle->retired_count(), 1u);
  // Retired does not mean stopped: stopping is left to the opener, and none has run.
  EXPECT_EQ(device.stopped(), std::vector<bool>{false});
  EXPECT_EQ(diagnostics().retry_in_ms, 250u);
  EXPECT_EQ(out().retry.attempt_count, 1u);

  refuse_threads->store(false);
  clock->advance(250ms);
  settle();
  ASSERT_NE(ready_of(out().output_state), nullptr);
  // Entries follow the order of opening: the kept output was stopped by the new opener, and its
  // successor is playing.
  EXPECT_EQ(device.stopped(), (std::vector<bool>{true, false}));
}

TEST_F(OutputLifecycleTest, TheExitPathStopsTheOutputsAndWaitsForARunningOpener) {
  VirtualOutputs device;
  auto gate = std::make_shared<Gate>();
  opener->then(device.step());
  opener->then([gate, step = device.step()](const OutputOpenRequest& request) {
    gate->wait();
    return step(request);
  });
  start();
  settle();
  ASSERT_NE(ready_of(out().output_state), nullptr);
  // A reopen is in flight (it has already stopped the first output) when the
  // actor exits.
  post(RetryAudio{});
  actor->iterate();
  ASSERT_TRUE(lifecycle->opener_running());
  // The exit path blocks until the opener returns, so the gate must be released from another
  // thread. Releasing it after the call on this thread would never happen.
  std::thread late([gate] {
    std::this_thread::sleep_for(50ms);
    gate->release();
  });
  trace->clear();
  actor->exit_path();
  late.join();
  EXPECT_FALSE(lifecycle->opener_running());
  // The second output finished opening only after the exit had begun, and it is stopped as well.
  EXPECT_EQ(device.stopped(), (std::vector<bool>{true, true}));
  EXPECT_EQ(out().output_state, AudioOutputState::failed("audio actor stopped"));
}

TEST_F(OutputLifecycleTest, TheInstalledOutputHearsTheQueueBeforeItStops) {
  VirtualOutputs device;
  opener->then(device.step());
  start();
  settle();
  ASSERT_NE(ready_of(out().output_state), nullptr);
  trace->clear();
  actor->exit_path();
  // The reset is drained as well as queued, because a queued command reaches the engine only
  // through a drain.
  EXPECT_THAT(*trace, ElementsAre("queue reset p0", "queue drain p0"));
  EXPECT_EQ(device.stopped(), std::vector<bool>{true});
  EXPECT_EQ(lifecycle->installed_output(), nullptr);
}

TEST_F(OutputLifecycleTest, ARescanDuringAScanDropsTheStaleListAndScansAgain) {
  auto gate = std::make_shared<Gate>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Only the first call waits and returns the stale list, so the two scans can be told apart by
  // their results.
  lister = std::make_shared<ScriptedLister>([gate, calls]() -> ScanResult {
    if (calls->fetch_add(1) == 0) {
      gate->wait();
      return AudioDeviceList{{"Stale", true}};
    }
    return AudioDeviceList{{"CI", true}, {"Desk", false}};
  });
  start();
  EXPECT_EQ(out().counters.scans_started, 1u);
  EXPECT_EQ(lifecycle->running_scan_generation(), 1u);

  post(RefreshOutputs{});
  actor->iterate();
  // The refresh raises the wanted generation to 2 while scan 1 is still running; that difference
  // is what marks the running scan as stale.
  EXPECT_EQ(out().counters.scan_generation, 2u);
  EXPECT_EQ(out().counters.scans_started, 1u);  // one scan at a time
  EXPECT_TRUE(diagnostics().scan_stale);
  EXPECT_EQ(out().scan_state, OutputScanState{OutputScanState::Pending{}});

  gate->release();
  // Stops at the poll that starts the second scan. No later poll can have collected its list, so
  // the pending state below holds even if that thread has already finished.
  ASSERT_TRUE(scan_until([&] { return out().counters.scans_started == 2; }));
  EXPECT_TRUE(out().device_list.empty());  // the stale list was dropped
  EXPECT_EQ(out().scan_state, OutputScanState{OutputScanState::Pending{}});
  EXPECT_EQ(lifecycle->running_scan_generation(), 2u);
  EXPECT_FALSE(diagnostics().scan_stale);

  ASSERT_TRUE(scan_until([&] { return out().scan_state == OutputScanState{OutputScanState::Done{}}; }));
  EXPECT_EQ(out().device_list, (AudioDeviceList{{"CI", true}, {"Desk", false}}));
  EXPECT_EQ(lifecycle->running_scan_generation(), std::nullopt);
}

TEST_F(OutputLifecycleTest, AFailedScanKeepsTheListAndSaysWhy) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  lister = std::make_shared<ScriptedLister>([calls]() -> ScanResult {
    if (calls->fetch_add(1) == 0) return AudioDeviceList{{"CI", true}};
    return tl::unexpected(AudioOutputError::device("could not enumerate output devices: no server"));
  });
  start();
  ASSERT_TRUE(scan_until([&] { return out().scan_state == OutputScanState{OutputScanState::Done{}}; }));
  actor->request_device_scan();
  // Both halves are needed: the call count rises on the scanner thread before its result is
  // collected, and no scan is running before the second one starts.
  ASSERT_TRUE(scan_until([&] { return !lifecycle->running_scan_generation() && calls->load() == 2; }));
  EXPECT_EQ(
      out().scan_state,
      OutputScanState{OutputScanState::Failed{"audio device error: could not enumerate output devices: no server"}});
  EXPECT_EQ(out().device_list, (AudioDeviceList{{"CI", true}}));

  refuse_threads->store(true);
  actor->request_device_scan();
  // No thread ran, so the failure shows after this single poll, without waiting.
  actor->poll_device_scan();
  EXPECT_EQ(out().scan_state, OutputScanState{OutputScanState::Failed{
                                  "audio device error: cannot start audio output device scanner: no threads left"}});
  // A refused scanner is not counted as a started scan.
  EXPECT_EQ(out().counters.scans_started, 2u);
}

}  // namespace
}  // namespace tambrelo
