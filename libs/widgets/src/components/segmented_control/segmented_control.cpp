/*
 * Lays out a row of mutually exclusive choices in one track and keeps the caller's selected index
 * up to date. SegmentedControl::show measures the labels, scales the segments to the width it
 * gets, and applies keyboard movement before the loop that interacts with and paints the segments,
 * so a move by key shows in the same frame. Both stages identify a segment by segment_id, which
 * depends on its position. The segments' responses are merged into the one returned.
 */
#include "tambrelo/widgets/components/segmented_control/segmented_control.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/primitives/surface.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Key;
using toolkit::Painter;
using toolkit::Rect;

constexpr float kSelectionSeconds = 0.16f;

CornerRadius radius_of(float r) { return CornerRadius::same(static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f))); }

// Right, Left, Home, End without Ctrl, the first pressed one taken: the new
// position in a list of n.
std::optional<std::size_t> arrow_step(toolkit::Context& ctx, std::size_t p, std::size_t n) {
  // Needs p < n, and so n > 0. With three entries, Right from 2 gives 0 and Left from 0 gives (0 +
  // 3 - 1) % 3 = 2; n is added first because the type is unsigned.
  toolkit::InputState& input = ctx.input_mut();
  const toolkit::Modifiers none = toolkit::Modifiers::none();
  if (input.consume_key(none, Key::ArrowRight)) return (p + 1) % n;
  if (input.consume_key(none, Key::ArrowLeft)) return (p + n - 1) % n;
  if (input.consume_key(none, Key::Home)) return 0;
  if (input.consume_key(none, Key::End)) return n - 1;
  return std::nullopt;
}

}  // namespace

SegmentMetrics segment_metrics(ButtonSize size, bool comfortable) {
  switch (size) {
    case ButtonSize::Small: return {24.0f, 12.0f, 5.0f};
    case ButtonSize::Medium: return {28.0f, 12.5f, 5.0f};
    case ButtonSize::Large: return {34.0f, 12.5f, 6.0f};
    // Repeats the Medium and Small rows, so a change to either has to be made here as well.
    default: return comfortable ? SegmentMetrics{28.0f, 12.5f, 5.0f} : SegmentMetrics{24.0f, 12.0f, 5.0f};
  }
}

toolkit::Id segment_id(toolkit::Id control_id, std::size_t i) {
  return control_id.with("segments").with_pair(std::string_view("seg"), static_cast<std::uint64_t>(i));
}

toolkit::Response SegmentedControl::show(toolkit::Region& region, std::size_t& selected,
                                         std::span<const Segment> segments) const {
  toolkit::Context& ctx = region.ctx();
  const ThemeTokens t = current_theme(region);
  const SegmentMetrics m = segment_metrics(size, t.comfortable);
  const toolkit::FontId font = toolkit::FontId::proportional(m.font_size);
  const std::size_t n = segments.size();

  // Measuring and allocating.
  std::vector<float> natural(n);
  float natural_total = 4.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float label = ctx.layout_single_line(segments[i].label, font, t.text)->size.x;
    // An id below kNoIcon means that there is an icon. The total starts at 4 for the 2 units of
    // track on either side of the segments.
    natural[i] = label + (segments[i].icon < kNoIcon ? 38.0f : 22.0f);
    natural_total += natural[i];
  }
  float w = width ? *width : natural_total;
  const float available = region.available_width();
  // A NaN width takes the available room, and any other is cut to it. The minimum of 4 keeps the
  // track's inner width from going negative.
  if (std::isnan(w)) {
    w = available;
  } else if (!std::isnan(available)) {
    w = std::min(w, available);
  }
  w = std::max(w, 4.0f);
  const Rect rect = region.allocate_space({w, m.height});
  const toolkit::Id control_id = region.id().with(id_salt);
  toolkit::Response out = region.interact(rect, control_id, toolkit::Sense::hover());

  // Stays empty in a disabled region, so the navigation keys are not read there.
  std::vector<std::size_t> navigable;
  if (region.is_enabled()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (segments[i].enabled) navigable.push_back(i);
    }
  }

  // Keyboard navigation: wraps at both ends over the enabled segments.
  bool key_changed = false;
  if (std::optional<toolkit::Id> focus = ctx.focused()) {
    for (std::size_t p = 0; p < navigable.size(); ++p) {
      // Steps start from the focused segment, not from the selected one. With segments 0 and 2
      // enabled and focus on 2, Right gives position (1 + 1) % 2 = 0 and selects segment 0.
      if (segment_id(control_id, navigable[p]) != *focus) continue;
      if (std::optional<std::size_t> next = arrow_step(ctx, p, navigable.size())) {
        const std::size_t chosen = navigable[*next];
        key_changed = chosen != selected;
        selected = chosen;
        ctx.request_focus(segment_id(control_id, chosen));
      }
      break;
    }
  }

  // Track.
  const float cy = rect.center().y;
  region.painter().rect_filled(rect, radius_of(m.radius + 1.0f),
                               t.dark ? lerp_color(t.background, t.surface, 0.48f) : t.surface);

  const Rect inner = rect.shrink(2.0f);
  // The inner height is 20 for Small and 24 or 30 for the larger sizes, so Small gets the smaller
  // icon.
  const float icon_size = inner.height() > 21.0f ? 15.0f : 13.5f;
  const float icon_slot = icon_size + 6.0f;
  // One factor shrinks or stretches all segments: natural widths 60 and 100 in a control 84 wide
  // give 80 / 160 = 0.5, so 30 and 50. Without segments it is 0, which avoids dividing by zero.
  const float share = natural_total > 4.0f ? (w - 4.0f) / (natural_total - 4.0f) : 0.0f;
  const CornerRadius pill_radius = radius_of(m.radius - 1.0f);
  float x = inner.min.x;
  for (std::size_t i = 0; i < n; ++i) {
    const Segment& seg = segments[i];
    const Rect seg_rect({x, inner.min.y}, {x + natural[i] * share, inner.max.y});
    x = seg_rect.max.x;
    const toolkit::Id id = segment_id(control_id, i);

    // A disabled segment is interacted with in a disabled scope: no click, no focus.
    toolkit::Response r;
    if (seg.enabled) {
      r = region.interact(seg_rect, id, toolkit::Sense::click_sense());
    } else {
      region.scope_builder(toolkit::RegionBuilder{}.disable().without_allocation(), [&](toolkit::Region& off) {
        r = off.interact(seg_rect, id, toolkit::Sense::click_sense());
      });
    }

    // Pointer and keyboard clicks are told apart because focus_on_click concerns the pointer
    // alone; a keyboard click takes focus regardless.
    const bool by_pointer = r.clicked() && ctx.input().pointer.primary_clicked() && !r.keyboard_click();
    if (r.keyboard_click() || by_pointer) {
      if (by_pointer && !focus_on_click) {
        r.surrender_focus();
      } else if (!r.has_focus()) {
        r.request_focus();
      }
      if (selected != i) {
        selected = i;
        r.mark_changed();
      }
      consume_activation_keys(region, r);
    }
    if (r.has_focus()) ctx.set_focus_lock_filter(id, toolkit::EventFilter{true, false, false});

    const bool is_selected = selected == i;
    r.widget_info(toolkit::WidgetInfo::selected_labelled(
        toolkit::WidgetRole::RadioButton, region.is_enabled() && seg.enabled, is_selected, std::string(seg.label)));
    const Color32 text = is_selected || !seg.enabled ? t.text : t.text_muted;
    const float s = animate_value(kSelectionSeconds, Easing::EaseOutCubic, ctx, id.with("selection"),
                                  is_selected ? 1.0f : 0.0f, t.reduced_motion, true)
                        .value;

    Painter p = region.painter().with_clip_rect(seg_rect);
    // Skipped in a disabled region, whose painter is dimmed already; doing both would dim the
    // segment twice.
    if (!seg.enabled && region.is_enabled()) p.multiply_opacity(0.45f);

    // The pill fades in place rather than sliding.
    if (s > 0.0f) {
      // Clipped to the whole track and not to the segment, so that the shadow, offset downwards by
      // 1, can show below the pill.
      Painter shadow_painter = region.painter().with_clip_rect(rect);
      shadow_painter.multiply_opacity(s);
      paint_shadow(
          shadow_painter, seg_rect, pill_radius,
          toolkit::Shadow{
              {0, 1}, static_cast<std::uint8_t>(t.dark ? 4 : 3), 0, Color32::from_black_alpha(t.dark ? 64 : 13)});
      Painter pill = p;
      pill.multiply_opacity(s);
      if (t.dark) {
        const Color32 c = lerp_color(t.surface_elevated, t.hover, 0.65f);
        paint_rounded_gradient(pill, seg_rect, pill_radius, c, c);
      } else {
        pill.rect_filled(seg_rect, pill_radius, t.surface_elevated);
      }
    }

    // Content, centred.
    const bool has_icon = seg.icon < kNoIcon;
    const float slot = has_icon ? icon_slot : 0.0f;
    const ElidedText label = elide_text(ctx, seg.label, font, std::max(seg_rect.width() - slot - 8.0f, 0.0f));
    // Icon and label are centred as one group. In a segment from 0 to 100 with a slot of 21 and a
    // label of 39, start is 50 - 30 = 20 and the label begins at 41.
    const float start = seg_rect.center().x - (label.galley->size.x + slot) / 2.0f;
    if (has_icon) {
      paint_icon(seg.icon, p, Rect::from_center_size({start + icon_size / 2.0f, cy}, {icon_size, icon_size}), text);
    }
    paint_text(p, start + slot, cy - label.galley->size.y / 2.0f, label.galley, text);

    if (r.has_focus()) {
      p.rect_stroke(seg_rect.shrink(0.75f), CornerRadius::same(5), toolkit::Stroke(1.5f, t.primary),
                    toolkit::StrokeKind::Inside);
    }
    out = out | r;
  }

  // The move by key happened before the segments had responses, so it is marked on the merged one.
  if (key_changed) out.mark_changed();
  return out;
}

}  // namespace tambrelo::widgets
