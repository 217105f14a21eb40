#include "startup/software/software_launch.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/runtime/piano_app.hpp"
#include "settings/environment.hpp"
#include "startup/software/sdl_shell.hpp"
#include "startup/storage/preferences_path.hpp"
#include "startup/window.hpp"

namespace tambrelo {
namespace {

// A 32-bit float as a 32-bit integer: saturated above, 0 for NaN.
int saturating_int(float value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= 2147483648.0f) {
    return std::numeric_limits<int>::max();
  }
  if (value <= -2147483648.0f) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(value);
}

class HostedPianoApp final : public HostedApp {
 public:
  explicit HostedPianoApp(std::unique_ptr<PianoApp> app) : app_(std::move(app)) {}
  void update(toolkit::Region& root) override { app_->update(root); }
  void save(KeyValueStorage& storage) override { app_->save(storage); }

 private:
  std::unique_ptr<PianoApp> app_;
};

}  // namespace

ScreenMetrics read_screen_metrics() {
  ScreenMetrics screen;
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    screen.width = mode.w;
    screen.height = mode.h;
  }
  float hdpi = 0.0f;
  if (SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) == 0 && std::isfinite(hdpi)) {
    screen.dpi = hdpi;
  }
  return screen;
}

float software_scale(float dpi) {
  // A DPI that is not a number counts as the lowest.
  return (std::isfinite(dpi) ? std::max(dpi, 96.0f) : 96.0f) / 96.0f;
}

RevealRect software_window_rect(const ScreenMetrics& screen) {
  const float scale = software_scale(screen.dpi);
  RevealRect rect;
  rect.width = saturating_int(std::min(std::round(scale * 1280.0f), static_cast<float>(screen.width)));
  rect.height = saturating_int(std::min(std::round(scale * 620.0f), static_cast<float>(screen.height)));
  rect.x = std::max(0, (screen.width - rect.width) / 2);
  rect.y = std::max(0, (screen.height - rect.height) / 2);
  return rect;
}

void begin_window_drag() {}
void begin_window_resize(toolkit::ResizeDirection) {}

std::pair<std::unique_ptr<HostedApp>, std::unique_ptr<PreferencesStore>> create_software_app(
    std::shared_ptr<toolkit::Context> ctx, std::unique_ptr<PreferencesStore> store, RevealRect) {
  WindowHooks hooks{begin_window_drag, begin_window_resize};
  auto app = PianoApp::create(std::move(ctx), store.get(), std::move(hooks), true);
  // The window is revealed by the host on the main thread once it runs.
  return {std::make_unique<HostedPianoApp>(std::move(app)), std::move(store)};
}

LaunchError launch_error_of(const HostError& error) { return LaunchError{error.text(), error.debug()}; }

LaunchResult launch_software_backend(const SoftwareLaunchSeams& seams) {
  // A desktop's display only: SDL would otherwise fall back to drawing off
  // screen, and a window nobody can see would run until killed.
  if (!process_environment().get("SDL_VIDEODRIVER")) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  }
  SDL_SetHint(SDL_HINT_APP_NAME, std::string(kApplicationId).c_str());
  // 7. The one event loop of the process (SDL's video with it).
  Result<std::unique_ptr<SdlEventLoop>> made = SdlEventLoop::create();
  if (!made) {
    return tl::unexpected(launch_error_of(HostError::event_loop(std::move(made.error().message))));
  }
  SdlEventLoop& loop = **made;

  // 1-3. The window's size and place from the screen and its DPI.
  const ScreenMetrics screen = read_screen_metrics();
  const RevealRect reveal = software_window_rect(screen);
  loop.set_scale_factor(software_scale(screen.dpi));

  // 4-6. The attributes (hidden), the preferences file, the renderer.
  SoftwareLaunch launch;
  launch.attributes = main_window_attributes();
  launch.attributes.visible = false;
  launch.preferences_path = resolve_preferences_path();
  launch.renderer = std::make_unique<raster::SoftwareRenderer>(true);
  launch.renderer->tiled = true;
  launch.renderer->rect_fast_path = true;
  launch.renderer->specialize_triangles = true;
  launch.reveal = reveal;
  launch.create_app = seams.create_app;
  if (seams.watch_system_theme) {
    launch.watch_system_theme = [] { return toolkit::SystemThemeWatcher::from_environment(); };
  }

  // 8. The context, whose repaint requests wake the loop from any thread.
  auto ctx = std::make_shared<toolkit::Context>();
  std::shared_ptr<SdlRepaintProxy> proxy = loop.proxy();
  ctx->set_request_repaint_callback(
      [proxy](const toolkit::RequestRepaintInfo& info) { post_repaint_request(*proxy, HostClock::now(), info); });
  toolkit::Context* hit_ctx = ctx.get();
  loop.set_hit_test([hit_ctx](SDL_Window* window, toolkit::Pos2 px) {
    const float ppp = hit_ctx->pixels_per_point();
    return window_zone(window, *hit_ctx, toolkit::Pos2{px.x / ppp, px.y / ppp});
  });

  // 9-10. The host until the loop ends, and what the two of them report.
  SoftwareHost host(std::move(launch), ctx);
  Status ran = loop.run(host);
  if (seams.after_run) {
    seams.after_run(host, loop.wake_ups());
  }
  std::optional<HostError> held = host.take_error();
  if (!ran && held) {
    return tl::unexpected(
        launch_error_of(HostError::suppressed_event_loop(std::move(ran.error().message), std::move(*held))));
  }
  if (!ran) {
    return tl::unexpected(launch_error_of(HostError::event_loop(std::move(ran.error().message))));
  }
  if (held) {
    return tl::unexpected(launch_error_of(*held));
  }
  return {};
}

}  // namespace tambrelo
