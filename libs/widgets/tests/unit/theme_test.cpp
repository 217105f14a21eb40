/*
 * Pins how theme tokens are derived from a toolkit style, refreshed when that style changes, and
 * looked up through scoped regions and the context. No harness is shared between tests, so their
 * order does not matter. Reads inside a frame go through a helper that runs one UI frame and
 * either returns the root region's tokens or hands the region to a callback. The install tests
 * compare style pointers as well as contents, because reuse of the style object is part of what
 * they check. The last tests fix the colour arithmetic to exact bytes.
 */
#include <gtest/gtest.h>

#include "palettes.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using test::hex;
using toolkit::Color32;
using toolkit::Harness;
using toolkit::Region;
using toolkit::Style;
using toolkit::Theme;
using toolkit::ThemePreference;

// A dark style whose colours make each rounding visible.
Style rounding_style() {
  Style s = Style::dark();
  s.visuals.panel_fill = Color32::from_rgb(20, 30, 40);
  // The half alpha lets the panel show through, so the surface depends on both colours; an opaque
  // faint colour would hide the panel and with it the rounding.
  s.visuals.faint_bg_color = Color32::from_rgba_premultiplied(10, 20, 30, 128);
  s.visuals.override_text_color = Color32::from_rgb(200, 100, 50);
  // Without an explicit weak colour, muted text is the text colour scaled by weak_text_alpha,
  // which is the path the rounding test needs.
  s.visuals.weak_text_color.reset();
  s.visuals.weak_text_alpha = 0.5f;
  s.visuals.selection.bg_fill = hex(0x8B5CF6);
  return s;
}

// With a callback the result is a default ThemeTokens, since out is filled only when inside is
// empty; such callers capture what they read themselves.
ThemeTokens tokens_in(Harness& h, const std::function<void(Region&)>& inside = {}) {
  ThemeTokens out;
  h.run_ui([&](Region& root) {
    if (inside) {
      inside(root);
    } else {
      out = current_theme(root);
    }
  });
  return out;
}

// The region and the context must give the same tokens in both themes. The accent is one of two
// fixed colours picked by the dark flag.
TEST(ThemeTokens, WithNothingInstalledTheyComeFromTheRegionsStyle) {
  for (Theme theme : {Theme::Dark, Theme::Light}) {
    Harness h;
    h.ctx().set_theme_preference(theme == Theme::Dark ? ThemePreference::Dark : ThemePreference::Light);
    // The reference relies on the context keeping this style object, so nothing below may replace
    // the style.
    const Style& style = *h.ctx().style();
    ThemeTokens t = tokens_in(h);
    EXPECT_EQ(t, theme_tokens_from_style(style));
    EXPECT_EQ(t, current_theme_for_context(h.ctx()));
    EXPECT_EQ(t.background, style.visuals.panel_fill);
    EXPECT_EQ(t.surface_elevated, style.visuals.window_fill);
    EXPECT_EQ(t.primary, style.visuals.selection.bg_fill);
    EXPECT_EQ(t.accent, theme == Theme::Dark ? hex(0x34D399) : hex(0x0A7248));
    EXPECT_EQ(t.dark, theme == Theme::Dark);
  }
}

TEST(ThemeTokens, DerivationRoundsEachMixItsOwnWay) {
  // The other surface channels round the same way: green (30 * 127 + 127) / 255 gives 15, plus 20
  // is 35. The scaled primary has alpha 36, which leaves 219 parts of the surface under the tint:
  // red (20 * 219 + 127) / 255 gives 17, plus 19 is 36.
  ThemeTokens t = theme_tokens_from_style(rounding_style());
  // The blend's (x + 127) / 255: red 20 * 127 / 255 = 9.96 gives 10, plus 10.
  EXPECT_EQ(t.surface, Color32::from_rgb(20, 35, 50));
  // Each channel times 0.5, + 0.5, truncated: alpha 127.5 gives 128.
  EXPECT_EQ(t.text_muted, Color32::from_rgba_premultiplied(100, 50, 25, 128));
  // Primary times 0.14 (19, 13, 34, 36) drawn over the surface.
  EXPECT_EQ(t.primary_tint, Color32::from_rgb(36, 43, 77));

  // The fallbacks swap here: an explicit weak colour wins over the scaled text colour, and without
  // an override the text takes the noninteractive stroke's colour.
  Style custom = rounding_style();
  custom.visuals.weak_text_color = hex(0x123456);
  custom.visuals.override_text_color.reset();
  ThemeTokens c = theme_tokens_from_style(custom);
  EXPECT_EQ(c.text_muted, hex(0x123456));
  EXPECT_EQ(c.text, custom.visuals.widgets.noninteractive.fg_stroke.color);
}

TEST(ThemeTokens, MotionAndDensityFlags) {
  struct Case {
    float animation_time;
    float interact_height;
    bool reduced_motion;
    bool comfortable;
  };
  // The cases sit on both sides of each limit: an animation time of 0 or less means reduced motion
  // while 0.001 does not, and a height of 28 is comfortable while 27.9 is not. All four pairs of
  // flags occur, so neither flag can be read from the other's source.
  for (const Case& c : {Case{0.0f, 28.0f, true, true}, Case{-1.0f, 27.9f, true, false},
                        Case{0.14f, 27.9f, false, false}, Case{0.001f, 34.0f, false, true}}) {
    Style s = Style::light();
    s.animation_time = c.animation_time;
    s.spacing.interact_size.y = c.interact_height;
    ThemeTokens t = theme_tokens_from_style(s);
    EXPECT_EQ(t.reduced_motion, c.reduced_motion) << c.animation_time;
    EXPECT_EQ(t.comfortable, c.comfortable) << c.interact_height;
  }
}

TEST(ThemeTokens, TheApplicationsPalettesGiveTheirTintAndHover) {
  // The tint and hover as the application mixes them from its palettes.
  EXPECT_EQ(lerp_color(hex(0xEBEDF5), hex(0x7C3AED), 0.10f), hex(0xE0DBF4));
  // Red as an example: 19 + (139 - 19) * 0.16 = 38.2 gives 38, which is 0x26.
  EXPECT_EQ(lerp_color(hex(0x13151C), hex(0x8B5CF6), 0.16f), hex(0x26203F));
  EXPECT_EQ(lerp_color(hex(0xE3E6F1), hex(0x7C3AED), 0.06f), hex(0xDDDCF1));
  EXPECT_EQ(lerp_color(hex(0x1A1D27), hex(0xF4F5FB), 0.06f), hex(0x272A34));
}

TEST(ThemeTokens, AChildPanelFillChangesTheBackgroundAndTheSurfaceOnlyThroughAFaintColour) {
  const Color32 panel = hex(0x402030);
  ThemeTokens custom = test::dark_tokens();

  // Installed: the style's faint colour is the opaque surface, so only the
  // background follows.
  Harness installed;
  install_theme(custom, installed.ctx());
  ThemeTokens child_installed;
  tokens_in(installed, [&](Region& root) {
    root.scope([&](Region& child) {
      child.style_mut().visuals.panel_fill = panel;
      child_installed = current_theme(child);
    });
  });
  // Comparing the whole struct also checks that no other token moved.
  ThemeTokens expected = custom;
  expected.background = panel;
  EXPECT_EQ(child_installed, expected);

  // Scoped over the stock dark style, whose faint colour is translucent:
  // surface, primary and tint follow.
  Harness scoped;
  scoped.ctx().set_theme_preference(ThemePreference::Dark);
  ThemeTokens child_scoped;
  tokens_in(scoped, [&](Region& root) {
    with_scoped_theme(root, custom, [&](Region& s) {
      s.scope([&](Region& child) {
        child.style_mut().visuals.panel_fill = panel;
        child_scoped = current_theme(child);
      });
    });
  });
  // The expected colours come from the stock style and not from custom: once the surface is
  // derived again, primary is the style's selection fill and the tint is mixed at 0.14 over the
  // new surface. Text and accent still come from custom.
  const Style& stock = *scoped.ctx().style();
  Color32 surface = blend_over(panel, stock.visuals.faint_bg_color);
  EXPECT_EQ(child_scoped.background, panel);
  EXPECT_EQ(child_scoped.surface, surface);
  EXPECT_EQ(child_scoped.primary, stock.visuals.selection.bg_fill);
  EXPECT_EQ(child_scoped.primary_tint, mix_opaque(child_scoped.primary, 0.14f, surface));
  EXPECT_EQ(child_scoped.text, custom.text);
  EXPECT_EQ(child_scoped.accent, custom.accent);
}

TEST(ThemeTokens, RefreshFollowsEachSourceAndKeepsAccentAndDensity) {
  Style before = Style::dark();
  ThemeTokens t = test::dark_tokens();
  // Marker values that a fresh derivation would not give: the dark accent is 0x34D399, and the
  // interact height of 40 set below would make comfortable true. They show at the end whether
  // either token was derived again.
  t.accent = hex(0x010203);
  t.comfortable = false;

  Style after = before;
  after.visuals.window_fill = hex(0x111111);
  after.visuals.hyperlink_color = hex(0x222222);
  after.visuals.error_fg_color = hex(0x333333);
  after.visuals.warn_fg_color = hex(0x444444);
  after.visuals.selection.stroke.color = hex(0x555555);
  after.visuals.widgets.hovered.weak_bg_fill = hex(0x666666);
  after.visuals.widgets.noninteractive.bg_stroke.color = hex(0x777777);
  after.visuals.override_text_color = hex(0x888888);
  after.spacing.interact_size.y = 40.0f;
  after.animation_time = 0.0f;
  ThemeTokens r = refresh_theme_tokens(t, before, after);
  EXPECT_EQ(r.surface_elevated, hex(0x111111));
  EXPECT_EQ(r.primary_text, hex(0x222222));
  EXPECT_EQ(r.danger, hex(0x333333));
  EXPECT_EQ(r.warning, hex(0x444444));
  EXPECT_EQ(r.on_primary, hex(0x555555));
  EXPECT_EQ(r.hover, hex(0x666666));
  EXPECT_EQ(r.border, hex(0x777777));
  EXPECT_EQ(r.text, hex(0x888888));
  // Muted text is compared with the new style's weak_text(), because that colour can depend on the
  // text override changed above.
  EXPECT_EQ(r.text_muted, after.visuals.weak_text());
  // An animation time of 0 turns this on, so the motion flag follows the style although the
  // density flag does not.
  EXPECT_TRUE(r.reduced_motion);
  // Untouched sources keep the installed values.
  EXPECT_EQ(r.background, t.background);
  EXPECT_EQ(r.surface, t.surface);
  EXPECT_EQ(r.primary, t.primary);
  EXPECT_EQ(r.primary_tint, t.primary_tint);
  EXPECT_EQ(r.accent, hex(0x010203));
  EXPECT_FALSE(r.comfortable);
  EXPECT_TRUE(r.dark);
  // Equal styles give the tokens back untouched, marker accent and density included.
  EXPECT_EQ(refresh_theme_tokens(t, before, before), t);
}

TEST(ThemeTokens, AnotherDarkFlagDerivesEverythingAnew) {
  ThemeTokens t = test::dark_tokens();
  t.accent = hex(0x010203);
  Style before = Style::dark();
  Style after = Style::dark();
  // Only the flag differs while the colours stay those of the dark style, so the flag alone must
  // trigger the full derivation. The marker accent is then replaced by the light one.
  after.visuals.dark_mode = false;
  ThemeTokens r = refresh_theme_tokens(t, before, after);
  EXPECT_EQ(r, theme_tokens_from_style(after));
  EXPECT_EQ(r.accent, hex(0x0A7248));
  EXPECT_FALSE(r.dark);
}

// The theme is read in three places: in the outer scope, in a plain child of the inner scope, and
// in the root after both scopes have closed, where the installed tokens must apply again.
TEST(ThemeTokens, TheInnermostScopedThemeWins) {
  Harness h;
  install_theme(test::dark_tokens(), h.ctx());
  ThemeTokens outer, inner, beside;
  ThemeTokens light = test::light_tokens();
  light.dark = true;  // same flag as the style, so nothing is derived anew
  tokens_in(h, [&](Region& root) {
    with_scoped_theme(root, light, [&](Region& a) {
      outer = current_theme(a);
      ThemeTokens other = light;
      other.accent = hex(0xABCDEF);
      // The read happens one plain scope below the themed region, so the theme has to be found
      // from a descendant too.
      with_scoped_theme(a, other, [&](Region& b) { b.scope([&](Region& c) { inner = current_theme(c); }); });
    });
    beside = current_theme(root);
  });
  EXPECT_EQ(outer, light);
  EXPECT_EQ(inner.accent, hex(0xABCDEF));
  EXPECT_EQ(beside, test::dark_tokens());
  // The toolkit's style is not changed by a scope.
  EXPECT_EQ(stored_theme(h.ctx())->style, h.ctx().style());
}

// The key matches but the value is an int, so the lookup must report no scoped theme instead of
// treating the value as tokens. With nothing installed either, the tokens come from the style.
TEST(ThemeTokens, ATagOfAnotherTypeIsPassedOver) {
  Harness h;
  ThemeTokens seen;
  tokens_in(h, [&](Region& root) {
    toolkit::RegionBuilder b;
    b.tag<int>(std::string(kScopedThemeTag), std::make_shared<const int>(7));
    root.scope_builder(std::move(b), [&](Region& child) {
      EXPECT_EQ(find_scoped_theme(child), nullptr);
      seen = current_theme(child);
    });
  });
  EXPECT_EQ(seen, theme_tokens_from_style(*h.ctx().style()));
}

TEST(ThemeInstall, IdenticalTokensRebuildOnceAndAPreferenceSwitchRebuilds) {
  Harness h;
  install_theme(test::dark_tokens(), h.ctx());
  // Holding this pointer keeps the first style alive, so a rebuilt style cannot land at the same
  // address and upset the pointer comparisons below.
  std::shared_ptr<const Style> first = h.ctx().style();
  EXPECT_EQ(h.ctx().theme_preference(), ThemePreference::Dark);
  EXPECT_EQ(tokens_in(h), test::dark_tokens());
  ASSERT_TRUE(stored_theme(h.ctx()));
  EXPECT_EQ(stored_theme(h.ctx())->style, first);

  install_theme(test::dark_tokens(), h.ctx());
  // This compares pointers, not contents: installing equal tokens again must leave the style
  // object in place.
  EXPECT_EQ(h.ctx().style(), first);

  // Byte 1 selects the light theme. The tokens stay the same, yet the next install must switch
  // back to dark and build a new style object whose contents equal the first one's.
  set_theme_preference(h.ctx(), 1);
  EXPECT_EQ(h.ctx().theme(), Theme::Light);
  install_theme(test::dark_tokens(), h.ctx());
  EXPECT_EQ(h.ctx().theme(), Theme::Dark);
  EXPECT_NE(h.ctx().style(), first);
  EXPECT_EQ(*h.ctx().style(), *first);

  // An equal copy of the style is not the same object: it rebuilds.
  h.ctx().set_style(Style(*h.ctx().style()));
  std::shared_ptr<const Style> copy = h.ctx().style();
  install_theme(test::dark_tokens(), h.ctx());
  EXPECT_NE(h.ctx().style(), copy);
}

TEST(ThemeInstall, TheInstalledThemeOutlivesIdleFrames) {
  Harness h;
  install_theme(test::dark_tokens(), h.ctx());
  // Two hundred frames, one second apart, in which the callback reads nothing, so the stored theme
  // must last without being used.
  for (int frame = 0; frame < 200; ++frame) {
    h.advance(1.0);
    h.run([](toolkit::Context&) {});
  }
  ASSERT_TRUE(stored_theme(h.ctx()));
  EXPECT_EQ(current_theme_for_context(h.ctx()), test::dark_tokens());
}

TEST(ThemeInstall, LightTokensSelectTheLightStyle) {
  Harness h;
  install_theme(test::light_tokens(), h.ctx());
  EXPECT_EQ(h.ctx().theme_preference(), ThemePreference::Light);
  // Both calls must return the same object, which shows that the light style is the active one.
  EXPECT_EQ(h.ctx().style(), h.ctx().style_of(Theme::Light));
  EXPECT_FALSE(h.ctx().style()->visuals.dark_mode);
  EXPECT_EQ(tokens_in(h), test::light_tokens());
  EXPECT_EQ(current_theme_for_context(h.ctx()), test::light_tokens());
}

TEST(ThemePreference, CopiesTextRenderingIntoBothStylesThenSetsIt) {
  Harness h;
  Style dark = *h.ctx().style_of(Theme::Dark);
  dark.visuals.text_rendering.hinting = false;
  dark.visuals.text_rendering.max_texture_side = 2048;
  h.ctx().set_style_of(Theme::Dark, dark);
  // Dark is made active first, so the changed text rendering belongs to the style in use when the
  // loop makes its first call.
  h.ctx().set_theme_preference(ThemePreference::Dark);
  std::shared_ptr<const Style> dark_before = h.ctx().style_of(Theme::Dark);

  struct Case {
    std::uint8_t byte;
    ThemePreference preference;
  };
  // Bytes 0, 1 and 2 select Dark, Light and System; 9 lies beyond them and gives System as well.
  for (const Case& c : {Case{1, ThemePreference::Light}, Case{2, ThemePreference::System},
                        Case{0, ThemePreference::Dark}, Case{9, ThemePreference::System}}) {
    set_theme_preference(h.ctx(), c.byte);
    EXPECT_EQ(h.ctx().theme_preference(), c.preference) << int{c.byte};
  }
  EXPECT_EQ(h.ctx().style_of(Theme::Light)->visuals.text_rendering, dark.visuals.text_rendering);
  // Where nothing differs, the style object stays.
  EXPECT_EQ(h.ctx().style_of(Theme::Dark), dark_before);
}

TEST(ColorMix, LerpClampsRoundsAndConvertsTranslucentResults) {
  // Green differs by only 1, so its midpoint 100.5 tests the rounding on its own.
  const Color32 a = Color32::from_rgb(0, 100, 255);
  const Color32 b = Color32::from_rgb(255, 101, 0);
  // An amount outside 0 to 1 is clamped, so these two calls return the end colours exactly.
  EXPECT_EQ(lerp_color(a, b, -1.0f), a);
  EXPECT_EQ(lerp_color(a, b, 2.0f), b);
  // 127.5 rounds away from zero; 100.5 too.
  EXPECT_EQ(lerp_color(a, b, 0.5f), Color32::from_rgb(128, 101, 128));
  EXPECT_EQ(lerp_color(toolkit::TRANSPARENT, Color32::from_rgba_premultiplied(0, 0, 0, 0), 0.5f), toolkit::TRANSPARENT);
  // A colour with alpha 0 can still carry colour bytes; the 9s must not survive into the result.
  EXPECT_EQ(lerp_color(Color32::from_rgba_premultiplied(9, 9, 9, 0), toolkit::TRANSPARENT, 0.3f), toolkit::TRANSPARENT);
  // Red with transparent: (128, 0, 0, 128) read as unmultiplied.
  EXPECT_EQ(lerp_color(Color32::from_rgb(255, 0, 0), toolkit::TRANSPARENT, 0.5f),
            Color32::from_rgba_premultiplied(64, 0, 0, 128));
}

TEST(ColorMix, ShadeMovesTowardBlackOrWhiteAndKeepsAlpha) {
  const Color32 c = Color32::from_rgb(100, 200, 50);
  EXPECT_EQ(shade_color(c, true, 0.5f), Color32::from_rgb(50, 100, 25));
  // Toward white, the gap to 255 closes by the amount: 100 + 155 * 0.5 = 177.5 gives 178. Toward
  // black, each channel is scaled by 1 - amount.
  EXPECT_EQ(shade_color(c, false, 0.5f), Color32::from_rgb(178, 228, 153));
  // The amount is not clamped; the bytes are.
  EXPECT_EQ(shade_color(c, true, 2.0f), Color32::from_rgb(0, 0, 0));
  // A negative amount moves away from white: 100 - 155 and 50 - 205 stop at 0, while 200 - 55
  // gives 145.
  EXPECT_EQ(shade_color(c, false, -1.0f), Color32::from_rgb(0, 145, 0));
  for (float amount : {0.0f, 0.5f, 1.0f, -3.0f}) {
    EXPECT_EQ(shade_color(toolkit::TRANSPARENT, false, amount), toolkit::TRANSPARENT);
  }
  // Even at amount 0 the bytes of a translucent colour change: they are read as unmultiplied and
  // then multiplied by alpha, 100 * 128 / 255 = 50.2, which gives 50.
  EXPECT_EQ(shade_color(Color32::from_rgba_premultiplied(100, 100, 100, 128), true, 0.0f),
            Color32::from_rgba_premultiplied(50, 50, 50, 128));
}

TEST(ColorMix, BlendSaturates) {
  // Alpha 20 leaves 235 parts of the base: (200 * 235 + 127) / 255 gives 184. Red adds 120,
  // reaches 304 and stops at 255 instead of wrapping.
  EXPECT_EQ(blend_over(Color32::from_rgb(200, 200, 200), Color32::from_rgba_premultiplied(120, 0, 0, 20)),
            Color32::from_rgba_premultiplied(255, 184, 184, 255));
  EXPECT_EQ(blend_over(hex(0x123456), hex(0xABCDEF)), hex(0xABCDEF));
}

}  // namespace
}  // namespace tambrelo::widgets
