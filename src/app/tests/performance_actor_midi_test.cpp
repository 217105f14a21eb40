// The actor's MIDI steps with the real intake and worker over the scripted
// library: messages pushed from the library's thread become engine commands on
// the selected patch's track, and every loss releases the MIDI keys.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "app/tests/midi_actor.hpp"
#include "input/tests/fake_midi_backend.hpp"

namespace tambrelo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

class ActorMidi : public ::testing::Test {
 protected:
  void SetUp() override {
    library->set_ports({"Keys", "Pads"});
    actor.emplace(library->factory(), "Keys", PatchId::ClassicEp);
    ASSERT_TRUE(actor->connected_to("Keys"));
    actor->take_trace();
  }
  // One held key on channel 1.
  void hold_c4() {
    ASSERT_TRUE(library->play({{0x91, 60, 100}}));
    actor->iterate();
    ASSERT_THAT(actor->take_trace(), ElementsAre(test::queued_note_on(60, 100, 2)));
  }

  std::shared_ptr<test::FakeMidiLibrary> library = std::make_shared<test::FakeMidiLibrary>();
  std::optional<test::MidiActor> actor;
};

TEST_F(ActorMidi, NotesAndThePedalReachTheSelectedPatchsTrack) {
  ASSERT_TRUE(library->play({{0x90, 60, 100}, {0xB0, 64, 127}, {0x80, 60, 0}, {0xB0, 64, 0}, {0x90, 20, 100}}));
  actor->iterate();
  // The key leaves the key state under the pedal; the engine sustains it.
  EXPECT_THAT(actor->take_trace(), ElementsAre(test::queued_note_on(60, 100, 2), "queue sustain 1 p2",
                                               "queue note-off 60 p2", "queue sustain 0 p2"));
}

TEST_F(ActorMidi, OverflowReleasesEveryMidiKeyAndPlaysNothingThatWaited) {
  hold_c4();
  ASSERT_TRUE(library->play(std::vector<Bytes>(1100, Bytes{0x90, 72, 100})));
  actor->iterate();
  EXPECT_THAT(actor->take_trace(), ElementsAre("queue note-off 60 p2"));
  const RuntimeDiagnostics d = actor->actor().collect_runtime_diagnostics();
  EXPECT_EQ(d.midi_packets_dropped, 76u);
  EXPECT_EQ(d.midi_overflows_handled, 1u);
}

TEST_F(ActorMidi, LostPortReleasesItsKeysAndIsConnectedAgainWhenItReturns) {
  hold_c4();
  library->set_ports({"Pads"});
  actor->post(RefreshMidi{});
  ASSERT_TRUE(actor->traced("queue note-off 60 p2"));
  EXPECT_EQ(actor->intake().status(), MidiInputStatus::interrupted("MIDI device disconnected: Keys; reconnecting"));

  library->set_ports({"Pads", "Keys"});
  ASSERT_TRUE(actor->connected_to("Keys"));
  actor->take_trace();
  ASSERT_TRUE(library->play({{0x90, 64, 127}}));
  actor->iterate();
  EXPECT_THAT(actor->take_trace(), ElementsAre(test::queued_note_on(64, 127, 2)));
}

TEST_F(ActorMidi, NoPortReleasesTheKeysAndDisconnects) {
  hold_c4();
  actor->post(SelectMidiPort{std::nullopt});
  actor->iterate();
  EXPECT_THAT(actor->take_trace(), ElementsAre("queue note-off 60 p2"));
  EXPECT_EQ(actor->intake().status(), MidiInputStatus::disconnected());
  ASSERT_TRUE(actor->iterate_until([&] { return !library->connected(); }));
  EXPECT_THAT(library->call_names(), Contains("disconnect"));
}

}  // namespace
}  // namespace tambrelo
