#pragma once
// The selector row alone on the toolkit's headless harness: a frame context
// built from plain status records, the row drawn in a stage region of a
// chosen width, the actions of the last frame, and clicks at the rectangles
// of the frame's accessibility records.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/passes/frame_records.hpp"
#include "app/runtime/app_palette.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/toolkit/shape.hpp"
#include "ui/stage/selector_cells.hpp"

namespace tambrelo::ui::test {

// The first record of that role and label.
inline std::optional<toolkit::AccessNode> find_record(const std::vector<toolkit::AccessNode>& records,
                                                      toolkit::WidgetRole role, std::string_view label) {
  for (const toolkit::AccessNode& n : records) {
    if (n.info.role == role && n.info.label == label) return n;
  }
  return std::nullopt;
}

struct SelectorScene {
  toolkit::Harness harness{toolkit::HarnessOptions{{1400.0f, 720.0f}, 1.0f, 0.0, toolkit::Theme::Dark}};
  AppSettings settings;
  RuntimeStatus status;  // MIDI disconnected, output connecting, no scan
  AppPalette palette = AppPalette::dark();
  UiLocale locale = UiLocale::English;
  float width = 1000.0f;  // of the stage region
  bool compact = false;
  toolkit::Pos2 origin{10.0f, 10.0f};
  std::vector<UiAction> actions;  // of the last frame

  UiFrameContext context() const {
    UiFrameContext f = frame_of_status(status, settings);
    f.locale = locale;
    return f;
  }

  const toolkit::FullOutput& frame() {
    actions.clear();
    const UiFrameContext f = context();
    return harness.run_ui([&](toolkit::Region& root) {
      root.scope_builder(toolkit::RegionBuilder{}.with_max_rect(toolkit::Rect::from_min_size(origin, {width, 200.0f})),
                         [&](toolkit::Region& stage) {
                           stage_selector_row(stage, f, palette, app_strings(locale), compact, actions);
                         });
    });
  }

  const std::vector<toolkit::AccessNode>& records() const { return harness.output().accessibility; }

  std::optional<toolkit::AccessNode> record(toolkit::WidgetRole role, std::string_view label) const {
    return find_record(records(), role, label);
  }
  std::size_t count(toolkit::WidgetRole role) const {
    std::size_t n = 0;
    for (const toolkit::AccessNode& r : records()) n += r.info.role == role ? 1 : 0;
    return n;
  }
  std::optional<toolkit::AccessNode> dropdown(std::string_view cell_label) const {
    return record(toolkit::WidgetRole::ComboBox, cell_label);
  }
  std::optional<toolkit::AccessNode> option(std::string_view text) const {
    return record(toolkit::WidgetRole::SelectableLabel, text);
  }
  std::vector<toolkit::AccessNode> options() const {
    std::vector<toolkit::AccessNode> out;
    for (const toolkit::AccessNode& n : records()) {
      if (n.info.role == toolkit::WidgetRole::SelectableLabel) out.push_back(n);
    }
    return out;
  }
  bool is_open(std::string_view cell_label) const {
    const auto d = dropdown(cell_label);
    return d && d->info.state == "open";
  }

  // Texts painted in the last frame, with their colours.
  std::vector<std::pair<std::string, toolkit::Color32>> texts() const {
    std::vector<std::pair<std::string, toolkit::Color32>> out;
    for (const toolkit::ClippedShape& s : harness.shapes()) {
      if (const auto* t = std::get_if<toolkit::TextShape>(&s.shape)) {
        out.emplace_back(t->galley->text, t->override_text_color.value_or(t->galley->color));
      }
    }
    return out;
  }
  std::optional<toolkit::Color32> text_color(std::string_view text) const {
    for (const auto& [t, c] : texts()) {
      if (t == text) return c;
    }
    return std::nullopt;
  }
  bool shows(std::string_view text) const { return text_color(text).has_value(); }
  // Rests the pointer on a record until its tooltip shows.
  void hover(const toolkit::AccessNode& node) {
    harness.move_pointer(node.rect.center());
    frame();
    harness.advance(1.0);
    frame();
    frame();
  }

  // A click at the record's centre, then a frame.
  void click(const toolkit::AccessNode& node) {
    harness.click(node.rect.center());
    frame();
  }
  // Opens a drop-down and lets its popup be laid out and reachable.
  void open(std::string_view cell_label) {
    frame();
    const auto d = dropdown(cell_label);
    ASSERT_TRUE(d) << cell_label;
    click(*d);
    frame();
    ASSERT_TRUE(is_open(cell_label)) << cell_label;
  }
};

}  // namespace tambrelo::ui::test
