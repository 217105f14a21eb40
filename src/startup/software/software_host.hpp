#pragma once
// The software back end's own window host: it creates the window, a pixel
// buffer and the application, paints every frame with the software renderer
// and sleeps between frames until an event or the earliest repaint asked
// for. Main thread only, except post_repaint_request.

#include <SDL.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "settings/key_value_storage.hpp"
#include "startup/software/host_error.hpp"
#include "startup/software/host_shell.hpp"
#include "startup/storage/preferences_store.hpp"
#include "tambrelo/raster/renderer/software_renderer.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/toolkit/system_theme.hpp"

namespace tambrelo {

// The application as the host drives it: one update per pass, then a save.
class HostedApp {
 public:
  virtual ~HostedApp() = default;
  virtual void update(toolkit::Region& root) = 0;
  virtual void save(KeyValueStorage& storage) = 0;
};

// Where the window is shown once the host runs, physical pixels.
struct RevealRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const RevealRect&, const RevealRect&) = default;
};

// The application and the store it reads and saves.
using SoftwareAppCreator = std::function<std::pair<std::unique_ptr<HostedApp>, std::unique_ptr<PreferencesStore>>(
    std::shared_ptr<toolkit::Context> ctx, std::unique_ptr<PreferencesStore> store, RevealRect reveal)>;

// What the launch hands the host.
struct SoftwareLaunch {
  toolkit::WindowOptions attributes;
  std::optional<std::filesystem::path> preferences_path;  // none: the store lives in memory
  std::unique_ptr<raster::SoftwareRenderer> renderer;
  RevealRect reveal;
  SoftwareAppCreator create_app;
  // The desktop's light or dark preference; none: the toolkit's default.
  std::function<std::unique_ptr<toolkit::SystemThemeWatcher>()> watch_system_theme;
  // The clipboard's text for paste requests; none: SDL's.
  std::function<std::optional<std::string>()> read_clipboard;
};

// The window shell's user event: a repaint asked for by the toolkit.
struct RepaintRequest {
  toolkit::ViewportId viewport_id = toolkit::ViewportId::null();
  std::uint64_t cumulative_pass_nr = 0;
  HostInstant due;
};

// The window system asks to close, or to paint; everything else is SDL's.
struct CloseRequested {};
struct RedrawRequested {};
using HostWindowEvent = std::variant<CloseRequested, RedrawRequested, SDL_Event>;

// Carries requests to the loop from any thread; false when the loop is gone.
class RepaintProxy {
 public:
  virtual ~RepaintProxy() = default;
  virtual bool post(const RepaintRequest& request) = 0;
};

// The toolkit's repaint callback: due = now + delay, dropped when that
// overflows; the proxy's answer is ignored.
void post_repaint_request(RepaintProxy& proxy, HostInstant now, const toolkit::RequestRepaintInfo& info);

// Each pass of a frame: the update, then the save and the flush (both do
// nothing when nothing changed).
void run_frame_pass(HostedApp& app, PreferencesStore& store, toolkit::Region& root);

class SoftwareHost {
 public:
  enum class StateKind { Pending, WindowCreated, Running, Exited };

  SoftwareHost(SoftwareLaunch launch, std::shared_ptr<toolkit::Context> ctx);
  ~SoftwareHost();
  SoftwareHost(const SoftwareHost&) = delete;
  SoftwareHost& operator=(const SoftwareHost&) = delete;

  // The window shell's calls.
  void resumed(HostLoop& loop);
  void suspended(HostLoop& loop);
  void window_event(HostLoop& loop, std::uint32_t window_id, HostWindowEvent event);
  void user_event(HostLoop& loop, const RepaintRequest& request);
  void about_to_wait(HostLoop& loop);

  StateKind state() const;
  // The error of the Exited state, if any.
  const std::optional<HostError>& error() const;
  std::optional<HostError> take_error();

  // For the tests and the measurements.
  std::optional<HostInstant> repaint_deadline() const;
  std::uint64_t frames_painted() const { return frames_; }
  std::uint64_t buffer_allocations() const { return buffer_allocations_; }
  HostWindow* window() const;
  HostedApp* app() const;
  PreferencesStore* store() const;
  std::optional<std::array<std::uint32_t, 2>> buffer_size() const;
  bool fullscreen_wanted() const;
  bool window_visible() const;

  struct Pending {
    SoftwareLaunch launch;
  };
  struct WindowCreated {
    std::unique_ptr<HostWindow> window;
    SoftwareLaunch launch;
  };
  struct Running {
    std::unique_ptr<toolkit::SdlInput> integration;
    std::size_t close_events = 0;  // the window system's, for the next frame
    std::unique_ptr<HostedApp> app;
    std::unique_ptr<PreferencesStore> store;  // after the application, which reads it
    SoftwareLaunch launch;                    // its renderer paints
    std::optional<HostInstant> deadline;
    std::unique_ptr<PixelPresenter> presenter;
    std::optional<std::array<std::uint32_t, 2>> buffer_size;  // none before the first buffer
    bool buffer_painted = false;  // the buffer holds the last paint (presenters that keep pixels)
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<toolkit::SystemThemeWatcher> system_theme;
    std::vector<toolkit::ClippedPrimitive> primitives;  // the last frame's, whose room the next reuses
    HostInstant start;
    bool fullscreen_wanted = false;
    bool window_visible = true;
  };
  struct Exited {
    std::optional<HostError> error;
  };
  using State = std::variant<Pending, WindowCreated, Running, Exited>;

 private:
  tl::expected<Running, HostError> start_running(HostLoop& loop, WindowCreated created);
  std::optional<HostError> handle_window_event(HostLoop& loop, Running& running, HostWindowEvent event);
  std::optional<HostError> run_frame(HostLoop& loop, Running& running);
  void apply_command(Running& running, const toolkit::ViewportCommand& command, bool& close_requested);
  Running* running();
  const Running* running() const;

  std::shared_ptr<toolkit::Context> ctx_;
  State state_;
  std::uint64_t frames_ = 0;
  std::uint64_t buffer_allocations_ = 0;
};

}  // namespace tambrelo
