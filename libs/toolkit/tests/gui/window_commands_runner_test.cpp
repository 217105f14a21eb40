// The native runner on the X server sizes and places its window from the
// points the frame was laid out in, so the interface zoom counts.

#include <chrono>

#include <SDL.h>
#include <gtest/gtest.h>

#include "tambrelo/toolkit/runner.hpp"

namespace tambrelo::toolkit {
namespace {

using namespace std::chrono_literals;

// Sends the window commands once, in the first frame at its zoom.
class CommandApp : public App {
 public:
  void update(Region& root) override {
    Context& ctx = root.ctx();
    if (!sent && ctx.zoom_factor() == zoom) {
      ctx.send_viewport_cmd(command::MinInnerSize{{60.0f, 40.0f}});
      ctx.send_viewport_cmd(command::InnerSize{{150.0f, 100.0f}});
      ctx.send_viewport_cmd(command::OuterPosition{{10.0f, 20.0f}});
      sent = true;
    }
    ctx.request_repaint_after(10ms);
  }
  float zoom = 1.0f;
  bool sent = false;
};

TEST(WindowCommandsRunner, SizesAndPositionsFollowTheZoom) {
  for (float zoom : {1.0f, 2.0f}) {
    NativeOptions o;
    o.window.title = "window commands";
    o.window.inner_size = {200.0f, 120.0f};
    o.window.centered = false;
    o.pixels_per_point = 1.0f;
    o.session_bus = std::string();
    CommandApp* app = nullptr;
    auto created = NativeRunner::create(std::move(o), [&](CreationContext&) {
      auto a = std::make_unique<CommandApp>();
      app = a.get();
      return a;
    });
    ASSERT_TRUE(created) << created.error().message;
    std::unique_ptr<NativeRunner> runner = std::move(*created);
    app->zoom = zoom;
    runner->ctx().set_zoom_factor(zoom);
    for (int i = 0; i < 100 && !app->sent; ++i) {
      runner->run_once(20ms);
    }
    ASSERT_TRUE(app->sent);
    runner->run_once(20ms);
    int w = 0, h = 0, min_w = 0, min_h = 0, x = 0, y = 0;
    SDL_GetWindowSize(runner->window(), &w, &h);
    SDL_GetWindowMinimumSize(runner->window(), &min_w, &min_h);
    SDL_GetWindowPosition(runner->window(), &x, &y);
    EXPECT_EQ(w, static_cast<int>(150 * zoom)) << zoom;
    EXPECT_EQ(h, static_cast<int>(100 * zoom)) << zoom;
    EXPECT_EQ(min_w, static_cast<int>(60 * zoom)) << zoom;
    EXPECT_EQ(min_h, static_cast<int>(40 * zoom)) << zoom;
    EXPECT_EQ(x, static_cast<int>(10 * zoom)) << zoom;
    EXPECT_EQ(y, static_cast<int>(20 * zoom)) << zoom;
  }
}

}  // namespace
}  // namespace tambrelo::toolkit
