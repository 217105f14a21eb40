/*
 * Checks how output devices are listed, selected and given a stream format, and how errors and
 * stream status codes turn into text. Small builders describe a virtual host by device names and a
 * default index; the host made from that goes to the code under test, and the resulting list,
 * device or error is compared. Listing sorts and merges names, while selection keeps the host's
 * own order and its duplicates, so the two groups of tests expect different orders. Failures are
 * injected as error strings in the specs and must come back inside the message.
 */
#include "tambrelo/audio-device/output_devices.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/virtual_audio_host.hpp"
#include "tambrelo/audio-device/audio_output_error.hpp"
#include "tambrelo/audio-device/stream_status.hpp"

namespace tambrelo {
namespace {

using test::VirtualAudioHost;
using test::VirtualDeviceSpec;
using test::VirtualHostSpec;

// An empty optional stands for a device whose name cannot be read, which is not the same as a
// device named with an empty string.
VirtualDeviceSpec named(std::optional<std::string> name) {
  VirtualDeviceSpec spec;
  spec.name = std::move(name);
  return spec;
}

// The default is an index into names, counted from 0, so {"B", "A", "C"} with 2 makes C the
// default; std::nullopt gives a host without one. The order of names is the order in which the
// host reports its devices.
VirtualHostSpec host_of(const std::vector<std::optional<std::string>>& names,
                        std::optional<std::size_t> default_device) {
  VirtualHostSpec spec;
  for (const auto& name : names) spec.devices.push_back(named(name));
  spec.default_device = default_device;
  return spec;
}

AudioDeviceList entries(std::vector<std::pair<std::string, bool>> items) {
  AudioDeviceList list;
  for (auto& [name, is_default] : items) list.push_back({name, is_default});
  return list;
}

TEST(ListOutputDevices, DefaultFirstThenByteOrder) {
  struct Case {
    const char* what;
    VirtualHostSpec host;
    AudioDeviceList expected;
  };
  std::vector<Case> cases;
  cases.push_back({"no devices", host_of({}, std::nullopt), {}});
  cases.push_back({"one default", host_of({"Speakers"}, 0), entries({{"Speakers", true}})});
  // Bytes decide, not the alphabet: 'Z' is 0x5A and 'a' is 0x61, so Zeta comes before alpha.
  cases.push_back({"byte order, upper case before lower", host_of({"beta", "Zeta", "alpha", "Alpha"}, std::nullopt),
                   entries({{"Alpha", false}, {"Zeta", false}, {"alpha", false}, {"beta", false}})});
  cases.push_back(
      {"default moves to the front", host_of({"B", "A", "C"}, 2), entries({{"C", true}, {"A", false}, {"B", false}})});
  // Names are listed untrimmed; names of only white space (Unicode too) are not listed.
  cases.push_back({"padded and blank names",
                   host_of({"Desk ", " ", "", "\t\n", "\xC2\xA0", "\xE3\x80\x80", "Desk"}, std::nullopt),
                   entries({{"Desk", false}, {"Desk ", false}})});
  // Index 2 is the second USB. Both are merged into one entry, which must carry the default flag
  // although the first USB is not the default.
  cases.push_back(
      {"duplicates appear once", host_of({"USB", "HDMI", "USB"}, 2), entries({{"USB", true}, {"HDMI", false}})});
  // Index 0 is the unreadable device, so the default has no name to mark, and Line must not
  // inherit the flag.
  cases.push_back({"unreadable names are skipped", host_of({std::nullopt, "Line"}, 0), entries({{"Line", false}})});
  cases.push_back({"a blank default is not listed", host_of({"  ", "Line"}, 0), entries({{"Line", false}})});
  for (auto& c : cases) {
    VirtualAudioHost host(std::move(c.host));
    auto list = list_output_devices(host);
    ASSERT_TRUE(list.has_value()) << c.what;
    EXPECT_EQ(*list, c.expected) << c.what;
  }
}

// A default device that the enumeration misses is still listed.
class DefaultOutsideTheEnumeration final : public AudioHost {
 public:
  // Both hosts are held by reference and must outlive this object, so the test declares them
  // first.
  explicit DefaultOutsideTheEnumeration(VirtualAudioHost& listed, VirtualAudioHost& defaults)
      : listed_(listed), defaults_(defaults) {}
  std::shared_ptr<AudioDevice> default_output_device() override { return defaults_.default_output_device(); }
  Result<std::vector<std::shared_ptr<AudioDevice>>> output_devices() override { return listed_.output_devices(); }

 private:
  VirtualAudioHost& listed_;
  VirtualAudioHost& defaults_;
};

TEST(ListOutputDevices, DefaultMissedByTheEnumerationIsAdded) {
  // This host has no default, so a true flag in the result can come from the other host alone.
  VirtualAudioHost listed(host_of({"B", "A"}, std::nullopt));
  VirtualAudioHost defaults(host_of({"Hidden"}, 0));
  DefaultOutsideTheEnumeration host(listed, defaults);
  auto list = list_output_devices(host);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, entries({{"Hidden", true}, {"A", false}, {"B", false}}));
}

TEST(ListOutputDevices, EnumerationFailure) {
  VirtualHostSpec spec = host_of({"A"}, 0);
  spec.enumeration_error = "backend went away";
  VirtualAudioHost host(std::move(spec));
  auto list = list_output_devices(host);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), AudioOutputError::device("could not enumerate output devices: backend went away"));
  EXPECT_EQ(display(list.error()), "audio device error: could not enumerate output devices: backend went away");
}

// Folds both outcomes into one string, so a failed selection shows its error message in the test
// output and an empty result is not dereferenced.
std::string selected_name(const tl::expected<std::shared_ptr<AudioDevice>, AudioOutputError>& result) {
  return result.has_value() ? (*result)->name().value_or("<unreadable>") : display(result.error());
}

TEST(SelectOutputDevice, ExactNamesOnly) {
  // Equal names: the first in the library's order wins, told apart by format.
  VirtualHostSpec spec = host_of({"Desk ", "Desk", "desk", "Twin", "Twin"}, 1);
  // The two Twin devices sit at indices 3 and 4 under one name. Reading 44100 from the selected
  // device proves that index 3 was chosen.
  spec.devices[3].default_format.sample_rate = 44100;
  spec.devices[4].default_format.sample_rate = 96000;
  VirtualAudioHost host(std::move(spec));

  EXPECT_EQ(selected_name(select_output_device(host, std::string("Desk"))), "Desk");
  EXPECT_EQ(selected_name(select_output_device(host, std::string("Desk "))), "Desk ");
  EXPECT_EQ(selected_name(select_output_device(host, std::string("desk"))), "desk");
  auto twin = select_output_device(host, std::string("Twin"));
  ASSERT_TRUE(twin.has_value());
  EXPECT_EQ((*twin)->default_output_format()->sample_rate, 44100u);
  EXPECT_EQ(selected_name(select_output_device(host, std::nullopt)), "Desk");

  // Matching is case-sensitive, so DESK fits neither Desk nor desk. The message keeps the host's
  // order, the trailing space of "Desk " and both Twins, unlike the listing, which sorts and
  // merges.
  auto missing = select_output_device(host, std::string("DESK"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text,
            "output device not found: DESK; available output devices: Desk , Desk, desk, Twin, Twin");
}

TEST(SelectOutputDevice, NotFoundListsTheFirstEightNamesInLibraryOrder) {
  std::vector<std::optional<std::string>> names;
  // Counting down makes the host's order the reverse of the sorted one, so a sorted message would
  // begin with Device 01 and fail.
  for (int i = 12; i >= 1; --i) names.push_back(fmt::format("Device {:02}", i));
  // It lands between Device 11 and Device 10. The message still has eight names, 12 down to 05,
  // which shows that the unreadable device takes none of the eight places.
  names.insert(names.begin() + 2, std::nullopt);  // unreadable: neither compared nor listed
  VirtualAudioHost host(host_of(names, 0));
  auto result = select_output_device(host, std::string("Device 13"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            AudioOutputError::device("output device not found: Device 13; available output devices: Device 12, "
                                     "Device 11, Device 10, Device 09, Device 08, Device 07, Device 06, Device 05"));
}

TEST(SelectOutputDevice, WithoutDevices) {
  VirtualAudioHost host(host_of({}, std::nullopt));
  auto by_name = select_output_device(host, std::string("Speakers"));
  ASSERT_FALSE(by_name.has_value());
  // With no names to offer, the message ends after the requested name and the part about available
  // devices is left out.
  EXPECT_EQ(display(by_name.error()), "audio device error: output device not found: Speakers");
  auto by_default = select_output_device(host, std::nullopt);
  ASSERT_FALSE(by_default.has_value());
  EXPECT_EQ(display(by_default.error()), "audio device error: no default output device available");

  VirtualAudioHost unreadable(host_of({std::nullopt}, std::nullopt));
  auto none_seen = select_output_device(unreadable, std::string("X"));
  ASSERT_FALSE(none_seen.has_value());
  EXPECT_EQ(none_seen.error().text, "output device not found: X");

  // Selection by name has to enumerate and passes the enumeration error on, even though device A
  // exists in the spec.
  VirtualHostSpec failing = host_of({"A"}, 0);
  failing.enumeration_error = "no backend";
  VirtualAudioHost broken(std::move(failing));
  EXPECT_EQ(select_output_device(broken, std::string("A")).error().text,
            "could not enumerate output devices: no backend");
  // The default needs no enumeration.
  EXPECT_TRUE(select_output_device(broken, std::nullopt).has_value());
}

TEST(OutputStreamFormat, DefaultUnlessAnotherRateIsPreferred) {
  // The buffer range 480 to 960 appears in none of the ranges below, so a result equal to base
  // must be the default format itself and not one put together from a range.
  const StreamFormat base{2, 48000, BufferSizeRange{480, 960}, SampleFormat::I16};
  const auto range = [](std::uint16_t channels, std::uint32_t lo, std::uint32_t hi, std::optional<BufferSizeRange> b,
                        SampleFormat f) {
    return StreamFormatRange{channels, lo, hi, b, f};
  };
  struct Case {
    const char* what;
    std::vector<StreamFormatRange> ranges;
    std::optional<std::string> ranges_error;
    std::optional<std::uint32_t> preferred;
    StreamFormat expected;
  };
  // A chosen range supplies channels, buffer range and sample format, and the preferred rate
  // becomes the rate. In the third case both ranges contain 44100, and the later one is taken. In
  // the fourth the first range stops at 22050, so the second is taken with its 6 channels and F32,
  // though the third contains 44100 too. In the last two cases the default stays at 48000 and no
  // error is returned.
  const std::vector<Case> cases = {
      {"no preference", {range(2, 8000, 192000, std::nullopt, SampleFormat::I16)}, std::nullopt, std::nullopt, base},
      {"the default rate", {range(2, 8000, 192000, std::nullopt, SampleFormat::I16)}, std::nullopt, 48000u, base},
      {"an exact range wins over an earlier one",
       {range(6, 8000, 96000, BufferSizeRange{64, 128}, SampleFormat::F32),
        range(2, 44100, 44100, BufferSizeRange{256, 4096}, SampleFormat::I16)},
       std::nullopt,
       44100u,
       {2, 44100, BufferSizeRange{256, 4096}, SampleFormat::I16}},
      {"else the first range containing the rate",
       {range(2, 8000, 22050, std::nullopt, SampleFormat::I16),
        range(6, 8000, 96000, BufferSizeRange{64, 128}, SampleFormat::F32),
        range(1, 8000, 96000, std::nullopt, SampleFormat::U8)},
       std::nullopt,
       44100u,
       {6, 44100, BufferSizeRange{64, 128}, SampleFormat::F32}},
      {"a rate no range supports leaves the default, rate included",
       {range(2, 8000, 22050, std::nullopt, SampleFormat::I16)},
       std::nullopt,
       192000u,
       base},
      {"ranges that cannot be read leave the default", {}, std::string("busy"), 44100u, base},
  };
  for (const Case& c : cases) {
    VirtualDeviceSpec spec;
    spec.default_format = base;
    spec.ranges = c.ranges;
    spec.ranges_error = c.ranges_error;
    VirtualAudioHost host({{spec}, 0, std::nullopt});
    auto device = host.default_output_device();
    auto format = output_stream_format(*device, c.preferred);
    ASSERT_TRUE(format.has_value()) << c.what;
    EXPECT_EQ(*format, c.expected) << c.what;
  }
}

TEST(OutputStreamFormat, UnreadableDefaultFormat) {
  VirtualDeviceSpec spec;
  spec.format_error = "device busy";
  VirtualAudioHost host({{spec}, 0, std::nullopt});
  auto format = output_stream_format(*host.default_output_device(), std::nullopt);
  ASSERT_FALSE(format.has_value());
  EXPECT_EQ(display(format.error()), "audio device error: could not read the default output format: device busy");
}

TEST(AudioOutputError, DisplayAndDebug) {
  EXPECT_EQ(display(AudioOutputError::device("x")), "audio device error: x");
  EXPECT_EQ(display(AudioOutputError::stream("y")), "audio stream error: y");
  EXPECT_EQ(display(AudioOutputError::start_timeout(5000)), "audio stream start timed out after 5000 ms");
  EXPECT_EQ(debug(AudioOutputError::stream("a \"b\"")), "AudioOutputError::Stream(\"a \\\"b\\\"\")");
  EXPECT_EQ(debug(AudioOutputError::start_timeout(5000)), "AudioOutputError::StartTimeout(5000)");
}

TEST(StreamStatus, MessagesAndRecordedErrors) {
  EXPECT_EQ(stream_status_message(0), std::nullopt);
  EXPECT_EQ(stream_status_message(1), "audio output device is no longer available");
  EXPECT_EQ(stream_status_message(2), "audio output backend reported a stream error");
  EXPECT_EQ(stream_status_message(3), "audio output device is consuming samples without a playback clock");
  EXPECT_EQ(stream_status_message(4), std::nullopt);
  EXPECT_EQ(stream_status_message(5), "audio output stream reported an unknown error");
  EXPECT_EQ(stream_status_message(255), "audio output stream reported an unknown error");

  StreamStatusCell cell;
  EXPECT_EQ(cell.code(), 0);
  record_stream_error(cell, StreamErrorKind::BackendSpecific);
  EXPECT_EQ(cell.code(), 2);
  // The cell already holds 2. The later DeviceNotAvailable replaces it, so code 1 is what a reader
  // sees afterwards.
  record_stream_error(cell, StreamErrorKind::DeviceNotAvailable);
  EXPECT_EQ(cell.code(), 1);
  EXPECT_EQ(read_stream_status_text(cell), std::nullopt);
}

}  // namespace
}  // namespace tambrelo
