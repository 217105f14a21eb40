// The compact strip's small level slider.
#include <algorithm>
#include <cmath>

#include "tambrelo/widgets/animation/transition.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/stage/performance_controls.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Key;
using toolkit::Rect;
using toolkit::Stroke;

constexpr toolkit::Vec2 kSize{68.0f, 22.0f};
constexpr float kInset = 5.0f;
constexpr float kMinimalChange = 0.00001f;
constexpr float kFineShare = 0.15f;  // of the span across the whole track, with Shift

struct Track {
  float x0, x1, w, cy;
  double span;
  float x_of(const KnobBounds& r, float v) const {
    const double share = std::clamp((static_cast<double>(v) - r.min) / span, 0.0, 1.0);
    return x0 + w * static_cast<float>(share);
  }
};

float clamp_to(const KnobBounds& r, double v) {
  if (std::isnan(v)) return r.min;
  return static_cast<float>(std::clamp(v, static_cast<double>(r.min), static_cast<double>(r.max)));
}

// The keys while focused: Right or Up add s, Left or Down take it away, s =
// 5 % of the span, 1 % with Shift; every press is taken.
std::optional<float> compact_key_step(toolkit::Context& ctx, const KnobBounds& r, double span, float value) {
  toolkit::InputState& input = ctx.input_mut();
  const bool shift = input.modifiers.shift;
  const double s = span * (shift ? 0.01 : 0.05);
  toolkit::Modifiers pattern;
  pattern.shift = shift;
  const auto up = static_cast<double>(input.count_and_consume_key(pattern, Key::ArrowRight) +
                                      input.count_and_consume_key(pattern, Key::ArrowUp));
  const auto down = static_cast<double>(input.count_and_consume_key(pattern, Key::ArrowLeft) +
                                        input.count_and_consume_key(pattern, Key::ArrowDown));
  if (up == 0.0 && down == 0.0) return std::nullopt;
  return clamp_to(r, static_cast<double>(value) + (up - down) * s);
}

}  // namespace

toolkit::Response compact_level_slider(toolkit::Region& area, toolkit::Id id, float& value, KnobBounds range,
                                       float default_value, const AppPalette& palette, bool software_host) {
  toolkit::Context& ctx = area.ctx();
  const Rect granted = area.allocate_space(kSize);
  const Rect rect = Rect::from_center_size(granted.center(), kSize);
  toolkit::Response response = area.interact(rect, id, toolkit::Sense::click_and_drag());

  // 1. Geometry.
  Track t;
  t.x0 = rect.min.x + kInset;
  t.x1 = rect.max.x - kInset;
  t.w = std::max(t.x1 - t.x0, 8.0f);
  t.cy = rect.center().y;
  t.span = std::max(static_cast<double>(range.max) - range.min, 1.1920929e-7);

  // 2-4. Input.
  if (area.is_enabled()) {
    const toolkit::PointerState& pointer = ctx.input().pointer;
    if (response.clicked_by(toolkit::PointerButton::Primary) || (response.drag_started() && pointer.primary_down())) {
      response.request_focus();
    }
    auto follow_pointer = [&]() -> std::optional<float> {
      const std::optional<toolkit::Pos2> at = response.interact_pointer_pos();
      if (!at) return std::nullopt;
      const double share = std::clamp(static_cast<double>((at->x - t.x0) / t.w), 0.0, 1.0);
      return clamp_to(range, range.min + share * t.span);
    };
    std::optional<float> candidate;
    if (response.double_clicked()) {
      candidate = clamp_to(range, default_value);
    } else if (response.dragged() && pointer.primary_down()) {
      if (ctx.input().modifiers.shift) {
        const double dx = response.drag_delta().x;
        candidate = clamp_to(range, value + dx / t.w * kFineShare * t.span);
      } else {
        candidate = follow_pointer();
      }
    } else if (response.clicked_by(toolkit::PointerButton::Primary)) {
      candidate = follow_pointer();
    }
    if (response.has_focus()) {
      ctx.set_focus_lock_filter(id, toolkit::EventFilter{true, true, false});
      if (const std::optional<float> stepped = compact_key_step(ctx, range, t.span, value)) {
        ctx.cancel_focus_move();
        candidate = stepped;
      }
    }
    if (candidate && std::isfinite(*candidate) && std::fabs(*candidate - value) > kMinimalChange) {
      value = *candidate;
      response.mark_changed();
    }
  }

  // 5. Cursor and hover.
  const bool active = response.hovered() || response.dragged();
  if (active) ctx.set_cursor_icon(toolkit::CursorIcon::ResizeHorizontal);
  const float t_hover =
      widgets::animate_bool(0.1f, widgets::Easing::EaseOutCubic, ctx, id.with("hover"), active, software_host).value;

  // 6. Painting.
  if (area.is_rect_visible(rect)) {
    const AppPalette& p = palette;
    const bool dark = p.is_dark();
    toolkit::Painter painter = area.painter().with_clip_rect(rect);
    painter.rect_filled(Rect({t.x0, t.cy - 2.0f}, {t.x1, t.cy + 2.0f}), CornerRadius::same(2),
                        dark ? mix_color(p.background, p.border, 0.65f) : mix_color(p.surface, p.border, 0.72f));
    const float xd = t.x_of(range, default_value);
    painter.line_segment({xd, t.cy - 4.5f}, {xd, t.cy + 4.5f}, Stroke(1.0f, p.text_faint));
    const float xv = t.x_of(range, std::isnan(value) ? range.min : value);
    if (xv > t.x0 + 1.0f) {
      painter.rect_filled(Rect({t.x0, t.cy - 2.0f}, {xv, t.cy + 2.0f}), CornerRadius::same(2), p.violet);
    }
    painter.rect(Rect::from_center_size({xv, t.cy}, {9.0f, 14.0f}), CornerRadius::same(3), dark ? p.card : p.white,
                 Stroke(1.0f, mix_color(p.border_strong, p.violet, t_hover)), toolkit::StrokeKind::Inside);
    painter.line_segment({xv, t.cy - 4.0f}, {xv, t.cy + 4.0f},
                         Stroke(1.2f, mix_color(p.text_secondary, p.violet, t_hover)));
    if (response.has_focus()) {
      painter.rect_stroke(rect, CornerRadius::same(5), Stroke(1.2f, p.violet), toolkit::StrokeKind::Inside);
    }
  }
  return response;
}

toolkit::Response compact_level_control(toolkit::Region& area, PerformanceControl control, float& value,
                                        KnobBounds range, float default_value, const AppPalette& palette,
                                        bool software_host) {
  return area
      .scope_with_id(performance_control_id(control),
                     [&](toolkit::Region& r) {
                       toolkit::Response slider = compact_level_slider(r, r.id().with("slider"), value, range,
                                                                       default_value, palette, software_host);
                       toolkit::WidgetInfo info = toolkit::WidgetInfo::labelled(
                           toolkit::WidgetRole::Slider, r.is_enabled(), std::string(performance_control_name(control)));
                       info.numeric_value = static_cast<double>(value);
                       r.ctx().accessibility_node(r.id(), slider.rect(), std::move(info));
                       return slider;
                     })
      .inner;
}

}  // namespace tambrelo::ui
