/*
 * Draws the kit's text button and its icon-only button: colours and sizes are worked out from the
 * theme tokens, space is allocated, and painting follows only when the rectangle is visible.
 * Allocation has to come before painting, because the response it returns supplies the hover,
 * press and focus states that choose the fill. The text button lays out its label and shortcut
 * before that, as its width may depend on them, and ends by consuming the keys that activated it.
 * Both share the helpers for fill, hover animation, focus ring and widget info.
 */
#include "tambrelo/widgets/components/button/button.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tambrelo/widgets/animation/transition.hpp"
#include "tambrelo/widgets/primitives/surface.hpp"
#include "tambrelo/widgets/primitives/text.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Painter;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::Vec2;

constexpr Color32 kDangerMix = Color32::from_rgb(0xCE, 0x18, 0x3A);
constexpr float kHoverSeconds = 0.1f;
constexpr float kPressShade = 0.08f;
constexpr float kShortcutOpacity = 0.72f;

// Rounded to the nearest whole pixel and clamped before the cast, since a corner is one byte: 300
// gives 255 instead of wrapping round.
CornerRadius radius_of(float r) {
  return CornerRadius::same(static_cast<std::uint8_t>(std::clamp(std::lround(r), 0L, 255L)));
}

bool has_icon(IconId id) { return id < kNoIcon; }

// Kinds filled with a strong colour. Their dot and focus ring take a text colour, as a mark in the
// tone or primary colour could vanish against such a fill.
bool text_colored_marks(ButtonKind kind) { return kind == ButtonKind::Primary || kind == ButtonKind::Danger; }

// Only the family comes from the style, an override font first and then the Button text style; the
// size comes from the button's metrics.
toolkit::FontFamily button_family(const toolkit::Style& style) {
  if (style.override_font_id) return style.override_font_id->family;
  auto it = style.text_styles.find(toolkit::TextStyle::Button);
  if (it != style.text_styles.end()) return it->second.family;
  return toolkit::FontFamily::proportional();
}

// Pressed: the hover fill shaded by the theme; otherwise resting toward hover.
Color32 current_fill(const ButtonColors& c, const ThemeTokens& t, bool pressed, float hover) {
  // A dark theme moves the pressed fill toward black, a light one toward white. The press shows at
  // once, whatever value the hover animation has reached.
  if (pressed) return shade_color(c.hover_fill, t.dark, kPressShade);
  return lerp_color(c.fill, c.hover_fill, hover);
}

void paint_focus_ring(Painter& p, Rect rect, CornerRadius radius, const ThemeTokens& t, ButtonKind kind) {
  const Color32 ring = text_colored_marks(kind) ? t.text : t.primary;
  // Both show methods clip their painter to the rectangle, so the ring must lie inside it: shrunk
  // by 0.75 and stroked inward by 1.5, it covers the band from 0.75 to 2.25 px within the edge.
  p.rect_stroke(rect.shrink(0.75f), radius, toolkit::Stroke(1.5f, ring), toolkit::StrokeKind::Inside);
}

toolkit::WidgetInfo button_info(const toolkit::Region& region, std::string_view label, bool selected) {
  toolkit::WidgetInfo info =
      toolkit::WidgetInfo::labelled(toolkit::WidgetRole::Button, region.is_enabled(), std::string(label));
  if (selected) info.selected = true;
  return info;
}

}  // namespace

// Tone::None falls to the muted colour like any tone without a case, so a caller that wants no
// mark has to test for None first, as both show methods do.
toolkit::Color32 tone_color(const ThemeTokens& t, Tone tone) {
  switch (tone) {
    case Tone::Primary: return t.primary;
    case Tone::Accent: return t.accent;
    case Tone::Warning: return t.warning;
    case Tone::Danger: return t.danger;
    default: return t.text_muted;
  }
}

// Each result is resting fill, hover fill and text colour. The selected flag matters only to
// Secondary and Ghost; both their fills are then the primary tint, so hovering changes nothing
// while pressing still shades it.
ButtonColors button_colors(const ThemeTokens& t, ButtonKind kind, bool selected) {
  switch (kind) {
    case ButtonKind::Primary: return {t.primary, shade_color(t.primary, true, t.dark ? 0.10f : 0.08f), t.on_primary};
    case ButtonKind::Secondary:
      if (selected) return {t.primary_tint, t.primary_tint, t.primary_text};
      if (t.dark) return {lerp_color(t.surface_elevated, t.hover, 0.72f), lerp_color(t.hover, t.text, 0.06f), t.text};
      return {lerp_color(t.surface, t.hover, 0.35f), t.hover, t.text};
    case ButtonKind::Ghost:
      if (selected) return {t.primary_tint, t.primary_tint, t.primary_text};
      return {toolkit::TRANSPARENT, t.hover, t.text};
    case ButtonKind::SoftDanger:
      return {lerp_color(t.surface_elevated, t.danger, t.dark ? 0.14f : 0.08f),
              lerp_color(t.surface_elevated, t.danger, t.dark ? 0.22f : 0.14f), t.danger};
    case ButtonKind::Danger: {
      // In a dark theme the token moves four fifths of the way to kDangerMix: a red byte of 246
      // becomes 246 * 0.2 + 206 * 0.8 = 214. A light theme uses the token unchanged.
      const Color32 base = t.dark ? lerp_color(t.danger, kDangerMix, 0.8f) : t.danger;
      return {base, shade_color(base, true, 0.08f), toolkit::WHITE};
    }
  }
  // A kind without a case is drawn as Secondary. The recursion is one level deep, as the Secondary
  // case returns on each path.
  return button_colors(t, ButtonKind::Secondary, selected);
}

// Values are height, font size, icon size, side padding and corner radius. A size named outright
// ignores the density; only the default follows it, equal to Medium when comfortable and to Small
// with a slightly larger icon when compact.
ButtonMetrics button_metrics(ButtonSize size, bool comfortable) {
  switch (size) {
    case ButtonSize::Small: return {24.0f, 12.0f, 14.0f, 9.0f, 5.0f};
    case ButtonSize::Medium: return {28.0f, 13.0f, 16.0f, 12.0f, 5.0f};
    case ButtonSize::Large: return {34.0f, 13.5f, 17.0f, 15.0f, 6.0f};
    default:
      return comfortable ? ButtonMetrics{28.0f, 13.0f, 16.0f, 12.0f, 5.0f}
                         : ButtonMetrics{24.0f, 12.0f, 14.5f, 9.0f, 5.0f};
  }
}

IconButtonMetrics icon_button_metrics(IconButtonSize size, bool comfortable) {
  IconButtonMetrics m;
  switch (size) {
    case IconButtonSize::Small: m = {24.0f, 24.0f, 14.0f, 0.0f}; break;
    case IconButtonSize::Medium: m = {28.0f, 28.0f, 16.0f, 0.0f}; break;
    case IconButtonSize::Wide: m = {30.0f, 26.0f, 15.5f, 0.0f}; break;
    case IconButtonSize::Large: m = {34.0f, 34.0f, 16.5f, 0.0f}; break;
    default:
      m = comfortable ? IconButtonMetrics{28.0f, 28.0f, 16.0f, 0.0f} : IconButtonMetrics{24.0f, 24.0f, 14.5f, 0.0f};
  }
  // Replaces the 0 set in the table above: only the 34 px high Large size reaches 7, the others
  // get 6.
  m.corner_radius = m.height >= 32.0f ? 7.0f : 6.0f;
  return m;
}

// Advances the animation and returns its value between 0 and 1. The duration scales with distance,
// so a pointer that leaves at 0.5 is back at 0 after 0.05 s, not 0.1 s. A button seen for the
// first time starts at its target, and reduced motion jumps there.
float hover_amount(toolkit::Region& region, const ThemeTokens& t, toolkit::Id id, bool on) {
  return animate_value(kHoverSeconds, Easing::EaseOutCubic, region.ctx(), id.with("hover"), on ? 1.0f : 0.0f,
                       t.reduced_motion, true)
      .value;
}

// Takes Space and Enter out of the input once they have activated the focused button, so that a
// control handled later in the frame does not act on the same key press.
void consume_activation_keys(toolkit::Region& region, const toolkit::Response& response) {
  if (!response.has_focus()) return;
  toolkit::Context& ctx = region.ctx();
  const bool activated = response.keyboard_click() || (response.clicked() && ctx.input().pointer.primary_clicked());
  if (!activated) return;
  // No modifiers asked for: Shift and Alt may be held, Ctrl may not.
  ctx.input_mut().count_and_consume_key(toolkit::Modifiers::none(), toolkit::Key::Space);
  ctx.input_mut().count_and_consume_key(toolkit::Modifiers::none(), toolkit::Key::Enter);
}

toolkit::Response Button::show(toolkit::Region& region) const {
  toolkit::Context& ctx = region.ctx();
  const ThemeTokens t = current_theme(region);
  const ButtonMetrics m = button_metrics(size, t.comfortable);
  const bool enabled = region.is_enabled();

  // Colours; a disabled filled kind keeps its fill but mutes its text.
  ButtonColors colors = button_colors(t, kind, selected);
  if (!enabled && text_colored_marks(kind)) colors.text = t.text_muted;

  // Measuring.
  const toolkit::FontId font{m.font_size, button_family(region.style())};
  // The label is painted without recolouring, so its colour is fixed by this layout and must be
  // settled before it.
  auto label_galley = ctx.layout_single_line(label, font, colors.text);
  std::shared_ptr<const toolkit::Galley> shortcut_galley;
  float shortcut_slot = 0.0f;
  if (shortcut) {
    shortcut_galley =
        ctx.layout_single_line(shortcut_label(ctx, *shortcut), toolkit::FontId::proportional(11.0f), colors.text);
    shortcut_slot = shortcut_galley->size.x + 12.0f;
  }
  const bool has_label = !label.empty();
  // The 6 px gap belongs to the label; without one it is dropped, so that a lone icon sits exactly
  // in the centre.
  const float icon_slot = has_label ? m.icon_size + 6.0f : m.icon_size;
  const float dot_slot = dot_tone != Tone::None ? 13.0f : 0.0f;
  const float leading_slot = has_icon(leading_icon) ? icon_slot : 0.0f;
  const float trailing_slot = has_icon(trailing_icon) ? icon_slot : 0.0f;
  const float label_width = label_galley->size.x;
  const float content = label_width + dot_slot + leading_slot + shortcut_slot + trailing_slot;

  // Never narrower than high.
  float width = 0.0f;
  if (full_width) {
    const float available = region.available_width();
    // std::max returns its first argument when that is NaN, so a NaN width has to be caught here
    // before it reaches the allocation.
    width = std::isnan(available) ? m.height : std::max(available, m.height);
  } else {
    // A Medium button with a 40 px label and a leading icon has a content of 40 + 22 = 62 and so a
    // width of 62 + 24 = 86.
    width = content + 2.0f * m.padding;
    if (std::isfinite(min_width)) width = std::max(width, min_width);
    width = std::max(width, m.height);
  }

  auto [rect, response] = region.allocate_exact_size({width, m.height}, sense);
  response.widget_info(button_info(region, label, selected));

  if (region.is_rect_visible(rect)) {
    // Keyboard focus raises the fill just as hovering does. A disabled button has the target 0, so
    // it eases back to rest even under the pointer.
    const float hover = hover_amount(region, t, response.id(), enabled && (response.hovered() || response.has_focus()));
    Painter p = region.painter().with_clip_rect(rect);
    const CornerRadius radius = radius_of(m.corner_radius);

    // Fill, with a shadow under the raised kinds.
    const Color32 fill = current_fill(colors, t, enabled && response.is_pointer_button_down_on(), hover);
    // An unselected ghost at rest has alpha 0 and paints no fill.
    if (fill.a != 0) {
      if (kind != ButtonKind::Ghost && kind != ButtonKind::SoftDanger && enabled) {
        const toolkit::Shadow shadow{
            {0, 1}, static_cast<std::uint8_t>(t.dark ? 4 : 3), 0, Color32::from_black_alpha(t.dark ? 64 : 13)};
        paint_shadow(p, rect, radius, shadow);
      }
      p.rect_filled(rect, radius, fill);
    }

    // Content: centred, or pushed left when trailing items hold the right.
    const float cy = rect.center().y;
    const bool trailing_items = has_icon(trailing_icon) || shortcut.has_value();
    // Centred content never starts left of the padding: with a 100 px button, 90 px of content and
    // a padding of 12, centring gives 5 and 12 wins.
    float x = full_width && trailing_items ? rect.min.x + m.padding
                                           : std::max(rect.min.x + m.padding, rect.center().x - content / 2.0f);
    if (dot_tone != Tone::None) {
      const Color32 dot = text_colored_marks(kind) ? colors.text : tone_color(t, dot_tone);
      p.circle_filled({x + 3.5f, cy}, 3.2f, dot);
      x += 13.0f;
    }
    if (has_icon(leading_icon)) {
      paint_icon(leading_icon, p, Rect::from_min_size({x, cy - m.icon_size / 2.0f}, {m.icon_size, m.icon_size}),
                 colors.text);
      x += leading_slot;
    }
    if (has_label) {
      // Cut, not elided, where the trailing items begin.
      const float limit = std::max(rect.max.x - (m.padding + trailing_slot + shortcut_slot), x);
      Painter cut = p.with_clip_rect(Rect({x, rect.min.y}, {limit, rect.max.y}));
      cut.galley({x, cy - label_galley->size.y / 2.0f}, label_galley);
      // Moves past the visible part only: from x = 12 with an 80 px label and a limit of 60, x
      // becomes 60, not 92.
      x += std::min(label_width, limit - x);
    }
    float shortcut_right = rect.max.x - m.padding;
    if (has_icon(trailing_icon)) {
      float icon_x = rect.max.x - m.padding - m.icon_size / 2.0f;
      // A button sized to its content keeps the icon from sliding back over the label.
      if (!full_width) icon_x = std::max(icon_x, x + m.icon_size / 2.0f);
      const Rect square = Rect::from_center_size({icon_x, cy}, {m.icon_size, m.icon_size});
      paint_icon(trailing_icon, p, square, colors.text);
      shortcut_right = square.min.x - 6.0f;
    }
    if (shortcut_galley) {
      // Right-aligned to the trailing icon or the padding, but at least 6 px after the label; when
      // room is short it runs over on the right, where the clip cuts it.
      const float sx = std::max(x + 6.0f, shortcut_right - shortcut_galley->size.x);
      paint_text(p, sx, cy - shortcut_galley->size.y / 2.0f, shortcut_galley,
                 colors.text.gamma_multiply(kShortcutOpacity));
    }

    if (response.has_focus()) paint_focus_ring(p, rect, radius, t, kind);
  }

  // Outside the visibility test, because a button scrolled out of view can still hold the focus
  // and be activated by a key.
  consume_activation_keys(region, response);
  return response;
}

toolkit::Response IconButton::show(toolkit::Region& region) const {
  const ThemeTokens t = current_theme(region);
  const IconButtonMetrics m = icon_button_metrics(size, t.comfortable);
  const bool enabled = region.is_enabled();

  auto [rect, response] = region.allocate_exact_size({m.width, m.height}, toolkit::Sense::click_sense());
  // There is no label to read, so the tooltip doubles as the name in the widget info.
  response.widget_info(button_info(region, tooltip, selected));

  if (region.is_rect_visible(rect)) {
    const float hover = hover_amount(region, t, response.id(), enabled && (response.hovered() || response.has_focus()));
    const ButtonColors colors = button_colors(t, kind, selected);
    // An unselected ghost glyph brightens on hover.
    const Color32 glyph =
        kind == ButtonKind::Ghost && !selected ? lerp_color(t.text_muted, t.text, hover) : colors.text;
    Painter p = region.painter().with_clip_rect(rect);
    const CornerRadius radius = radius_of(m.corner_radius);

    const Color32 fill = current_fill(colors, t, enabled && response.is_pointer_button_down_on(), hover);
    if (fill.a != 0) {
      p.rect_filled(rect, radius, fill);
      if (text_colored_marks(kind) && enabled) paint_rounded_gradient(p, rect, radius, fill, fill);
    }

    const Rect square = Rect::from_center_size(rect.center(), {m.glyph, m.glyph});
    paint_icon(icon, p, square, glyph);

    if (badge != Tone::None) {
      // Centred near the glyph's top-right corner, held 4 px from the edges so that the whole disc
      // stays inside. For Small, the glyph spans 5 to 19 of 24, which puts the centre at (19.5,
      // 5.5).
      const Pos2 c{std::min(rect.max.x - 4.0f, square.max.x + 0.5f), std::max(rect.min.y + 4.0f, square.min.y + 0.5f)};
      // The larger disc in the surface colour leaves a 1.25 px rim that sets the badge off from
      // the glyph.
      p.circle_filled(c, 4.0f, t.surface);
      p.circle_filled(c, 2.75f, tone_color(t, badge));
    }

    if (response.has_focus()) paint_focus_ring(p, rect, radius, t, kind);
  }

  if (!tooltip.empty()) response.on_hover_text(tooltip);
  return response;
}

}  // namespace tambrelo::widgets
