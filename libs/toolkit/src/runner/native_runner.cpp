/*
 * Runs an application's interface in one SDL window, drawn through OpenGL or Vulkan. create starts
 * video, opens the window, builds the renderer, hooks up repaint requests and makes the
 * application last; an early return lets State's destructor undo what was started. run_once sleeps
 * until an event, the deadline or its time limit, passes events to State::handle, and paints at
 * most one frame. The fields frame_due and deadline carry the wish for a frame between events,
 * frames and requests from other threads. Closing goes through finish, which saves, ends the
 * application and makes run_once return false.
 */
#include "tambrelo/toolkit/runner.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tambrelo/base/loaded_libraries.hpp"

#include "tambrelo/toolkit/gl_present.hpp"
#include "tambrelo/toolkit/gl_renderer.hpp"
#include "tambrelo/toolkit/sdl_input.hpp"
#include "tambrelo/toolkit/system_theme.hpp"

namespace tambrelo::toolkit {
namespace {

using Clock = std::chrono::steady_clock;
// One field carries a due time in clock ticks and the other a pass number, so a pointer must have
// room for 64 bits.
static_assert(sizeof(void*) == sizeof(std::int64_t), "repaint requests travel in SDL's pointer fields");

// Repaint requests reach the loop through SDL's event queue, which any
// thread may post to; once the loop has ended they are dropped.
struct RepaintProxy {
  // Atomic because the loop's thread clears it while other threads may be testing it in the
  // repaint callback.
  std::atomic<bool> open{true};
  // Set in create before the callback that reads it is installed, and not changed after, so it
  // needs no atomic.
  Uint32 event_type = 0;
};

// Pixels per point from the first display's horizontal DPI, taking 96 as 1.0. It does not go below
// 1: 144 DPI gives 1.5, while 72 DPI gives 1.0, as does a failed query.
float display_scale() {
  float hdpi = 0.0f;
  if (SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) != 0 || !std::isfinite(hdpi)) {
    return 1.0f;
  }
  return std::max(hdpi, 96.0f) / 96.0f;
}

// Rounds to whole pixels and keeps the result between 1 and 1000000000. 100.3 points at 1.5 is
// 150.45, so 150; zero, negative and NaN sizes become 1. The upper limit is tested before the
// cast, since casting a float too big for an int is undefined.
int to_px(float points, float ppp) {
  float v = std::round(points * ppp);
  if (!std::isfinite(v) || v < 1.0f) {
    return 1;
  }
  return v >= 1.0e9f ? 1000000000 : static_cast<int>(v);
}

// now + delay, or nothing when that cannot be told.
std::optional<Clock::time_point> due_after(Clock::time_point now, std::chrono::nanoseconds delay) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // The delay is compared with the room left above the present time rather than added first, so a
  // huge delay is caught before the sum could overflow.
  if (delay.count() < 0 || delay > std::chrono::nanoseconds::max() - since) {
    return std::nullopt;
  }
  return now + std::chrono::duration_cast<Clock::duration>(delay);
}

}  // namespace

// Scales the panel fill's channels from 0..255 to 0..1, so 51 becomes 0.2. paint_frame hands the
// result to the renderer as the background.
std::array<float, 4> App::clear_color(const Style& style) const {
  Color32 c = style.visuals.panel_fill;
  return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

struct NativeRunner::State {
  NativeOptions options;
  // Set only once SDL_InitSubSystem has succeeded, so that the destructor does not quit a
  // subsystem that never started.
  bool video_started = false;
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  std::unique_ptr<GlRenderer> renderer;
  std::unique_ptr<GlPresenter> presenter;
  std::unique_ptr<VulkanRenderer> vulkan;
  // The error of a Vulkan paint or present that ended the loop; run_native returns it to its
  // caller.
  std::optional<Error> failure;
  std::shared_ptr<Context> ctx = std::make_shared<Context>();
  std::unique_ptr<App> app;
  std::vector<ClippedPrimitive> primitives;  // the last frame's, whose room the next one reuses
  std::unique_ptr<SystemThemeWatcher> system_theme;
  SdlInput input;
  std::shared_ptr<RepaintProxy> proxy = std::make_shared<RepaintProxy>();
  // The earliest time a frame is wanted even if no event comes; empty means wait for events alone.
  std::optional<Clock::time_point> deadline;
  Clock::time_point start = Clock::now();
  Clock::time_point last_save = Clock::now();
  // The scale without the zoom: it sizes the window in create and is given to the input as the
  // native scale. Frames use their own pixels_per_point instead.
  float ppp = 1.0f;
  bool open = true;
  bool frame_due = true;
  // Written by hit_test_callback and read by handle, because SDL's later hit-test event does not
  // say which zone was hit.
  WindowHitTest last_zone = WindowHitTest::Normal;
  SDL_Point last_zone_point{0, 0};
  std::uint64_t frames = 0;

  ~State() {
    // Closed before anything is torn down, so that a request made from here on is dropped and not
    // posted.
    proxy->open = false;
    // Deleting OpenGL objects acts on the current context, so this window's must be current before
    // the renderer goes.
    if (gl) {
      SDL_GL_MakeCurrent(window, gl);
    }
    // The application was given the window and the context when it was created, so it goes while
    // both still exist.
    app.reset();
    renderer.reset();
    vulkan.reset();
    // Context, window, subsystem: the reverse of the order they were made in. Each is tested
    // because create may have stopped before making it.
    if (gl) {
      SDL_GL_DeleteContext(gl);
    }
    if (window) {
      SDL_DestroyWindow(window);
    }
    if (video_started) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
  }

  // Moves the deadline earlier but not later: with 50 ms pending, a request for 200 ms changes
  // nothing and one for 10 ms takes over.
  void arm(Clock::time_point due) { deadline = deadline ? std::min(*deadline, due) : due; }

  void handle(const SDL_Event& e);
  void paint_frame();
  void apply(const ViewportCommand& command, float frame_ppp, bool& close);
  void finish();
};

namespace {

SDL_HitTestResult hit_test_callback(SDL_Window* window, const SDL_Point* area, void* data) {
  auto* s = static_cast<NativeRunner::State*>(data);
  // Without a hit test the whole window counts as ordinary content, and the remembered zone stays
  // as it was.
  if (!s->options.hit_test || !area) {
    return SDL_HITTEST_NORMAL;
  }
  // In the points the widgets were laid out in: the zoom counts too.
  float ppp = s->ctx->pixels_per_point();
  // At 1.5 pixels per point, a pointer at x = 300 is tested at 200 points.
  Pos2 p{static_cast<float>(area->x) / ppp, static_cast<float>(area->y) / ppp};
  s->last_zone = zone_while_held(window, s->options.hit_test(p));
  s->last_zone_point = *area;
  return sdl_hit_test_result(s->last_zone);
}

}  // namespace

// Takes one SDL event. A repaint request only moves the deadline, a hit-test event is turned into
// a click, and everything else goes to the input, which says whether it calls for a frame.
void NativeRunner::State::handle(const SDL_Event& e) {
  if (e.type == proxy->event_type) {
    // Undoes the packing done in the repaint callback: ticks since the clock's epoch in data1, the
    // pass number in data2.
    auto due = Clock::time_point(Clock::duration(reinterpret_cast<std::intptr_t>(e.user.data1)));
    auto pass = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(e.user.data2));
    // A request from a pass long gone is stale.
    std::uint64_t now_pass = ctx->cumulative_pass_nr();
    // The request must come from the current pass or the one before: at pass 7, requests from 6
    // and 7 count and one from 5 is dropped. The test against zero keeps the largest pass number,
    // whose successor wraps to 0, from matching pass 0.
    if (now_pass == pass || (now_pass != 0 && now_pass == pass + 1)) {
      arm(due);
    }
    // No frame is marked due here. run_once checks the deadline after handling events, so a
    // request without delay still paints in the same round.
    return;
  }
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_HIT_TEST) {
    // The window manager took the press for a move; the interface still
    // learns of it, so that a double click is seen.
    if (last_zone == WindowHitTest::Draggable) {
      // Left in SDL's window coordinates, like the positions of the mouse events that the input
      // gathers itself.
      Pos2 p{static_cast<float>(last_zone_point.x), static_cast<float>(last_zone_point.y)};
      input.queue(event::PointerMoved{p});
      // Press and release are queued together, as a press alone would leave the button held. If it
      // is the only click waiting, take_input still spreads the two over two frames.
      input.queue(event::PointerButton{p, PointerButton::Primary, true, {}});
      input.queue(event::PointerButton{p, PointerButton::Primary, false, {}});
    }
    frame_due = true;
    return;
  }
  // These changes can cost the window its picture, so whichever of the two drawers exists is told.
  // The event then goes on to the input, which asks for a frame for all four.
  if (e.type == SDL_WINDOWEVENT &&
      (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
       e.window.event == SDL_WINDOWEVENT_SHOWN || e.window.event == SDL_WINDOWEVENT_RESTORED)) {
    if (presenter) presenter->lose();
    if (vulkan) vulkan->lose_window();
  }
  if (input.on_event(e)) {
    frame_due = true;
  }
}

// Carries out one command of a finished frame. The close flag is shared by the frame's commands in
// order, so a CancelClose overrides the user's request and any earlier Close, and a later Close
// sets it again.
void NativeRunner::State::apply(const ViewportCommand& command, float frame_ppp, bool& close) {
  // Sizes and positions come in the points the frame was laid out in: the zoom counts too.
  const float scale = frame_ppp;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, command::Close>) {
          close = true;
        } else if constexpr (std::is_same_v<T, command::CancelClose>) {
          close = false;
        } else if constexpr (std::is_same_v<T, command::Title>) {
          SDL_SetWindowTitle(window, c.title.c_str());
        } else if constexpr (std::is_same_v<T, command::Visible>) {
          c.visible ? SDL_ShowWindow(window) : SDL_HideWindow(window);
        } else if constexpr (std::is_same_v<T, command::InnerSize>) {
          SDL_SetWindowSize(window, to_px(c.size.x, scale), to_px(c.size.y, scale));
        } else if constexpr (std::is_same_v<T, command::MinInnerSize>) {
          SDL_SetWindowMinimumSize(window, to_px(c.size.x, scale), to_px(c.size.y, scale));
        } else if constexpr (std::is_same_v<T, command::OuterPosition>) {
          // Positions may be zero or negative, so they do not go through to_px, which would raise
          // them to 1. They are cut toward zero: 10.7 points at 1.5 is 16.05, so 16.
          SDL_SetWindowPosition(window, static_cast<int>(c.pos.x * scale), static_cast<int>(c.pos.y * scale));
        } else if constexpr (std::is_same_v<T, command::Minimized>) {
          c.minimized ? SDL_MinimizeWindow(window) : SDL_RestoreWindow(window);
        } else if constexpr (std::is_same_v<T, command::Maximized>) {
          c.maximized ? SDL_MaximizeWindow(window) : SDL_RestoreWindow(window);
        } else if constexpr (std::is_same_v<T, command::Fullscreen>) {
          // Desktop fullscreen covers the screen at its present resolution instead of switching
          // the display mode.
          SDL_SetWindowFullscreen(window, c.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        } else if constexpr (std::is_same_v<T, command::Decorations>) {
          SDL_SetWindowBordered(window, c.decorations ? SDL_TRUE : SDL_FALSE);
        } else if constexpr (std::is_same_v<T, command::Focus>) {
          SDL_RaiseWindow(window);
        } else if constexpr (std::is_same_v<T, command::RequestCut>) {
          // Queued and not acted on here: the application sees it as input in the next frame, as
          // it would a key shortcut.
          input.queue(event::Cut{});
        } else if constexpr (std::is_same_v<T, command::RequestCopy>) {
          input.queue(event::Copy{});
        } else if constexpr (std::is_same_v<T, command::RequestPaste>) {
          if (auto text = input.read_clipboard()) {
            input.queue(event::Paste{std::move(*text)});
          }
        }
        // Starting a drag or a resize is the hit test's (SDL cannot start one
        // after the press).
      },
      command);
}

// Makes one frame: gathers input, runs the application, carries out its commands, draws, and shows
// the picture. Saving and closing come last, so the frame that asks to close is still drawn.
void NativeRunner::State::paint_frame() {
  Clock::time_point now = Clock::now();
  WindowReport report = report_window(window);
  RawInput raw = input.take_input(report, std::chrono::duration<double>(now - start).count());
  raw.system_theme = system_theme->poll();
  // The application may change the input here, after it is gathered and before the context
  // consumes it. The close request is therefore read after the hook, and before raw is moved away.
  app->raw_input_hook(*ctx, raw);
  bool close = raw.viewport.close_requested();
  FullOutput out = ctx->run_ui(std::move(raw), [&](Region& root) { app->update(root); });
  for (const ViewportCommand& c : out.platform_output.commands) {
    apply(c, out.pixels_per_point, close);
  }
  input.handle_platform_output(out.platform_output, out.pixels_per_point);
  // Counted from the start of the frame: with a delay of 100 ms and a frame that took 30 ms, the
  // loop sleeps about 70 ms more.
  if (out.repaint_delay != kNoRepaint) {
    if (auto due = due_after(now, out.repaint_delay)) {
      arm(*due);
    }
  }

  // The size reported at the start of the frame, even if a command has just resized the window,
  // because the layout was made for it. Negative values are raised to 0 first, as they cannot be
  // cast to unsigned.
  std::array<std::uint32_t, 2> size{static_cast<std::uint32_t>(std::max(report.size_px.x, 0.0f)),
                                    static_cast<std::uint32_t>(std::max(report.size_px.y, 0.0f))};
  ctx->tessellate_into(out.shapes, out.pixels_per_point, primitives);
  std::array<float, 4> bg = app->clear_color(*ctx->style());
  if (vulkan) {
    // Texture changes are taken even by a window of no size.
    Result<void> drawn = vulkan->paint(size, out.pixels_per_point, primitives, out.textures_delta, bg);
    // Called after drawing and before presenting; a failed paint or an empty window skips it.
    if (drawn && size[0] > 0 && size[1] > 0 && options.on_painted) {
      options.on_painted(size);
    }
    if (drawn) {
      drawn = vulkan->present();
    }
    // An error from paint or from present ends up in the same variable, so either one is recorded
    // and closes the window.
    if (!drawn) {
      failure = drawn.error();
      close = true;
    }
  } else if (presenter->copies()) {
    // The window's back buffer keeps the picture: only what changed is
    // drawn there again and copied out, with no swap.
    std::span<const DamageRect> drawn = renderer->paint_in_place(size, out.pixels_per_point, primitives,
                                                                 out.textures_delta, bg, presenter->holds(size));
    if (size[0] > 0 && size[1] > 0) {
      if (options.on_painted) {
        options.on_painted(size);
      }
      // A true result asks for another frame right away.
      if (presenter->present(size, drawn)) {
        frame_due = true;
      }
    }
  } else {
    // Texture changes are taken even by a window of no size; only what
    // changed since the last frame is drawn again.
    renderer->paint_kept(size, out.pixels_per_point, primitives, out.textures_delta, bg);
    if (size[0] > 0 && size[1] > 0) {
      if (options.on_painted) {
        options.on_painted(size);
      }
      SDL_GL_SwapWindow(window);
    }
  }
  ++frames;
  // Input that take_input held back, such as a release, would otherwise lie there until some new
  // event woke the loop.
  if (input.has_pending_input()) {
    frame_due = true;
  }

  // The interval is asked for anew at each frame, and checked only when one is painted: a window
  // with nothing to draw does not save on its own.
  if (options.storage && now - last_save >= app->auto_save_interval()) {
    app->save(*options.storage);
    options.storage->flush();
    last_save = now;
  }
  if (close) {
    finish();
  }
}

// Ends the application once; the test of open makes a second call do nothing. State is saved
// before on_exit, and clearing open is what makes run_once return false.
void NativeRunner::State::finish() {
  if (!open) {
    return;
  }
  if (options.storage) {
    app->save(*options.storage);
    options.storage->flush();
  }
  app->on_exit();
  SDL_HideWindow(window);
  open = false;
  proxy->open = false;
}

NativeRunner::NativeRunner(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because destroying the State pointer needs the complete type.
NativeRunner::~NativeRunner() = default;

// Builds the runner in a State owned from the first line, so each early return releases whatever
// has been made so far. Video, window, renderer and application can each end it with an error.
Result<std::unique_ptr<NativeRunner>> NativeRunner::create(NativeOptions options, const AppCreator& creator) {
  auto s = std::make_unique<State>();
  s->options = std::move(options);
  const WindowOptions& w = s->options.window;
  if (!w.app_id.empty()) {
    SDL_SetHint(SDL_HINT_APP_NAME, w.app_id.c_str());
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return fail(fmt::format("the SDL video subsystem cannot start: {}", SDL_GetError()));
  }
  s->video_started = true;
  s->proxy->event_type = SDL_RegisterEvents(1);
  s->ppp = s->options.pixels_per_point.value_or(display_scale());
  // The scale may come from the caller's options, so zero, negative and non-finite values are
  // replaced before sizes are multiplied by it.
  if (!std::isfinite(s->ppp) || s->ppp <= 0.0f) {
    s->ppp = 1.0f;
  }

  // The window, for OpenGL 3.3 or for Vulkan.
  const bool on_vulkan = s->options.renderer == NativeRenderer::Vulkan;
  // SDL reads these attributes when it creates an OpenGL window, so they must be set before that.
  if (!on_vulkan) {
    request_opengl_attributes();
  }
  Uint32 flags = on_vulkan ? SDL_WINDOW_VULKAN : SDL_WINDOW_OPENGL;
  flags |= w.resizable ? static_cast<Uint32>(SDL_WINDOW_RESIZABLE) : 0u;
  flags |= w.decorations ? 0u : static_cast<Uint32>(SDL_WINDOW_BORDERLESS);
  flags |= static_cast<Uint32>(w.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
  int pos = w.centered ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED;
  s->window =
      SDL_CreateWindow(w.title.c_str(), pos, pos, to_px(w.inner_size.x, s->ppp), to_px(w.inner_size.y, s->ppp), flags);
  if (!s->window) {
    // Without a Vulkan driver SDL refuses the window itself.
    std::string cause = fmt::format("the window cannot be created: {}", SDL_GetError());
    return fail(on_vulkan ? fmt::format("the Vulkan renderer cannot start: {}", cause) : cause);
  }
  if (w.min_inner_size) {
    SDL_SetWindowMinimumSize(s->window, to_px(w.min_inner_size->x, s->ppp), to_px(w.min_inner_size->y, s->ppp));
  }
  if (w.icon) {
    set_window_icon(s->window, *w.icon);
  }
  if (on_vulkan) {
    auto renderer = VulkanRenderer::create(s->window, s->options.vulkan);
    if (!renderer) {
      return tl::unexpected(renderer.error());
    }
    s->vulkan = std::move(*renderer);
  } else {
    s->gl = SDL_GL_CreateContext(s->window);
    if (!s->gl) {
      return fail(fmt::format("the OpenGL context cannot be created: {}", SDL_GetError()));
    }
    keep_graphics_drivers_under_sanitizer();
    // The renderer's setup issues OpenGL calls, which need a current context.
    SDL_GL_MakeCurrent(s->window, s->gl);
    SDL_GL_SetSwapInterval(s->options.swap_interval);
    auto renderer = GlRenderer::create();
    if (!renderer) {
      return tl::unexpected(renderer.error());
    }
    s->renderer = std::move(*renderer);
    s->presenter = std::make_unique<GlPresenter>(s->window);
  }
  if (s->options.hit_test) {
    // SDL keeps this raw pointer. It stays valid when the runner takes over the State, since only
    // the owning pointer moves and not the object.
    SDL_SetWindowHitTest(s->window, hit_test_callback, s.get());
  }

  // Repaint requests from any thread wake the loop.
  s->input.set_native_pixels_per_point(s->ppp);
  std::shared_ptr<RepaintProxy> proxy = s->proxy;
  // The callback holds the proxy and not the State, so a context that outlives the runner still
  // finds a valid flag to test.
  s->ctx->set_request_repaint_callback([proxy](const RequestRepaintInfo& info) {
    if (!proxy->open.load()) {
      return;
    }
    // The due time is fixed when the request is made, so time spent in the queue does not lengthen
    // the delay.
    auto due = due_after(Clock::now(), info.delay);
    if (!due) {
      return;
    }
    SDL_Event e{};
    e.type = proxy->event_type;
    // SDL's user events carry pointers only.
    e.user.data1 = reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<std::intptr_t>(due->time_since_epoch().count()));
    e.user.data2 = reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<std::uintptr_t>(info.current_cumulative_pass_nr));
    // Besides carrying the request, the event wakes run_once from its wait.
    SDL_PushEvent(&e);
  });

  // The desktop's theme is known before the application builds its look.
  s->system_theme = s->options.session_bus ? SystemThemeWatcher::connect(*s->options.session_bus)
                                           : SystemThemeWatcher::from_environment();
  s->ctx->set_system_theme(s->system_theme->theme());

  CreationContext cc{s->ctx, s->options.storage.get(), s->window};
  // A missing creator and one that returns null end the same way, in the error below.
  s->app = creator ? creator(cc) : nullptr;
  if (!s->app) {
    return fail("the application could not be created");
  }
  return std::unique_ptr<NativeRunner>(new NativeRunner(std::move(s)));
}

// Does one round of the loop: wait, handle events, paint if due. Returns whether the window is
// still open; max_wait bounds the sleep for callers that have other work to do.
bool NativeRunner::run_once(std::optional<std::chrono::milliseconds> max_wait) {
  State& s = *state_;
  if (!s.open) {
    return false;
  }
  // How long to sleep: not at all with a frame due, until the deadline
  // (rounded up to whole milliseconds), or until an event.
  int timeout = -1;
  Clock::time_point now = Clock::now();
  if (s.frame_due) {
    timeout = 0;
  } else if (s.deadline) {
    // Rounding down would wake the loop just short of the deadline and make it spin with zero
    // timeouts; 0.4 ms left becomes 1 ms.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*s.deadline - now).count();
    timeout = left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max()));
  }
  if (max_wait) {
    int cap = static_cast<int>(std::clamp<std::int64_t>(max_wait->count(), 0, std::numeric_limits<int>::max()));
    // A negative timeout means no limit, so it cannot simply go into min: -1 with a cap of 50
    // gives 50, and 20 with a cap of 50 stays 20.
    timeout = timeout < 0 ? cap : std::min(timeout, cap);
  }
  SDL_Event e;
  int got = timeout < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout);
  if (got) {
    s.handle(e);
    // Empties the queue before painting, so a burst of events costs one frame and not one each.
    while (SDL_PollEvent(&e)) {
      s.handle(e);
    }
  }
  if (s.deadline && Clock::now() >= *s.deadline) {
    s.deadline.reset();
    s.frame_due = true;
  }
  if (s.frame_due) {
    // Cleared before painting, because paint_frame may set it again for the next frame.
    s.frame_due = false;
    s.paint_frame();
  }
  return s.open;
}

void NativeRunner::run() {
  while (run_once(std::nullopt)) {
  }
}

bool NativeRunner::is_open() const { return state_->open; }
Context& NativeRunner::ctx() { return *state_->ctx; }
App& NativeRunner::app() { return *state_->app; }
SDL_Window* NativeRunner::window() const { return state_->window; }
std::uint64_t NativeRunner::frames_painted() const { return state_->frames; }
// Null when the window is drawn with OpenGL.
VulkanRenderer* NativeRunner::vulkan_renderer() const { return state_->vulkan.get(); }
const std::optional<Error>& NativeRunner::failure() const { return state_->failure; }

// Asks for an OpenGL 3.3 core context with a double buffer and 8 bits per colour. Takes effect
// only for windows and contexts created afterwards.
void request_opengl_attributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
}

Result<void> run_native(NativeOptions options, const AppCreator& creator) {
  auto runner = NativeRunner::create(std::move(options), creator);
  if (!runner) {
    return tl::unexpected(runner.error());
  }
  (*runner)->run();
  // An error during the loop only closes the window, so it is looked up here, and copied out
  // before the runner that holds it is destroyed.
  if (const std::optional<Error>& failure = (*runner)->failure()) {
    return tl::unexpected(*failure);
  }
  return {};
}

}  // namespace tambrelo::toolkit
