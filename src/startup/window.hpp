#pragma once
// Opening the main window with one graphics back end and running it until it
// is closed: the window's attributes, the runner's storage on the
// preferences file, and the window's drag and resize zones. Main thread.

#include <cstdint>
#include <optional>
#include <span>

#include "app/workspace/workspace.hpp"
#include "startup/graphics.hpp"
#include "startup/launch.hpp"
#include "startup/storage/preferences_store.hpp"
#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/id.hpp"
#include "tambrelo/toolkit/runner.hpp"

namespace tambrelo {

inline constexpr std::string_view kWindowTitle = "Tambrelo";

// The PNG the build draws, embedded.
std::span<const std::uint8_t> embedded_app_icon_png();
// Its pixels; a PNG that does not decode stops the program (the build made it).
toolkit::ColorImage decode_app_icon();

// Borderless, centred, 1280 x 620 points (at least 900 x 520), visible.
toolkit::WindowOptions main_window_attributes();

// The zone of a point of the window (points): resize bands of 12 at the
// corners and 7 along the edges, none while maximised or full screen; then
// the drag area where the last frame's topmost widget is the title bar's.
toolkit::WindowHitTest window_hit_test(toolkit::Pos2 point, toolkit::Rect content, bool maximised,
                                       std::optional<toolkit::Id> topmost_widget);

// The same for a window of SDL, at the context's scale.
toolkit::WindowHitTest window_zone(SDL_Window* window, const toolkit::Context& ctx, toolkit::Pos2 point);

// The runner's key/value storage: the preferences store on the resolved
// file, or in memory only when there is no folder for it.
class RunnerStorage final : public toolkit::Storage {
 public:
  explicit RunnerStorage(PreferencesStore store) : store_(std::move(store)) {}
  std::optional<std::string> get_string(std::string_view key) const override { return store_.get_string(key); }
  void set_string(std::string_view key, std::string value) override { store_.set_string(key, std::move(value)); }
  void remove(std::string_view key) override { store_.remove(key); }
  void flush() override { store_.flush(); }
  PreferencesStore& preferences() { return store_; }

 private:
  PreferencesStore store_;
};

// The native runner: the OpenGL renderer, or the Vulkan renderer for the GPU
// back end. A renderer that cannot start returns its text.
LaunchResult launch_native_runner(GraphicsBackend backend);

// OpenGL and GPU: the native runner; software: the program's own host.
LaunchResult launch_with_backend(GraphicsBackend backend);

}  // namespace tambrelo
