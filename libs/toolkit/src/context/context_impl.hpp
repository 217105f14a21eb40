#pragma once
// The context's state, shared by the toolkit's own sources.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "fonts/font_system.hpp"
#include "imgui/imgui_bridge.hpp"
#include "tambrelo/toolkit/context.hpp"

namespace tambrelo::toolkit {

struct Context::Impl {
  // Main thread.
  Memory memory;
  std::shared_ptr<const Style> dark_style = std::make_shared<const Style>(Style::dark());
  std::shared_ptr<const Style> light_style = std::make_shared<const Style>(Style::light());
  ThemePreference preference = ThemePreference::System;
  std::optional<Theme> system_theme;

  float zoom = 1.0f;
  float native_pixels_per_point = 1.0f;
  Vec2 screen_size_px{0.0f, 0.0f};
  std::optional<double> last_time;
  InputState input;
  bool in_frame = false;
  std::uint64_t frame_nr = 0;

  detail::FontSystem fonts;
  std::optional<FontDefinitions> pending_fonts;
  GraphicLayers graphics;
  std::shared_ptr<TextureManager> textures = std::make_shared<TextureManager>();
  TessellationOptions tessellation;
  std::array<std::size_t, 2> mesh_size_hint{0, 0};  // the largest mesh of the last tessellation
  detail::ImGuiBridge imgui;

  // Any thread.
  std::atomic<std::uint64_t> cumulative_pass_nr{0};
  std::mutex repaint_mutex;
  std::shared_ptr<const std::function<void(const RequestRepaintInfo&)>> repaint_callback;
  std::chrono::nanoseconds repaint_requested = kNoRepaint;
  ViewportId viewport_id = ViewportId::null();

  const Style& current_style() const;
};

}  // namespace tambrelo::toolkit
