// The window program started where no sound server runs, as on a desktop
// whose sound server is not up: the output falls back to ALSA, whose library
// writes a line for every card it cannot find, and fails. Standard error
// gets one line per thing worth telling: each audio library's first message,
// and an unreadable buffer variable named once, though both the interface
// and the actor read the start values.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "program_support.hpp"
#include "support/ogg_fixture.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ProgramWithoutASoundServer, TellsEachProblemOnceOnStandardError) {
  const test::TempDir temp;
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr) << "no X server: is the Xvfb of scripts/test.sh running?";
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  // No sound server and no JACK server to reach.
  std::filesystem::create_directories(temp.path() / "runtime");
  test::EnvironmentChanges changes = test::first_start_environment(temp.path());
  changes.push_back({"XDG_RUNTIME_DIR", (temp.path() / "runtime").string()});
  changes.push_back({"PULSE_SERVER", std::nullopt});
  changes.push_back({"TAMBRELO_AUDIO_DEVICE", std::nullopt});
  changes.push_back({"TAMBRELO_AUDIO_BUFFER_FRAMES", "abc"});
  test::Program program(temp.path(), changes, {TAMBRELO_PROGRAM, "--graphics-backend=software"});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(test::wait_for_window(dpy, "Tambrelo", 20s)) << program.err();
  // The output reached ALSA, and the retries had time to reach it again.
  const bool reached = test::eventually([&] { return program.err().find("ALSA: ") != std::string::npos; }, 30s);
  std::this_thread::sleep_for(2s);
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0)) << program.err();
  XCloseDisplay(dpy);

  const std::string err = program.err();
  std::printf("%s", err.c_str());
  EXPECT_TRUE(reached) << "the output never tried ALSA: " << err;
  EXPECT_EQ(count_of(err, "TAMBRELO_AUDIO_BUFFER_FRAMES=\"abc\" is not a number of frames; using 512\n"), 1u) << err;
  EXPECT_EQ(count_of(err, "ALSA lib "), 0u) << err;
  EXPECT_LE(count_of(err, "(further ALSA messages are not shown)"), 1u) << err;
  EXPECT_LE(count_of(err, "(further messages of the audio libraries are not shown)"), 1u) << err;
}

}  // namespace
}  // namespace tambrelo
