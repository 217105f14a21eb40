#pragma once
// A control of the stage on the toolkit's headless harness: the frame
// records it reads, the draft it edits and the lists it fills, one frame at
// a time, with its accessibility records to find it by.

#include <functional>
#include <string_view>

#include <gtest/gtest.h>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "ui/foundation/app_strings.hpp"

namespace tambrelo::ui::test {

struct StageScene {
  using Draw = std::function<void(toolkit::Region&, const UiFrameContext&, UiDraft&, UiPassOutput&)>;

  explicit StageScene(Draw d, toolkit::Vec2 size = {800.0f, 300.0f})
      : h(toolkit::HarnessOptions{size, 1.0f, 0.0, toolkit::Theme::Dark}), draw(std::move(d)) {}

  toolkit::Harness h;
  Draw draw;
  AppSettings settings;
  KeyboardSnapshot keyboard;
  UiDraft draft;
  UiPassOutput out;
  bool software_host = false;
  AppPalette palette = AppPalette::dark();
  const AppStrings& strings = app_strings(UiLocale::English);

  const toolkit::FullOutput& frame() {
    out = {};
    UiFrameContext f;
    f.settings = &settings;
    f.keyboard = &keyboard;
    f.software_host = software_host;
    return h.run_ui([&](toolkit::Region& root) { draw(root, f, draft, out); });
  }
  const toolkit::AccessNode* find(std::string_view label) const {
    for (const toolkit::AccessNode& n : h.output().accessibility) {
      if (n.info.label == label) return &n;
    }
    return nullptr;
  }
  toolkit::Rect rect_of(std::string_view label) const {
    const toolkit::AccessNode* n = find(label);
    EXPECT_NE(n, nullptr) << label;
    return n ? n->rect : toolkit::Rect::nothing();
  }
  void click(std::string_view label, toolkit::PointerButton button = toolkit::PointerButton::Primary) {
    h.click(rect_of(label).center(), button);
    frame();
  }
  void tap(toolkit::Key key, toolkit::Modifiers m = {}) {
    h.set_modifiers(m);
    h.key_press(key, m);
    frame();
    h.set_modifiers({});
  }
};

}  // namespace tambrelo::ui::test
