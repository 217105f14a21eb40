#include "smoke/devices.hpp"

#include <alsa/asoundlib.h>

#include <iostream>
#include <streambuf>

#include "input/devices/rtmidi_backend.hpp"
#include "tambrelo/audio-device/output_devices.hpp"

namespace tambrelo {
namespace {

// While the listings run: the audio library writes some failures (a sound
// server that refuses the connection) straight to std::cerr, and ALSA prints
// its own through its error handler. The report states every failure, and
// standard error carries nothing but progress lines.
class QuietAudioLibraries {
 public:
  QuietAudioLibraries() : previous_(std::cerr.rdbuf(&discard_)) { snd_lib_error_set_handler(&ignore_alsa_error); }
  ~QuietAudioLibraries() {
    snd_lib_error_set_handler(nullptr);
    std::cerr.rdbuf(previous_);
  }
  QuietAudioLibraries(const QuietAudioLibraries&) = delete;
  QuietAudioLibraries& operator=(const QuietAudioLibraries&) = delete;

 private:
  class Discard final : public std::streambuf {
   protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  };

  static void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

  Discard discard_;
  std::streambuf* previous_;
};

template <class Listing, class Entry>
nlohmann::json listing_section(const Listing& listing, Entry&& entry) {
  nlohmann::json section = nlohmann::json::object();
  if (listing) {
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
  OutputDeviceListing outputs;
  MidiInputListing inputs;
  {
    const QuietAudioLibraries quiet;
    outputs = services.list_output_devices();
    inputs = services.list_midi_inputs();
  }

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
