/*
 * Checks what the actor sees of MIDI input by running the real intake and its worker thread over a
 * scripted library. A typical test starts the fixture, polls reports until the wanted status is
 * adopted, plays messages into the connected sink and drains the resulting events. Status and
 * ports change only when a report is polled or a port is selected, so tests wait with
 * `poll_until`. `play` joins its thread before returning, so its records are already in the ring,
 * or counted as dropped, when the next line runs.
 */
#include "input/intake/midi_intake.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "input/tests/fake_midi_backend.hpp"
#include "support/eventually.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

// Keys run from 21 to 108 and then wrap: message 87 is key 108 and message 88 is key 21 again.
// Every velocity is above zero, so none of them reads as a Note Off.
std::vector<Bytes> note_ons(std::size_t count) {
  std::vector<Bytes> messages;
  for (std::size_t i = 0; i < count; ++i) messages.push_back({0x90, static_cast<std::uint8_t>(21 + i % 88), 100});
  return messages;
}

// The real intake and worker thread over the scripted library.
class Intake : public ::testing::Test {
 protected:
  void start(std::optional<std::string> selector, std::vector<std::optional<std::string>> ports = {"Keys", "Pads"}) {
    // The names are set before the intake exists, because its worker may list as soon as it
    // starts.
    library->set_ports(std::move(ports));
    intake.emplace(std::move(selector), MidiIntakeOptions{library->factory()});
  }

  // Polls the worker's reports until `done`; the answers of poll_lifecycle are kept.
  template <class Predicate>
  bool poll_until(Predicate done) {
    // The condition is tested before each poll, so no further report is adopted once it holds. A
    // true answer from `poll_lifecycle` is given once per interruption, hence the count in
    // `releases`.
    return test::eventually([&] {
      if (done()) return true;
      if (intake->poll_lifecycle()) ++releases;
      return false;
    });
  }
  bool connected_to(const std::string& name) {
    return poll_until([&] { return intake->status() == MidiInputStatus::connected(name); });
  }

  std::vector<InputEvent> drain() {
    std::array<InputEvent, kMidiDrainEvents> events{};
    const std::size_t n = intake->drain(events);
    return {events.begin(), events.begin() + static_cast<std::ptrdiff_t>(n)};
  }

  std::shared_ptr<test::FakeMidiLibrary> library = std::make_shared<test::FakeMidiLibrary>();
  std::optional<MidiIntake> intake;
  int releases = 0;
};

TEST_F(Intake, ConnectsAndTurnsMessagesIntoEvents) {
  start("Keys");
  EXPECT_EQ(intake->status(), MidiInputStatus::connecting("Keys"));
  ASSERT_TRUE(connected_to("Keys"));
  EXPECT_EQ(intake->connected_port_id(), "midi:Keys");
  EXPECT_THAT(intake->ports(), ElementsAre(MidiPortEntry{"midi:Keys", "Keys"}, MidiPortEntry{"midi:Pads", "Pads"}));
  EXPECT_GE(intake->counters().backend_operations, 2u);

  // Four messages give three events, as the timing byte 0xF8 produces none. The source is the
  // channel nibble plus 2: 0x90 gives 2, 0xB3 gives 5 and 0x81 gives 3. Velocity 127 becomes 1.0,
  // and pedal value 100 counts as down.
  ASSERT_TRUE(library->play({{0x90, 60, 127}, {0xB3, 64, 100}, {0xF8}, {0x81, 60, 0}}));
  const std::vector<InputEvent> events = drain();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].to_bits(), InputEvent::of(InputEventKind::NoteOn, 2, 60, 1.0f).to_bits());
  EXPECT_EQ(events[1].to_bits(), InputEvent::of(InputEventKind::Sustain, 5, 1).to_bits());
  EXPECT_EQ(events[2].to_bits(), InputEvent::of(InputEventKind::NoteOff, 3, 60).to_bits());
  // `play` stamps the messages 0, 1, 2, 3, so the last record's time is 3.
  EXPECT_EQ(intake->counters().last_record_time, 3u);
  EXPECT_EQ(releases, 0);
}

TEST_F(Intake, AnotherPortDropsTheOldPortsRecordsAndAsksForARelease) {
  start("Keys");
  ASSERT_TRUE(connected_to("Keys"));
  // A copy taken before the change keeps the old connection's tag, and so can stand in for a
  // callback that is still running.
  const std::optional<MidiRecordSink> old_sink = library->current_sink();
  ASSERT_TRUE(library->play(note_ons(3)));  // waiting in the ring

  EXPECT_TRUE(intake->select_port("Pads"));  // a port was connected
  EXPECT_EQ(intake->status(), MidiInputStatus::connecting("Pads"));
  EXPECT_FALSE(intake->connected_port_id().has_value());
  EXPECT_EQ(intake->request_count(), 1u);
  // Waiting records were dropped; one still on its way carries a stale tag.
  MidiRecordSink late = *old_sink;
  push_midi_record(late, 0, Bytes{0x90, 60, 100});
  EXPECT_TRUE(drain().empty());

  ASSERT_TRUE(connected_to("Pads"));
  ASSERT_TRUE(library->play(note_ons(1)));
  EXPECT_EQ(drain().size(), 1u);
  EXPECT_EQ(releases, 0);  // a port change is not an interruption
}

TEST_F(Intake, SelectAsksForAReleaseOnlyAfterAConnectionOrActivity) {
  start(std::nullopt);
  EXPECT_EQ(intake->status(), MidiInputStatus::disconnected());
  // Nothing was connected and nothing drained, so no key can be held and the answer is false.
  EXPECT_FALSE(intake->select_port(std::nullopt));
  EXPECT_EQ(intake->status(), MidiInputStatus::disconnected());
  EXPECT_FALSE(intake->select_port("Nowhere"));
  ASSERT_TRUE(poll_until([&] { return intake->status().tag == MidiInputStatus::Tag::Interrupted; }));
  EXPECT_EQ(intake->status(), MidiInputStatus::interrupted("selected MIDI device is unavailable: Nowhere"));
}

TEST_F(Intake, AnOlderRequestsReportDoesNotOverwriteTheNewStatus) {
  start(std::nullopt);
  ASSERT_TRUE(poll_until([&] { return !intake->ports().empty(); }));
  std::latch entered(1);
  std::latch release(1);
  // The fake takes the hook out before running it, so it blocks a single connect, and runs it
  // without holding its mutex, so the test can still call the library meanwhile.
  library->during_connect([&] {
    entered.count_down();
    release.wait();
  });
  intake->select_port("Keys");
  entered.wait();  // the worker is inside connect, its report says busy
  intake->select_port(std::nullopt);
  // The waiting connect belongs to request 1 and the current request is 2. Its report therefore
  // updates the ports and the busy flag but leaves the status alone, and it holds no interruption
  // to answer true for.
  EXPECT_FALSE(intake->poll_lifecycle());
  EXPECT_EQ(intake->status(), MidiInputStatus::disconnected());
  EXPECT_TRUE(intake->counters().backend_busy);  // adopted from the older report all the same
  release.count_down();
  ASSERT_TRUE(poll_until([&] { return !intake->counters().backend_busy; }));
  EXPECT_EQ(intake->status(), MidiInputStatus::disconnected());
  EXPECT_FALSE(library->connected());
}

TEST_F(Intake, OverflowFlushesTheRingAndAsksForARelease) {
  start("Keys");
  ASSERT_TRUE(connected_to("Keys"));
  ASSERT_TRUE(library->play(note_ons(1100)));
  MidiIntakeCounters counters = intake->counters();
  // Nothing drains while `play` runs, so the ring fills at 1024 records and 1100 - 1024 = 76 are
  // dropped.
  EXPECT_EQ(counters.packets_dropped, 76u);
  EXPECT_TRUE(intake->handle_overflow());
  EXPECT_FALSE(intake->handle_overflow());  // handled once
  EXPECT_TRUE(drain().empty());             // the 1024 waiting records were discarded
  counters = intake->counters();
  // Records discarded by the flush are not added to the drop count.
  EXPECT_EQ(counters.packets_dropped, 76u);
  EXPECT_EQ(counters.overflows_handled, 1u);
}

TEST_F(Intake, ThreeHundredMessagesAreDrainedOverTwoIterations) {
  start("Keys");
  ASSERT_TRUE(connected_to("Keys"));
  ASSERT_TRUE(library->play(note_ons(300)));
  EXPECT_FALSE(intake->handle_overflow());
  // One call fills at most `kMidiDrainEvents` places, so 300 notes come out as 256 and then 44.
  EXPECT_EQ(drain().size(), 256u);
  EXPECT_EQ(drain().size(), 44u);
  EXPECT_EQ(intake->counters().packets_dropped, 0u);
}

TEST_F(Intake, LostPortAsksForAReleaseAndFlushesTheRing) {
  start("Keys");
  ASSERT_TRUE(connected_to("Keys"));
  ASSERT_TRUE(library->play(note_ons(2)));
  library->set_ports({"Pads"});
  intake->refresh();  // list now rather than within 2 s
  // The poll that adopts the loss also discards the two waiting notes, which is why the drain
  // below finds nothing.
  ASSERT_TRUE(poll_until([&] { return releases == 1; }));
  EXPECT_EQ(intake->status(), MidiInputStatus::interrupted("MIDI device disconnected: Keys; reconnecting"));
  EXPECT_FALSE(intake->connected_port_id().has_value());
  EXPECT_TRUE(drain().empty());
}

TEST_F(Intake, WithoutAWorkerMidiStaysOffAndSaysWhy) {
  library->set_ports({"Keys"});
  MidiIntakeOptions options{library->factory()};
  // Refuses the thread, so the intake is built without a worker and takes the error text as its
  // status.
  options.start_thread = [](const std::string&, const ThreadBody&) -> Result<Thread> {
    return fail("no threads left");
  };
  intake.emplace("Keys", std::move(options));
  const MidiInputStatus why = MidiInputStatus::interrupted("cannot start MIDI lifecycle worker: no threads left");
  EXPECT_EQ(intake->status(), why);
  EXPECT_FALSE(intake->has_worker());
  EXPECT_FALSE(intake->poll_lifecycle());
  intake->refresh();
  // No port was ever connected, so no release is due. Without a worker `select_port` leaves the
  // status as it is, so the reason survives the new request.
  EXPECT_FALSE(intake->select_port("Pads"));
  EXPECT_EQ(intake->status(), why);
}

TEST_F(Intake, DroppingTheIntakeStopsTheWorker) {
  start("Keys");
  ASSERT_TRUE(connected_to("Keys"));
  // The destructor joins the worker, so the checks below need no polling.
  intake.reset();
  EXPECT_FALSE(library->backend_alive());
  EXPECT_EQ(library->call_names().back(), "disconnect");
}

}  // namespace
}  // namespace tambrelo
