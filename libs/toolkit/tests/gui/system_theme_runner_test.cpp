// The native runner on the X server follows the desktop's theme from a
// private session bus with a stand-in portal: known before the application
// is created, and changed at the next frame after the portal's signal.

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "private_bus.hpp"
#include "tambrelo/toolkit/runner.hpp"

namespace tambrelo::toolkit {
namespace {

using namespace std::chrono_literals;

// Notes the theme each frame sees and keeps frames coming.
class ThemeApp : public App {
 public:
  void update(Region& root) override {
    seen = root.ctx().theme();
    root.ctx().request_repaint_after(10ms);
  }
  std::optional<Theme> seen;
};

struct Runner {
  std::unique_ptr<NativeRunner> runner;
  ThemeApp* app = nullptr;
  std::optional<Theme> at_creation;
};

Runner open_runner(std::optional<std::string> bus) {
  NativeOptions o;
  o.window.title = "system theme";
  o.window.inner_size = {200.0f, 120.0f};
  o.pixels_per_point = 1.0f;
  o.session_bus = std::move(bus);
  Runner r;
  auto created = NativeRunner::create(std::move(o), [&r](CreationContext& cc) {
    r.at_creation = cc.ctx->theme();
    auto app = std::make_unique<ThemeApp>();
    r.app = app.get();
    return app;
  });
  EXPECT_TRUE(created) << (created ? "" : created.error().message);
  if (created) {
    r.runner = std::move(*created);
  }
  return r;
}

bool frames_until(Runner& r, Theme theme) {
  for (int i = 0; i < 200; ++i) {
    r.runner->run_once(20ms);
    if (r.app->seen == theme) {
      return true;
    }
  }
  return false;
}

TEST(SystemThemeRunner, FollowsThePortalFromCreationOn) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.running()) << "scripts/deps.sh installs dbus-daemon";
  test::StandInPortal portal(bus.address(), 2);
  ASSERT_TRUE(portal.ready());
  Runner r = open_runner(bus.address());
  ASSERT_TRUE(r.runner);
  r.runner->ctx().set_theme_preference(ThemePreference::System);
  EXPECT_EQ(r.at_creation, Theme::Light);
  EXPECT_TRUE(frames_until(r, Theme::Light));

  portal.change(1);
  EXPECT_TRUE(frames_until(r, Theme::Dark));
  portal.change(2);
  EXPECT_TRUE(frames_until(r, Theme::Light));
}

TEST(SystemThemeRunner, NoBusIsDark) {
  Runner r = open_runner(std::string());
  ASSERT_TRUE(r.runner);
  r.runner->ctx().set_theme_preference(ThemePreference::System);
  EXPECT_EQ(r.at_creation, Theme::Dark);
  EXPECT_TRUE(frames_until(r, Theme::Dark));
}

}  // namespace
}  // namespace tambrelo::toolkit
