// The runtime smoke on the machine's sound server (scripts/test.sh starts
// PulseAudio with a null sink as the default output): the fixture build with
// its bank plays middle C through the real default output.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "startup/tests/program/program_run.hpp"

namespace tambrelo {
namespace {

TEST(ProgramOnTheSoundServer, RuntimeSmokePlaysThroughTheDefaultOutputAndStopsHealthy) {
  // No JACK server of that name, so the default output is the sound server's.
  const test::ProgramRun run = test::run_program(TAMBRELO_FIXTURE_PROGRAM, {"--smoke-runtime"},
                                                 {{"TAMBRELO_RESOURCE_DIR", TAMBRELO_SMOKE_BANK_DIR},
                                                  {"APPDIR", std::nullopt},
                                                  {"TAMBRELO_AUDIO_DEVICE", std::nullopt},
                                                  {"TAMBRELO_AUDIO_BUFFER_FRAMES", std::nullopt},
                                                  {"TAMBRELO_MIDI_DEVICE", std::nullopt},
                                                  {"JACK_DEFAULT_SERVER", "tambrelo-no-such-server"}});
  ASSERT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(run.err.empty()) << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["schema"], "tambrelo.runtime-smoke.v1");
  EXPECT_EQ(report["healthy"], true);
  EXPECT_TRUE(report["startupError"].is_null());
  EXPECT_EQ(report["audio"]["state"], "ready");
  EXPECT_EQ(report["audio"]["bufferFrames"], 512u);
  EXPECT_EQ(report["sourceReady"], true);
  EXPECT_EQ(report["observedPressedNote"], true);
  EXPECT_EQ(report["performanceNotesAfterRelease"], 0u);
  EXPECT_GT(report["diagnostics"]["blocksRendered"].get<std::uint64_t>(), 0u);
  EXPECT_GT(report["diagnostics"]["streamWorkerPackets"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(report["diagnostics"]["streamUnderrunFrames"], 0u);
  EXPECT_EQ(report["shutdown"]["acknowledged"], true);
  EXPECT_LT(report["shutdown"]["elapsedMillis"].get<std::uint64_t>(), 3000u);
}

}  // namespace
}  // namespace tambrelo
