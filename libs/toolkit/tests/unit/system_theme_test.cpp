#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "private_bus.hpp"
#include "tambrelo/toolkit/system_theme.hpp"

namespace tambrelo::toolkit {
namespace {

using namespace std::chrono_literals;
using test::PrivateBus;
using test::StandInPortal;

// Frames until the watcher reports the theme; the cap only ends a failing
// run, and is long because a busy machine may deliver the signal late.
bool becomes(SystemThemeWatcher& w, Theme theme) {
  for (int frame = 0; frame < 1000; ++frame) {
    if (w.poll() == theme) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(SystemTheme, ColorSchemeValues) {
  struct Case {
    std::optional<std::uint32_t> value;
    Theme theme;
  };
  // Of these, 2 alone means light; no value, 0, 1 and 3 are dark. 99 is what a failure prints for
  // a missing value.
  for (const Case& c : {Case{std::nullopt, Theme::Dark}, Case{0u, Theme::Dark}, Case{1u, Theme::Dark},
                        Case{2u, Theme::Light}, Case{3u, Theme::Dark}}) {
    EXPECT_EQ(theme_from_color_scheme(c.value), c.theme) << c.value.value_or(99);
  }
}

TEST(SystemTheme, FollowsThePortalsChangeSignal) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << "scripts/deps.sh installs dbus-daemon";
  StandInPortal portal(bus.address(), 1);
  ASSERT_TRUE(portal.ready());
  auto w = SystemThemeWatcher::connect(bus.address(), 10s);
  EXPECT_TRUE(w->connected());
  EXPECT_EQ(w->theme(), Theme::Dark);
  // One read at connection; the changes below must arrive as signals.
  EXPECT_EQ(portal.reads(), 1);

  portal.change(2);
  // Light comes first, since the watcher starts dark and a wait for dark would pass at once.
  EXPECT_TRUE(becomes(*w, Theme::Light));
  portal.change(0);
  EXPECT_TRUE(becomes(*w, Theme::Dark));
}

TEST(SystemTheme, ReadsTheSchemeAtOnceAlsoFromAnOlderPortal) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << "scripts/deps.sh installs dbus-daemon";
  for (bool read_one : {true, false}) {
    StandInPortal portal(bus.address(), 2, read_one);
    ASSERT_TRUE(portal.ready());
    auto w = SystemThemeWatcher::connect(bus.address(), 10s);
    EXPECT_EQ(w->theme(), Theme::Light) << read_one;
    EXPECT_EQ(w->poll(), Theme::Light) << read_one;
  }
}

TEST(SystemTheme, NoBusOrNoPortalIsDarkWithoutWaiting) {
  auto start = std::chrono::steady_clock::now();
  auto none = SystemThemeWatcher::connect("", 5s);
  EXPECT_FALSE(none->connected());
  EXPECT_EQ(none->poll(), Theme::Dark);
  auto nowhere = SystemThemeWatcher::connect("unix:path=/nonexistent/tambrelo-bus", 5s);
  EXPECT_EQ(nowhere->poll(), Theme::Dark);
  // Both timeouts are 5 s, so finishing within 1 s shows that neither was waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << "scripts/deps.sh installs dbus-daemon";
  auto silent = SystemThemeWatcher::connect(bus.address(), 300ms);
  // Being connected means the bus was reached; it says nothing of a portal.
  EXPECT_TRUE(silent->connected());
  EXPECT_EQ(silent->poll(), Theme::Dark);
}

}  // namespace
}  // namespace tambrelo::toolkit
