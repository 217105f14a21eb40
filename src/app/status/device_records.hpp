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

#include "tambrelo/audio-device/output_devices.hpp"

namespace tambrelo {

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
