#pragma once
// Records of the output-device and MIDI layers that the status snapshot
// carries: the device list of the last scan, the scan's state, the MIDI ports
// and the MIDI connection's state (the last two are the MIDI layer's own).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "input/devices/midi_input_status.hpp"
#include "input/devices/midi_port.hpp"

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

}  // namespace tambrelo
