/*
 * Runs a rotary knob for one pass and supplies the two knobs of the stage. ValueKnob::show senses
 * the pointer, gathers at most one candidate value from a double-click, a drag or the keys, and
 * writes it through the caller's reference. The readout and the painting come after that write, so
 * a change shows in the pass that made it. The stage's knobs go through stage_knob, which fixes
 * their size and passes a readout function as the formatter.
 */
#include "ui/stage/value_knob.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tambrelo/widgets/components/knob/knob.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Rect;
using toolkit::Vec2;

constexpr float kLabelLine = 15.0f;
constexpr float kReadoutLine = 15.0f;
constexpr float kGap = 6.0f;
// Shares of the range per pixel: 150 px of upward drag cover all of it, or 1500 px with Shift.
constexpr double kDragPerPixel = 1.0 / 150.0;
constexpr double kFineDragPerPixel = 1.0 / 1500.0;

}  // namespace

std::int32_t readout_integer(double scaled) {
  // Tested first because the clamp would let a NaN through, and converting one to an integer is
  // undefined. The clamp must likewise come before the cast; it turns infinities into the limits,
  // which a double holds exactly.
  if (std::isnan(scaled)) return 0;
  const double r = std::round(scaled);
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(r, lo, hi));
}

std::string percent_readout(double value) { return std::to_string(readout_integer(value * 100.0)) + "%"; }

std::string velocity_readout(double value) { return std::to_string(readout_integer(value * 127.0)); }

toolkit::Response ValueKnob::show(toolkit::Region& area) const {
  toolkit::Context& ctx = area.ctx();
  // 1-2. Theme and range.
  const widgets::ThemeTokens tokens = widgets::current_theme(area);
  const KnobRange r = KnobRange::of(range.min, range.max);
  const bool valid = r.valid();
  const bool enabled = area.is_enabled();

  // 3-4. Size and sensing.
  const float label_line = label.empty() ? 0.0f : kLabelLine;
  // For the stage's 34 px knobs with a label this gives max(56, 64) = 64 by 34 + 15 + 6 + 15 = 70.
  // Without a label the height is 55.
  const Vec2 extent{std::max(size + 22.0f, 64.0f), size + label_line + kGap + kReadoutLine};
  const Rect granted = area.allocate_space(extent);
  const Rect rect = granted.size() == extent ? granted : Rect::from_center_size(granted.center(), extent);
  // A salted id does not depend on how many automatic ids were handed out before it, so focus and
  // drags survive a change among the neighbours.
  const toolkit::Id id = id_salt ? area.id().with(*id_salt) : area.next_auto_id();
  toolkit::Response response =
      area.interact(rect, id, valid ? toolkit::Sense::click_and_drag() : toolkit::Sense::hover());

  // Interaction.
  if (valid && enabled) {
    const toolkit::PointerState& pointer = ctx.input().pointer;
    // A drag counts only with the primary button down, so dragging with another button takes no
    // focus.
    if (response.clicked_by(toolkit::PointerButton::Primary) || (response.drag_started() && pointer.primary_down())) {
      response.request_focus();
    }
    std::optional<float> candidate;
    // A double-click takes precedence over a drag in the same pass, even when there is no finite
    // default to restore.
    if (response.double_clicked()) {
      if (default_value && std::isfinite(*default_value)) candidate = r.clamp(*default_value);
    } else if (response.dragged() && pointer.primary_down()) {
      ctx.set_cursor_icon(toolkit::CursorIcon::ResizeVertical);
      const Vec2 d = response.drag_delta();
      const double k = ctx.input().modifiers.shift ? kFineDragPerPixel : kDragPerPixel;
      // Screen y grows downwards, hence the minus; sideways movement counts 35 %. Moving 30 px up
      // gives 30 / 150 = 0.2 of the range, 30 px right 0.07. The step builds on the current value,
      // so pressing Shift during a drag changes the speed without a jump.
      candidate = knob_unit_to_value(r, value, k * (0.35 * static_cast<double>(d.x) - static_cast<double>(d.y)));
    }
    if (response.has_focus()) {
      // The arrows stay with the knob; Tab and Escape keep moving focus.
      ctx.set_focus_lock_filter(id, toolkit::EventFilter{true, true, false});
      candidate = knob_key_candidate(ctx, r, value, candidate);
    }
    // 5. Only a finite value that differs is written.
    if (candidate && std::isfinite(*candidate) && *candidate != value) {
      value = *candidate;
      response.mark_changed();
    }
  } else if (!valid && response.has_focus()) {
    // A knob without a usable range ignores the keys, so it does not hold on to focus either.
    response.surrender_focus();
  }

  // Readout and accessibility.
  const std::string readout =
      formatter ? formatter(static_cast<double>(value)) : widgets::format_number(value, decimals, suffix, is_signed);
  toolkit::WidgetInfo info = toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Slider, enabled && valid,
                                                           label.empty() ? readout : std::string(label));
  info.value = readout;
  info.numeric_value = static_cast<double>(value);
  response.widget_info(std::move(info));

  // Painting.
  if (area.is_rect_visible(rect)) {
    const float u = valid ? knob_value_to_unit(r, value) : 0.5f;
    float zero = 0.5f;
    if (valid && r.min < 0.0 && 0.0 < r.max) {
      // The share of the range at which zero lies, from which the arc starts: -1 to 3 gives 0.25.
      // Ranges that do not have zero strictly inside keep 0.5.
      zero = static_cast<float>(std::clamp((0.0 - r.min) / r.span, 0.0, 1.0));
    }
    std::optional<std::string> full_label;
    widgets::Knob face;
    face.label = label;
    face.label_color = enabled ? tokens.text_muted : tokens.text;
    face.label_band = label_line;
    face.dial_size = size;
    face.value = u;
    face.origin = zero;
    face.bipolar = is_signed;
    face.hovered = response.hovered();
    face.dragged = response.dragged();
    face.focused = response.has_focus();
    face.readout = readout;
    face.label_max_width = label_width.value_or(extent.x) - 2.0f;
    face.full_label = &full_label;
    face.show(area.painter(), rect, tokens);
    // Filled in through the pointer during face.show, so it can be read only after painting.
    if (full_label) response.on_hover_text(*full_label);
  }
  return response;
}

namespace {

// The stage's knobs differ only in range, default, id and readout.
toolkit::Response stage_knob(toolkit::Region& area, float& value, std::string_view label, KnobBounds range,
                             float default_value, std::string_view id, std::string (*readout)(double)) {
  return ValueKnob{.default_value = default_value,
                   .label_width = 58.0f,
                   .value = value,
                   .label = label,
                   .decimals = 1,
                   .suffix = std::nullopt,
                   .formatter = readout,
                   .id_salt = toolkit::Id::make(id),
                   .range = range,
                   .size = 34.0f,
                   .is_signed = false}
      .show(area);
}

}  // namespace

toolkit::Response master_gain_knob(toolkit::Region& area, float& value, std::string_view label) {
  return stage_knob(area, value, label, {0.0f, 1.25f}, 0.72f, "master-gain-knob", percent_readout);
}

// The lower bound of 0.05 reads as 6, since 0.05 * 127 = 6.35, and the upper as 127.
toolkit::Response velocity_knob(toolkit::Region& area, float& value, std::string_view label) {
  return stage_knob(area, value, label, {0.05f, 1.0f}, 0.78f, "velocity-knob", velocity_readout);
}

}  // namespace tambrelo::ui
