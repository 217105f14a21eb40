/*
 * Turns the theme setting, the scale and the back end into an installed look. The preference goes
 * in first, the theme the context then reports picks the palette, and that palette feeds both the
 * kit's tokens and the application's style. The kit's theme is installed before the application's
 * style is laid over it, so the order of steps decides which values last.
 */
#include "app/runtime/app_theme.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/foundation/wash.hpp"

namespace tambrelo {

using toolkit::Color32;
using toolkit::Shadow;
using ui::mix_color;

namespace {

// The kit's number for a preference: 0 dark, 1 light, 2 follow the system. A value outside the
// enum also ends at 2, because the return stands after the switch.
std::uint8_t toolkit_preference(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::Dark: return 0;
    case ThemeMode::Light: return 1;
    case ThemeMode::System: break;
  }
  return 2;
}

Shadow app_shadow(bool dark) {
  Shadow s;
  s.offset = {0, 12};
  s.blur = dark ? 36 : 28;
  s.spread = 0;
  s.color = Color32::from_black_alpha(dark ? 128 : 32);
  return s;
}

// The application's radii, shadows, spacing and scroll bars over what the
// kit's installation wrote.
void apply_app_style(const AppPalette& p, bool software_rendering, toolkit::Style& style) {
  bool dark = p.is_dark();
  toolkit::Visuals& v = style.visuals;
  v.extreme_bg_color = mix_color(p.background, p.surface, dark ? 0.45f : 0.55f);
  v.code_bg_color = mix_color(p.surface, p.violet, dark ? 0.08f : 0.05f);
  v.window_corner_radius = toolkit::CornerRadius::same(12);
  v.menu_corner_radius = toolkit::CornerRadius::same(10);
  // Soft shadows cost the software back end too much.
  v.window_shadow = software_rendering ? Shadow::none() : app_shadow(dark);
  // Copied after the choice above, so the software back end draws popups without a shadow too.
  v.popup_shadow = v.window_shadow;

  style.interaction.selectable_labels = false;
  toolkit::Spacing& s = style.spacing;
  s.item_spacing = {8.0f, 8.0f};
  s.button_padding = {12.0f, 6.0f};
  s.interact_size = {36.0f, 34.0f};
  s.window_margin = toolkit::Margin::same(16.0f);

  toolkit::ScrollStyle& bar = s.scroll;
  bar.floating = true;
  bar.bar_width = 7.0f;
  bar.handle_min_length = 12.0f;
  bar.bar_inner_margin = 4.0f;
  bar.bar_outer_margin = 0.0f;
  bar.floating_width = 5.0f;
  bar.floating_allocated_width = 7.0f;
  bar.dormant_background_opacity = 0.1f;
  bar.active_background_opacity = 0.2f;
  bar.interact_background_opacity = 0.36f;
  bar.dormant_handle_opacity = 0.78f;
  bar.active_handle_opacity = 0.88f;
  bar.interact_handle_opacity = 1.0f;
  bar.foreground_color = false;
}

}  // namespace

widgets::ThemeTokens app_theme_tokens(const AppPalette& p, bool software_rendering) {
  bool dark = p.is_dark();
  widgets::ThemeTokens t;
  t.background = p.background;
  t.surface = p.surface;
  t.surface_elevated = p.card;
  t.text = p.text;
  t.text_muted = p.text_secondary;
  t.border = p.border;
  t.primary = p.violet;
  t.primary_text = p.violet_text;
  t.on_primary = p.white;
  t.primary_tint = mix_color(p.surface, p.violet, dark ? 0.16f : 0.10f);
  // The raised surface is mixed with the text colour in the dark set and with violet in the light
  // one.
  t.hover = mix_color(p.surface_raised, dark ? p.text : p.violet, 0.06f);
  t.danger = p.rose;
  t.accent = p.emerald;
  t.warning = p.amber;
  t.reduced_motion = software_rendering;
  t.dark = dark;
  t.comfortable = true;
  return t;
}

AppPalette install_app_theme(toolkit::Context& ctx, ThemeMode theme, float ui_scale, bool software_rendering) {
  // Preference and zoom.
  widgets::set_theme_preference(ctx, toolkit_preference(theme));
  // Finiteness is tested first because clamp would hand NaN back unchanged. A scale of 2.0 becomes
  // 1.5, 0.5 becomes 0.8, and NaN or infinity becomes 1.0.
  float zoom = std::isfinite(ui_scale) ? std::clamp(ui_scale, kMinZoom, kMaxZoom) : 1.0f;
  ctx.set_zoom_factor(zoom);

  // The palette of the effective theme, as the kit's tokens.
  AppPalette palette = ctx.theme() == toolkit::Theme::Light ? AppPalette::light() : AppPalette::dark();
  widgets::install_theme(app_theme_tokens(palette, software_rendering), ctx);
  // The kit fixed a theme; following the system must go on.
  if (theme == ThemeMode::System) {
    widgets::set_theme_preference(ctx, 2);
  }

  // The application's own style over the kit's.
  toolkit::Style style = *ctx.style();
  // Works on a copy read after the kit's installation, so the fields it does not set keep the
  // kit's values.
  apply_app_style(palette, software_rendering, style);
  ctx.set_style(std::move(style));
  return palette;
}

}  // namespace tambrelo
