/*
 * Translates theme tokens into the toolkit's style. apply_theme_to_style resets the visuals to the
 * stock dark or light set, then lays the theme's colours, strokes and shadows over it, and finally
 * sets spacing and motion. Fields not named here keep the stock value in the visuals, but whatever
 * the style already held elsewhere.
 */
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Margin;
using toolkit::Shadow;
using toolkit::Stroke;
using toolkit::Style;
using toolkit::Visuals;

namespace {

// A black shadow that falls straight down; blur alone softens it, since the spread is 0.
Shadow soft_shadow(std::int8_t dy, std::uint8_t blur, std::uint8_t alpha) {
  Shadow s;
  s.offset = {0, dy};
  s.blur = blur;
  s.spread = 0;
  s.color = Color32::from_black_alpha(alpha);
  return s;
}

void apply_visuals(const ThemeTokens& t, Visuals& v) {
  bool dark = t.dark;
  v.override_text_color = t.text;
  v.weak_text_color = t.text_muted;
  v.text_edit_bg_color = t.surface_elevated;
  v.extreme_bg_color = t.surface_elevated;
  v.faint_bg_color = t.surface;
  v.panel_fill = t.background;
  v.window_fill = t.surface_elevated;
  v.window_stroke = Stroke(1.0f, t.border);
  v.window_corner_radius = CornerRadius::same(10);
  v.menu_corner_radius = CornerRadius::same(10);
  v.window_shadow = soft_shadow(10, dark ? 36 : 30, dark ? 150 : 38);
  v.popup_shadow = soft_shadow(dark ? 14 : 10, dark ? 36 : 30, dark ? 150 : 38);
  v.selection.bg_fill = t.primary;
  v.selection.stroke = Stroke(1.0f, t.on_primary);
  v.hyperlink_color = t.primary_text;
  v.warn_fg_color = t.warning;
  v.error_fg_color = t.danger;
  v.text_cursor.stroke = Stroke(1.5f, t.primary_text);
  v.text_selection.focused = Stroke(1.5f, t.primary_text);
  v.text_selection.unfocused = Stroke(1.0f, t.text_muted);

  auto& w = v.widgets;
  w.noninteractive.bg_stroke = Stroke(1.0f, t.border);
  w.noninteractive.fg_stroke = Stroke(1.0f, t.text);

  // The resting outline is 55 % border colour and 45 % surface, so it is fainter than the full
  // border of noninteractive widgets.
  w.inactive.bg_stroke = Stroke(1.0f, mix_opaque(t.border, 0.55f, t.surface));
  w.inactive.fg_stroke = Stroke(1.25f, t.text);
  w.inactive.bg_fill = t.surface;
  w.inactive.weak_bg_fill = mix_opaque(t.hover, 0.35f, t.surface);
  w.inactive.corner_radius = CornerRadius::same(6);

  // Shares of the primary colour in the two hovered fills. At 0.14, a primary channel of 200 over
  // a surface of 30 gives 28 + 25.8, rounded to 54.
  float f1 = dark ? 0.14f : 0.06f;
  float f2 = dark ? 0.14f : 0.07f;
  w.hovered.bg_stroke = Stroke(1.0f, mix_opaque(t.primary, 0.55f, t.border));
  w.hovered.fg_stroke = Stroke(1.5f, t.primary_text);
  w.hovered.bg_fill = mix_opaque(t.primary, f1, t.surface);
  w.hovered.weak_bg_fill = mix_opaque(t.primary, f2, t.surface_elevated);
  w.hovered.corner_radius = CornerRadius::same(6);
  // With no expansion here or in the active state, widgets keep their painted size when hovered or
  // pressed.
  w.hovered.expansion = 0.0f;

  w.active.bg_stroke = Stroke(1.0f, t.primary);
  w.active.fg_stroke = Stroke(1.5f, t.primary_text);
  w.active.bg_fill = t.primary_tint;
  w.active.weak_bg_fill = t.primary_tint;
  w.active.corner_radius = CornerRadius::same(6);
  w.active.expansion = 0.0f;
  // Copies the finished active look, so it has to come after the last change to w.active; an
  // earlier copy would hold stock values.
  w.open = w.active;

  // Changes the kind of handle but carries over the stock aspect ratio.
  v.handle_shape = toolkit::HandleShape{toolkit::HandleShape::Kind::Circle, v.handle_shape.aspect_ratio};
  v.slider_trailing_fill = true;
  v.slider_rail_height = 3.0f;
  v.interact_cursor.reset();
}

// Works on the spacing the style already has, as nothing resets it first. Both densities therefore
// set the same fields, so switching between them leaves no value of the other behind.
void apply_spacing(const ThemeTokens& t, toolkit::Spacing& s) {
  bool comfortable = t.comfortable;
  s.item_spacing = comfortable ? toolkit::Vec2{8.0f, 8.0f} : toolkit::Vec2{6.0f, 4.0f};
  s.button_padding = comfortable ? toolkit::Vec2{10.0f, 5.0f} : toolkit::Vec2{8.0f, 3.0f};
  // Only the height depends on density; the minimum width stays as it was.
  s.interact_size.y = comfortable ? 28.0f : 24.0f;
  s.icon_width = comfortable ? 16.0f : 14.0f;
  s.icon_width_inner = comfortable ? 10.0f : 8.0f;
  s.icon_spacing = comfortable ? 8.0f : 6.0f;
  s.menu_margin = Margin::same(5.0f);

  toolkit::ScrollStyle& bar = s.scroll;
  // The bar floats over the content, yet 6 units are still set aside for it. Background and handle
  // get equal opacities in each state, so they fade together.
  bar.floating = true;
  bar.bar_width = 10.0f;
  bar.floating_width = 2.0f;
  bar.floating_allocated_width = 6.0f;
  bar.handle_min_length = 12.0f;
  bar.bar_inner_margin = 4.0f;
  bar.bar_outer_margin = 0.0f;
  bar.dormant_background_opacity = 1.0f;
  bar.active_background_opacity = 1.0f;
  bar.interact_background_opacity = 0.6f;
  bar.dormant_handle_opacity = 1.0f;
  bar.active_handle_opacity = 1.0f;
  bar.interact_handle_opacity = 0.6f;
  bar.foreground_color = false;
}

}  // namespace

void apply_theme_to_style(const ThemeTokens& tokens, Style& style) {
  // The stock appearance first, keeping how text is rasterised.
  toolkit::TextRenderingOptions text_rendering = style.visuals.text_rendering;
  // This replaces the visuals as a whole, so it must run before apply_visuals, and the text
  // rendering options have to be saved before it and put back after.
  style.visuals = tokens.dark ? Visuals::dark() : Visuals::light();
  style.visuals.text_rendering = text_rendering;
  apply_visuals(tokens, style.visuals);
  apply_spacing(tokens, style.spacing);

  style.interaction.tooltip_delay = 0.45f;
  // Both branches set both fields, so turning reduced motion off again restores the animations.
  if (tokens.reduced_motion) {
    style.animation_time = 0.0f;
    style.scroll_animation = toolkit::ScrollAnimation::none();
  } else {
    style.animation_time = 0.14f;
    style.scroll_animation = toolkit::ScrollAnimation{1000.0f, 0.1f, 0.3f};
  }
}

}  // namespace tambrelo::widgets
