#pragma once
// Listing and choosing output devices and reading the format a stream will be
// opened with. Owner threads only (device scan, output worker).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/audio-device/audio_host.hpp"
#include "tambrelo/audio-device/audio_output_error.hpp"

namespace tambrelo {

struct AudioDeviceEntry {
  std::string name;  // as the library reports it, not trimmed
  bool is_default = false;
  friend bool operator==(const AudioDeviceEntry&, const AudioDeviceEntry&) = default;
};

// Default first, then by name in byte order; names unique.
using AudioDeviceList = std::vector<AudioDeviceEntry>;

tl::expected<AudioDeviceList, AudioOutputError> list_output_devices(AudioHost& host);

// No name: the default device. A name: the first device whose name is exactly
// equal (bytes, case, spaces).
tl::expected<std::shared_ptr<AudioDevice>, AudioOutputError> select_output_device(
    AudioHost& host, const std::optional<std::string>& name);

tl::expected<StreamFormat, AudioOutputError> output_stream_format(const AudioDevice& device,
                                                                  std::optional<std::uint32_t> preferred_rate);

// The same on the system's audio host.
tl::expected<AudioDeviceList, AudioOutputError> list_output_devices();
tl::expected<std::shared_ptr<AudioDevice>, AudioOutputError> select_output_device(
    const std::optional<std::string>& name);

}  // namespace tambrelo
