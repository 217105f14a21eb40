/*
 * Checks the device-list report from the two listings it is built from, without audio or MIDI
 * hardware. Each test hands fixed results to a small helper that wraps them as services, runs the
 * report over these and compares the outcome, either as rendered text or as single JSON members. A
 * shared vector of call names shows which listing ran and in what order. A listing carries its
 * values or an error text, and the two sections of the report succeed or fail independently.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smoke/devices.hpp"

namespace tambrelo {
namespace {

// The results are copied into the lambdas, but calls is kept as a plain pointer, so the caller's
// vector must outlive the returned services.
DeviceListServices listing(OutputDeviceListing outputs, MidiInputListing inputs, std::vector<std::string>* calls) {
  return {[outputs, calls] {
            calls->push_back("outputs");
            return outputs;
          },
          [inputs, calls] {
            calls->push_back("midi");
            return inputs;
          }};
}

TEST(DeviceList, TheReportHoldsBothListingsInTheirOrder) {
  std::vector<std::string> calls;
  // Two ports may share a name; their ids tell them apart, here by the #2 suffix, and both must
  // appear in the report.
  const ModeOutcome outcome = device_list_report(listing(
      AudioDeviceList{{"Speakers", true}, {"Analog Out", false}, {"HDMI", false}},
      std::vector<MidiPortEntry>{{"midi:Keystation 49", "Keystation 49"}, {"midi:Keystation 49#2", "Keystation 49"}},
      &calls));
  EXPECT_TRUE(outcome.pass);
  EXPECT_EQ(calls, (std::vector<std::string>{"outputs", "midi"}));
  // Object members come out sorted by name, while the device arrays keep the order of the listing:
  // Speakers stays ahead of Analog Out.
  EXPECT_EQ(render_report(outcome.report, "device report is serializable"),
            R"({
  "audio": {
    "devices": [
      {
        "default": true,
        "name": "Speakers"
      },
      {
        "default": false,
        "name": "Analog Out"
      },
      {
        "default": false,
        "name": "HDMI"
      }
    ],
    "ok": true
  },
  "midi": {
    "devices": [
      {
        "id": "midi:Keystation 49",
        "name": "Keystation 49"
      },
      {
        "id": "midi:Keystation 49#2",
        "name": "Keystation 49"
      }
    ],
    "ok": true
  },
  "schema": "tambrelo.device-list.v1"
}
)");
}

TEST(DeviceList, AMachineWithoutDevicesOrPortsPasses) {
  std::vector<std::string> calls;
  // An empty listing is a success with nothing in it, unlike an error, so both sections stay ok
  // and show an empty array.
  const ModeOutcome outcome = device_list_report(listing(AudioDeviceList{}, std::vector<MidiPortEntry>{}, &calls));
  EXPECT_TRUE(outcome.pass);
  EXPECT_EQ(render_report(outcome.report, "device report is serializable"),
            "{\n"
            "  \"audio\": {\n"
            "    \"devices\": [],\n"
            "    \"ok\": true\n"
            "  },\n"
            "  \"midi\": {\n"
            "    \"devices\": [],\n"
            "    \"ok\": true\n"
            "  },\n"
            "  \"schema\": \"tambrelo.device-list.v1\"\n"
            "}\n");
}

TEST(DeviceList, AFailedListingIsReportedInItsSectionAndTheOtherStillRuns) {
  std::vector<std::string> calls;
  const ModeOutcome audio_failed = device_list_report(
      listing(tl::unexpected(std::string("audio device error: could not enumerate output devices: no host")),
              std::vector<MidiPortEntry>{{"midi:Pads", "Pads"}}, &calls));
  EXPECT_FALSE(audio_failed.pass);
  // Checked before the second report below, which appends two more names to the same vector.
  EXPECT_EQ(calls, (std::vector<std::string>{"outputs", "midi"}));
  // A failed section holds the error text and ok, with no devices member at all.
  EXPECT_EQ(
      audio_failed.report["audio"],
      (nlohmann::json{{"error", "audio device error: could not enumerate output devices: no host"}, {"ok", false}}));
  EXPECT_EQ(audio_failed.report["midi"]["devices"].size(), 1u);

  const ModeOutcome midi_failed =
      device_list_report(listing(AudioDeviceList{}, tl::unexpected(std::string("no MIDI")), &calls));
  EXPECT_FALSE(midi_failed.pass);
  EXPECT_EQ(midi_failed.report["midi"], (nlohmann::json{{"error", "no MIDI"}, {"ok", false}}));
  EXPECT_EQ(midi_failed.report["audio"], (nlohmann::json{{"devices", nlohmann::json::array()}, {"ok", true}}));
}

TEST(DeviceList, NamesThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  std::vector<std::string> calls;
  // The literal is split after \xe9 because c is a hexadecimal digit and would otherwise be read
  // as part of the escape.
  const ModeOutcome outcome = device_list_report(listing(AudioDeviceList{{"Sortie \xe9"
                                                                          "cran",
                                                                          true}},
                                                         std::vector<MidiPortEntry>{{"midi:\xff", "\xff"}}, &calls));
  const std::string text = render_report(outcome.report, "device report is serializable");
  // EF BF BD is the UTF-8 form of U+FFFD, which stands in for the single bad byte.
  EXPECT_NE(text.find("\"name\": \"Sortie \xEF\xBF\xBD"
                      "cran\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"id\": \"midi:\xEF\xBF\xBD\""), std::string::npos) << text;
  // Parsing the text again shows that the replaced names left valid JSON behind.
  EXPECT_EQ(nlohmann::json::parse(text)["audio"]["devices"][0]["default"], true);
}

}  // namespace
}  // namespace tambrelo
