#pragma once
// The application object with the program's own performance actor, on the
// toolkit's headless harness, whose interface root is the stage's selector
// row: frames are run as a player's would be (16 ms apart), and clicks land
// on the rectangles of the frame's accessibility records.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "app/runtime/piano_app.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/stage/selector_cells.hpp"
#include "ui/tests/stage/selector_scene.hpp"

namespace tambrelo::test {

struct SelectorApp {
  toolkit::Harness harness{toolkit::HarnessOptions{{1280.0f, 720.0f}, 1.0f, 0.0, toolkit::Theme::Dark}};
  std::unique_ptr<PianoApp> app;

  // Default settings (nothing preferred, Studio Grand), no preferences file.
  void create() {
    PianoAppServices s;
    s.read_overrides = [] { return EnvironmentOverrides{}; };
    s.find_cjk_font = []() -> std::optional<FoundFont> { return std::nullopt; };
    s.detect_system_locale = [] { return UiLocale::English; };
    s.workspace.show = [](toolkit::Region& root, const AppPalette& palette, const UiFrameContext& frame, UiDraft&,
                          const WindowHooks&) {
      UiPassOutput out;
      ui::stage_selector_row(root, frame, palette, ui::app_strings(frame.locale), false, out.ui_actions);
      return out;
    };
    app = PianoApp::create(harness.shared_ctx(), nullptr, WindowHooks{}, false, std::move(s));
  }

  const RuntimeStatus& status() { return app->actor().status(); }

  void frame() {
    harness.advance(0.016);
    harness.run_ui([this](toolkit::Region& root) { app->update(root); });
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  // Frames until the condition holds, at most for the limit.
  bool frames_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      frame();
      if (condition()) return true;
    }
    return condition();
  }
  void frames_for(std::chrono::milliseconds span) {
    frames_until([] { return false; }, span);
  }

  std::optional<toolkit::AccessNode> record(toolkit::WidgetRole role, std::string_view label) const {
    return ui::test::find_record(harness.output().accessibility, role, label);
  }
  bool click(toolkit::WidgetRole role, std::string_view label) {
    const auto node = record(role, label);
    if (!node) return false;
    harness.click(node->rect.center());
    frame();
    return true;
  }
  // Opens a drop-down and lets its popup be laid out.
  bool open(std::string_view cell) {
    frame();
    if (!click(toolkit::WidgetRole::ComboBox, cell)) return false;
    frame();
    const auto d = record(toolkit::WidgetRole::ComboBox, cell);
    return d && d->info.state == "open";
  }
  std::string value_of(std::string_view cell) const {
    const auto d = record(toolkit::WidgetRole::ComboBox, cell);
    return d && d->info.value ? *d->info.value : std::string();
  }
};

}  // namespace tambrelo::test
