/*
 * Turns two fallible listings, audio outputs and MIDI inputs, into one JSON report and a pass
 * flag. device_list_services supplies the real listing calls as replaceable functions,
 * device_list_report runs them and shapes each result through listing_section, and run_device_list
 * prints the outcome. A failed listing becomes a section of the report, so the report is printed
 * on failure too.
 */
#include "smoke/devices.hpp"

#include "input/devices/rtmidi_backend.hpp"
#include "tambrelo/audio-device/output_devices.hpp"

namespace tambrelo {
namespace {

// `entry` maps one listed item to its JSON; a failed listing never calls it and gives the error
// text beside "ok": false.
template <class Listing, class Entry>
nlohmann::json listing_section(const Listing& listing, Entry&& entry) {
  nlohmann::json section = nlohmann::json::object();
  if (listing) {
    // Starting from an explicit array makes an empty listing print as [] instead of null.
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& item : *listing) {
      devices.push_back(entry(item));
    }
    section["devices"] = std::move(devices);
    section["ok"] = true;
  } else {
    section["error"] = listing.error();
    section["ok"] = false;
  }
  return section;
}

}  // namespace

DeviceListServices device_list_services() {
  DeviceListServices services;
  services.list_output_devices = []() -> OutputDeviceListing {
    return list_output_devices().map_error([](const AudioOutputError& error) { return display(error); });
  };
  services.list_midi_inputs = []() -> MidiInputListing { return list_midi_inputs_for_report(); };
  return services;
}

ModeOutcome device_list_report(const DeviceListServices& services) {
  const OutputDeviceListing outputs = services.list_output_devices();
  const MidiInputListing inputs = services.list_midi_inputs();

  nlohmann::json report = nlohmann::json::object();
  report["audio"] = listing_section(outputs, [](const AudioDeviceEntry& device) {
    return nlohmann::json{{"default", device.is_default}, {"name", device.name}};
  });
  report["midi"] = listing_section(inputs, [](const MidiPortEntry& port) {
    return nlohmann::json{{"id", port.id}, {"name", port.name}};
  });
  report["schema"] = kDeviceListSchema;
  return {outputs.has_value() && inputs.has_value(), std::move(report)};
}

bool run_device_list() {
  ModeOutcome outcome = device_list_report(device_list_services());
  print_report(outcome.report, "device report is serializable");
  return outcome.pass;
}

}  // namespace tambrelo
