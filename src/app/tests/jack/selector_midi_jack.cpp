// The selector row of the application object with the program's actor
// against the machine's MIDI system: a virtual keyboard port is listed,
// chosen, played, disconnected while a key is held and unplugged.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "../selector_app.hpp"
#include "input/tests/virtual_midi_port.hpp"
#include "ui/stage/midi_input_selector.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using toolkit::WidgetRole;

std::optional<MidiPortEntry> listed(const RuntimeStatus& status, const std::string& port) {
  for (const MidiPortEntry& p : status.midi_ports) {
    if (p.name.find(port) != std::string::npos) return p;
  }
  return std::nullopt;
}

TEST(SelectorMidi, AVirtualKeyboardIsListedChosenPlayedDisconnectedAndUnplugged) {
  const std::string missing = test::midi_system_missing();
  ASSERT_TRUE(missing.empty()) << missing;
  test::SelectorApp scene;
  scene.create();
  scene.frame();
  EXPECT_EQ(scene.value_of("MIDI input"), "Disconnected");

  // Listed within the listing period (2 s), under its display name.
  test::VirtualMidiKeyboard keyboard(test::unique_port_name("selector-keys"));
  ASSERT_TRUE(scene.frames_until([&] { return listed(scene.status(), keyboard.port()).has_value(); }, 5s));
  const MidiPortEntry port = *listed(scene.status(), keyboard.port());
  const std::string shown = ui::midi_port_display_name(port.name);
  ASSERT_FALSE(shown.empty()) << port.name;
  ASSERT_TRUE(scene.open("MIDI input"));
  ASSERT_TRUE(scene.click(WidgetRole::SelectableLabel, shown));
  EXPECT_EQ(scene.app->settings().persisted.preferred_midi_port, port.id);

  // Connected, in violet.
  ASSERT_TRUE(scene.frames_until([&] { return scene.status().midi.tag == MidiInputStatus::Tag::Connected; }, 5s))
      << scene.status().midi.text;
  EXPECT_EQ(scene.value_of("MIDI input"), ui::midi_port_display_name(scene.status().midi.text) + " \u00B7 Connected");
  EXPECT_EQ(ui::midi_input_icon_color(scene.app->palette(), scene.status().midi), scene.app->palette().violet_text);
  scene.frames_for(150ms);  // the system links the ports

  // A note played on the port shows held.
  keyboard.send({0x90, 60, 100});
  ASSERT_TRUE(scene.frames_until([&] { return scene.status().keyboard.key(60).held == 1; }, 3s));

  // Disconnected while the key is held: the note is released.
  ASSERT_TRUE(scene.open("MIDI input"));
  ASSERT_TRUE(scene.click(WidgetRole::SelectableLabel, "Disconnected"));
  ASSERT_TRUE(scene.frames_until([&] { return scene.status().midi.tag == MidiInputStatus::Tag::Disconnected; }, 5s));
  EXPECT_TRUE(scene.frames_until(
      [&] {
        const KeyboardKey& c4 = scene.status().keyboard.key(60);
        return c4.held == 0 && c4.state == KeyDrawState::Silent;
      },
      5s))
      << "C4 hangs";
  EXPECT_EQ(scene.app->settings().persisted.preferred_midi_port, std::nullopt);
  EXPECT_EQ(scene.value_of("MIDI input"), "Disconnected");

  // Chosen again, then unplugged: the cell reads the interruption in amber.
  ASSERT_TRUE(scene.open("MIDI input"));
  ASSERT_TRUE(scene.click(WidgetRole::SelectableLabel, shown));
  ASSERT_TRUE(scene.frames_until([&] { return scene.status().midi.tag == MidiInputStatus::Tag::Connected; }, 5s));
  keyboard.close();
  ASSERT_TRUE(scene.frames_until([&] { return scene.status().midi.tag == MidiInputStatus::Tag::Interrupted; }, 5s));
  EXPECT_EQ(scene.value_of("MIDI input"), "MIDI keyboard connection interrupted");
  EXPECT_EQ(ui::midi_input_icon_color(scene.app->palette(), scene.status().midi), scene.app->palette().amber);
}

}  // namespace
}  // namespace tambrelo
