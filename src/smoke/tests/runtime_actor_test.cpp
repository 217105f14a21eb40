// The runtime smokes driving the real performance actor and its handle, with
// scripted bank discovery and output in place of the bank and the device:
// the note travels the real action path and the real key state comes back.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/controller_io/performance_actor.hpp"
#include "smoke/runtime.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

// Claims a ready external bank while handing out the modal piano, so the actor sees a ready source
// although no bank files exist.
class ReadyLibrary final : public PianoLibraryPort {
 public:
  BankStatus status() const override {
    return {BankStatus::Ready{{BankSource::ExternalManifest{"/banks/grand", "/banks/grand/tambrelo.bank.v1.json"}}}};
  }
  std::optional<std::string> label() const override { return "Salamander Grand V3"; }
  std::optional<PianoStreamCounters> stream_counters() const override {
    PianoStreamCounters counters;
    // An arbitrary recognisable value; the first test looks for it again as streamWorkerPackets,
    // which shows that the counter travelled through the actor's status.
    counters.worker_decode_packets = 77;
    return counters;
  }
  PianoSource piano_source() const override { return {PianoSource::Modal{}}; }
};

// Supplies fixed facts about an output that is already rendering. The block count 321 is traced to
// the report in the same way as the packet count above.
class PlayingOutput final : public InstalledOutputPort {
 public:
  InstalledOutputFacts facts() const override {
    InstalledOutputFacts facts;
    facts.device_name = "CI";
    facts.sample_rate = 48000;
    facts.buffer_frames = 512;
    facts.channels = 2;
    facts.blocks_rendered = 321;
    return facts;
  }
};

// Opens at the first poll and stays open.
class OpenAtOnce final : public OutputLifecyclePort {
 public:
  void poll_device_scan(PerformanceActor&) override {}
  // Sets the same ready state at each poll, so repeated polls change nothing. The status is
  // derived from the facts of the output together with the actor's patch and library.
  void poll_output_open(PerformanceActor& actor, Instant) override {
    actor.output().output_state = output_ready_status(output_, actor.patch(), actor.piano_library());
  }
  void stop_outputs(PerformanceActor&) override {}
  // Points into this object, so it stays valid as long as the lifecycle port does.
  const InstalledOutputPort* installed_output() const override { return &output_; }
  bool opener_running() const override { return false; }
  std::optional<std::uint64_t> running_scan_generation() const override { return std::nullopt; }

 private:
  PlayingOutput output_;
};

// Starts from the default services and replaces just the parts that would touch MIDI, bank files
// or an audio device. The thread and the action path remain the real ones.
ActorServices scripted_actor_services() {
  ActorServices services = default_actor_services();
  services.make_midi_intake = nullptr;  // no MIDI system needed
  // Ignores the cancel predicate because it returns at once.
  services.discover_bank = [](const DiscoveryProgress& progress, const CancelPredicate&) -> BankDiscoveryResult {
    progress(1, "resolving piano bank location");
    return std::make_unique<ReadyLibrary>();
  };
  services.make_output_lifecycle = [] { return std::make_unique<OpenAtOnce>(); };
  return services;
}

TEST(RuntimeSmokeWithTheActor, TheNoteIsSeenHeldThenReleasedAndTheStopIsAcknowledged) {
  const ModeOutcome outcome = runtime_smoke_report(runtime_smoke_services(scripted_actor_services()));
  const nlohmann::json& report = outcome.report;
  EXPECT_TRUE(outcome.pass) << report.dump(2);
  EXPECT_EQ(report["observedPressedNote"], true);
  // Zero after the note-off and pedal release: the real key state has to come back to rest.
  EXPECT_EQ(report["performanceNotesAfterRelease"], 0u);
  EXPECT_EQ(report["sourceReady"], true);
  EXPECT_TRUE(report["startupError"].is_null());
  EXPECT_EQ(report["audio"]["device"], "CI");
  EXPECT_EQ(report["diagnostics"]["blocksRendered"], 321u);
  EXPECT_EQ(report["diagnostics"]["streamWorkerPackets"], 77u);
  EXPECT_EQ(report["diagnostics"]["uiEventsDropped"], 0u);
  EXPECT_EQ(report["shutdown"]["acknowledged"], true);
  // The stop is allowed three seconds; an acknowledged one must take less.
  EXPECT_LT(report["shutdown"]["elapsedMillis"].get<std::uint64_t>(), 3000u);
}

TEST(RuntimeSmokeWithTheActor, AFailedOutputEndsTheStartupWaitWithItsMessage) {
  // The library still becomes ready here, so the output alone is what fails.
  ActorServices services = scripted_actor_services();
  services.make_output_lifecycle = [] {
    class FailingOpen final : public OutputLifecyclePort {
     public:
      void poll_device_scan(PerformanceActor&) override {}
      void poll_output_open(PerformanceActor& actor, Instant) override {
        actor.output().output_state = AudioOutputState::failed("audio device error: no default output device");
      }
      void stop_outputs(PerformanceActor&) override {}
      // With no installed output there are no facts to read, which the rest of the run has to cope
      // with.
      const InstalledOutputPort* installed_output() const override { return nullptr; }
      bool opener_running() const override { return false; }
      std::optional<std::uint64_t> running_scan_generation() const override { return std::nullopt; }
    };
    return std::make_unique<FailingOpen>();
  };
  const ModeOutcome outcome = runtime_smoke_report(runtime_smoke_services(std::move(services)));
  EXPECT_FALSE(outcome.pass);
  EXPECT_EQ(outcome.report["startupError"], "audio device error: no default output device");
  EXPECT_EQ(outcome.report["audio"]["state"], "error");
  EXPECT_EQ(outcome.report["observedPressedNote"], false);
  // A failed startup still goes through the normal stop, and the actor thread must answer it.
  EXPECT_EQ(outcome.report["shutdown"]["acknowledged"], true);
}

TEST(StartupCancelWithTheActor, ADiscoveryThatHonoursTheStopPasses) {
  ActorServices services = scripted_actor_services();
  // Spins until the stop request reaches the predicate, so the actor can end only if cancellation
  // gets through to a running discovery.
  services.discover_bank = [](const DiscoveryProgress&, const CancelPredicate& cancel) -> BankDiscoveryResult {
    while (!cancel()) std::this_thread::sleep_for(1ms);
    return DiscoveryCancelled{};
  };
  const ModeOutcome outcome = startup_cancel_report(runtime_smoke_services(std::move(services)));
  EXPECT_TRUE(outcome.pass) << outcome.report.dump();
  // The time counts from the start and includes the 15 ms delay before the stop is sent.
  EXPECT_GE(outcome.report["elapsedMillis"].get<std::uint64_t>(), 15u);
}

TEST(StartupCancelWithTheActor, ADiscoveryDeafToTheStopFailsAndIsLeftToTheReaper) {
  // Shared with the lambda by value, since the discovery thread may still read the flag after this
  // test has returned.
  auto release = std::make_shared<std::atomic<bool>>(false);
  ActorServices services = scripted_actor_services();
  services.discover_bank = [release](const DiscoveryProgress&, const CancelPredicate&) -> BankDiscoveryResult {
    while (!release->load()) std::this_thread::sleep_for(1ms);
    return DiscoveryCancelled{};
  };
  const ModeOutcome outcome = startup_cancel_report(runtime_smoke_services(std::move(services)));
  // Set only after the report is done, or the discovery could end early and acknowledge the stop.
  // Without it the thread would loop for ever.
  release->store(true);
  EXPECT_FALSE(outcome.pass);
  EXPECT_EQ(outcome.report["acknowledged"], false);
  // 15 ms of delay plus the full second of waiting for an answer that does not come.
  EXPECT_GE(outcome.report["elapsedMillis"].get<std::uint64_t>(), 1015u);
}

TEST(StartupCancelWithTheActor, AnActorThreadThatNeverStartedIsNoPass) {
  ActorServices services = scripted_actor_services();
  // Refuses the thread, so the handle exists but no actor runs behind it.
  services.start_thread = [](std::string, ThreadBody) -> Result<Thread> { return fail("no threads left"); };
  const ModeOutcome outcome = startup_cancel_report(runtime_smoke_services(std::move(services)));
  EXPECT_EQ(outcome.report["acknowledged"], true);  // nothing to stop
  // An acknowledgement alone is not enough for health; a thread must really have been started.
  EXPECT_EQ(outcome.report["healthy"], false);
  EXPECT_FALSE(outcome.pass);
}

}  // namespace
}  // namespace tambrelo
