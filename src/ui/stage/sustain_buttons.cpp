// The sustain latch in its two sizes. Both share one widget id and one
// transition of the on look, so a layout change carries the state over.
#include <cmath>

#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/stage/performance_controls.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Painter;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Stroke;
using toolkit::StrokeKind;

constexpr float kOnSeconds = 0.16f;
constexpr float kHoverSeconds = 0.1f;

// The palette's translucent violets: the stored bytes with a new alpha,
// premultiplied by the toolkit's standard conversion.
Color32 violet_alpha(const AppPalette& p, std::uint8_t alpha) {
  return Color32::from_rgba_unmultiplied(p.violet.r, p.violet.g, p.violet.b, alpha);
}

// What sense_latch hands to the painter and to activation. The flag on is the state the look heads
// for, while t_on and t_hover are eased shares that the painters mix colours and offsets with. The
// field activated is carried along so that the caller can paint first and toggle afterwards.
struct Latch {
  toolkit::Response response;
  bool on = false;
  float t_on = 0.0f;
  float t_hover = 0.0f;
  bool activated = false;
};

// Sensing, accessibility, cursor, hover text and the two transitions.
Latch sense_latch(toolkit::Region& area, const AppStrings& strings, toolkit::Vec2 size, std::string_view hover_id,
                  bool pedal_down, std::uint8_t latched, bool software_host) {
  toolkit::Context& ctx = area.ctx();
  const Rect rect = area.allocate_space(size);
  Latch l;
  // Either source lights the button, so while the pedal is held the look stays on whatever the
  // latch byte says.
  l.on = pedal_down || latched != 0;
  // The sensed rectangle has the requested size, centred in the space granted. The painters take
  // their offsets from it, so those distances hold even if the layout grants a different size.
  l.response = area.interact(Rect::from_center_size(rect.center(), size),
                             performance_control_id(PerformanceControl::Sustain), toolkit::Sense::click_sense());
  // The compact button paints no caption, so this label is what names it to assistive tools, and
  // l.on reports its state.
  l.response.widget_info(toolkit::WidgetInfo::selected_labelled(toolkit::WidgetRole::SelectableLabel, area.is_enabled(),
                                                                l.on, std::string(strings[58])));
  l.response.on_hover_cursor(toolkit::CursorIcon::PointingHand);
  l.response.on_hover_text(strings[59]);
  l.t_on = widgets::animate_bool(kOnSeconds, widgets::Easing::EaseOutCubic, ctx,
                                 toolkit::Id::make("tambrelo-sustain-latch"), l.on, software_host)
               .value;
  // The hover transition has an id for each size, unlike the on transition above, so the two sizes
  // do not share a hover fade.
  l.t_hover = widgets::animate_bool(kHoverSeconds, widgets::Easing::EaseOutCubic, ctx, toolkit::Id::make(hover_id),
                                    l.response.hovered(), software_host)
                  .value;
  // A primary click or Enter or Space on the focused button; no other button.
  l.activated =
      area.is_enabled() && (l.response.clicked_by(toolkit::PointerButton::Primary) || l.response.keyboard_click());
  // Runs only for an activated latch. A disabled or idle button leaves Enter and Space to others.
  if (l.activated) widgets::consume_activation_keys(area, l.response);
  return l;
}

// Focus wins outright with full violet. Otherwise hover pulls the border towards violet by at most
// hover_share, and the on state then covers 72 % of what is left. With linear mixing, a share of
// 0.48, fully hovered and on, leaves 0.52 * 0.28 of the border colour, so about 85 % violet.
Color32 latch_outline(const AppPalette& p, const Latch& l, float hover_share) {
  if (l.response.has_focus()) return p.violet;
  return mix_color(mix_color(p.border, p.violet, hover_share * l.t_hover), p.violet, 0.72f * l.t_on);
}

// Draws from back to front, as later shapes cover earlier ones. Apart from the focus outline and
// the pill's word, which switch at once, the look follows t_on and t_hover. Offsets are measured
// from the edges of a 72 x 68 button: on one with its top at 0 the pedal's y0 is 20, the caption's
// centre 46 and the pill's 58.5.
void paint_pedal_button(Painter& painter, Rect rect, const AppPalette& p, const AppStrings& strings, const Latch& l) {
  const bool dark = p.is_dark();
  const float t_on = l.t_on;
  const float cx = rect.center().x;
  const bool focused = l.response.has_focus();
  const Color32 base = dark ? mix_color(p.background, p.surface_raised, 0.68f) : mix_color(p.card, p.surface, 0.58f);
  const Color32 body =
      mix_color(mix_color(base, p.surface_raised, 0.45f * l.t_hover), p.violet, (dark ? 0.22f : 0.13f) * t_on);
  // Skips the ring and the halo near the off state. At 0.02 the ring's alpha is at most 32 * 0.02
  // = 0.64, which the cast cuts to 0, so nothing visible is lost.
  const bool soft_effects = t_on > 0.02f;
  const Pos2 indicator{rect.max.x - 9.0f, rect.min.y + 9.0f};

  // Outer ring.
  if (soft_effects) {
    const auto alpha = static_cast<std::uint8_t>((dark ? 32.0f : 20.0f) * t_on);
    // The ring starts 1.2 px outside the body and is 2 px wide, so it reaches 3.2 px out. The
    // caller's clip rectangle has to leave at least that much room.
    painter.rect_stroke(rect.expand(1.2f), CornerRadius::same(10), Stroke(2.0f, violet_alpha(p, alpha)),
                        StrokeKind::Outside);
  }
  // Body and outline.
  painter.rect_filled(rect, CornerRadius::same(9), body);
  painter.rect_stroke(rect, CornerRadius::same(9), Stroke(focused ? 1.5f : 1.0f, latch_outline(p, l, 0.48f)),
                      StrokeKind::Inside);
  // Indicator and its halo.
  if (soft_effects) painter.circle_filled(indicator, 4.8f, p.violet.gamma_multiply(0.26f * t_on));
  painter.circle_filled(indicator, 2.3f, mix_color(p.text_faint, p.violet_text, t_on));
  // The pedal sinks 2 px when on, over its shadow.
  const float y0 = rect.min.y + 20.0f + 2.0f * t_on;
  // The shadow moves down only 0.6 px while the pedal moves 2 px, so the gap closes from 3.8 to
  // 2.4 px. Off, 1.55 px of shadow shows below the pedal's lower edge; on, only 0.15 px does,
  // which reads as pressed.
  const float ys = y0 + 3.8f - 1.4f * t_on;
  painter.rect_filled(Rect({cx - 14.0f, ys - 2.25f}, {cx + 14.0f, ys + 2.25f}), CornerRadius::same(2),
                      Color32::from_black_alpha(dark ? 0x40 : 0x16));
  const Color32 rest =
      dark ? mix_color(p.text_secondary, p.surface_raised, 0.3f) : mix_color(p.text_secondary, p.border_strong, 0.38f);
  const Color32 fill = mix_color(rest, mix_color(p.violet, p.violet_text, 0.35f), t_on);
  painter.closed_path(
      {{cx - 16.0f, y0 - 3.5f}, {cx + 16.0f, y0 - 3.5f}, {cx + 12.5f, y0 + 4.5f}, {cx - 12.5f, y0 + 4.5f}}, fill,
      Stroke(0.9f, mix_color(fill, p.white, 0.25f)));
  // Caption and state pill.
  painter.text({cx, rect.max.y - 22.0f}, toolkit::Align2::center_center(), strings[58],
               toolkit::FontId::proportional(10.0f), mix_color(p.text_secondary, p.text, t_on));
  const Color32 pill_rest = dark ? mix_color(p.surface, p.border, 0.32f) : p.surface_raised;
  const Pos2 pill_centre{cx, rect.max.y - 9.5f};
  painter.rect_filled(Rect::from_center_size(pill_centre, {36.0f, 13.0f}), CornerRadius::same(6),
                      mix_color(pill_rest, violet_alpha(p, dark ? 54 : 28), t_on));
  // The word follows l.on and changes at once, while its colour fades with t_on.
  painter.text(pill_centre, toolkit::Align2::center_center(), l.on ? strings[60] : strings[61],
               toolkit::FontId::monospace(8.5f), mix_color(p.text_muted, p.violet_text, t_on));
}

// The same cues in 46 x 24 px, without caption, pill or ring. The outline lies inside the
// rectangle, since the caller clips to exactly that.
void paint_compact_button(Painter& painter, Rect rect, const AppPalette& p, const Latch& l) {
  const bool dark = p.is_dark();
  const float t_on = l.t_on;
  const Pos2 c = rect.center();
  const Color32 body = mix_color(dark ? p.surface_raised : p.surface, p.violet, (dark ? 0.24f : 0.14f) * t_on);
  painter.rect_filled(rect, CornerRadius::same(6), body);
  painter.rect_stroke(rect, CornerRadius::same(6),
                      Stroke(l.response.has_focus() ? 1.5f : 1.0f, latch_outline(p, l, 0.45f)), StrokeKind::Inside);
  // Shifted left to leave room for the dot. In a button 46 px wide the pedal spans 11 to 28 px and
  // the dot sits at 39.5 px.
  const float px = c.x - 3.5f;
  const float py = c.y + 1.1f * t_on;
  const Color32 fill = mix_color(p.text_secondary, p.violet_text, 0.15f + 0.85f * t_on);
  painter.closed_path({{px - 8.5f, py - 2.5f}, {px + 8.5f, py - 2.5f}, {px + 6.5f, py + 3.5f}, {px - 6.5f, py + 3.5f}},
                      fill, Stroke(0.8f, mix_color(fill, p.white, 0.22f)));
  painter.circle_filled({rect.max.x - 6.5f, c.y}, 2.3f, mix_color(p.text_faint, p.emerald, t_on));
}

// Called after painting, so the pass that takes the click still shows the old state and the next
// one starts the transition. Without an activation the latch byte is left untouched.
std::optional<PerformanceAction> activation(const Latch& l, std::uint8_t& sustain_latched) {
  if (!l.activated) return std::nullopt;
  return toggle_sustain_latch(sustain_latched);
}

}  // namespace

std::optional<PerformanceAction> sustain_pedal_button(toolkit::Region& area, const AppPalette& palette,
                                                      const AppStrings& strings, bool pedal_down,
                                                      std::uint8_t& sustain_latched, bool software_host) {
  const Latch l =
      sense_latch(area, strings, {72.0f, 68.0f}, "tambrelo-sustain-hover", pedal_down, sustain_latched, software_host);
  if (area.is_rect_visible(l.response.rect())) {
    // The 4 px margin lets the outer ring of 3.2 px show beyond the button's edge.
    Painter painter = area.painter().with_clip_rect(l.response.rect().expand(4.0f));
    paint_pedal_button(painter, l.response.rect(), palette, strings, l);
  }
  return activation(l, sustain_latched);
}

std::optional<PerformanceAction> compact_sustain_button(toolkit::Region& area, const AppPalette& palette,
                                                        const AppStrings& strings, bool pedal_down,
                                                        std::uint8_t& sustain_latched, bool software_host) {
  const Latch l = sense_latch(area, strings, {46.0f, 24.0f}, "tambrelo-sustain-compact-hover", pedal_down,
                              sustain_latched, software_host);
  // Only painting depends on visibility. Space, transitions and activation are handled either way,
  // so a focused button scrolled out of view still answers the keyboard.
  if (area.is_rect_visible(l.response.rect())) {
    Painter painter = area.painter().with_clip_rect(l.response.rect());
    paint_compact_button(painter, l.response.rect(), palette, l);
  }
  return activation(l, sustain_latched);
}

}  // namespace tambrelo::ui
