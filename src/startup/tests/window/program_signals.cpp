// The program ended as Ctrl+C, `timeout` and a session's end end it: on
// SIGINT or SIGTERM each back end closes as its close button does, saving the
// change last made, and the process ends with status 0.
#include <signal.h>

#include <algorithm>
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

  // The window shown and painted, then an octave up: the change to be saved.
  // `timeout` signals 3 s after its start, which comes after ours: the
  // change counts there only when the window showed it before then. On a
  // loaded machine the window may not even be up by then, and the program
  // closes with what it has.
  const Clock::time_point deadline = started + 3s;
  auto within = [&](std::chrono::milliseconds limit) {
    if (!by_timeout) return limit;
    return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  Clock::time_point signalled = deadline;
  bool sent = false;
  bool changed = false;
  const std::optional<Window> window = test::wait_for_window(dpy, "Tambrelo", within(20s));
  if (!by_timeout) {
    ASSERT_TRUE(window) << program.err();
  }
  std::optional<test::Capture> painted;
  const bool shown = window && test::eventually(
                                   [&] {
                                     painted = test::capture_window(dpy, *window, 1280, 620);
                                     return painted && painted->rgb_at(640, 20) != 0;
                                   },
                                   within(20s));
  if (!by_timeout) {
    ASSERT_TRUE(shown);
  }
  if (shown && !by_timeout) {
    std::this_thread::sleep_for(300ms);
    painted = test::capture_window(dpy, *window, 1280, 620);
  } else if (shown) {
    // Still, so that what changes next is the key's doing: the window
    // looked the same twice in a row.
    const bool still = test::eventually(
        [&] {
          std::this_thread::sleep_for(100ms);
          std::optional<test::Capture> now = test::capture_window(dpy, *window, 1280, 620);
          const bool same = now && painted && now->rgba == painted->rgba;
          painted = std::move(now);
          return same;
        },
        within(20s));
    if (!still) painted.reset();
  }
  if (!by_timeout) {
    ASSERT_TRUE(painted);
  }
  // A key sent just before the signal would prove nothing.
  const bool in_time = !by_timeout || Clock::now() < deadline - 200ms;
  if (shown && painted && in_time) {
    XSetInputFocus(dpy, *window, RevertToParent, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(100ms);
    const KeyCode page_up = XKeysymToKeycode(dpy, XK_Prior);
    XTestFakeKeyEvent(dpy, page_up, True, CurrentTime);
    XTestFakeKeyEvent(dpy, page_up, False, CurrentTime);
    XFlush(dpy);
    sent = true;
    changed = test::eventually([&] { return differs(dpy, *window, painted->rgba); }, within(10s));
    changed = changed && (!by_timeout || Clock::now() < deadline);
  }
  if (!by_timeout) {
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

  if (!by_timeout) {
    ASSERT_TRUE(changed) << "the window never showed the new octave";
  }
  const Result<AppSettings> saved = test::saved_settings(temp.path());
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  if (changed) {
    EXPECT_EQ(saved->computer_base_octave, 5) << "the change shown before the signal is saved";
  } else {
    // A key the signal overtook may or may not have been read.
    std::printf("| %-8s | %-9s | the window showed no change before the signal |\n", ending.backend, ending.how);
    if (sent) {
      EXPECT_TRUE(saved->computer_base_octave == 4 || saved->computer_base_octave == 5) << saved->computer_base_octave;
    } else {
      EXPECT_EQ(saved->computer_base_octave, 4);
    }
  }
}

}  // namespace
}  // namespace tambrelo
