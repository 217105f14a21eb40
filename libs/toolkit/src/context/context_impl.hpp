#pragma once
// The context's state, shared by the toolkit's own sources.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "context/interaction.hpp"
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
  // Kept from frame to frame with its room and kept index lists while the
  // scale, options and atlas stay.
  std::optional<Tessellator> tessellator;
  detail::ImGuiBridge imgui;

  // Passes.
  int pass_index = 0;
  bool events_of_frame_used = false;         // a later pass of the frame sees no events
  std::vector<std::string> discard_reasons;  // of this pass

  // Interaction.
  detail::PassRecord last_pass;
  detail::PassRecord this_pass;
  detail::PointerInteraction pointer;
  detail::FocusState focus;
  std::optional<Id> open_popup;
  bool open_popup_shown = false;  // in this pass
  bool popup_opened_this_pass = false;
  PlatformOutput platform;
  std::vector<AccessNode> access;

  // Any thread.
  std::atomic<std::uint64_t> cumulative_pass_nr{0};
  std::mutex repaint_mutex;
  std::shared_ptr<const std::function<void(const RequestRepaintInfo&)>> repaint_callback;
  std::chrono::nanoseconds repaint_requested = kNoRepaint;
  ViewportId viewport_id = ViewportId::null();

  const Style& current_style() const;
};

namespace detail {

// At the start of a pass: the pointer's events against the widgets of the
// last pass (presses, releases, clicks, drags), and the widget under it.
void process_pointer_events(Context::Impl& m, InputState& in);
// At the end of a pass: keyboard focus moves by the keys left unconsumed.
void resolve_focus(Context::Impl& m);

}  // namespace detail

}  // namespace tambrelo::toolkit
