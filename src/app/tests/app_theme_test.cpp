/*
 * Checks the way from a palette to the style a context ends up with. `app_theme_tokens` turns a
 * palette into the kit's tokens, and `install_app_theme` writes them, with the application's own
 * style values and zoom, into the context and returns the palette it chose. The tests compare that
 * return value with what can be read back from the context. A table of rows covers the style for
 * both fixed themes with and without software drawing; following the desktop theme and limiting
 * the scale have tests of their own.
 */
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/app_theme.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/widgets/theme/theme.hpp"
#include "ui/foundation/wash.hpp"

namespace tambrelo {
namespace {

using toolkit::Color32;
using toolkit::Harness;
using toolkit::Shadow;
using toolkit::Theme;
using toolkit::ThemePreference;
using toolkit::Vec2;

constexpr Color32 hex(std::uint32_t v) { return palette_detail::hex(v); }

TEST(AppPalette, TokensComeFromTheirSlots) {
  // `tint` and `hover` are written out as literals, while the other expected colours are read from
  // the palette's fields.
  struct Case {
    AppPalette palette;
    Color32 tint, hover;
    bool dark;
  };
  for (const Case& c : {Case{AppPalette::light(), hex(0xE0DBF4), hex(0xDDDCF1), false},
                        Case{AppPalette::dark(), hex(0x26203F), hex(0x272A34), true}}) {
    const AppPalette& p = c.palette;
    EXPECT_EQ(p.is_dark(), c.dark);
    widgets::ThemeTokens t = app_theme_tokens(p, false);
    // Filled by position, so reordering the fields of `ThemeTokens` changes what each value is
    // compared with.
    widgets::ThemeTokens expected{p.background,  p.surface, p.card, p.text,  p.text_secondary, p.border,  p.violet,
                                  p.violet_text, p.white,   c.tint, c.hover, p.rose,           p.emerald, p.amber,
                                  false,         c.dark,    true};
    EXPECT_EQ(t, expected) << (c.dark ? "dark" : "light");
    EXPECT_TRUE(app_theme_tokens(p, true).reduced_motion);
  }
  // Slot 5 feeds the kit's muted text, slot 6 is the pages' own.
  EXPECT_EQ(AppPalette::dark().text_secondary, hex(0xA3A9BC));
  // `text_muted`, `ebony` and `ivory` are not part of the token list above, so they are checked
  // directly.
  EXPECT_EQ(AppPalette::light().text_muted, hex(0x565C6E));
  EXPECT_EQ(AppPalette::light().ebony, hex(0x171922));
  EXPECT_EQ(AppPalette::dark().ivory, hex(0xF9F8F5));
}

using Value = std::variant<Color32, Shadow, toolkit::CornerRadius, Vec2, float, bool>;
// Two variants are equal only if they hold the same type, so `expected` must be written in the
// type of `actual`: a bool would not match a float, whatever its value.
struct Row {
  std::string element;
  Value actual;
  Value expected;
};

// The expected window and popup shadow: 12 down, with blur 36 and alpha 128 on dark but 28 and 32
// on light. What is not set here stays at the `Shadow` default.
Shadow app_shadow(bool dark) {
  Shadow s;
  s.offset = {0, 12};
  s.blur = dark ? 36 : 28;
  s.color = Color32::from_black_alpha(dark ? 128 : 32);
  return s;
}

// Expected values are worked out from the palette and the flag, so one table serves all four
// parameter pairs. Software drawing changes just two things here: shadows vanish and the animation
// time falls from 0.14 to 0.
std::vector<Row> overrides(const toolkit::Style& s, const AppPalette& p, bool software) {
  bool d = p.is_dark();
  const auto& bar = s.spacing.scroll;
  Shadow shadow = software ? Shadow::none() : app_shadow(d);
  // Several rows pack two floats into a `Vec2` to check them together; the two margin rows thus
  // cover left and top, then right and bottom.
  return {
      {"extreme background", s.visuals.extreme_bg_color, ui::mix_color(p.background, p.surface, d ? 0.45f : 0.55f)},
      {"code background", s.visuals.code_bg_color, ui::mix_color(p.surface, p.violet, d ? 0.08f : 0.05f)},
      {"window radius", s.visuals.window_corner_radius, toolkit::CornerRadius::same(12)},
      {"menu radius", s.visuals.menu_corner_radius, toolkit::CornerRadius::same(10)},
      {"window shadow", s.visuals.window_shadow, shadow},
      {"popup shadow", s.visuals.popup_shadow, shadow},
      {"labels not selectable", s.interaction.selectable_labels, false},
      {"item spacing", s.spacing.item_spacing, Vec2{8, 8}},
      {"button padding", s.spacing.button_padding, Vec2{12, 6}},
      {"interaction size", s.spacing.interact_size, Vec2{36, 34}},
      {"window margin", Vec2{s.spacing.window_margin.left, s.spacing.window_margin.top}, Vec2{16, 16}},
      {"window margin 2", Vec2{s.spacing.window_margin.right, s.spacing.window_margin.bottom}, Vec2{16, 16}},
      {"bar floating", bar.floating, true},
      {"bar width", bar.bar_width, 7.0f},
      {"handle length", bar.handle_min_length, 12.0f},
      {"margins", Vec2{bar.bar_inner_margin, bar.bar_outer_margin}, Vec2{4, 0}},
      {"floating widths", Vec2{bar.floating_width, bar.floating_allocated_width}, Vec2{5, 7}},
      {"background opacities", Vec2{bar.dormant_background_opacity, bar.active_background_opacity}, Vec2{0.1f, 0.2f}},
      {"background dragging", bar.interact_background_opacity, 0.36f},
      {"handle opacities", Vec2{bar.dormant_handle_opacity, bar.active_handle_opacity}, Vec2{0.78f, 0.88f}},
      {"handle dragging", bar.interact_handle_opacity, 1.0f},
      {"bar foreground", bar.foreground_color, false},
      // Kept from the kit's installation.
      {"kit panel fill", s.visuals.panel_fill, p.background},
      {"kit menu margin", s.spacing.menu_margin.left, 5.0f},
      {"kit animation", s.animation_time, software ? 0.0f : 0.14f},
  };
}

class AppStyle : public ::testing::TestWithParam<std::tuple<ThemeMode, bool>> {};

TEST_P(AppStyle, InstallsTheKitThemeAndTheApplicationsOverrides) {
  auto [mode, software] = GetParam();
  Harness h;
  AppPalette p = install_app_theme(h.ctx(), mode, 1.0f, software);
  // Anything other than Light counts as dark here, so System must stay out of the parameter list.
  EXPECT_EQ(p, mode == ThemeMode::Light ? AppPalette::light() : AppPalette::dark());
  EXPECT_EQ(h.ctx().theme(), mode == ThemeMode::Light ? Theme::Light : Theme::Dark);
  // Non-fatal checks let one run report each row that differs, by its element name.
  for (const Row& row : overrides(*h.ctx().style(), p, software)) {
    EXPECT_EQ(row.actual, row.expected) << row.element;
  }
  // Controls read the palette's tokens through the application's style.
  widgets::ThemeTokens tokens = widgets::current_theme_for_context(h.ctx());
  EXPECT_EQ(tokens, app_theme_tokens(p, software));
  EXPECT_EQ(tokens.reduced_motion, software);
}

// Expands to four cases: Dark and Light, each with `software` false and true.
INSTANTIATE_TEST_SUITE_P(ThemesAndBackEnds, AppStyle,
                         ::testing::Combine(::testing::Values(ThemeMode::Dark, ThemeMode::Light), ::testing::Bool()));

TEST(AppTheme, SystemFollowsTheDesktopAndKeepsFollowingIt) {
  Harness h({.system_theme = Theme::Dark});
  // An empty pass gives the context a frame in which to take up the harness's system theme before
  // it is read; the same step follows each later change.
  h.run([](toolkit::Context&) {});
  EXPECT_EQ(install_app_theme(h.ctx(), ThemeMode::System, 1.0f, false), AppPalette::dark());
  // The preference must remain System although the palette was resolved to dark, or the context
  // would stop following the desktop.
  EXPECT_EQ(h.ctx().theme_preference(), ThemePreference::System);

  // The desktop turns light; the next installation follows.
  h.set_system_theme(Theme::Light);
  h.run([](toolkit::Context&) {});
  // The context has already turned light by itself; the application's palette follows with the
  // installation on the next line.
  EXPECT_EQ(h.ctx().theme(), Theme::Light);
  EXPECT_EQ(install_app_theme(h.ctx(), ThemeMode::System, 1.0f, false), AppPalette::light());
  EXPECT_EQ(h.ctx().theme_preference(), ThemePreference::System);
  EXPECT_FALSE(h.ctx().style()->visuals.dark_mode);

  // A fixed light theme on a dark desktop stays light.
  h.set_system_theme(Theme::Dark);
  h.run([](toolkit::Context&) {});
  EXPECT_EQ(install_app_theme(h.ctx(), ThemeMode::Light, 1.0f, false), AppPalette::light());
  EXPECT_EQ(h.ctx().theme_preference(), ThemePreference::Light);
}

// The zoom is held between 0.8 and 1.5: 2.0 becomes 1.5, 0.5 becomes 0.8, and 1.25 passes
// unchanged. NaN must give 1.0, which a plain clamp would not do, because its comparisons with NaN
// are false and let it through.
TEST(AppTheme, ScaleBecomesTheClampedZoom) {
  struct Case {
    float scale;
    float zoom;
  };
  for (const Case& c :
       {Case{1.5f, 1.5f}, Case{2.0f, 1.5f}, Case{0.5f, 0.8f}, Case{1.25f, 1.25f}, Case{std::nanf(""), 1.0f}}) {
    // A new harness for each case, so that no zoom carries over from the one before.
    Harness h;
    install_app_theme(h.ctx(), ThemeMode::Dark, c.scale, false);
    EXPECT_EQ(h.ctx().zoom_factor(), c.zoom) << c.scale;
  }
}

}  // namespace
}  // namespace tambrelo
