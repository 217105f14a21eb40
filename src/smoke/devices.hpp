#pragma once
// "--list-devices": the output devices of the system's audio host and the
// MIDI input ports, each listing reported in its own section; passes when
// both listings succeeded (empty lists included).

#include <functional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app/status/device_records.hpp"
#include "input/devices/midi_port.hpp"
#include "smoke/report.hpp"

namespace tambrelo {

inline constexpr const char* kDeviceListSchema = "tambrelo.device-list.v1";

// The error is the display text of the listing's failure.
using OutputDeviceListing = tl::expected<AudioDeviceList, std::string>;
using MidiInputListing = tl::expected<std::vector<MidiPortEntry>, std::string>;

struct DeviceListServices {
  std::function<OutputDeviceListing()> list_output_devices;
  std::function<MidiInputListing()> list_midi_inputs;
};

DeviceListServices device_list_services();

// Lists outputs, then MIDI inputs (whatever the first gave), then builds the
// report.
ModeOutcome device_list_report(const DeviceListServices& services);

bool run_device_list();

}  // namespace tambrelo
