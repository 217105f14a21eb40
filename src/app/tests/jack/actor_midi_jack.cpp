// The whole MIDI path against the machine's MIDI system: a virtual keyboard
// port, chosen by name, played into, closed and opened again. The engine
// commands show what reached the selected patch's track.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/tests/midi_actor.hpp"
#include "input/devices/rtmidi_backend.hpp"
#include "input/tests/virtual_midi_port.hpp"

namespace tambrelo {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The link stands once a message crosses it: keys 1, 2, ... are tapped, a
// period at a time, until a release reaches the engine. Every tap after that
// one crosses too, so the last tap's release is awaited; the trace is then
// cleared.
bool linked(test::VirtualMidiKeyboard& keyboard, test::MidiActor& actor) {
  int key = 0;
  int last_released = 0;
  const auto take_releases = [&] {
    for (const std::string& line : actor.take_trace()) {
      for (int k = last_released + 1; k <= key; ++k) {
        if (line == fmt::format("queue note-off {} p3", k)) last_released = k;
      }
    }
  };
  const bool crossed = test::eventually([&] {
    if (key < 127) ++key;
    keyboard.send({0x90, static_cast<unsigned char>(key), 1});
    keyboard.send({0x80, static_cast<unsigned char>(key), 0});
    keyboard.flush();
    actor.iterate();
    take_releases();
    return last_released > 0;
  });
  const bool all = crossed && actor.iterate_until([&] {
    take_releases();
    return last_released == key;
  });
  actor.take_trace();
  return all;
}

TEST(ActorMidiSystem, PlaysAVirtualKeyboardAndSurvivesItsUnplugging) {
  const std::string missing = test::midi_system_missing();
  ASSERT_TRUE(missing.empty()) << missing;

  test::VirtualMidiKeyboard keyboard(test::unique_port_name("actor-keys"));
  test::MidiActor actor(rtmidi_backend_factory(), std::nullopt, PatchId::GlassPiano);
  actor.post(SelectMidiPort{keyboard.port()});
  ASSERT_TRUE(actor.iterate_until([&] { return actor.intake().status().tag == MidiInputStatus::Tag::Connected; }));
  const std::string name = actor.intake().status().text;
  EXPECT_NE(name.find(keyboard.port()), std::string::npos);
  EXPECT_EQ(actor.intake().connected_port_id(), "midi:" + name);
  ASSERT_TRUE(linked(keyboard, actor));
  actor.take_trace();

  // C4, pedal down, C4 up (the engine sustains it), E4.
  keyboard.send({0x90, 60, 100});
  keyboard.send({0xB0, 64, 127});
  keyboard.send({0x80, 60, 0});
  keyboard.send({0x90, 64, 64});
  ASSERT_TRUE(actor.traced(test::queued_note_on(64, 64, 3)));
  EXPECT_THAT(actor.take_trace(), ElementsAre(test::queued_note_on(60, 100, 3), "queue sustain 1 p3",
                                              "queue note-off 60 p3", test::queued_note_on(64, 64, 3)));

  // Unplugged: the loss is reported and the keys and the pedal are released.
  keyboard.close();
  ASSERT_TRUE(actor.iterate_until([&] {
    return actor.intake().status() ==
           MidiInputStatus::interrupted(fmt::format("MIDI device disconnected: {}; reconnecting", name));
  }));
  EXPECT_THAT(actor.take_trace(), UnorderedElementsAre("queue note-off 64 p3", "queue sustain 0 p3"));

  // Plugged in again: connected at the next attempt.
  keyboard.open();
  ASSERT_TRUE(actor.iterate_until([&] { return actor.intake().status() == MidiInputStatus::connected(name); }));
  ASSERT_TRUE(linked(keyboard, actor));
  keyboard.send({0x90, 67, 127});
  EXPECT_TRUE(actor.traced(test::queued_note_on(67, 127, 3)));
}

// A JACK event may hold more than one message: each is played, so the note
// that one event starts and ends does not hang.
TEST(ActorMidiSystem, TwoMessagesInOneJackEventAreBothPlayed) {
  const std::string missing = test::midi_system_missing();
  ASSERT_TRUE(missing.empty()) << missing;

  test::VirtualMidiKeyboard keyboard(test::unique_port_name("actor-events"));
  test::MidiActor actor(rtmidi_backend_factory(), std::nullopt, PatchId::GlassPiano);
  actor.post(SelectMidiPort{keyboard.port()});
  ASSERT_TRUE(actor.iterate_until([&] { return actor.intake().status().tag == MidiInputStatus::Tag::Connected; }));
  ASSERT_TRUE(linked(keyboard, actor));
  actor.take_trace();

  keyboard.send({0x90, 62, 100, 0x80, 62, 0});
  keyboard.send({0x90, 64, 90, 64, 0});  // running status, velocity 0
  ASSERT_TRUE(actor.traced("queue note-off 64 p3"));
  EXPECT_THAT(actor.take_trace(), ElementsAre(test::queued_note_on(62, 100, 3), "queue note-off 62 p3",
                                              test::queued_note_on(64, 90, 3), "queue note-off 64 p3"));
}

}  // namespace
}  // namespace tambrelo
