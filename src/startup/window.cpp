/*
 * Builds the main window's options, sorts points of the borderless window into resize, drag and
 * ordinary zones, and starts the program on the chosen back end. launch_with_backend picks the
 * route, and launch_native_runner gathers options, storage and a hit-test callback before it hands
 * them to run_native. That callback and the one that creates the application share a
 * HitTestTarget: creation fills it, and hit tests before then answer Normal.
 */
#include "startup/window.hpp"

#include <fmt/format.h>

#include "app/runtime/host_slots.hpp"
#include "app/runtime/piano_app.hpp"
#include "settings/environment.hpp"
#include "startup/software/software_launch.hpp"
#include "startup/storage/preferences_path.hpp"
#include "tambrelo/base/invariant.hpp"
#include "ui/about/about_icons.hpp"
#include "ui/chrome/window_zones.hpp"

namespace tambrelo {
namespace {

// The debug text is formatted first because the text itself is moved into the error on the next
// step.
LaunchError runner_error(std::string text) {
  std::string debug = fmt::format("NativeRunner(\"{}\")", text);
  return LaunchError{std::move(text), std::move(debug)};
}

// What the hit test needs of the running window; filled once it exists.
struct HitTestTarget {
  SDL_Window* window = nullptr;
  toolkit::Context* ctx = nullptr;
};

}  // namespace

toolkit::ColorImage decode_app_icon() {
  Result<toolkit::ColorImage> image = ui::decode_png_image(embedded_app_icon_png());
  TAMBRELO_INVARIANT(image.has_value(), "the generated Tambrelo catalog icon must be a valid PNG");
  return std::move(*image);
}

toolkit::WindowOptions main_window_attributes() {
  toolkit::WindowOptions options;
  options.title = std::string(kWindowTitle);
  options.app_id = std::string(kApplicationId);
  options.inner_size = {1280.0f, 620.0f};
  options.min_inner_size = toolkit::Vec2{900.0f, 520.0f};
  // With no system frame there is no title bar or border to grab, so moving and resizing by
  // pointer rest on the hit test.
  options.decorations = false;
  options.resizable = true;
  options.visible = true;
  options.centered = true;
  options.icon = decode_app_icon();
  return options;
}

toolkit::WindowHitTest window_hit_test(toolkit::Pos2 p, toolkit::Rect content, bool maximised,
                                       std::optional<toolkit::Id> topmost_widget) {
  using Zone = toolkit::WindowHitTest;
  using toolkit::ResizeDirection;
  // Resize bands come before the drag area, so a point in the top band resizes even where the
  // title bar lies under it. At 1280 x 620, (640, 3) is inside the 7-point band, while (640, 22)
  // goes on to the widget check.
  if (!maximised) {
    if (const std::optional<ResizeDirection> zone = ui::resize_zone(p, content)) {
      switch (*zone) {
        case ResizeDirection::North: return Zone::ResizeTop;
        case ResizeDirection::South: return Zone::ResizeBottom;
        case ResizeDirection::East: return Zone::ResizeRight;
        case ResizeDirection::West: return Zone::ResizeLeft;
        case ResizeDirection::NorthEast: return Zone::ResizeTopRight;
        case ResizeDirection::SouthEast: return Zone::ResizeBottomRight;
        case ResizeDirection::NorthWest: return Zone::ResizeTopLeft;
        case ResizeDirection::SouthWest: return Zone::ResizeBottomLeft;
      }
    }
  }
  // A button on the bar is the topmost widget at its own place, so its id differs and the press
  // reaches it as Normal. No widget at all also gives Normal.
  if (topmost_widget && *topmost_widget == toolkit::Id::make(kTitleBarDragId)) {
    return Zone::Draggable;
  }
  return Zone::Normal;
}

toolkit::WindowHitTest window_zone(SDL_Window* window, const toolkit::Context& ctx, toolkit::Pos2 p) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  const float ppp = ctx.pixels_per_point();
  // The hit test works in points, so the window size is divided by the scale: 1920 wide at 1.5
  // gives 1280.
  const toolkit::Rect content = toolkit::Rect::from_min_size({0.0f, 0.0f}, {w / ppp, h / ppp});
  const Uint32 flags = SDL_GetWindowFlags(window);
  const bool maximised = (flags & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)) != 0;
  return window_hit_test(p, content, maximised, ctx.interactive_widget_at(p));
}

LaunchResult launch_native_runner(GraphicsBackend backend) {
  // 1-2. The attributes, and the preferences file before any window exists.
  toolkit::NativeOptions options;
  options.window = main_window_attributes();
  auto storage = std::make_unique<RunnerStorage>(PreferencesStore::load(resolve_preferences_path()));
  // Taken before the unique_ptr moves into the options. The storage must outlive the application's
  // use of the store reached through this pointer.
  RunnerStorage* runner_storage = storage.get();
  options.storage = std::move(storage);
  // A desktop's display only: SDL would otherwise fall back to drawing
  // off screen, and a window nobody can see would run until killed.
  if (!process_environment().get("SDL_VIDEODRIVER")) {
    // SDL tries the names in order, X11 and then Wayland. A driver set in the environment skips
    // this hint.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  }
  // 3. The GPU back end draws with Vulkan, presenting without waiting for
  // the display (mailbox, else immediate) with one frame in flight.
  options.renderer =
      backend == GraphicsBackend::Gpu ? toolkit::NativeRenderer::Vulkan : toolkit::NativeRenderer::OpenGl;
  options.swap_interval = 1;
  auto target = std::make_shared<HitTestTarget>();
  // Captured by value, the shared pointer keeps the target alive for as long as the callback
  // exists, whatever becomes of this function's local.
  options.hit_test = [target](toolkit::Pos2 p) {
    if (target->window == nullptr || target->ctx == nullptr) {
      return toolkit::WindowHitTest::Normal;
    }
    return window_zone(target->window, *target->ctx, p);
  };

  // 4. The application object once the window and its context exist.
  auto result = toolkit::run_native(std::move(options), [&](toolkit::CreationContext& cc) {
    target->window = cc.window;
    target->ctx = cc.ctx.get();
    // Without runner storage the store is null, and both the application and its slots are given
    // that same null.
    KeyValueStorage* store = cc.storage != nullptr ? &runner_storage->preferences() : nullptr;
    auto app = PianoApp::create(cc.ctx, store, WindowHooks{}, false);
    return std::make_unique<PianoAppSlots>(std::move(app), store);
  });
  // 5. The runner's result.
  if (!result) {
    return tl::unexpected(runner_error(std::move(result.error().message)));
  }
  return {};
}

LaunchResult launch_with_backend(GraphicsBackend backend) {
  switch (backend) {
    case GraphicsBackend::OpenGl:
    case GraphicsBackend::Gpu: return launch_native_runner(backend);
    // Software leaves the switch for the call after it.
    case GraphicsBackend::Software: break;
  }
  return launch_software_backend();
}

}  // namespace tambrelo
