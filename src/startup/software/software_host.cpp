#include "startup/software/software_host.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tambrelo/base/logging.hpp"
#include "tambrelo/raster/surface/buffer.hpp"

namespace tambrelo {
namespace {

constexpr std::string_view kWindowTarget = "tambrelo::startup::window";

// Points to physical pixels through the window's scale; at least 1.
int to_pixels(float points, float scale) {
  const float v = std::round(points * scale);
  if (!std::isfinite(v) || v < 1.0f) {
    return 1;
  }
  return v >= 1.0e9f ? 1000000000 : static_cast<int>(v);
}

int position_to_pixels(float points, float scale) {
  const float v = std::round(points * scale);
  if (!std::isfinite(v)) {
    return 0;
  }
  return static_cast<int>(std::clamp(v, -1.0e9f, 1.0e9f));
}

}  // namespace

void post_repaint_request(RepaintProxy& proxy, HostInstant now, const toolkit::RequestRepaintInfo& info) {
  // now + delay, unless that cannot be represented.
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  if (info.delay.count() < 0 || info.delay > std::chrono::nanoseconds::max() - since) {
    return;
  }
  const HostInstant due = now + std::chrono::duration_cast<HostClock::duration>(info.delay);
  (void)proxy.post(RepaintRequest{info.viewport_id, info.current_cumulative_pass_nr, due});
}

void run_frame_pass(HostedApp& app, PreferencesStore& store, toolkit::Region& root) {
  app.update(root);
  app.save(store);
  store.flush();
}

SoftwareHost::SoftwareHost(SoftwareLaunch launch, std::shared_ptr<toolkit::Context> ctx)
    : ctx_(std::move(ctx)), state_(Pending{std::move(launch)}) {}

SoftwareHost::~SoftwareHost() = default;

SoftwareHost::StateKind SoftwareHost::state() const { return static_cast<StateKind>(state_.index()); }

const std::optional<HostError>& SoftwareHost::error() const {
  static const std::optional<HostError> none;
  const auto* exited = std::get_if<Exited>(&state_);
  return exited != nullptr ? exited->error : none;
}

std::optional<HostError> SoftwareHost::take_error() {
  auto* exited = std::get_if<Exited>(&state_);
  if (exited == nullptr) {
    return std::nullopt;
  }
  return std::exchange(exited->error, std::nullopt);
}

SoftwareHost::Running* SoftwareHost::running() { return std::get_if<Running>(&state_); }
const SoftwareHost::Running* SoftwareHost::running() const { return std::get_if<Running>(&state_); }

std::optional<HostInstant> SoftwareHost::repaint_deadline() const {
  return running() != nullptr ? running()->deadline : std::nullopt;
}

HostWindow* SoftwareHost::window() const {
  if (const Running* r = running()) {
    return r->window.get();
  }
  if (const auto* created = std::get_if<WindowCreated>(&state_)) {
    return created->window.get();
  }
  return nullptr;
}

HostedApp* SoftwareHost::app() const { return running() != nullptr ? running()->app.get() : nullptr; }
PreferencesStore* SoftwareHost::store() const { return running() != nullptr ? running()->store.get() : nullptr; }

std::optional<std::array<std::uint32_t, 2>> SoftwareHost::buffer_size() const {
  return running() != nullptr ? running()->buffer_size : std::nullopt;
}

bool SoftwareHost::fullscreen_wanted() const { return running() != nullptr && running()->fullscreen_wanted; }
bool SoftwareHost::window_visible() const { return running() != nullptr && running()->window_visible; }

void SoftwareHost::resumed(HostLoop& loop) {
  while (!loop.exiting()) {
    // 1. The state taken out; Exited without error while the step runs.
    State taken = std::exchange(state_, Exited{});
    if (auto* exited = std::get_if<Exited>(&taken)) {
      state_ = std::move(*exited);
      loop.exit();
      return;
    }
    if (auto* pending = std::get_if<Pending>(&taken)) {
      // The window with SDL's default resizability, then the launch's.
      toolkit::WindowOptions attributes = pending->launch.attributes;
      const bool resizable = attributes.resizable;
      attributes.resizable = true;
      Result<std::unique_ptr<HostWindow>> window = loop.create_window(attributes);
      if (!window) {
        state_ = Exited{HostError::create_window_os(std::move(window.error().message))};
        loop.exit();
        return;
      }
      (*window)->set_resizable(resizable);
      state_ = WindowCreated{std::move(*window), std::move(pending->launch)};
      continue;
    }
    if (auto* created = std::get_if<WindowCreated>(&taken)) {
      tl::expected<Running, HostError> built = start_running(loop, std::move(*created));
      if (!built) {
        state_ = Exited{std::move(built.error())};
        loop.exit();
        return;
      }
      state_ = std::move(*built);
      return;
    }
    // Running: resumed again, so the application and its surface are built afresh.
    state_ = std::move(taken);
    suspended(loop);
  }
}

tl::expected<SoftwareHost::Running, HostError> SoftwareHost::start_running(HostLoop& loop, WindowCreated created) {
  Running r;
  // 1. The pixel buffer's surface.
  Result<std::unique_ptr<PixelPresenter>> presenter = loop.create_presenter(*created.window);
  if (!presenter) {
    return tl::unexpected(HostError::pixel_buffer("create_surface", std::move(presenter.error().message)));
  }
  r.presenter = std::move(*presenter);
  // 2-3. The integration at the window's scale; the root viewport's record
  // is filled from the window with each frame's input.
  r.integration = std::make_unique<toolkit::SdlInput>(created.window->scale_factor());
  if (created.launch.read_clipboard) {
    r.integration->set_clipboard_reader(created.launch.read_clipboard);
  }
  // 4. The store, read afresh.
  auto store = std::make_unique<PreferencesStore>(PreferencesStore::load(created.launch.preferences_path));
  // 5. The application, and the window shown where the launch wants it.
  auto [app, kept] = created.launch.create_app(ctx_, std::move(store), created.launch.reveal);
  r.app = std::move(app);
  r.store = std::move(kept);
  r.window = std::move(created.window);
  r.fullscreen_wanted = false;
  r.window_visible = created.launch.attributes.visible;
  const RevealRect& reveal = created.launch.reveal;
  if (reveal.width > 0 && reveal.height > 0) {
    r.window->set_inner_size(reveal.width, reveal.height);
    r.window->set_position(reveal.x, reveal.y);
    r.window->show();
    if (r.window->visible()) {
      r.window_visible = true;
    } else {
      log_target(kWindowTarget)->warn("could not reveal the Tambrelo software window");
    }
  }
  // 6. The rest of the running state.
  if (created.launch.watch_system_theme) {
    r.system_theme = created.launch.watch_system_theme();
    ctx_->set_system_theme(r.system_theme->theme());
  }
  r.launch = std::move(created.launch);
  r.start = loop.now();
  return r;
}

void SoftwareHost::suspended(HostLoop& loop) {
  if (auto* r = running()) {
    Running taken = std::move(*r);
    // The application before its store; the window and the launch stay.
    taken.app.reset();
    taken.store.reset();
    taken.presenter.reset();
    taken.integration.reset();
    state_ = WindowCreated{std::move(taken.window), std::move(taken.launch)};
    return;
  }
  if (std::holds_alternative<Exited>(state_)) {
    loop.exit();
  }
}

void SoftwareHost::window_event(HostLoop& loop, std::uint32_t window_id, HostWindowEvent event) {
  if (loop.exiting()) {
    return;
  }
  if (std::holds_alternative<Pending>(state_) || std::holds_alternative<WindowCreated>(state_)) {
    loop.wait();
    return;
  }
  if (std::holds_alternative<Exited>(state_)) {
    loop.exit();
    return;
  }
  Running& r = *running();
  if (window_id != r.window->id()) {
    return;
  }
  if (std::optional<HostError> error = handle_window_event(loop, r, event)) {
    state_ = Exited{std::move(error)};
    loop.exit();
  }
}

void SoftwareHost::user_event(HostLoop& loop, const RepaintRequest& request) {
  Running* r = running();
  if (r == nullptr || loop.exiting()) {
    return;
  }
  // A request of a pass long gone is stale.
  const std::uint64_t now_pass = ctx_->cumulative_pass_nr_for(request.viewport_id);
  const bool current =
      now_pass == request.cumulative_pass_nr || (now_pass != 0 && now_pass == request.cumulative_pass_nr + 1);
  if (!current) {
    return;
  }
  r->deadline = r->deadline ? std::min(*r->deadline, request.due) : request.due;
}

void SoftwareHost::about_to_wait(HostLoop& loop) {
  if (loop.exiting()) {
    return;
  }
  if (std::holds_alternative<Exited>(state_)) {
    loop.exit();
    return;
  }
  if (Running* r = running(); r != nullptr && r->deadline) {
    if (loop.now() < *r->deadline) {
      loop.wait_until(*r->deadline);
      return;
    }
    r->deadline.reset();
    r->window->request_redraw();
  }
  loop.wait();
}

std::optional<HostError> SoftwareHost::handle_window_event(HostLoop& loop, Running& r, HostWindowEvent event) {
  if (std::holds_alternative<CloseRequested>(event)) {
    // The application sees it in the next frame's input and may cancel it.
    ++r.close_events;
    r.window->request_redraw();
    return std::nullopt;
  }
  if (std::holds_alternative<RedrawRequested>(event)) {
    return run_frame(loop, r);
  }
  if (r.integration->on_event(std::get<SDL_Event>(event))) {
    r.window->request_redraw();
  }
  return std::nullopt;
}

std::optional<HostError> SoftwareHost::run_frame(HostLoop& loop, Running& r) {
  // 1. This frame answers every repaint asked for so far.
  r.deadline.reset();

  // 2-3. The client size, 0 counted as 1, within a signed 32-bit integer.
  const std::array<std::uint32_t, 2> client = r.window->client_size();
  const std::uint32_t width = std::max<std::uint32_t>(client[0], 1);
  const std::uint32_t height = std::max<std::uint32_t>(client[1], 1);
  constexpr auto kLimit = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  if (width > kLimit || height > kLimit) {
    return HostError::pixel_buffer("resize", fmt::format("the window's size {} x {} is too large", width, height));
  }

  // 4. A new buffer only when the size changed.
  const std::array<std::uint32_t, 2> size{width, height};
  if (r.buffer_size != size) {
    if (Status resized = r.presenter->resize(width, height); !resized) {
      return HostError::pixel_buffer("resize", std::move(resized.error().message));
    }
    r.buffer_size = size;
    r.buffer_painted = false;
    ++buffer_allocations_;
  }

  // 5-8. The frame's input: the integration's events, then those the last
  // frame's commands queued, and the window system's close requests.
  const HostInstant now = loop.now();
  toolkit::WindowReport report = r.window->report();
  toolkit::RawInput raw = r.integration->take_input(report, std::chrono::duration<double>(now - r.start).count());
  raw.viewport.close_requests += std::exchange(r.close_events, 0);
  if (r.system_theme) {
    raw.system_theme = r.system_theme->poll();
  }
  bool close_requested = raw.viewport.close_requested();

  // 9. The passes: each updates the application, saves and flushes.
  toolkit::FullOutput out =
      ctx_->run_ui(std::move(raw), [&](toolkit::Region& root) { run_frame_pass(*r.app, *r.store, root); });

  // 10. The window commands in order; the last close or cancel wins.
  for (const toolkit::ViewportCommand& command : out.platform_output.commands) {
    apply_command(r, command, close_requested);
  }

  // 11. A confirmed close: saved, flushed and hidden now; the loop ends
  // after this frame.
  if (close_requested) {
    r.app->save(*r.store);
    r.store->flush();
    r.window->hide();
    loop.exit();
  }

  // 12-16. The platform's part of the output, then the picture.
  r.integration->handle_platform_output(out.platform_output, out.pixels_per_point);
  ctx_->tessellate_into(out.shapes, out.pixels_per_point, r.primitives);
  // The renderer leaves the window's pixels as a paint over zero would,
  // without clearing them first; over its own last paint it writes only
  // the tiles that changed.
  std::span<std::uint32_t> pixels = r.presenter->pixels();
  const raster::PixelSurface surface(pixels.data(), pixels.size(), width, height);
  const raster::TargetHolds holds =
      r.buffer_painted && r.presenter->keeps_pixels() ? raster::TargetHolds::LastPaint : raster::TargetHolds::Anything;
  r.launch.renderer->paint_replacing(surface, r.primitives, out.textures_delta, out.pixels_per_point, holds);
  r.buffer_painted = true;
  ++frames_;
  if (r.integration->has_pending_input()) {
    r.window->request_redraw();
  }

  // 17. Shown, unless the window has no area at all.
  if (client[0] == 0 && client[1] == 0) {
    return std::nullopt;
  }
  Result<bool> presented = r.presenter->present();
  if (!presented) {
    return HostError::pixel_buffer("present", std::move(presented.error().message));
  }
  if (!*presented) {
    r.window->request_redraw();
  }
  return std::nullopt;
}

void SoftwareHost::apply_command(Running& r, const toolkit::ViewportCommand& command, bool& close_requested) {
  namespace c = toolkit::command;
  HostWindow& w = *r.window;
  const float scale = w.scale_factor();
  std::visit(
      [&](const auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, c::Close>) {
          close_requested = true;
        } else if constexpr (std::is_same_v<T, c::CancelClose>) {
          close_requested = false;
        } else if constexpr (std::is_same_v<T, c::Title>) {
          w.set_title(cmd.title);
        } else if constexpr (std::is_same_v<T, c::Visible>) {
          r.window_visible = cmd.visible;
          if (cmd.visible) {
            w.show();
            w.set_fullscreen(r.fullscreen_wanted);
          } else {
            w.set_fullscreen(false);
            w.set_cursor_grab(toolkit::CursorGrab::None);
            w.hide();
          }
        } else if constexpr (std::is_same_v<T, c::OuterPosition>) {
          w.set_position(position_to_pixels(cmd.pos.x, scale), position_to_pixels(cmd.pos.y, scale));
        } else if constexpr (std::is_same_v<T, c::InnerSize>) {
          w.set_inner_size(to_pixels(cmd.size.x, scale), to_pixels(cmd.size.y, scale));
        } else if constexpr (std::is_same_v<T, c::MinInnerSize>) {
          w.set_min_inner_size(to_pixels(cmd.size.x, scale), to_pixels(cmd.size.y, scale));
        } else if constexpr (std::is_same_v<T, c::MaxInnerSize>) {
          w.set_max_inner_size(to_pixels(cmd.size.x, scale), to_pixels(cmd.size.y, scale));
        } else if constexpr (std::is_same_v<T, c::Resizable>) {
          w.set_resizable(cmd.resizable);
        } else if constexpr (std::is_same_v<T, c::Minimized>) {
          w.set_minimized(cmd.minimized);
        } else if constexpr (std::is_same_v<T, c::Maximized>) {
          w.set_maximized(cmd.maximized);
        } else if constexpr (std::is_same_v<T, c::Fullscreen>) {
          r.fullscreen_wanted = cmd.fullscreen;
          if (r.window_visible) {
            w.set_fullscreen(cmd.fullscreen);
          }
        } else if constexpr (std::is_same_v<T, c::SetMonitor>) {
          w.set_fullscreen(true, cmd.index);
        } else if constexpr (std::is_same_v<T, c::Decorations>) {
          w.set_decorations(cmd.decorations);
        } else if constexpr (std::is_same_v<T, c::Level>) {
          // SDL has no level below the others: that one is ignored.
          if (cmd.level != toolkit::WindowLevel::AlwaysOnBottom) {
            w.set_always_on_top(cmd.level == toolkit::WindowLevel::AlwaysOnTop);
          }
        } else if constexpr (std::is_same_v<T, c::Icon>) {
          // SDL cannot take an icon away; a new one replaces the old.
          if (cmd.image) {
            w.set_icon(*cmd.image);
          }
        } else if constexpr (std::is_same_v<T, c::Focus>) {
          const toolkit::WindowReport report = w.report();
          if (w.visible() && !report.minimized && !w.has_focus()) {
            w.focus();
          }
        } else if constexpr (std::is_same_v<T, c::CursorGrabMode>) {
          w.set_cursor_grab(cmd.grab);
        } else if constexpr (std::is_same_v<T, c::CursorVisible>) {
          w.set_cursor_visible(cmd.visible);
        } else if constexpr (std::is_same_v<T, c::RequestCut>) {
          r.integration->queue(toolkit::event::Cut{});
        } else if constexpr (std::is_same_v<T, c::RequestCopy>) {
          r.integration->queue(toolkit::event::Copy{});
        } else if constexpr (std::is_same_v<T, c::RequestPaste>) {
          if (std::optional<std::string> text = r.integration->read_clipboard()) {
            r.integration->queue(toolkit::event::Paste{std::move(*text)});
          }
        }
        // Drags and edge resizes start in the window's hit test: SDL cannot
        // start one after the press (StartDrag, BeginResize).
      },
      command);
}

}  // namespace tambrelo
