/*
 * Derives theme tokens from a toolkit style and later brings an existing set up to date with a
 * changed style. A refresh compares the recorded style with the current one and replaces tokens
 * whose source changed, so a custom value can outlast a change elsewhere in the style. A switch
 * between dark and light drops the old set and derives everything anew. The surface must be
 * settled before the primary tint, which is mixed with it.
 */
#include "tambrelo/widgets/theme/theme_tokens.hpp"

#include "tambrelo/widgets/theme/color_mix.hpp"

namespace tambrelo::widgets {

using toolkit::Color32;
using toolkit::Style;
using toolkit::Visuals;

namespace {

float tint_factor(bool dark) { return dark ? 0.14f : 0.08f; }

Color32 surface_of(const Visuals& v) { return blend_over(v.panel_fill, v.faint_bg_color); }

bool reduced_motion_of(const Style& s) { return s.animation_time <= 0.0f; }

}  // namespace

ThemeTokens theme_tokens_from_style(const Style& style) {
  const Visuals& v = style.visuals;
  ThemeTokens t;
  t.background = v.panel_fill;
  t.surface = surface_of(v);
  t.surface_elevated = v.window_fill;
  t.text = v.text_color();
  // Each byte times the weak-text alpha, + 0.5, truncated.
  t.text_muted = v.weak_text();
  t.border = v.widgets.noninteractive.bg_stroke.color;
  t.primary = v.selection.bg_fill;
  t.primary_text = v.hyperlink_color;
  t.on_primary = v.selection.stroke.color;
  // Reads t.surface and t.primary, so it must come after both.
  t.primary_tint = blend_over(t.surface, t.primary.gamma_multiply(tint_factor(v.dark_mode)));
  t.hover = v.widgets.hovered.weak_bg_fill;
  t.danger = v.error_fg_color;
  t.accent = v.dark_mode ? kDarkAccent : kLightAccent;
  t.warning = v.warn_fg_color;
  t.reduced_motion = reduced_motion_of(style);
  t.dark = v.dark_mode;
  // A height equal to the threshold counts as comfortable.
  t.comfortable = !(style.spacing.interact_size.y < kComfortableInteractHeight);
  return t;
}

ThemeTokens refresh_theme_tokens(const ThemeTokens& tokens, const Style& recorded, const Style& current) {
  // The same object cannot differ from itself, so the stored tokens hold as they are.
  if (&recorded == &current) {
    return tokens;
  }
  const Visuals& was = recorded.visuals;
  const Visuals& now = current.visuals;
  if (was.dark_mode != now.dark_mode) {
    return theme_tokens_from_style(current);
  }

  ThemeTokens t = tokens;
  // Tests the two styles, not the token: a token that never matched its source keeps its value
  // until that source changes.
  auto follow = [](Color32& field, Color32 before, Color32 after) {
    if (before != after) {
      field = after;
    }
  };

  // Fields with one source each.
  bool panel_changed = was.panel_fill != now.panel_fill;
  bool faint_changed = was.faint_bg_color != now.faint_bg_color;
  follow(t.background, was.panel_fill, now.panel_fill);
  // An opaque faint colour hides the panel under it, so a panel change alone then leaves the
  // surface as it was.
  bool surface_again = faint_changed || (panel_changed && !now.faint_bg_color.is_opaque());
  if (surface_again) {
    t.surface = surface_of(now);
  }
  follow(t.surface_elevated, was.window_fill, now.window_fill);
  follow(t.text, was.text_color(), now.text_color());
  follow(t.text_muted, was.weak_text(), now.weak_text());
  follow(t.border, was.widgets.noninteractive.bg_stroke.color, now.widgets.noninteractive.bg_stroke.color);
  follow(t.primary_text, was.hyperlink_color, now.hyperlink_color);
  follow(t.on_primary, was.selection.stroke.color, now.selection.stroke.color);
  follow(t.hover, was.widgets.hovered.weak_bg_fill, now.widgets.hovered.weak_bg_fill);
  follow(t.danger, was.error_fg_color, now.error_fg_color);
  follow(t.warning, was.warn_fg_color, now.warn_fg_color);
  if (recorded.animation_time != current.animation_time) {
    t.reduced_motion = reduced_motion_of(current);
  }

  // Primary and its tint follow the selection and the surface.
  if (faint_changed || was.selection.bg_fill != now.selection.bg_fill || surface_again) {
    t.primary = now.selection.bg_fill;
    t.primary_tint = mix_opaque(t.primary, tint_factor(t.dark), t.surface);
  }
  return t;
}

}  // namespace tambrelo::widgets
