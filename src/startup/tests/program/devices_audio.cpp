// The device list on the machine's sound server (scripts/test.sh starts one
// with a null sink as the default output).

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "startup/tests/program/program_run.hpp"

namespace tambrelo {
namespace {

bool machine_has_alsa_sequencer() {
  struct stat device {};
  return ::stat("/dev/snd/seq", &device) == 0;
}

TEST(ProgramOnTheSoundServer, ListDevicesNamesTheOutputsDefaultFirstAndPassesWithoutAMidiSystem) {
  // No JACK server of that name: without an ALSA sequencer there is no MIDI
  // system at all, and the listing is empty rather than failed.
  const test::ProgramRun run =
      test::run_program(TAMBRELO_PROGRAM, {"--list-devices"}, {{"JACK_DEFAULT_SERVER", "tambrelo-no-such-server"}});
  ASSERT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["schema"], "tambrelo.device-list.v1");

  const nlohmann::json& audio = report["audio"];
  ASSERT_EQ(audio["ok"], true) << audio.dump();
  const nlohmann::json& devices = audio["devices"];
  ASSERT_FALSE(devices.empty()) << "the sound server offers no output";
  EXPECT_EQ(devices[0]["default"], true);
  for (std::size_t i = 1; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i]["default"], false) << devices.dump();
    if (i > 1) {
      EXPECT_LT(devices[i - 1]["name"].get<std::string>(), devices[i]["name"].get<std::string>());
    }
  }

  EXPECT_EQ(report["midi"]["ok"], true);
  if (!machine_has_alsa_sequencer()) {
    EXPECT_EQ(report["midi"]["devices"], nlohmann::json::array());
  }
}

}  // namespace
}  // namespace tambrelo
