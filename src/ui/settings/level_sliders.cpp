/*
 * Builds the levels card: two sliders, a divider and a six-segment meter. On each pass the gain
 * and velocity are copied out of the read-only settings, the sliders edit those copies, and a
 * changed copy is appended to the caller's action list. The meter is drawn last, from the velocity
 * copy, so it follows a drag without waiting for the stored setting. The card's frame is also used
 * by the settings groups.
 */
#include "ui/settings/level_sliders.hpp"

#include <algorithm>

#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/widgets/components/settings_row/divider.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/settings/level_slider.hpp"
#include "ui/settings/settings_rows.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::Stroke;

// The two sliders differ only in id, range, default and readout.
bool settings_slider(toolkit::Region& area, std::string_view id, float& value, std::string_view label, KnobBounds range,
                     float default_value, std::string (*readout)(double)) {
  // The slider keeps a reference to value and writes through it, so the caller's variable holds
  // the new value once show returns.
  return LevelSlider{.default_value = default_value,
                     .width = std::nullopt,
                     .id = toolkit::Id::make(id),
                     .value = value,
                     .label = label,
                     .decimals = 1,
                     .suffix = std::nullopt,
                     .formatter = readout,
                     .range = range,
                     .is_signed = false}
      .show(area)
      .changed();
}

}  // namespace

std::string volume_readout(double value) { return percent_readout(value); }

std::string velocity_of_127_readout(double value) { return velocity_readout(value) + " / 127"; }

toolkit::Frame settings_card_frame(const widgets::ThemeTokens& tokens) {
  const Color32 fill = tokens.dark ? widgets::mix_opaque(tokens.surface, 0.72f, tokens.background) : tokens.surface;
  return toolkit::Frame::none()
      .with_fill(fill)
      .with_stroke(Stroke(1.0f, tokens.border.linear_multiply(tokens.dark ? 0.8f : 0.92f)))
      .with_corner_radius(CornerRadius::same(10))
      .with_inner_margin(toolkit::Margin{14.0f, 14.0f, 11.0f, 11.0f});
}

void level_sliders_card(toolkit::Region& area, const LevelSlidersContent& content) {
  settings_card_frame(widgets::current_theme(area)).show(area, [&](toolkit::Region& inner) {
    level_sliders(inner, content);
  });
}

void level_sliders(toolkit::Region& area, const LevelSlidersContent& content) {
  // Claims the whole row first, then replaces only the vertical gap; the horizontal spacing keeps
  // the region's own value.
  area.set_min_width(area.available_width());
  area.set_item_spacing({area.spacing().item_spacing.x, 8.0f});

  // The settings are const here, so the slider needs a local to write to; the edit leaves this
  // function only through the action.
  float gain = content.settings.master_gain;
  // The gain may go past unity, up to 1.25; a double-click restores 0.72.
  if (settings_slider(area, "settings-master-gain", gain, content.volume_label, {0.0f, 1.25f}, 0.72f, volume_readout)) {
    content.ui_actions.emplace_back(ui_action::SetMasterGain{gain});
  }
  widgets::horizontal_divider(area);
  // Must outlive the slider's block, because the meter below reads it too. Its lower end is 0.05,
  // so the slider cannot reach zero.
  float velocity = content.settings.computer_velocity;
  if (settings_slider(area, "settings-velocity", velocity, content.velocity_label, {0.05f, 1.0f}, 0.78f,
                      velocity_of_127_readout)) {
    content.ui_actions.emplace_back(ui_action::SetKeyboardVelocity{velocity});
  }

  // The meter follows the edited copy within the same pass.
  touch_dynamics_meter(area, content.palette, content.meter_title, velocity);
}

// i must be below kDynamicMarks.size(). At level 0.78, "f" is lit (0.88 - 0.14 = 0.74) and "ff" is
// not (1.0 - 0.14 = 0.86).
bool dynamic_mark_lit(std::size_t i, float level) {
  const float from = kDynamicMarks[i].threshold - 0.14f;
  return level >= from;
}

// A 300 px row gives 168 px; from 400 px on the meter stays at 224.
float touch_meter_width(float row_width) { return std::clamp(row_width * 0.56f, 132.0f, 224.0f); }

void touch_dynamics_meter(toolkit::Region& area, const AppPalette& palette, std::string_view title, float level) {
  const Rect row = area.allocate_exact_size({area.available_width(), 20.0f}, toolkit::Sense::hover()).first;
  // Tested after the allocation, so a row scrolled out of view still takes its 20 px and the
  // layout does not jump.
  if (!area.is_rect_visible(row)) return;
  toolkit::Painter& painter = area.painter();
  const bool dark = palette.is_dark();
  widgets::paint_text_aligned(painter, row.min.x, row.center().y, {toolkit::Align::Min, toolkit::Align::Center}, title,
                              toolkit::FontId::proportional(10.0f), palette.text_muted);

  const float t = touch_meter_width(row.width());
  // Six segments share what five 3 px gaps leave: a 168 px meter gives (168 - 15) / 6 = 25.5 px
  // each. The 15, the 6 and the 5 in the tone step below all depend on the number of marks and
  // must change with it.
  const float sw = (t - 15.0f) / 6.0f;
  const float mx = row.max.x - t;
  const Color32 unlit = dark ? mix_color(palette.background, palette.border, 0.65f) : palette.surface_raised;
  const float tint = dark ? 0.34f : 0.22f;
  for (std::size_t i = 0; i < kDynamicMarks.size(); ++i) {
    const float left = mx + static_cast<float>(i) * (sw + 3.0f);
    const Rect seg({left, row.min.y + 2.0f}, {left + sw, row.min.y + 18.0f});
    const Color32 tone = mix_color(palette.sky, palette.violet, static_cast<float>(i) / 5.0f);
    const bool lit = dynamic_mark_lit(i, level);
    // scale_color lowers alpha along with the colour, so a lit segment is a translucent tint over
    // the card, while an unlit one takes a plain palette tone.
    painter.rect_filled(seg, CornerRadius::same(4), lit ? scale_color(tone, tint) : unlit);
    if (lit) painter.rect_stroke(seg, CornerRadius::same(4), Stroke(0.8f, scale_color(tone, 0.65f)));
    widgets::paint_text_aligned(painter, seg.center().x, seg.center().y, toolkit::Align2::center_center(),
                                kDynamicMarks[i].text, toolkit::FontId::proportional(9.0f),
                                lit ? palette.text : palette.text_muted);
  }
}

}  // namespace tambrelo::ui
