#pragma once
// The MIDI backend over RtMidi. It uses the ALSA sequencer where the machine
// has one and a running JACK server otherwise; with neither, listing is empty
// and connecting fails with the reason. Only the lifecycle worker calls it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/devices/midi_backend.hpp"
#include "input/devices/midi_port.hpp"

namespace tambrelo {

inline constexpr std::string_view kMidiClientName = "tambrelo-performance";

class RtMidiBackend final : public MidiBackend {
 public:
  RtMidiBackend();
  ~RtMidiBackend() override;

  // Never fails; empty when no MIDI system is reachable.
  Result<std::vector<MidiPortEntry>> list_ports() override;
  Result<MidiPortEntry> connect(std::string_view selector, const MidiRing::Producer& ring, std::uint32_t tag) override;
  void disconnect() override;

 private:
  struct Connection;
  struct Lister;
  std::unique_ptr<Connection> connection_;
  // Kept from one listing to the next: a new sequencer or JACK client for
  // every scan costs its threads' start and many wake-ups.
  std::unique_ptr<Lister> lister_;
};

MidiBackendFactory rtmidi_backend_factory();

// The library's input ports now.
std::vector<MidiPortEntry> list_midi_inputs();
// The same, for the device-list report.
std::vector<MidiPortEntry> list_midi_inputs_for_report();

// ALSA port names end in the port's " client:port" address, which changes
// from one start to the next; ids are made without it.
std::string_view strip_alsa_port_address(std::string_view name) noexcept;

}  // namespace tambrelo
