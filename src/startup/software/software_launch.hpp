#pragma once
// The software back end's launch: the window's size from the screen and its
// DPI, the application made for the host, the drag and resize callbacks
// handed to it, and the host's run on SDL's event loop. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "startup/launch.hpp"
#include "startup/software/software_host.hpp"
#include "tambrelo/toolkit/platform.hpp"

namespace tambrelo {

struct ScreenMetrics {
  int width = 0;
  int height = 0;
  float dpi = 96.0f;
};

// Display 0's desktop size and horizontal DPI (96 when SDL cannot tell);
// SDL's video must be running.
ScreenMetrics read_screen_metrics();

// max(DPI, 96) / 96.
float software_scale(float dpi);

// 1280 x 620 points at the scale, within the screen, centred on it.
RevealRect software_window_rect(const ScreenMetrics& screen);

// The application object with the store as its storage, the two window
// callbacks and the software flag on.
std::pair<std::unique_ptr<HostedApp>, std::unique_ptr<PreferencesStore>> create_software_app(
    std::shared_ptr<toolkit::Context> ctx, std::unique_ptr<PreferencesStore> store, RevealRect reveal);

// Drags and edge resizes start in the window's hit test (SDL cannot start
// one after the press), so these do nothing.
void begin_window_drag();
void begin_window_resize(toolkit::ResizeDirection direction);

struct SoftwareLaunchSeams {
  SoftwareAppCreator create_app = create_software_app;
  // The desktop's theme over the session bus; none: the toolkit's default.
  bool watch_system_theme = true;
  // After the loop ended, before the host is dropped (tests read it).
  std::function<void(const SoftwareHost&, std::uint64_t loop_wake_ups)> after_run;
};

// Until the window closes; the host's error, the loop's, or both.
LaunchResult launch_software_backend(const SoftwareLaunchSeams& seams = {});

// The error as the launch reports it.
LaunchError launch_error_of(const HostError& error);

}  // namespace tambrelo
