// The program ended as Ctrl+C, `timeout` and a session's end end it: on
// SIGINT or SIGTERM each back end closes as its close button does, saving the
// change last made, and the process ends with status 0.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "program_support.hpp"
#include "support/ogg_fixture.hpp"

// The X headers last: their macros would rename words of the headers above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using test::Clock;

struct Ending {
  const char* backend;
  const char* how;  // "SIGTERM", "SIGINT", "SIGTERM twice" or "timeout 3"
};

class ProgramSignals : public ::testing::TestWithParam<Ending> {};

INSTANTIATE_TEST_SUITE_P(BackendsAndSignals, ProgramSignals,
                         ::testing::Values(Ending{"software", "SIGTERM"}, Ending{"software", "SIGINT"},
                                           Ending{"software", "timeout 3"}, Ending{"opengl", "SIGTERM"},
                                           Ending{"opengl", "SIGINT"}, Ending{"opengl", "timeout 3"},
                                           Ending{"vulkan", "SIGTERM"}, Ending{"vulkan", "SIGINT"},
                                           Ending{"vulkan", "timeout 3"},
                                           // `timeout` and a session's end may send one request twice.
                                           Ending{"software", "SIGTERM twice"}),
                         [](const auto& info) {
                           std::string name = std::string(info.param.backend) + "_" + info.param.how;
                           for (char& c : name) c = (c == ' ') ? '_' : c;
                           return name;
                         });

bool differs(Display* dpy, Window window, const std::vector<std::uint8_t>& before) {
  const std::optional<test::Capture> now = test::capture_window(dpy, window, 1280, 620);
  return now && now->rgba != before;
}

TEST_P(ProgramSignals, ClosesAsTheCloseButtonDoesWithStatusZeroAndTheLastChangeSaved) {
  const Ending ending = GetParam();
  const test::TempDir temp;
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr) << "no X server: is the Xvfb of scripts/test.sh running?";
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  const bool by_timeout = std::string(ending.how) == "timeout 3";
  std::vector<std::string> argv{TAMBRELO_PROGRAM, std::string("--graphics-backend=") + ending.backend};
  if (by_timeout) argv.insert(argv.begin(), {"timeout", "--preserve-status", "3"});
  const auto started = Clock::now();
  test::Program program(temp.path(), test::first_start_environment(temp.path()), argv);
  ASSERT_TRUE(program.started());

  // `timeout` ends a program that may still be starting: it closes once its
  // window runs, with the settings it started with.
  Clock::time_point signalled = started + 3s;
  bool changed = true;
  if (!by_timeout) {
    // The window shown and painted, then an octave up: the change to be saved.
    const std::optional<Window> window = test::wait_for_window(dpy, "Tambrelo", 20s);
    ASSERT_TRUE(window) << program.err();
    std::optional<test::Capture> painted;
    ASSERT_TRUE(test::eventually(
        [&] {
          painted = test::capture_window(dpy, *window, 1280, 620);
          return painted && painted->rgb_at(640, 20) != 0;
        },
        20s));
    std::this_thread::sleep_for(300ms);
    painted = test::capture_window(dpy, *window, 1280, 620);
    ASSERT_TRUE(painted);
    XSetInputFocus(dpy, *window, RevertToParent, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(100ms);
    const KeyCode page_up = XKeysymToKeycode(dpy, XK_Prior);
    XTestFakeKeyEvent(dpy, page_up, True, CurrentTime);
    XTestFakeKeyEvent(dpy, page_up, False, CurrentTime);
    XFlush(dpy);
    changed = test::eventually([&] { return differs(dpy, *window, painted->rgba); }, 10s);
    signalled = Clock::now();
    ::kill(program.pid(), std::string(ending.how) == "SIGINT" ? SIGINT : SIGTERM);
    if (std::string(ending.how) == "SIGTERM twice") ::kill(program.pid(), SIGTERM);
  }
  XCloseDisplay(dpy);

  const std::optional<int> status = program.wait_exit(10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
  std::printf("| %-8s | %-9s | status %d | ended %lld ms after the signal |\n", ending.backend, ending.how,
              status.value_or(-1), static_cast<long long>(took.count()));
  EXPECT_EQ(status, std::optional<int>(0)) << program.err();
  // The close itself takes a few hundred milliseconds on an idle machine and
  // seconds on a loaded one; a signal that was dropped would take it nowhere.
  EXPECT_LT(took, 5000ms) << program.err();

  ASSERT_TRUE(changed) << "the window never showed the new octave";
  const Result<AppSettings> saved = test::saved_settings(temp.path());
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->computer_base_octave, by_timeout ? 4 : 5);
}

}  // namespace
}  // namespace tambrelo
