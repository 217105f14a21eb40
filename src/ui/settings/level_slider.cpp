/*
 * Draws a horizontal slider with a label, a readout and a thumb on a track, and edits its value
 * from pointer and keyboard. show() reserves the space, turns the input into at most one candidate
 * value, writes that back when it differs, and only then builds the readout and paints, so a new
 * value is visible in the same frame. slider_track supplies the geometry for both the pointer
 * mapping and the painting, which keeps the two aligned.
 */
#include "ui/settings/level_slider.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tambrelo/toolkit/fonts.hpp"
#include "tambrelo/toolkit/shape.hpp"
#include "tambrelo/widgets/primitives/surface.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/foundation/knob_mapping.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Stroke;
using toolkit::Vec2;

constexpr double kFineShare = 0.15;  // of the span across the whole track, with Shift
constexpr float kTicks[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};

// The absolute rule: the bounds exactly at the ends, else min + u x span.
float value_at(const KnobRange& r, const SliderTrack& t, float px) {
  // On a 200 px track over 0 to 10, a pointer 50 px from the start gives u = 0.25 and the value
  // 2.5. A pointer beyond the track is held at the nearer end, where the stored float bounds are
  // returned without rounding from the arithmetic.
  const float u = std::clamp((px - t.x0) / t.width, 0.0f, 1.0f);
  if (u <= 0.0f) return r.min_f32;
  if (u >= 1.0f) return r.max_f32;
  return static_cast<float>(r.min + static_cast<double>(u) * r.span);
}

}  // namespace

// The 6 px inset on each side is half the 12 px thumb, so at either end the thumb reaches just to
// the rect's edge: 200 px of width leave a 188 px track. The 20 px minimum also keeps the
// divisions by t.width away from zero.
SliderTrack slider_track(Rect rect) {
  return {rect.min.x + 6.0f, std::max(20.0f, rect.width() - 12.0f), rect.max.y - 10.0f, rect.min.y + 8.0f};
}

float slider_label_room(float width, float readout_width) { return std::max(width - readout_width - 10.0f, 16.0f); }

// Infinities become the matching bound, and NaN becomes the number in the range nearest to 0, so
// 20 for a range of 20 to 100. A finite value passes through unclamped.
double slider_published_value(KnobBounds range, float value) {
  if (value == INFINITY) return range.max;
  if (value == -INFINITY) return range.min;
  if (std::isnan(value)) return std::clamp(0.0, static_cast<double>(range.min), static_cast<double>(range.max));
  return value;
}

toolkit::Response LevelSlider::show(toolkit::Region& area) const {
  toolkit::Context& ctx = area.ctx();
  // 1. Theme and range.
  const widgets::ThemeTokens tokens = widgets::current_theme(area);
  const KnobRange r = KnobRange::of(range.min, range.max);
  // An invalid range leaves the slider visible but inert: it senses hover only, gives up focus,
  // and puts the thumb and the default marker at the middle.
  const bool valid = r.valid();
  const bool enabled = area.is_enabled();

  // 2-3. Size, sensing and geometry.
  const float available = area.available_width();
  const float w = std::max(std::min(available, width.value_or(available)), kLevelSliderMinWidth);
  const Rect rect = area.allocate_space(Vec2{w, kLevelSliderHeight});
  const toolkit::Id own = area.id().with(id);
  toolkit::Response response =
      area.interact(rect, own, valid ? toolkit::Sense::click_and_drag() : toolkit::Sense::hover());
  const SliderTrack t = slider_track(rect);

  // Interaction.
  if (valid && enabled) {
    const toolkit::PointerState& pointer = ctx.input().pointer;
    if (response.clicked_by(toolkit::PointerButton::Primary) || (response.drag_started() && pointer.primary_down())) {
      response.request_focus();
    }
    std::optional<float> candidate;
    const std::optional<Pos2> at = response.interact_pointer_pos();
    if (response.double_clicked()) {
      // A double click without a finite default sets no candidate; being tested first, it also
      // keeps the click branch from moving the thumb to the pointer.
      if (default_value && std::isfinite(*default_value)) candidate = r.clamp(*default_value);
    } else if (response.dragged() && pointer.primary_down()) {
      if (ctx.input().modifiers.shift) {
        const double dx = response.drag_delta().x;
        // Fine dragging is relative to the current value: 20 px on a 200 px track pass on 0.15 x
        // 20 / 200 = 0.015. Releasing Shift mid-drag returns to the absolute rule, so the value
        // jumps to the pointer.
        candidate = knob_unit_to_value(r, value, kFineShare * dx / t.width);
      } else if (at) {
        candidate = value_at(r, t, at->x);
      }
    } else if (response.clicked_by(toolkit::PointerButton::Primary) && at) {
      candidate = value_at(r, t, at->x);
    }
    if (response.has_focus()) {
      // The arrows stay with the slider; Tab and Escape keep moving focus.
      ctx.set_focus_lock_filter(own, toolkit::EventFilter{true, true, false});
      // The pointer's candidate is passed in and replaced by the result, so the key step has the
      // last word.
      candidate = knob_key_candidate(ctx, r, value, candidate);
    }
    // -0.0 against 0.0 is a change: the bits decide, not the comparison.
    if (candidate && std::isfinite(*candidate) &&
        (*candidate != value || std::signbit(*candidate) != std::signbit(value))) {
      value = *candidate;
      response.mark_changed();
    }
  } else if (!valid && response.has_focus()) {
    response.surrender_focus();
  }

  const std::string readout =
      formatter ? formatter(static_cast<double>(value)) : widgets::format_number(value, decimals, suffix, is_signed);
  toolkit::WidgetInfo info =
      toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Slider, enabled && valid, std::string(label));
  info.value = readout;
  info.numeric_value = slider_published_value(range, value);
  response.widget_info(std::move(info));

  // Interaction and widget info are done by now, so a slider out of view skips only the painting.
  if (!area.is_rect_visible(rect)) return response;
  toolkit::Painter& painter = area.painter();
  const bool dark = tokens.dark;
  const bool dragged = response.dragged();

  // 1. Readout, right-aligned.
  const toolkit::FontId readout_font = toolkit::FontId::proportional(11.0f);
  // The readout goes first because its painted width decides how much room the label gets.
  const Rect readout_rect = widgets::paint_text_aligned(
      painter, rect.max.x, t.ty, toolkit::Align2{toolkit::Align::Max, toolkit::Align::Center}, readout, readout_font,
      dragged ? tokens.primary_text : tokens.text);
  // 2. Label, cut to its room.
  const widgets::ElidedText cut = widgets::elide_text(ctx, label, toolkit::FontId::proportional(12.0f),
                                                      slider_label_room(rect.width(), readout_rect.width()));
  widgets::paint_text(painter, rect.min.x, t.ty - cut.galley->size.y * 0.5f, cut.galley, tokens.text_muted);

  // 3. Track.
  painter.rect_filled(Rect({t.x0, t.cy - 2.2f}, {t.x0 + t.width, t.cy + 2.2f}), CornerRadius::same(2),
                      widgets::lerp_color(tokens.background, tokens.border, dark ? 0.42f : 0.58f));
  // 4. Ticks.
  const Color32 tick = tokens.text_muted.linear_multiply(0.32f);
  for (const float u : kTicks) {
    const float x = t.x0 + u * t.width;
    painter.line_segment({x, t.cy - 4.2f}, {x, t.cy - 2.6f}, Stroke(1.0f, tick));
  }
  // 5. Default marker.
  if (default_value) {
    const float u = valid ? knob_value_to_unit(r, *default_value) : 0.5f;
    const float x = t.x0 + u * t.width;
    painter.line_segment({x, t.cy - 6.0f}, {x, t.cy + 6.0f}, Stroke(1.1f, tokens.text_muted.linear_multiply(0.6f)));
  }
  // 6-8. Value bar and its halo.
  const float tx = t.x0 + (valid ? knob_value_to_unit(r, value) : 0.5f) * t.width;
  const Color32 halo =
      toolkit::Color32::from_rgba_unmultiplied(tokens.primary.r, tokens.primary.g, tokens.primary.b, dark ? 36 : 22);
  // The halo reaches 1.5 px further above and below and goes under the bar; drawn second, it would
  // tint it.
  auto bar = [&](float from, float to) {
    painter.rect_filled(Rect({from, t.cy - 3.7f}, {to, t.cy + 3.7f}), CornerRadius::same(3), halo);
    painter.rect_filled(Rect({from, t.cy - 2.2f}, {to, t.cy + 2.2f}), CornerRadius::same(2), tokens.primary);
  };
  if (!is_signed) {
    if (tx > t.x0 + 1.0f) bar(t.x0, tx);
  } else {
    float z = 0.5f;
    if (valid && r.min < 0.0 && 0.0 < r.max && r.span != 0.0) {
      // Signed bars grow from zero: a range of -12 to 36 puts it at 12 / 48 = 0.25 of the track. A
      // range without zero strictly inside it keeps the middle.
      z = static_cast<float>(std::clamp((0.0 - r.min) / r.span, 0.0, 1.0));
    }
    const float zx = t.x0 + z * t.width;
    if (std::fabs(tx - zx) > 0.75f) bar(std::min(tx, zx), std::max(tx, zx));
  }
  // 9. Thumb with its shadow.
  const Rect thumb = Rect::from_center_size({tx, t.cy}, {12.0f, 17.0f});
  const Color32 fill =
      dark ? widgets::lerp_color(tokens.surface_elevated, tokens.hover, 0.6f) : tokens.surface_elevated;
  toolkit::Shadow shadow;
  shadow.offset = {0, 1};
  shadow.blur = dark ? 4 : 3;
  shadow.color = toolkit::Color32::from_black_alpha(dark ? 64 : 13);
  widgets::paint_shadow(painter, thumb, CornerRadius::same(4), shadow);
  widgets::paint_rounded_gradient(painter, thumb, CornerRadius::same(4), fill, fill);
  const Color32 outline =
      response.hovered() || dragged ? tokens.primary : widgets::lerp_color(fill, tokens.border, 0.65f);
  painter.rect_stroke(thumb, CornerRadius::same(4), Stroke(1.0f, outline));
  // 10. Grip.
  painter.line_segment({tx, t.cy - 5.0f}, {tx, t.cy + 5.0f}, Stroke(1.5f, dragged ? tokens.primary : tokens.text));
  // 11. Focus ring.
  if (response.has_focus()) {
    // The rect is expanded by the stroke's own width and stroked inside, which places the ring
    // just around the slider.
    painter.rect_stroke(rect.expand(1.5f), CornerRadius::same(6), Stroke(1.5f, tokens.primary),
                        toolkit::StrokeKind::Inside);
  }
  return response;
}

}  // namespace tambrelo::ui
