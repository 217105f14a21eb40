/*
 * Lists the host's output devices by name, finds one by name and picks the stream format to open
 * it with. Names link the steps: a name from the list is what select_output_device compares with
 * the devices of a fresh enumeration, and the device it returns can go to output_stream_format. A
 * failed enumeration becomes a device error, while an unmet rate preference falls back to the
 * default format. The overloads without a host use the system one.
 */
#include "tambrelo/audio-device/output_devices.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

#include "tambrelo/audio-device/system_audio_host.hpp"

namespace tambrelo {
namespace {

// Bounds the error message on machines with many devices.
constexpr std::size_t kNamesInNotFound = 8;

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when the name is empty after trimming white space. Bytes that are not
// valid UTF-8 count as content.
bool is_blank(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    const auto lead = static_cast<unsigned char>(name[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > name.size()) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For E3 80 80 the lead gives 3, and two shifts by 6 make it 0x3000, a white space.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!is_white_space(c)) return false;
    i += length;
  }
  return true;
}

AudioOutputError enumeration_failed(const Error& error) {
  return AudioOutputError::device(fmt::format("could not enumerate output devices: {}", error.message));
}

}  // namespace

tl::expected<AudioDeviceList, AudioOutputError> list_output_devices(AudioHost& host) {
  // No default, or an unreadable default name, is not an error.
  std::optional<std::string> default_name;
  if (auto device = host.default_output_device()) default_name = device->name();

  auto devices = host.output_devices();
  if (!devices) return tl::unexpected(enumeration_failed(devices.error()));

  std::vector<std::string> names;
  names.reserve(devices->size() + 1);
  for (const auto& device : *devices) {
    if (auto name = device->name()) names.push_back(std::move(*name));
  }
  // The host's list may lack the default device, so its name is added too; if it was there
  // already, the duplicate goes below. It is copied because the flagging loop still compares
  // against it.
  if (default_name) names.push_back(*default_name);

  std::erase_if(names, [](const std::string& name) { return is_blank(name); });
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring duplicates, hence the sort. Devices that share a name become
  // one entry.
  names.erase(std::unique(names.begin(), names.end()), names.end());

  AudioDeviceList list;
  list.reserve(names.size());
  for (auto& name : names) {
    // Compared before the name is moved into the entry.
    const bool is_default = default_name && name == *default_name;
    list.push_back({std::move(name), is_default});
  }
  // Puts the default first and leaves the others in sorted order.
  std::stable_partition(list.begin(), list.end(), [](const AudioDeviceEntry& e) { return e.is_default; });
  return list;
}

// Without a name this is the host's default device. A given name must match exactly, and the first
// device bearing it wins; devices with no readable name are skipped.
tl::expected<std::shared_ptr<AudioDevice>, AudioOutputError> select_output_device(
    AudioHost& host, const std::optional<std::string>& name) {
  if (!name) {
    if (auto device = host.default_output_device()) return device;
    return tl::unexpected(AudioOutputError::device("no default output device available"));
  }

  auto devices = host.output_devices();
  if (!devices) return tl::unexpected(enumeration_failed(devices.error()));

  std::vector<std::string> seen;
  for (auto& device : *devices) {
    auto device_name = device->name();
    if (!device_name) continue;
    if (*device_name == *name) return std::move(device);
    // Collected for the error message alone; the search goes on past the limit.
    if (seen.size() < kNamesInNotFound) seen.push_back(std::move(*device_name));
  }
  if (seen.empty()) return tl::unexpected(AudioOutputError::device(fmt::format("output device not found: {}", *name)));
  return tl::unexpected(AudioOutputError::device(
      fmt::format("output device not found: {}; available output devices: {}", *name, fmt::join(seen, ", "))));
}

// Prefers the wanted rate with the default's sample format and channel count, then the first range
// that contains the rate, then the plain default. With a 48000 Hz stereo default and 44100 wanted,
// a stereo range of 44100 to 44100 in the same sample format gives 44100. The caller must read the
// rate from the result, as it can differ from the one asked for.
tl::expected<StreamFormat, AudioOutputError> output_stream_format(const AudioDevice& device,
                                                                  std::optional<std::uint32_t> preferred_rate) {
  auto default_format = device.default_output_format();
  if (!default_format) {
    return tl::unexpected(AudioOutputError::device(
        fmt::format("could not read the default output format: {}", default_format.error().message)));
  }
  if (!preferred_rate || *preferred_rate == default_format->sample_rate) return *default_format;

  auto ranges = device.supported_output_formats();
  // Unreadable ranges are no error, since the default format is already known.
  if (!ranges) return *default_format;

  const std::uint32_t rate = *preferred_rate;
  const StreamFormatRange* first_containing = nullptr;
  for (const StreamFormatRange& range : *ranges) {
    if (range.min_rate > rate || range.max_rate < rate) continue;
    if (range.sample_format == default_format->sample_format && range.channels == default_format->channels) {
      return StreamFormat{range.channels, rate, range.buffer_range, range.sample_format};
    }
    // Remembered but not returned yet, because a later range may also match the default's layout.
    if (first_containing == nullptr) first_containing = &range;
  }
  if (first_containing != nullptr) {
    return StreamFormat{first_containing->channels, rate, first_containing->buffer_range,
                        first_containing->sample_format};
  }
  return *default_format;
}

tl::expected<AudioDeviceList, AudioOutputError> list_output_devices() {
  return list_output_devices(system_audio_host());
}

tl::expected<std::shared_ptr<AudioDevice>, AudioOutputError> select_output_device(
    const std::optional<std::string>& name) {
  return select_output_device(system_audio_host(), name);
}

}  // namespace tambrelo
