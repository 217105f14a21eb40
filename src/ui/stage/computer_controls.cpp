#include "ui/stage/computer_controls.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/widgets/components/key_caps/key_caps.hpp"
#include "tambrelo/widgets/components/removable_row/removable_row.hpp"
#include "tambrelo/widgets/components/settings_row/divider.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/stage/performance_controls.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Region;

constexpr float kWideFrom = 250.0f;
constexpr float kMaxRow = 390.0f;
constexpr float kEscapeFrom = 340.0f;

void label(Region& r, std::string_view text, float size, toolkit::Color32 color) {
  toolkit::LabelStyle style;
  style.font = toolkit::FontId::proportional(size);
  style.color = color;
  style.wrap = false;
  r.label(text, style);
}

// A row d wide and h high behind the indent, items left to right.
template <class F>
void indented_row(Region& column, const ComputerControlsLayout& l, float height, float spacing, F&& contents) {
  const toolkit::Rect a = column.available_rect();
  const toolkit::Rect row = toolkit::Rect::from_min_size({a.min.x + l.indent, a.min.y}, {l.row_width, height});
  column.scope_builder(toolkit::RegionBuilder{}
                           .with_max_rect(row)
                           .with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center))
                           .with_min_size({l.row_width, height}),
                       [&](Region& r) {
                         r.set_item_spacing({spacing, r.spacing().item_spacing.y});
                         r.set_clip_rect(r.clip_rect().intersect(row));
                         contents(r);
                       });
}

// A chip that shows a setting and asks for its opposite.
void setting_chip(Region& r, std::string_view text, std::string_view hover, widgets::IconId icon, bool on,
                  std::vector<UiAction>& ui_actions, UiAction (*toggled)(bool)) {
  widgets::RemovableRow chip;
  chip.label = text;
  chip.selected = on;
  chip.size = widgets::ButtonSize::Small;
  chip.icon = icon;
  widgets::RemovableRowOutput out = chip.show(r);
  out.response.on_hover_text(hover);
  if (out.response.clicked()) ui_actions.push_back(toggled(!on));
}

}  // namespace

ComputerControlsLayout computer_controls_layout(float width) {
  ComputerControlsLayout l;
  const float w = std::isfinite(width) ? std::max(width, 0.0f) : 0.0f;
  l.wide = w >= kWideFrom;
  l.row_width = std::min(w, kMaxRow);
  l.indent = std::round(std::max((w - l.row_width) * 0.45f, 0.0f) * 32.0f) / 32.0f;
  l.top_gap = l.wide ? 7.0f : 18.0f;
  l.escape_hint = l.row_width >= kEscapeFrom;
  return l;
}

void show_computer_controls(Region& ui, const AppStrings& strings, const AppPalette& palette,
                            const UiFrameContext& frame, std::vector<UiAction>& ui_actions) {
  const AppSettings& settings = *frame.settings;
  const ComputerControlsLayout l = computer_controls_layout(ui.available_width());
  ui.scope_builder(
      toolkit::RegionBuilder{}
          .with_id_salt(toolkit::Id::make("computer-controls"))
          .with_layout(toolkit::Layout::top_down(toolkit::Align::Min)),
      [&](Region& column) {
        column.set_item_spacing({column.spacing().item_spacing.x, 8.0f});
        column.add_space(l.top_gap);

        // 1. Octave, its range and the two overlay chips.
        indented_row(column, l, 24.0f, 6.0f, [&](Region& row) {
          octave_buttons_around(row, strings, ui_actions, [&](Region& r) {
            const toolkit::Frame badge =
                toolkit::Frame::none()
                    .with_fill(palette.is_dark() ? mix_color(palette.background, palette.surface_raised, 0.55f)
                                                 : palette.surface)
                    .with_stroke(toolkit::Stroke(1.0f, palette.border))
                    .with_corner_radius(toolkit::CornerRadius::same(6))
                    .with_inner_margin({8.0f, 8.0f, 2.0f, 2.0f});
            badge.show(r, [&](Region& inside) {
              const toolkit::Rect a = inside.available_rect();
              inside.scope_builder(
                  toolkit::RegionBuilder{}
                      .with_max_rect(toolkit::Rect(a.min, {a.max.x, a.min.y + 18.0f}))
                      .with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center))
                      .with_min_size({0.0f, 18.0f}),
                  [&](Region& line) {
                    line.set_item_spacing({5.0f, line.spacing().item_spacing.y});
                    const int octave = settings.computer_base_octave;
                    const std::string_view word = strings[64];
                    std::array<char, 96> text{};
                    int n = std::snprintf(text.data(), text.size(), "%.*s %d", static_cast<int>(word.size()),
                                          word.data(), octave);
                    label(line, {text.data(), static_cast<std::size_t>(std::max(n, 0))}, 11.0f, palette.text);
                    n = std::snprintf(text.data(), text.size(),
                                      "C%d\xE2\x80\x93"
                                      "E%d",
                                      octave, std::min(octave + 2, 8));
                    label(line, {text.data(), static_cast<std::size_t>(std::max(n, 0))}, 10.0f, palette.text_muted);
                  });
            });
          });
          widgets::vertical_divider(row);
          setting_chip(row, strings[95], strings[79], 115, settings.show_note_labels, ui_actions,
                       [](bool show) -> UiAction { return ui_action::SetShowNoteLabels{show}; });
          setting_chip(row, strings[96], strings[80], 205, settings.show_keyboard_hints, ui_actions,
                       [](bool show) -> UiAction { return ui_action::SetShowKeyboardHints{show}; });
        });

        // 2. What the keys do, when there is room.
        if (!l.wide) return;
        indented_row(column, l, 20.0f, 5.0f, [&](Region& row) {
          widgets::KeyCaps({"Z\xE2\x80\x93M", "Q\xE2\x80\x93P"}).show(row).on_hover_text(strings[65]);
          label(row, strings[102], 10.0f, palette.text_muted);
          row.add_space(6.0f);
          widgets::KeyCaps(strings[101]).show(row);
          label(row, strings[58], 10.0f, palette.text_muted);
          if (l.escape_hint) {
            row.add_space(6.0f);
            widgets::KeyCaps("Esc").show(row);
            label(row, strings[55], 10.0f, palette.text_muted);
          }
        });
      });
}

}  // namespace tambrelo::ui
