/*
 * Implements the software host's loop, window and presenter on SDL, and translates SDL events into
 * calls on SoftwareHost. The loop is created first and starts SDL's video; run then calls resumed,
 * and on each turn waits, dispatches what is queued, delivers at most one redraw and calls
 * about_to_wait. The window object, the loop and the hit-test callback share one WindowSlot,
 * through which redraw requests and the window's end become known to the loop. Repaint requests
 * come in through the proxy as SDL user events, so they wake a sleeping loop like any other event.
 */
#include "startup/software/sdl_shell.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "tambrelo/toolkit/sdl_input.hpp"

namespace tambrelo {
namespace {

static_assert(sizeof(void*) == sizeof(std::int64_t), "repaint requests travel in SDL's pointer fields");

// Set once the software host made its loop: SDL's video and the host's
// windows belong to one loop per process.
std::atomic<bool> g_loop_created{false};

std::string sdl_error(std::string_view what) {
  // SDL gives an empty string when it has recorded no error; then the description stands alone,
  // without a trailing colon.
  const char* cause = SDL_GetError();
  return cause != nullptr && *cause != '\0' ? fmt::format("{}: {}", what, cause) : std::string(what);
}

}  // namespace

// What the window object, the event loop and the hit-test callback share. The window pointer turns
// null when the SdlHostWindow is destroyed, so the loop has to test it before using the slot. The
// last zone and point are kept for the hit-test event that SDL sends afterwards.
struct SdlEventLoop::WindowSlot {
  SDL_Window* window = nullptr;
  std::uint32_t id = 0;
  bool redraw = false;
  toolkit::WindowHitTest last_zone = toolkit::WindowHitTest::Normal;
  SDL_Point last_point{0, 0};
  float scale = 1.0f;
  std::function<toolkit::WindowHitTest(SDL_Window*, toolkit::Pos2)> hit_test;
};

namespace {

SDL_HitTestResult hit_test_callback(SDL_Window* window, const SDL_Point* area, void* data) {
  auto* slot = static_cast<SdlEventLoop::WindowSlot*>(data);
  if (!slot->hit_test || area == nullptr) {
    return SDL_HITTEST_NORMAL;
  }
  // Both results are stored because SDL's later hit-test event carries neither the zone nor the
  // position, and dispatch needs them to rebuild the click.
  slot->last_zone = toolkit::zone_while_held(
      window, slot->hit_test(window, toolkit::Pos2{static_cast<float>(area->x), static_cast<float>(area->y)}));
  slot->last_point = *area;
  return toolkit::sdl_hit_test_result(slot->last_zone);
}

class SdlHostWindow final : public HostWindow {
 public:
  explicit SdlHostWindow(std::shared_ptr<SdlEventLoop::WindowSlot> slot) : slot_(std::move(slot)) {}
  ~SdlHostWindow() override {
    // SDL stops calling the hit-test callback once the window is gone, and until then slot_ keeps
    // the callback's data alive. The null tells the loop, which holds the same slot, to send no
    // more redraws.
    SDL_DestroyWindow(slot_->window);
    slot_->window = nullptr;
  }

  std::uint32_t id() const override { return slot_->id; }
  float scale_factor() const override { return slot_->scale; }
  std::array<std::uint32_t, 2> client_size() const override {
    // The zeros stand if SDL cannot fill the sizes in, and negative values are raised to 0 before
    // the unsigned cast, where -1 would become 4294967295.
    int w = 0, h = 0;
    SDL_GetWindowSize(slot_->window, &w, &h);
    return {static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0))};
  }
  toolkit::WindowReport report() const override { return toolkit::report_window(slot_->window); }
  // Only a flag is set, and run delivers it; several requests before that give a single redraw
  // event.
  void request_redraw() override { slot_->redraw = true; }

  bool visible() const override { return (flags() & SDL_WINDOW_SHOWN) != 0 && (flags() & SDL_WINDOW_HIDDEN) == 0; }
  void show() override { SDL_ShowWindow(slot_->window); }
  void hide() override { SDL_HideWindow(slot_->window); }
  bool has_focus() const override { return (flags() & SDL_WINDOW_INPUT_FOCUS) != 0; }
  void focus() override { SDL_RaiseWindow(slot_->window); }
  void set_title(const std::string& title) override { SDL_SetWindowTitle(slot_->window, title.c_str()); }
  void set_position(int x, int y) override { SDL_SetWindowPosition(slot_->window, x, y); }
  void set_inner_size(int width, int height) override { SDL_SetWindowSize(slot_->window, width, height); }
  void set_min_inner_size(int width, int height) override { SDL_SetWindowMinimumSize(slot_->window, width, height); }
  void set_max_inner_size(int width, int height) override { SDL_SetWindowMaximumSize(slot_->window, width, height); }
  void set_resizable(bool resizable) override {
    SDL_SetWindowResizable(slot_->window, resizable ? SDL_TRUE : SDL_FALSE);
  }
  void set_decorations(bool decorations) override {
    SDL_SetWindowBordered(slot_->window, decorations ? SDL_TRUE : SDL_FALSE);
  }
  void set_minimized(bool minimized) override {
    minimized ? SDL_MinimizeWindow(slot_->window) : SDL_RestoreWindow(slot_->window);
  }
  void set_maximized(bool maximized) override {
    maximized ? SDL_MaximizeWindow(slot_->window) : SDL_RestoreWindow(slot_->window);
  }
  void set_fullscreen(bool fullscreen, std::optional<std::size_t> monitor) override {
    if (monitor) {
      const int displays = SDL_GetNumVideoDisplays();
      // An index past the end leaves the window wholly unchanged, full screen included: with two
      // displays, 0 and 1 are accepted and 2 is ignored.
      if (displays <= 0 || *monitor >= static_cast<std::size_t>(displays)) {
        return;
      }
      const int index = static_cast<int>(*monitor);
      // The move comes first because SDL's desktop full screen covers the display the window is on
      // at that moment.
      SDL_SetWindowPosition(slot_->window, SDL_WINDOWPOS_CENTERED_DISPLAY(index),
                            SDL_WINDOWPOS_CENTERED_DISPLAY(index));
    }
    SDL_SetWindowFullscreen(slot_->window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  void set_always_on_top(bool on_top) override {
    SDL_SetWindowAlwaysOnTop(slot_->window, on_top ? SDL_TRUE : SDL_FALSE);
  }
  void set_icon(const toolkit::ColorImage& image) override { toolkit::set_window_icon(slot_->window, image); }
  // SDL2 locks the pointer only in relative mode, which also hides it:
  // locking confines it instead.
  void set_cursor_grab(toolkit::CursorGrab grab) override {
    SDL_SetWindowMouseGrab(slot_->window, grab == toolkit::CursorGrab::None ? SDL_FALSE : SDL_TRUE);
  }
  void set_cursor_visible(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

  SDL_Window* sdl() const { return slot_->window; }

 private:
  Uint32 flags() const { return SDL_GetWindowFlags(slot_->window); }
  std::shared_ptr<SdlEventLoop::WindowSlot> slot_;
};

// SDL's window surface. Frames are painted straight into it when it holds
// 32-bit pixels of the renderer's order (SDL's X11 surface does); any other
// format is painted into a buffer of ours and converted when presented.
class SdlSurfacePresenter final : public PixelPresenter {
 public:
  explicit SdlSurfacePresenter(SDL_Window* window) : window_(window) {}

  // Has to succeed before pixels or present is used, and again after each change of the window's
  // size. It fetches the surface anew and decides whether frames are painted straight into it or
  // into the staging buffer.
  Status resize(std::uint32_t width, std::uint32_t height) override {
    width_ = width;
    height_ = height;
    surface_ = SDL_GetWindowSurface(window_);
    if (surface_ == nullptr) {
      return fail(sdl_error("the window has no surface"));
    }
    const Uint32 format = surface_->format->format;
    // The painter sees one unbroken run of width x height pixels, so the surface must match that
    // exactly: at width 100 a pitch of 400 bytes fits, while 416 would leave padding that shifts
    // each following row. A surface that needs locking is ruled out too, since its pixels may be
    // touched only between lock and unlock.
    direct_ = (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_XRGB8888) &&
              static_cast<std::uint32_t>(surface_->w) == width && static_cast<std::uint32_t>(surface_->h) == height &&
              static_cast<std::size_t>(surface_->pitch) == std::size_t{width} * 4 && !SDL_MUSTLOCK(surface_);
    // clear alone keeps the capacity; shrinking as well asks for an old frame's memory back when
    // the surface is now painted directly.
    staging_.clear();
    staging_.shrink_to_fit();
    if (!direct_) {
      staging_.assign(std::size_t{width} * height, 0u);
    }
    return {};
  }

  std::span<std::uint32_t> pixels() override {
    // Either span points into storage that the next resize may replace, so it must not be kept
    // across one.
    if (direct_) {
      return {static_cast<std::uint32_t*>(surface_->pixels), std::size_t{width_} * height_};
    }
    return staging_;
  }

  // SDL's window surface and our staging buffer are written by us alone.
  bool keeps_pixels() const override { return true; }

  Result<bool> present() override {
    // SDL drops the surface when the window's size changes.
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    // A buffer made for 800 x 600 is not shown in a window that is now 801 x 600. That is reported
    // as false, not as an error, so the host can resize and paint again.
    if (static_cast<std::uint32_t>(w) != width_ || static_cast<std::uint32_t>(h) != height_) {
      return false;
    }
    // A direct frame already lies in the surface and skips this. The size check keeps the
    // conversion, which writes height_ rows of width_ pixels, inside the surface.
    if (!direct_ && surface_ != nullptr && static_cast<std::uint32_t>(surface_->w) == width_ &&
        static_cast<std::uint32_t>(surface_->h) == height_) {
      // Source rows are packed at four bytes a pixel, while the target rows follow the surface's
      // own pitch, which may be longer.
      if (SDL_LockSurface(surface_) != 0 ||
          SDL_ConvertPixels(static_cast<int>(width_), static_cast<int>(height_), SDL_PIXELFORMAT_ARGB8888,
                            staging_.data(), static_cast<int>(width_ * 4), surface_->format->format, surface_->pixels,
                            surface_->pitch) != 0) {
        SDL_UnlockSurface(surface_);
        return fail(sdl_error("the frame could not be converted to the window's pixels"));
      }
      SDL_UnlockSurface(surface_);
    }
    if (SDL_UpdateWindowSurface(window_) != 0) {
      return fail(sdl_error("the window surface could not be updated"));
    }
    return true;
  }

 private:
  // Borrowed: the window must outlive its presenter.
  SDL_Window* window_;
  SDL_Surface* surface_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool direct_ = false;
  std::vector<std::uint32_t> staging_;
};

}  // namespace

// Packs a repaint request into an SDL user event, which decode takes apart again; the two must
// change together. False means that the loop no longer accepts requests or that SDL did not queue
// the event.
bool SdlRepaintProxy::post(const RepaintRequest& request) {
  if (!open_.load()) {
    return false;
  }
  SDL_Event e{};
  e.type = event_type_;
  // The viewport's 64 bits in the window id and the code.
  const std::uint64_t viewport = request.viewport_id.value();
  // A viewport value of 0x0000000500000007 travels as window id 5 and code 7.
  e.user.windowID = static_cast<Uint32>(viewport >> 32);
  e.user.code = static_cast<Sint32>(static_cast<std::uint32_t>(viewport));
  // An SDL user event carries two pointers' worth of payload: the numbers ride in them.
  e.user.data1 = reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<std::intptr_t>(request.due.time_since_epoch().count()));
  e.user.data2 = reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<std::uintptr_t>(request.cumulative_pass_nr));
  return SDL_PushEvent(&e) == 1;
}

RepaintRequest SdlRepaintProxy::decode(const SDL_UserEvent& e) {
  // The code is signed, so it goes through a 32-bit unsigned cast first. Widened directly, a code
  // of -1 would set the upper 32 bits as well and wipe out the window id's half.
  const std::uint64_t viewport = std::uint64_t{e.windowID} << 32 | static_cast<std::uint32_t>(e.code);
  RepaintRequest request;
  request.viewport_id = toolkit::ViewportId::from_value(viewport);
  // The count is in the steady clock's own ticks, as post wrote it, so no unit conversion is
  // needed.
  request.due = HostInstant(HostClock::duration(reinterpret_cast<std::intptr_t>(e.data1)));
  request.cumulative_pass_nr = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(e.data2));
  return request;
}

Result<std::unique_ptr<SdlEventLoop>> SdlEventLoop::create() {
  if (g_loop_created.load()) {
    return fail("an SDL event loop was already created in this process");
  }
  // SDL's own window framebuffer (shared memory on X11), not a texture of
  // a GPU renderer: this back end is for machines without a usable GPU.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return fail(sdl_error("the SDL video subsystem cannot start"));
  }
  const Uint32 event_type = SDL_RegisterEvents(1);
  if (event_type == static_cast<Uint32>(-1)) {
    // No loop object exists yet whose destructor would do this, so the subsystem started above is
    // released here.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return fail("no SDL event type is left for repaint requests");
  }
  // Set only after everything that can report a failure has succeeded, so a failed attempt may be
  // repeated. It is not reset when the loop is destroyed.
  g_loop_created.store(true);
  auto loop = std::unique_ptr<SdlEventLoop>(new SdlEventLoop());
  // Shared, because a holder of the proxy may outlive the loop; its posts then return false.
  loop->proxy_ = std::make_shared<SdlRepaintProxy>(event_type);
  return loop;
}

SdlEventLoop::~SdlEventLoop() {
  // The proxy closes before the video subsystem ends, so that a post begun afterwards is turned
  // away at its first check.
  proxy_->close();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Call this before create_window, which copies the function into the window's slot; a window that
// already exists keeps the one it has.
void SdlEventLoop::set_hit_test(std::function<toolkit::WindowHitTest(SDL_Window*, toolkit::Pos2)> hit_test) {
  hit_test_ = std::move(hit_test);
}

Result<std::unique_ptr<HostWindow>> SdlEventLoop::create_window(const toolkit::WindowOptions& w) {
  // Points become whole pixels, at least 1: at scale 1.5, 800 points give 1200 pixels, and a size
  // of 0 gives 1.
  auto to_px = [&](float points) { return std::max(1, static_cast<int>(std::lround(points * scale_))); };
  Uint32 flags = static_cast<Uint32>(w.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
  flags |= w.resizable ? static_cast<Uint32>(SDL_WINDOW_RESIZABLE) : 0u;
  flags |= w.decorations ? 0u : static_cast<Uint32>(SDL_WINDOW_BORDERLESS);
  const int pos = w.centered ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED;
  SDL_Window* window = SDL_CreateWindow(w.title.c_str(), pos, pos, to_px(w.inner_size.x), to_px(w.inner_size.y), flags);
  if (window == nullptr) {
    return fail(sdl_error("the window cannot be created"));
  }
  auto slot = std::make_shared<WindowSlot>();
  slot->window = window;
  slot->id = SDL_GetWindowID(window);
  slot->scale = scale_;
  slot->hit_test = hit_test_;
  if (w.min_inner_size) {
    SDL_SetWindowMinimumSize(window, to_px(w.min_inner_size->x), to_px(w.min_inner_size->y));
  }
  if (w.icon) {
    toolkit::set_window_icon(window, *w.icon);
  }
  if (slot->hit_test) {
    // SDL keeps this raw pointer. It stays valid because the SdlHostWindow made below owns a share
    // of the slot until it has destroyed the window.
    SDL_SetWindowHitTest(window, hit_test_callback, slot.get());
  }
  // The loop follows one slot, so a further window would take the place of this one for redraws,
  // hit tests and quitting.
  slot_ = slot;
  return std::unique_ptr<HostWindow>(std::make_unique<SdlHostWindow>(std::move(slot)));
}

Result<std::unique_ptr<PixelPresenter>> SdlEventLoop::create_presenter(HostWindow& window) {
  auto* sdl_window = dynamic_cast<SdlHostWindow*>(&window);
  // Asking for the surface already here makes a window without one fail at creation, not at the
  // first frame.
  if (sdl_window == nullptr || SDL_GetWindowSurface(sdl_window->sdl()) == nullptr) {
    return fail(sdl_error("the window has no surface"));
  }
  return std::unique_ptr<PixelPresenter>(std::make_unique<SdlSurfacePresenter>(sdl_window->sdl()));
}

void SdlEventLoop::dispatch(SoftwareHost& host, const SDL_Event& e) {
  // The repaint type is registered at run time, so it is compared with the proxy's value. It is
  // handled first because its window id field holds half of a viewport value, not a window.
  if (e.type == proxy_->event_type()) {
    host.user_event(*this, SdlRepaintProxy::decode(e.user));
    return;
  }
  if (e.type == SDL_QUIT) {
    // SIGINT, SIGTERM or the session's end: closed as the close button
    // closes, so the settings are saved and the stream fades.
    if (slot_ && slot_->window != nullptr) {
      host.window_event(*this, slot_->id, CloseRequested{});
    } else {
      // With no window there is nothing that could take a close request, so the loop ends
      // directly.
      exit();
    }
    return;
  }
  if (e.type != SDL_WINDOWEVENT && e.type != SDL_KEYDOWN && e.type != SDL_KEYUP && e.type != SDL_TEXTINPUT &&
      e.type != SDL_TEXTEDITING && e.type != SDL_MOUSEMOTION && e.type != SDL_MOUSEBUTTONDOWN &&
      e.type != SDL_MOUSEBUTTONUP && e.type != SDL_MOUSEWHEEL) {
    // Device and other events of no window.
    return;
  }
  // Every event kind above carries its window id in the same place.
  const std::uint32_t window_id = e.window.windowID;
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) {
    host.window_event(*this, window_id, CloseRequested{});
    return;
  }
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_HIT_TEST) {
    // The window manager took the press for a move; the interface still sees
    // it as a click, so that a double click is seen.
    if (slot_ && slot_->id == window_id && slot_->last_zone == toolkit::WindowHitTest::Draggable) {
      // The motion goes first, so the pointer is at the pressed point before the button events
      // arrive.
      SDL_Event motion{};
      motion.type = SDL_MOUSEMOTION;
      motion.motion.windowID = window_id;
      motion.motion.x = slot_->last_point.x;
      motion.motion.y = slot_->last_point.y;
      host.window_event(*this, window_id, motion);
      // The press and its release are sent together, so the interface is not left with a button
      // held down during the move.
      for (Uint32 type : {Uint32{SDL_MOUSEBUTTONDOWN}, Uint32{SDL_MOUSEBUTTONUP}}) {
        SDL_Event button{};
        button.type = type;
        button.button.windowID = window_id;
        button.button.button = SDL_BUTTON_LEFT;
        button.button.x = slot_->last_point.x;
        button.button.y = slot_->last_point.y;
        host.window_event(*this, window_id, button);
      }
    }
    if (slot_ && slot_->id == window_id) {
      // A redraw follows a hit test in whatever zone it fell, provided the event belongs to this
      // window.
      slot_->redraw = true;
    }
    return;
  }
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED && slot_ && slot_->id == window_id) {
    // The window system asks for the window to be painted.
    slot_->redraw = true;
    return;
  }
  // The remaining events go on as SDL made them, with their own window id, even if it is not the
  // slot's.
  host.window_event(*this, window_id, e);
}

// Returns once exit has been called, or with an error when waiting for events fails. The proxy is
// closed on both ways out.
Status SdlEventLoop::run(SoftwareHost& host) {
  host.resumed(*this);
  Status result;
  while (!exiting_) {
    // A redraw asked for is delivered without sleeping.
    const bool redraw_due = slot_ && slot_->window != nullptr && slot_->redraw;
    SDL_Event e;
    int got = 0;
    if (!redraw_due) {
      if (wait_until_) {
        // Rounded up, so that the wait does not end just before the deadline and turn again for
        // nothing: 0.4 ms left waits 1 ms. A deadline already past gives 0 or less and is raised
        // to 1 ms; a very distant one is cut to what an int holds.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wait_until_ - HostClock::now()).count();
        const int timeout = static_cast<int>(std::clamp<std::int64_t>(left, 1, std::numeric_limits<int>::max()));
        got = SDL_WaitEventTimeout(&e, timeout);
      } else {
        got = SDL_WaitEvent(&e);
        // Without a timeout, 0 can only mean an error. In the timed wait above, 0 also means that
        // the deadline came, so it is not treated as a failure there.
        if (got == 0) {
          result = fail(sdl_error("waiting for the next event failed"));
          break;
        }
      }
      // Counts returns from a wait only; a turn taken for a pending redraw did not sleep and adds
      // nothing.
      wake_ups_.fetch_add(1, std::memory_order_relaxed);
      if (got != 0) {
        dispatch(host, e);
      }
    }
    // The queue is emptied before painting, so one frame takes in all the input that is waiting.
    // exiting_ is tested before each event because a handler may end the loop.
    while (!exiting_ && SDL_PollEvent(&e)) {
      dispatch(host, e);
    }
    // Tested anew, because the events just handled may have destroyed the window or asked for a
    // redraw.
    if (!exiting_ && slot_ && slot_->window != nullptr && slot_->redraw) {
      // Cleared before the call, so that a redraw requested while painting survives and is
      // delivered on the next turn.
      slot_->redraw = false;
      host.window_event(*this, slot_->id, RedrawRequested{});
    }
    // Called on every turn that gets this far, also the one in which exit was requested. The wait
    // at the top of the next turn uses the deadline that is set by then.
    host.about_to_wait(*this);
  }
  // A late repaint from another thread is dropped from now on.
  proxy_->close();
  return result;
}

}  // namespace tambrelo
