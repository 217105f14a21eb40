/*
 * Tests of a worker that keeps one selected MIDI input connected by listing ports, connecting, and
 * retrying after failures. Most of them drive it on the test's own thread: start() builds it,
 * run_until() alternates pass() with jumps of a virtual clock, and the fake library logs calls
 * with their instants, so schedules compare exactly. Requests go in and reports come out through
 * the shared state object, between passes or, in one test, from inside a connect call. The last
 * three tests go through spawn_midi_lifecycle; two of them run a real thread and poll for the
 * outcome.
 */
#include "input/devices/midi_lifecycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "input/tests/fake_midi_backend.hpp"
#include "support/eventually.hpp"
#include "tambrelo/base/thread_name.hpp"
#include "tambrelo/concurrency/virtual_clock.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::Pointwise;

std::vector<double> seconds(std::initializer_list<double> values) { return values; }

// One worker driven pass by pass on a virtual clock: each sleep moves the
// clock to the worker's wake-up instant, so every call happens at an exact
// instant.
class DrivenWorker : public ::testing::Test {
 protected:
  // Begins a fresh worker whose times count from now. begin() publishes the first report, so
  // report() has a value before any pass. A test that calls this twice resets the old worker
  // first, before the shared state and the ring are replaced.
  void start(std::optional<std::string> selector, std::vector<std::optional<std::string>> ports) {
    library->set_ports(std::move(ports));
    shared = std::make_shared<MidiLifecycleShared>(std::move(selector));
    auto [producer, consumer] = make_midi_ring();
    ring = std::move(consumer);
    worker.emplace(shared, std::move(producer), generation, library->factory()(), clock);
    origin = clock->now();
    worker->begin();
  }

  // Passes until the worker would sleep past `until` seconds after the start;
  // the clock then stands at that instant.
  void run_until(double until) {
    const Instant end = origin + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(until));
    while (true) {
      const MidiLifecycleWorker::Pass pass = worker->pass();
      // ASSERT macros leave only this function, so it must return void, and a failure here does
      // not end the calling test.
      ASSERT_NE(pass, MidiLifecycleWorker::Pass::Stop);
      if (pass == MidiLifecycleWorker::Pass::Again) continue;
      const Instant wake = worker->sleep_deadline();
      // A deadline that is not ahead of the clock would leave the clock standing and the loop
      // spinning forever.
      ASSERT_GT(wake, clock->now());
      // Work due exactly at `until` still runs, since only a later wake-up ends the loop:
      // run_until(40) includes the listing at 40 s.
      if (wake > end) {
        clock->advance(end - clock->now());
        return;
      }
      clock->advance(wake - clock->now());
    }
  }

  MidiLifecycleReport report() {
    std::optional<MidiLifecycleReport> r = shared->report();
    EXPECT_TRUE(r.has_value());
    return r.value_or(MidiLifecycleReport{});
  }
  // Seconds since the latest start() of each logged call, whichever port it named; attempts that
  // failed count too, which is how the retry schedules below are read.
  std::vector<double> connects() const { return library->call_times("connect", origin); }
  std::vector<double> listings() const { return library->call_times("list", origin); }
  std::vector<double> disconnects() const { return library->call_times("disconnect", origin); }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  // Built from `clock`, so it has to stay declared after it: members initialise in declaration
  // order.
  std::shared_ptr<test::FakeMidiLibrary> library = std::make_shared<test::FakeMidiLibrary>(clock);
  std::shared_ptr<MidiConnectionGeneration> generation = std::make_shared<MidiConnectionGeneration>(0);
  std::shared_ptr<MidiLifecycleShared> shared;
  MidiRing::Consumer ring;
  std::optional<MidiLifecycleWorker> worker;
  Instant origin;
};

TEST_F(DrivenWorker, StartsConnectingOrDisconnected) {
  start("Keys", {"Keys"});
  MidiLifecycleReport first = report();
  EXPECT_EQ(first.status, MidiInputStatus::connecting("Keys"));
  EXPECT_EQ(first.publications, 1u);
  EXPECT_FALSE(first.busy);

  worker.reset();
  start(std::nullopt, {"Keys"});
  EXPECT_EQ(report().status, MidiInputStatus::disconnected());
  run_until(5);
  EXPECT_THAT(listings(), Pointwise(DoubleEq(), seconds({0, 2, 4})));
  EXPECT_TRUE(connects().empty());
  EXPECT_THAT(report().ports, ElementsAre(MidiPortEntry{"midi:Keys", "Keys"}));
}

// Requests, refreshes and stops wake the worker, so it sleeps right up to
// the next thing due: at rest, one wake-up per listing.
TEST_F(DrivenWorker, SleepsUntilTheNextListingOrAttempt) {
  struct Case {
    const char* what;
    std::optional<std::string> selector;
    std::vector<std::optional<std::string>> ports;
    double wake;  // seconds after the start
  };
  // The wake-up is the earlier of the next listing, 2 s after the last, and the next attempt. With
  // only "Other" plugged in, the attempt at 0 s fails and its retry at 0.25 s comes first.
  const Case cases[] = {
      {"nothing selected", std::nullopt, {"Keys"}, 2.0},
      {"connected", "Keys", {"Keys"}, 2.0},
      {"waiting for the port", "Keys", {"Other"}, 0.25},
  };
  for (const Case& c : cases) {
    worker.reset();
    start(c.selector, c.ports);
    MidiLifecycleWorker::Pass pass = MidiLifecycleWorker::Pass::Again;
    while (pass == MidiLifecycleWorker::Pass::Again) pass = worker->pass();
    ASSERT_EQ(pass, MidiLifecycleWorker::Pass::Sleep) << c.what;
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(worker->sleep_deadline() - origin).count(), c.wake) << c.what;
  }
}

TEST_F(DrivenWorker, MissingPortIsRetriedWithGrowingDelaysUntilItAppears) {
  start("Keys", {"Other"});
  run_until(40);
  // The wait doubles from 0.25 s after each failure, through 0.5, 1, 2 and 4, then stays at 8:
  // 7.75 + 8 = 15.75, 15.75 + 8 = 23.75. Listings keep their own 2 s beat and do not shift the
  // attempts.
  EXPECT_THAT(connects(),
              Pointwise(DoubleEq(), seconds({0, 0.25, 0.75, 1.75, 3.75, 7.75, 15.75, 23.75, 31.75, 39.75})));
  EXPECT_THAT(
      listings(),
      Pointwise(DoubleEq(), seconds({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40})));
  MidiLifecycleReport r = report();
  EXPECT_EQ(r.status, MidiInputStatus::interrupted("selected MIDI device is unavailable: Keys"));
  EXPECT_FALSE(r.connected_id.has_value());
  EXPECT_EQ(r.interruptions, 0u);  // nothing was lost: it never connected

  // The port is back from 40 s, yet listings that show it do not hurry the attempt: it comes at
  // 39.75 + 8 = 47.75.
  library->set_ports({"Other", "Keys"});
  run_until(48);
  EXPECT_DOUBLE_EQ(connects().back(), 47.75);
  r = report();
  EXPECT_EQ(r.status, MidiInputStatus::connected("Keys"));
  EXPECT_EQ(r.connected_id, "midi:Keys");
  EXPECT_EQ(library->connected_tag(), generation->load());
  // Each attempt moved the generation on once.
  EXPECT_EQ(generation->load(), connects().size());
}

TEST_F(DrivenWorker, LibraryFailuresAreRetriedToo) {
  start("Keys", {"Keys"});
  // Two queued errors are used up by the attempts at 0 and 0.25 s, so the third, at 0.75 s, goes
  // through.
  library->fail_connections({"port busy", "port busy"});
  run_until(1);
  EXPECT_THAT(connects(), Pointwise(DoubleEq(), seconds({0, 0.25, 0.75})));
  EXPECT_EQ(report().status, MidiInputStatus::connected("Keys"));
}

TEST_F(DrivenWorker, UnpluggedPortIsNoticedByTheNextListingAndReconnected) {
  start("Keys", {"Keys"});
  run_until(1);
  ASSERT_EQ(report().status, MidiInputStatus::connected("Keys"));
  const std::uint32_t tag = *library->connected_tag();

  library->set_ports({});
  // The listing at 2 s misses the port and closes the connection; the first retry follows 0.25 s
  // later and fails, which replaces the disconnection message with the unavailable one.
  run_until(2.4);
  EXPECT_THAT(disconnects(), Pointwise(DoubleEq(), seconds({2})));
  EXPECT_THAT(connects(), Pointwise(DoubleEq(), seconds({0, 2.25})));
  MidiLifecycleReport r = report();
  EXPECT_EQ(r.interruptions, 1u);
  EXPECT_TRUE(r.ports.empty());
  EXPECT_EQ(r.status, MidiInputStatus::interrupted("selected MIDI device is unavailable: Keys"));
  EXPECT_NE(generation->load(), tag);

  library->set_ports({"Keys"});
  run_until(3);
  // After the loss the waits start over: the failed attempt at 2.25 s is followed 0.25 s later,
  // not 0.5 s, because the wait after the loss itself does not count as a step of the doubling.
  EXPECT_THAT(connects(), Pointwise(DoubleEq(), seconds({0, 2.25, 2.5})));
  r = report();
  EXPECT_EQ(r.status, MidiInputStatus::connected("Keys"));
  EXPECT_EQ(r.interruptions, 1u);
}

TEST_F(DrivenWorker, LossIsReportedWithThePortName) {
  // The selector differs in case and padding from the port's name; the message below quotes the
  // port's own name, spaces included, which is why two spaces follow the colon.
  start("keys", {" Keys "});
  run_until(1);
  library->set_ports({});
  // Stop just after the listing at 2 s, before the retry at 2.25 s.
  run_until(2.1);
  EXPECT_EQ(report().status, MidiInputStatus::interrupted("MIDI device disconnected:  Keys ; reconnecting"));
}

TEST_F(DrivenWorker, AnotherPortWhileConnectedClosesTheOldOneWithoutAnInterruption) {
  start("Keys", {"Keys", "Pads"});
  run_until(1);
  library->clear_calls();
  shared->request_port("Pads", 1);
  run_until(1.5);
  EXPECT_THAT(library->call_names(), ElementsAre("disconnect", "list", "connect Pads"));
  EXPECT_THAT(connects(), Pointwise(DoubleEq(), seconds({1})));
  MidiLifecycleReport r = report();
  EXPECT_EQ(r.status, MidiInputStatus::connected("Pads"));
  EXPECT_EQ(r.selection_id, 1u);
  EXPECT_EQ(r.interruptions, 0u);
}

TEST_F(DrivenWorker, NoPortWhileConnectedDisconnectsAndKeepsListing) {
  start("Keys", {"Keys"});
  run_until(1);
  library->clear_calls();
  shared->request_port(std::nullopt, 1);
  run_until(6);
  EXPECT_THAT(disconnects(), Pointwise(DoubleEq(), seconds({1})));
  // The request lists at once and the 2 s beat restarts from there, hence 1, 3, 5 rather than 2,
  // 4, 6.
  EXPECT_THAT(listings(), Pointwise(DoubleEq(), seconds({1, 3, 5})));
  EXPECT_TRUE(connects().empty());
  EXPECT_EQ(report().status, MidiInputStatus::disconnected());
  EXPECT_FALSE(report().connected_id.has_value());
}

TEST_F(DrivenWorker, RefreshDuringALongWaitTriesAtOnceAndKeepsTheDelay) {
  start("Keys", {});
  run_until(17);
  ASSERT_DOUBLE_EQ(connects().back(), 15.75);  // the next would be at 23.75
  shared->request_refresh();
  run_until(25.5);
  // The attempt at 17 s fails too; the next is 8 s after it, so the refresh neither restarts the
  // waits at 0.25 s nor leaves the old attempt at 23.75 s standing.
  EXPECT_THAT(connects(), Pointwise(DoubleEq(), seconds({0, 0.25, 0.75, 1.75, 3.75, 7.75, 15.75, 17, 25})));
  // The refresh listed at once too, and listing went on from there.
  EXPECT_THAT(listings(), Pointwise(DoubleEq(), seconds({0, 2, 4, 6, 8, 10, 12, 14, 16, 17, 19, 21, 23, 25})));
}

TEST_F(DrivenWorker, ListingErrorEmptiesTheListAndCountsALostConnection) {
  start("Keys", {"Keys"});
  run_until(1);
  // The failure first shows at the 2 s listing. Its own text becomes the status, and the
  // connection is closed and counted as lost, as for an unplugged port.
  library->fail_listing("sequencer gone");
  run_until(2.1);
  MidiLifecycleReport r = report();
  EXPECT_EQ(r.status, MidiInputStatus::interrupted("sequencer gone"));
  EXPECT_TRUE(r.ports.empty());
  EXPECT_EQ(r.interruptions, 1u);
  EXPECT_THAT(disconnects(), Pointwise(DoubleEq(), seconds({2})));

  library->fail_listing(std::nullopt);
  run_until(2.5);
  EXPECT_EQ(report().status, MidiInputStatus::connected("Keys"));  // retried after 250 ms
}

TEST_F(DrivenWorker, ConnectionFinishedAfterAnotherRequestIsUndone) {
  start("Keys", {"Keys", "Pads"});
  std::optional<MidiLifecycleReport> during;
  // Runs inside the fake's connect call, so the new request arrives while the worker cannot look
  // at it. The worker finds it when the call returns and closes the Keys connection before it
  // serves Pads.
  library->during_connect([&] {
    during = shared->report();
    shared->request_port("Pads", 1);
  });
  run_until(0.5);
  EXPECT_THAT(library->call_names(), ElementsAre("list", "connect Keys", "disconnect", "list", "connect Pads"));
  // Keys got tag 1 and was undone (2); Pads has 3.
  EXPECT_EQ(library->connected_tag(), 3u);
  EXPECT_EQ(report().status, MidiInputStatus::connected("Pads"));
  // Inside the call the report said so.
  ASSERT_TRUE(during.has_value());
  EXPECT_TRUE(during->busy);
  EXPECT_EQ(during->status, MidiInputStatus::connecting("Keys"));
  EXPECT_EQ(during->backend_operations, 2u);  // the listing and this connection
}

TEST_F(DrivenWorker, FinishDisconnectsAndPublishesDisconnected) {
  start("Keys", {"Keys"});
  run_until(0.5);
  // Read first, so that the one operation added below is the closing disconnect.
  const std::uint64_t operations = report().backend_operations;
  worker->finish();
  EXPECT_EQ(library->call_names().back(), "disconnect");
  EXPECT_FALSE(library->backend_alive());
  MidiLifecycleReport r = report();
  EXPECT_EQ(r.status, MidiInputStatus::disconnected());
  EXPECT_FALSE(r.busy);
  EXPECT_EQ(r.backend_operations, operations + 1);
}

// ---- The worker thread ------------------------------------------------------

using test::eventually;

TEST(MidiLifecycleThread, ConnectsOnItsNamedThreadAndDisconnectsOnStop) {
  auto library = std::make_shared<test::FakeMidiLibrary>();
  library->set_ports({"Keys"});
  auto [producer, consumer] = make_midi_ring();
  std::string thread_name;
  // The factory runs on the worker thread, which lets it record that thread's name. The test reads
  // the string only after stop() has returned.
  MidiBackendFactory factory = [&thread_name, inner = library->factory()] {
    thread_name = current_thread_name();
    return inner();
  };
  Result<MidiLifecycle> lifecycle =
      spawn_midi_lifecycle("Keys", std::move(producer), std::make_shared<MidiConnectionGeneration>(0), factory);
  ASSERT_TRUE(lifecycle.has_value());
  ASSERT_TRUE(eventually([&] {
    std::optional<MidiLifecycleReport> r = lifecycle->report();
    return r && r->status == MidiInputStatus::connected("Keys");
  }));
  lifecycle->stop();
  EXPECT_EQ(thread_name, "tambrelo midi lifecycle");
  EXPECT_EQ(library->call_names().back(), "disconnect");
  EXPECT_FALSE(library->backend_alive());
  std::optional<MidiLifecycleReport> last = lifecycle->report();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->status, MidiInputStatus::disconnected());
  lifecycle->stop();  // a second stop does nothing
}

TEST(MidiLifecycleThread, RequestsReachTheParkedWorker) {
  auto library = std::make_shared<test::FakeMidiLibrary>();
  library->set_ports({"Keys", "Pads"});
  auto [producer, consumer] = make_midi_ring();
  Result<MidiLifecycle> lifecycle = spawn_midi_lifecycle(
      std::nullopt, std::move(producer), std::make_shared<MidiConnectionGeneration>(0), library->factory());
  ASSERT_TRUE(lifecycle.has_value());
  lifecycle->request_port("Pads", 1);
  EXPECT_TRUE(eventually([&] {
    std::optional<MidiLifecycleReport> r = lifecycle->report();
    return r && r->selection_id == 1 && r->status == MidiInputStatus::connected("Pads");
  }));
}

TEST(MidiLifecycleThread, ThreadThatCannotStartIsReported) {
  auto library = std::make_shared<test::FakeMidiLibrary>();
  auto [producer, consumer] = make_midi_ring();
  // Never calls the body, so the factory is not run and no backend comes to life.
  const ThreadStarter refuse = [](const std::string&, const ThreadBody&) -> Result<Thread> {
    return fail("Resource temporarily unavailable");
  };
  Result<MidiLifecycle> lifecycle =
      spawn_midi_lifecycle("Keys", std::move(producer), std::make_shared<MidiConnectionGeneration>(0),
                           library->factory(), monotonic_clock(), refuse);
  ASSERT_FALSE(lifecycle.has_value());
  EXPECT_EQ(lifecycle.error().message, "cannot start MIDI lifecycle worker: Resource temporarily unavailable");
  EXPECT_FALSE(library->backend_alive());
}

}  // namespace
}  // namespace tambrelo
