// The device list against the machine's MIDI system: a virtual keyboard's
// port is listed under its stable id.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "input/tests/virtual_midi_port.hpp"
#include "startup/tests/program/program_run.hpp"

namespace tambrelo {
namespace {

TEST(ProgramOnTheMidiSystem, ListDevicesNamesAVirtualKeyboardsPort) {
  const std::string missing = test::midi_system_missing();
  ASSERT_TRUE(missing.empty()) << missing;
  const std::string port = test::unique_port_name("smoke-keys");
  test::VirtualMidiKeyboard keyboard(port);

  const test::ProgramRun run = test::run_program(TAMBRELO_PROGRAM, {"--list-devices"});
  ASSERT_EQ(run.signal, 0);
  const nlohmann::json report = nlohmann::json::parse(run.out);
  const nlohmann::json& midi = report["midi"];
  ASSERT_EQ(midi["ok"], true);
  bool found = false;
  for (const nlohmann::json& entry : midi["devices"]) {
    const std::string name = entry["name"];
    if (name.find(port) == std::string::npos) continue;
    found = true;
    EXPECT_EQ(entry["id"].get<std::string>().rfind("midi:", 0), 0u) << entry.dump();
  }
  EXPECT_TRUE(found) << midi.dump(2);
  // The audio section is there whatever its outcome.
  EXPECT_TRUE(report["audio"].contains("ok"));
}

}  // namespace
}  // namespace tambrelo
