/*
 * Applies a token palette to a toolkit style with apply_theme_to_style and compares the result,
 * element by element, with a table of expected values. The table comes from mapping, which reads
 * the written style and the same tokens and pairs a field with the colour, stroke, radius or
 * number it should hold. A parameterized test runs the table for dark and light palettes in both
 * densities, then checks spacing, timing and the way back through theme_tokens_from_style. A
 * separate test covers reduced motion.
 */
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "palettes.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Shadow;
using toolkit::Stroke;
using toolkit::Style;
using toolkit::Vec2;

// The table's mix "x w / y", worked in double precision here.
Color32 mix(Color32 x, double w, Color32 y) {
  // w is the share of x, and lround goes to the nearest integer where a bare cast would cut the
  // fraction off. With w = 0.55, a channel of 200 over 100 gives 110 + 45 = 155. A share between 0
  // and 1 keeps the result between the two inputs, so it fits 8 bits.
  auto c = [w](std::uint8_t p, std::uint8_t q) {
    return static_cast<std::uint8_t>(std::lround(w * p + (1.0 - w) * q));
  };
  return Color32::from_rgb(c(x.r, y.r), c(x.g, y.g), c(x.b, y.b));
}

// Members not set here keep the defaults of Shadow. Whole shadows are compared, so a theme that
// changed one of those members would fail the row too.
Shadow shadow(std::int8_t dy, std::uint8_t blur, std::uint8_t alpha) {
  Shadow s;
  s.offset = {0, dy};
  s.blur = blur;
  s.color = Color32::from_black_alpha(alpha);
  return s;
}

using Value = std::variant<Color32, Stroke, CornerRadius, Shadow, Vec2, float, bool, std::optional<Color32>>;
// Two variants are equal only when they hold the same alternative with the same value. A bool
// false differs from a float 0.0f, and an optional colour from a plain one, so an expected value
// has to be written in the field's own type.
struct Row {
  std::string element;
  Value actual;
  Value expected;
};

// Every element the kit writes, beside the value it must hold.
std::vector<Row> mapping(const Style& s, const ThemeTokens& t) {
  const auto& v = s.visuals;
  const auto& w = v.widgets;
  // Stock style of the theme's own mode, while the test starts from the opposite one. A row that
  // expects a stock value therefore shows a reset wherever the two stock styles differ in that
  // field.
  const Style stock = t.dark ? Style::dark() : Style::light();
  bool d = t.dark;
  // Shares of the primary colour in the hovered fills, f1 over surface and f2 over
  // surface_elevated. Dark uses 0.14 for both, light 0.06 and 0.07.
  double f1 = d ? 0.14 : 0.06;
  double f2 = d ? 0.14 : 0.07;
  return {
      {"override text", v.override_text_color, std::optional(t.text)},
      {"weak text", v.weak_text_color, std::optional(t.text_muted)},
      {"text field background", v.text_edit_bg_color, std::optional(t.surface_elevated)},
      {"extreme background", v.extreme_bg_color, t.surface_elevated},
      {"faint background", v.faint_bg_color, t.surface},
      {"panel fill", v.panel_fill, t.background},
      {"window fill", v.window_fill, t.surface_elevated},
      {"window outline", v.window_stroke, Stroke(1.0f, t.border)},
      {"window radius", v.window_corner_radius, CornerRadius::same(10)},
      {"menu radius", v.menu_corner_radius, CornerRadius::same(10)},
      {"window shadow", v.window_shadow, shadow(10, d ? 36 : 30, d ? 150 : 38)},
      {"popup shadow", v.popup_shadow, shadow(d ? 14 : 10, d ? 36 : 30, d ? 150 : 38)},
      {"selection fill", v.selection.bg_fill, t.primary},
      {"selection stroke", v.selection.stroke, Stroke(1.0f, t.on_primary)},
      {"hyperlink", v.hyperlink_color, t.primary_text},
      {"warning", v.warn_fg_color, t.warning},
      {"error", v.error_fg_color, t.danger},
      {"text cursor", v.text_cursor.stroke, Stroke(1.5f, t.primary_text)},
      {"cursor blink", v.text_cursor.blink, stock.visuals.text_cursor.blink},
      {"selection focused", v.text_selection.focused, Stroke(1.5f, t.primary_text)},
      {"selection unfocused", v.text_selection.unfocused, Stroke(1.0f, t.text_muted)},
      {"noninteractive outline", w.noninteractive.bg_stroke, Stroke(1.0f, t.border)},
      {"noninteractive fg", w.noninteractive.fg_stroke, Stroke(1.0f, t.text)},
      {"noninteractive fill", w.noninteractive.bg_fill, stock.visuals.widgets.noninteractive.bg_fill},
      {"noninteractive radius", w.noninteractive.corner_radius, stock.visuals.widgets.noninteractive.corner_radius},
      {"inactive outline", w.inactive.bg_stroke, Stroke(1.0f, mix(t.border, 0.55, t.surface))},
      {"inactive fg", w.inactive.fg_stroke, Stroke(1.25f, t.text)},
      {"inactive fill", w.inactive.bg_fill, t.surface},
      {"inactive weak fill", w.inactive.weak_bg_fill, mix(t.hover, 0.35, t.surface)},
      {"inactive radius", w.inactive.corner_radius, CornerRadius::same(6)},
      {"inactive expansion", w.inactive.expansion, stock.visuals.widgets.inactive.expansion},
      {"hovered outline", w.hovered.bg_stroke, Stroke(1.0f, mix(t.primary, 0.55, t.border))},
      {"hovered fg", w.hovered.fg_stroke, Stroke(1.5f, t.primary_text)},
      {"hovered fill", w.hovered.bg_fill, mix(t.primary, f1, t.surface)},
      {"hovered weak fill", w.hovered.weak_bg_fill, mix(t.primary, f2, t.surface_elevated)},
      {"hovered radius", w.hovered.corner_radius, CornerRadius::same(6)},
      {"hovered expansion", w.hovered.expansion, 0.0f},
      {"active outline", w.active.bg_stroke, Stroke(1.0f, t.primary)},
      {"active fg", w.active.fg_stroke, Stroke(1.5f, t.primary_text)},
      {"active fill", w.active.bg_fill, t.primary_tint},
      {"active weak fill", w.active.weak_bg_fill, t.primary_tint},
      {"active radius", w.active.corner_radius, CornerRadius::same(6)},
      {"active expansion", w.active.expansion, 0.0f},
      {"open is active", w.open == w.active, true},
      {"handle is a circle", v.handle_shape.kind == toolkit::HandleShape::Kind::Circle, true},
      {"trailing fill", v.slider_trailing_fill, true},
      {"rail height", v.slider_rail_height, 3.0f},
      {"no interaction cursor", v.interact_cursor.has_value(), false},
      {"code background stock", v.code_bg_color, stock.visuals.code_bg_color},
      {"resize corner stock", v.resize_corner_size, stock.visuals.resize_corner_size},
      {"dark mode", v.dark_mode, d},
      {"tooltip delay", s.interaction.tooltip_delay, 0.45f},
      {"menu margin", Vec2{s.spacing.menu_margin.left, s.spacing.menu_margin.bottom}, Vec2{5.0f, 5.0f}},
      {"scroll floating", s.spacing.scroll.floating, true},
      {"scroll bar width", s.spacing.scroll.bar_width, 10.0f},
      {"scroll floating width", s.spacing.scroll.floating_width, 2.0f},
      {"scroll allocated width", s.spacing.scroll.floating_allocated_width, 6.0f},
      {"scroll handle length", s.spacing.scroll.handle_min_length, 12.0f},
      {"scroll inner margin", s.spacing.scroll.bar_inner_margin, 4.0f},
      {"scroll outer margin", s.spacing.scroll.bar_outer_margin, 0.0f},
      {"scroll dormant", Vec2{s.spacing.scroll.dormant_background_opacity, s.spacing.scroll.dormant_handle_opacity},
       Vec2{1.0f, 1.0f}},
      {"scroll active", Vec2{s.spacing.scroll.active_background_opacity, s.spacing.scroll.active_handle_opacity},
       Vec2{1.0f, 1.0f}},
      {"scroll interacting",
       Vec2{s.spacing.scroll.interact_background_opacity, s.spacing.scroll.interact_handle_opacity}, Vec2{0.6f, 0.6f}},
      {"scroll foreground", s.spacing.scroll.foreground_color, false},
  };
}

// The instantiation below fills this by position, so the order of the members matters: in {true,
// {8, 8}, {10, 5}, 28, 16, 10, 8} the 28 is the height and 16, 10, 8 are the icon sizes. Only the
// height of interact_size is held, because its width must survive the theme.
struct Density {
  bool comfortable;
  Vec2 item_spacing;
  Vec2 button_padding;
  float interact_height;
  float icon_width, icon_inner, icon_spacing;
};

class StyleMapping : public ::testing::TestWithParam<std::tuple<bool, Density>> {};

TEST_P(StyleMapping, WritesEveryElementOfThePaletteAndDensity) {
  auto [dark, density] = GetParam();
  ThemeTokens t = dark ? test::dark_tokens() : test::light_tokens();
  // Set on the tokens here, so that each palette runs with both densities whatever it came with.
  t.comfortable = density.comfortable;
  // Start from the other stock style with odd text options: the appearance is
  // reset, the text options kept.
  Style s = dark ? Style::light() : Style::dark();
  s.visuals.text_rendering.hinting = false;
  // A width that neither density contains; it is checked below together with the height that the
  // density does write.
  s.spacing.interact_size.x = 77.0f;
  apply_theme_to_style(t, s);

  for (const Row& row : mapping(s, t)) {
    // EXPECT rather than ASSERT lets the loop go on, so one run lists all the elements that
    // differ, by name.
    EXPECT_EQ(row.actual, row.expected) << row.element;
  }
  EXPECT_FALSE(s.visuals.text_rendering.hinting);
  EXPECT_EQ(s.spacing.item_spacing, density.item_spacing);
  EXPECT_EQ(s.spacing.button_padding, density.button_padding);
  EXPECT_EQ(s.spacing.interact_size, (Vec2{77.0f, density.interact_height}));
  EXPECT_EQ(s.spacing.icon_width, density.icon_width);
  EXPECT_EQ(s.spacing.icon_width_inner, density.icon_inner);
  EXPECT_EQ(s.spacing.icon_spacing, density.icon_spacing);
  EXPECT_EQ(s.animation_time, 0.14f);
  EXPECT_EQ(s.scroll_animation, (toolkit::ScrollAnimation{1000.0f, 0.1f, 0.3f}));
  // The written style reads back as the same tokens' density.
  EXPECT_EQ(theme_tokens_from_style(s).comfortable, density.comfortable);
}

// Combine crosses the bool, which chooses the dark palette, with the two densities: 2 x 2 = 4
// runs.
INSTANTIATE_TEST_SUITE_P(PalettesAndDensities, StyleMapping,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Density{true, {8, 8}, {10, 5}, 28, 16, 10, 8},
                                                              Density{false, {6, 4}, {8, 3}, 24, 14, 8, 6})));

// The parameterized runs are registered under the PalettesAndDensities prefix, so this plain test
// is a suite of its own and runs once.
TEST(StyleMapping, ReducedMotionStopsAnimationsAndScrollsAtOnce) {
  ThemeTokens t = test::light_tokens();
  t.reduced_motion = true;
  Style s = Style::light();
  apply_theme_to_style(t, s);
  EXPECT_EQ(s.animation_time, 0.0f);
  EXPECT_EQ(s.scroll_animation.min_duration, 0.0f);
  EXPECT_EQ(s.scroll_animation.max_duration, 0.0f);
  // An infinite speed with both durations at zero leaves a scroll no time to take, whatever the
  // distance.
  EXPECT_TRUE(std::isinf(s.scroll_animation.points_per_second));
  EXPECT_TRUE(theme_tokens_from_style(s).reduced_motion);
}

}  // namespace
}  // namespace tambrelo::widgets
