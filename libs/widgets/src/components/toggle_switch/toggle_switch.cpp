/*
 * Draws a switch as a track with a sliding knob and flips checked on a click or key press. show
 * handles input before anything else uses the state, so the accessibility info and the animation's
 * target have the new value in the same frame. Only the painting depends on visibility; space,
 * input and info are dealt with either way.
 */
#include "tambrelo/widgets/components/toggle_switch/toggle_switch.hpp"

#include <string>

#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;

constexpr float kTrackWidth = 32.0f;
// Half of this is the 9 used below for the track's corners and the knob's end positions.
constexpr float kTrackHeight = 18.0f;
constexpr float kHeight = 28.0f;
constexpr float kLabelGap = 8.0f;

}  // namespace

toolkit::Response ToggleSwitch::show(toolkit::Region& region) const {
  toolkit::Context& ctx = region.ctx();
  const ThemeTokens t = current_theme(region);
  auto galley = ctx.layout_single_line(label, toolkit::FontId::proportional(13.0f), t.text);
  const bool show_label = inline_label && !label.empty();
  // An inline label is part of the clickable area: a label 40 wide makes it 32 + 8 + 40 = 80.
  const float width = show_label ? kTrackWidth + kLabelGap + galley->size.x : kTrackWidth;
  auto [rect, response] = region.allocate_exact_size({width, kHeight}, toolkit::Sense::click_sense());

  // A pointer click counts only with the primary button; keys come in through keyboard_click.
  if (response.keyboard_click() || (response.clicked() && ctx.input().pointer.primary_clicked())) {
    checked = !checked;
    response.mark_changed();
    consume_activation_keys(region, response);
  }
  toolkit::WidgetInfo info =
      toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Checkbox, region.is_enabled(), std::string(label));
  info.checked = checked;
  response.widget_info(std::move(info));

  if (region.is_rect_visible(rect)) {
    // Runs between 0 and 1 and drives both the track's colour and the knob's place, so they move
    // together. The derived id keeps this value apart from others stored for the switch.
    const float on = animate_value(0.16f, Easing::EaseOutCubic, ctx, response.id().with("checked"),
                                   checked ? 1.0f : 0.0f, t.reduced_motion, true)
                         .value;
    const float hover = hover_amount(region, t, response.id(), response.hovered());
    toolkit::Painter& p = region.painter();
    const float cy = rect.center().y;
    const Rect track = Rect::from_min_size({rect.min.x, cy - kTrackHeight / 2.0f}, {kTrackWidth, kTrackHeight});

    const Color32 off = lerp_color(t.surface, t.border, t.dark ? 0.72f : 0.85f);
    p.rect_filled(track, CornerRadius::same(9), lerp_color(off, t.primary, on));
    if (hover > 0.0f) {
      p.rect_stroke(track.expand(1.0f), CornerRadius::same(10),
                    toolkit::Stroke(1.0f, t.primary.linear_multiply(0.35f * hover)), toolkit::StrokeKind::Outside);
    }

    // The knob shrinks while held.
    const float knob_x = (1.0f - on) * (track.min.x + 9.0f) + on * (track.max.x - 9.0f);
    // The knob's centre travels 14, from 9 inside one end to 9 inside the other. At radius 7 it
    // keeps 2 clear of the track's edge, and 3 while held.
    const float knob_r = response.is_pointer_button_down_on() ? 6.0f : 7.0f;
    // A shadow half a unit lower, drawn first so that the knob covers all but its lower rim.
    p.circle_filled({knob_x, cy + 0.5f}, knob_r, Color32::from_black_alpha(30));
    p.circle_filled({knob_x, cy}, knob_r, toolkit::WHITE);

    if (show_label) p.galley({rect.min.x + kTrackWidth + kLabelGap, cy - galley->size.y / 2.0f}, galley);
    if (response.has_focus()) {
      p.rect_stroke(track.expand(3.0f), CornerRadius::same(12), toolkit::Stroke(1.5f, t.primary),
                    toolkit::StrokeKind::Outside);
    }
  }

  // Without an inline label the text is still offered on hover.
  if (!inline_label && !label.empty()) response.on_hover_text(label);
  return response;
}

}  // namespace tambrelo::widgets
