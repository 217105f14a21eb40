#pragma once
// Records of the output-device and MIDI layers that the status snapshot
// carries: the device list of the last scan, the scan's state, the MIDI ports
// and the MIDI connection's state.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tambrelo {

struct AudioDeviceEntry {
  std::string name;  // as the audio library reports it, not trimmed
  bool is_default = false;
  friend bool operator==(const AudioDeviceEntry&, const AudioDeviceEntry&) = default;
};

// The default entry first, then by name.
using AudioDeviceList = std::vector<AudioDeviceEntry>;

struct OutputScanState {
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Pending {  // asked for or running
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct Done {
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Idle, Pending, Done, Failed> value;

  friend bool operator==(const OutputScanState&, const OutputScanState&) = default;
};

struct MidiPortEntry {
  std::string id;
  std::string name;
  friend bool operator==(const MidiPortEntry&, const MidiPortEntry&) = default;
};

struct MidiInputStatus {
  enum class Tag : std::uint8_t {
    Disconnected = 0,
    Connecting = 1,    // text: the selector
    Connected = 2,     // text: the port's name
    Interrupted = 3,   // text: an error message
  };

  Tag tag = Tag::Disconnected;
  std::string text;

  friend bool operator==(const MidiInputStatus&, const MidiInputStatus&) = default;
};

}  // namespace tambrelo
