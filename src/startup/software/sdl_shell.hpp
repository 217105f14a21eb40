#pragma once
// The software host on SDL2: the event loop that turns SDL's events into
// the host's calls, its windows and their window-surface presenter, and the
// repaint proxy. The loop never polls: it sleeps in SDL_WaitEvent, or in
// SDL_WaitEventTimeout with the time to the deadline rounded up to whole
// milliseconds. One such loop per process. Main thread, except the proxy.

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "startup/software/software_host.hpp"
#include "tambrelo/toolkit/runner.hpp"

namespace tambrelo {

// Posts SDL user events of one registered type while the loop is open.
class SdlRepaintProxy final : public RepaintProxy {
 public:
  explicit SdlRepaintProxy(Uint32 event_type) : event_type_(event_type) {}
  bool post(const RepaintRequest& request) override;
  void close() { open_.store(false); }
  bool is_open() const { return open_.load(); }
  Uint32 event_type() const { return event_type_; }
  // The request an event of that type carries.
  static RepaintRequest decode(const SDL_UserEvent& event);

 private:
  std::atomic<bool> open_{true};
  Uint32 event_type_;
};

class SdlEventLoop final : public HostLoop {
 public:
  // Starts SDL's video; fails with "an SDL event loop was already created in
  // this process" the second time, or with SDL's words.
  static Result<std::unique_ptr<SdlEventLoop>> create();
  ~SdlEventLoop() override;

  // Until the host asks to exit; an error when SDL's event wait fails.
  Status run(SoftwareHost& host);

  std::shared_ptr<SdlRepaintProxy> proxy() const { return proxy_; }
  // The zone of a point (points) of a window made from now on.
  void set_hit_test(std::function<toolkit::WindowHitTest(SDL_Window*, toolkit::Pos2)> hit_test);
  // Times the loop woke from a wait, for the idle measurements.
  std::uint64_t wake_ups() const { return wake_ups_.load(std::memory_order_relaxed); }
  // The native pixels per point of the windows it makes (the display's scale).
  void set_scale_factor(float scale) { scale_ = scale; }

  bool exiting() const override { return exiting_; }
  void exit() override { exiting_ = true; }
  void wait() override { wait_until_.reset(); }
  void wait_until(HostInstant instant) override { wait_until_ = instant; }
  HostInstant now() const override { return HostClock::now(); }
  Result<std::unique_ptr<HostWindow>> create_window(const toolkit::WindowOptions& attributes) override;
  Result<std::unique_ptr<PixelPresenter>> create_presenter(HostWindow& window) override;

  // A window's pending redraw, and what its hit test answered last.
  struct WindowSlot;

 private:
  SdlEventLoop() = default;
  void dispatch(SoftwareHost& host, const SDL_Event& e);

  std::shared_ptr<SdlRepaintProxy> proxy_;
  std::function<toolkit::WindowHitTest(SDL_Window*, toolkit::Pos2)> hit_test_;
  std::shared_ptr<WindowSlot> slot_;  // the one window's
  std::optional<HostInstant> wait_until_;
  float scale_ = 1.0f;
  bool exiting_ = false;
  std::atomic<std::uint64_t> wake_ups_{0};  // read by other threads that measure
};

}  // namespace tambrelo
