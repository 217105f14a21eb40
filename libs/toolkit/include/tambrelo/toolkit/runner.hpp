#pragma once
// The native runner: an SDL2 window drawn by the OpenGL 3.3 renderer or the
// Vulkan renderer, the event loop, and the application's hooks. The loop never polls: it sleeps until
// an event or the earliest repaint asked for (SDL_WaitEventTimeout, the time
// rounded up); a repaint request from any thread wakes it through SDL's
// event queue. Every frame runs the application's update once per pass,
// paints with the renderer, and carries out the window commands;
// the application's save hook writes into the key/value storage after each
// auto-save interval and at exit, and the storage is flushed after it.
// Each frame's input carries the desktop's light or dark preference, read
// from the session bus (system_theme.hpp), which is known before the
// application is created.
//
// Window drags and edge resizes go through SDL's hit test (SDL cannot start
// a system move after a press): the application says which zone a point
// is in, and a drag-area hit reaches the interface as a primary click, so
// that double clicks still arrive.

#include <SDL.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tambrelo/base/result.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/texture.hpp"
#include "tambrelo/toolkit/vulkan_renderer.hpp"

namespace tambrelo::toolkit {

// The key/value storage of the runner: get, set, remove and flush.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual std::optional<std::string> get_string(std::string_view key) const = 0;
  virtual void set_string(std::string_view key, std::string value) = 0;
  virtual void remove(std::string_view key) = 0;
  virtual void flush() = 0;
};

struct WindowOptions {
  std::string title;
  std::string app_id;                // also SDL's application name
  Vec2 inner_size{1280.0f, 620.0f};  // points
  std::optional<Vec2> min_inner_size;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool centered = true;
  std::optional<ColorImage> icon;
};

// Zones of SDL's window hit test.
enum class WindowHitTest : std::uint8_t {
  Normal,
  Draggable,
  ResizeTopLeft,
  ResizeTop,
  ResizeTopRight,
  ResizeRight,
  ResizeBottomRight,
  ResizeBottom,
  ResizeBottomLeft,
  ResizeLeft,
};

class App {
 public:
  virtual ~App() = default;
  // Once for every pass of every frame.
  virtual void update(Region& root) = 0;
  // Writes what is to be kept into the storage (which the runner flushes).
  virtual void save(Storage& storage) { (void)storage; }
  virtual void on_exit() {}
  virtual std::chrono::milliseconds auto_save_interval() const { return std::chrono::seconds(30); }
  // The window's background, linear 0..1 bytes of the style's panel fill by default.
  virtual std::array<float, 4> clear_color(const Style& style) const;
  // Sees a frame's input before the toolkit does.
  virtual void raw_input_hook(Context& ctx, RawInput& input) {
    (void)ctx;
    (void)input;
  }
};

struct CreationContext {
  std::shared_ptr<Context> ctx;  // shared: other threads may ask it for repaints
  Storage* storage;              // absent without a storage
  SDL_Window* window;
};

using AppCreator = std::function<std::unique_ptr<App>(CreationContext&)>;

enum class NativeRenderer : std::uint8_t { OpenGl, Vulkan };

struct NativeOptions {
  WindowOptions window;
  std::unique_ptr<Storage> storage;
  NativeRenderer renderer = NativeRenderer::OpenGl;
  int swap_interval = 1;  // OpenGL only; Vulkan presents without waiting
  VulkanRendererOptions vulkan;
  // The display's scale when absent: max(horizontal DPI, 96) / 96.
  std::optional<float> pixels_per_point;
  // The zone of a point (points) for window moves and resizes; absent: none.
  std::function<WindowHitTest(Pos2)> hit_test;
  // The session bus whose desktop portal gives the system's theme; absent:
  // the one in DBUS_SESSION_BUS_ADDRESS; empty: none.
  std::optional<std::string> session_bus;
  // After a frame is painted and before it is shown (screenshots, tests).
  std::function<void(std::array<std::uint32_t, 2> size_px)> on_painted;
};

class NativeRunner {
 public:
  // Opens the window, its OpenGL context or Vulkan surface and the
  // renderer, and creates the application. Fails with "the SDL video
  // subsystem cannot start: {}", "the window cannot be created: {}", "the
  // OpenGL context cannot be created: {}", or the renderer's text. Every
  // renderer object is released before the window.
  static Result<std::unique_ptr<NativeRunner>> create(NativeOptions options, const AppCreator& creator);
  ~NativeRunner();
  NativeRunner(const NativeRunner&) = delete;
  NativeRunner& operator=(const NativeRunner&) = delete;

  // Until the window closes; then the application saves, the storage is
  // flushed and the application's exit hook runs.
  void run();
  // One turn of the loop: waits at most max_wait for an event (less when a
  // repaint is due sooner), handles what came and paints a frame when one
  // is due. False once the window has closed.
  bool run_once(std::optional<std::chrono::milliseconds> max_wait);
  bool is_open() const;
  // Why the renderer stopped the loop while running, if it did.
  const std::optional<Error>& failure() const;

  Context& ctx();
  App& app();
  SDL_Window* window() const;
  std::uint64_t frames_painted() const;
  // The Vulkan renderer, when the runner draws with it.
  VulkanRenderer* vulkan_renderer() const;

  struct State;

 private:
  explicit NativeRunner(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// create, then run; the renderer's failure while running is returned too.
Result<void> run_native(NativeOptions options, const AppCreator& creator);

// Asks SDL for what the OpenGL renderer needs in the next window: an
// OpenGL 3.3 core context, double buffered, 8 bits a colour channel.
void request_opengl_attributes();

}  // namespace tambrelo::toolkit
