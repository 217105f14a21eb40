/*
 * Checks the RtMidi backend without needing any MIDI hardware: first the trimming of ALSA port
 * addresses from names, on plain strings, then what listing and connecting answer when no MIDI
 * system can be reached. The second test points JACK at a server name through the environment,
 * which the whole process shares, and puts the old state back at its end.
 */
#include "input/devices/rtmidi_backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "input/tests/virtual_midi_port.hpp"

namespace tambrelo {
namespace {

TEST(RtMidiBackend, AlsaPortAddressesAreLeftOutOfNames) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Only a final space, digits, colon, digits is cut: "Keys 128:15" becomes "Keys", but "14:0"
  // lacks the space and "Keys 14:" the last digits.
  const std::vector<Case> cases = {
      {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
      {"USB Keys:USB Keys MIDI 1 24:0", "USB Keys:USB Keys MIDI 1"},
      {"Keys 128:15", "Keys"},
      {"Keys 14:", "Keys 14:"},
      {"Keys :0", "Keys :0"},
      {"Keys 1:2:3", "Keys 1:2:3"},
      {"Keys14:0", "Keys14:0"},
      {"14:0", "14:0"},
      {" 14:0", ""},
      {"system:midi_capture_1", "system:midi_capture_1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_alsa_port_address(c.name), c.expected) << c.name;
  }
}

// With no ALSA sequencer and no JACK server (this server name runs nothing),
// nothing can be listed, connecting says why, and nothing breaks.
TEST(RtMidiBackend, WithoutAnyMidiSystemListingIsEmptyAndConnectingFails) {
  if (test::machine_has_alsa_sequencer()) {
    GTEST_SKIP() << "this machine has an ALSA sequencer, so MIDI is always reachable";
  }
  const char* saved = std::getenv("JACK_DEFAULT_SERVER");
  // Copied before setenv(), which may invalidate the pointer; afterwards `saved` only tells
  // whether the variable was set.
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1);

  RtMidiBackend backend;
  Result<std::vector<MidiPortEntry>> ports = backend.list_ports();
  ASSERT_TRUE(ports.has_value());
  EXPECT_TRUE(ports->empty());
  EXPECT_TRUE(list_midi_inputs_for_report().empty());
  auto [producer, consumer] = make_midi_ring();
  const Result<MidiPortEntry> connected = backend.connect("Keys", producer, 1);
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error().message,
            "could not connect MIDI device: no ALSA sequencer (/dev/snd/seq) and no JACK server");
  backend.disconnect();

  if (saved != nullptr) {
    ::setenv("JACK_DEFAULT_SERVER", previous.c_str(), 1);
  } else {
    ::unsetenv("JACK_DEFAULT_SERVER");
  }
}

}  // namespace
}  // namespace tambrelo
