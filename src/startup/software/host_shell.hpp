#pragma once
// What the software window host needs of the window shell: the event loop's
// control, the clock, the window and the pixel-buffer presenter. SDL serves
// them in the program (sdl_shell.hpp); the host tests script them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tambrelo/base/result.hpp"
#include "tambrelo/toolkit/platform.hpp"
#include "tambrelo/toolkit/runner.hpp"
#include "tambrelo/toolkit/sdl_input.hpp"

namespace tambrelo {

using HostClock = std::chrono::steady_clock;
using HostInstant = HostClock::time_point;

// Sizes and positions in physical pixels.
class HostWindow {
 public:
  virtual ~HostWindow() = default;
  virtual std::uint32_t id() const = 0;
  // The window's native pixels per point.
  virtual float scale_factor() const = 0;
  // The client area; what the platform reports, 0 x 0 included.
  virtual std::array<std::uint32_t, 2> client_size() const = 0;
  // What the window integration reads each frame.
  virtual toolkit::WindowReport report() const = 0;
  // A redraw event is delivered once the loop has handled what is queued.
  virtual void request_redraw() = 0;

  virtual bool visible() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool has_focus() const = 0;
  virtual void focus() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_position(int x, int y) = 0;
  virtual void set_inner_size(int width, int height) = 0;
  virtual void set_min_inner_size(int width, int height) = 0;
  virtual void set_max_inner_size(int width, int height) = 0;
  virtual void set_resizable(bool resizable) = 0;
  virtual void set_decorations(bool decorations) = 0;
  virtual void set_minimized(bool minimized) = 0;
  virtual void set_maximized(bool maximized) = 0;
  // Borderless full screen on the window's monitor, or on the monitor at
  // that place of the list when it exists; false leaves full screen.
  virtual void set_fullscreen(bool fullscreen, std::optional<std::size_t> monitor = std::nullopt) = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  virtual void set_icon(const toolkit::ColorImage& image) = 0;
  virtual void set_cursor_grab(toolkit::CursorGrab grab) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
};

// The pixel-buffer presenter of one window: a buffer of 32-bit pixels,
// alpha << 24 | red << 16 | green << 8 | blue, shown on the window.
class PixelPresenter {
 public:
  virtual ~PixelPresenter() = default;
  // A buffer of width x height pixels in place of the old one.
  virtual Status resize(std::uint32_t width, std::uint32_t height) = 0;
  virtual std::span<std::uint32_t> pixels() = 0;
  // False when the window's size changed since the resize (a command of the
  // frame did it): nothing is shown, and the next frame sizes the buffer anew.
  virtual Result<bool> present() = 0;
  // True when the buffer holds what was last painted into it until the next
  // resize (nothing else writes it), so a paint may change only what changed.
  virtual bool keeps_pixels() const { return false; }
};

// The running event loop as the host steers it.
class HostLoop {
 public:
  virtual ~HostLoop() = default;
  virtual bool exiting() const = 0;
  virtual void exit() = 0;
  // Sleep until the next event, or until the instant at the latest.
  virtual void wait() = 0;
  virtual void wait_until(HostInstant instant) = 0;
  virtual HostInstant now() const = 0;
  // A window from the attributes; the operating system's words when it refuses.
  virtual Result<std::unique_ptr<HostWindow>> create_window(const toolkit::WindowOptions& attributes) = 0;
  virtual Result<std::unique_ptr<PixelPresenter>> create_presenter(HostWindow& window) = 0;
};

}  // namespace tambrelo
