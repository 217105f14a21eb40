/*
 * Checks the callout widget on two levels: the pure functions that pick its measurements, icons
 * and colours, and whole callouts drawn in a headless frame. The drawing tests go through `show`,
 * which runs one frame and collects the widget's output together with the rectangles, icon discs
 * and texts it painted. Assertions then compare positions and colours of those shapes with button
 * rectangles looked up by label on the `Kit`. A `Kit` carries input from one frame to the next, so
 * a click takes effect in the following `show`.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/callout/callout.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::CircleShape;
using toolkit::RectShape;
using toolkit::Region;
using toolkit::TextShape;

TEST(CalloutMetrics, WideNarrowAndTheActionsRow) {
  struct Case {
    float width;
    std::optional<float> action;
    bool dismissable;
    CalloutMetrics expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In each row the sixth value is the width less the three after it: 300 - 10 - 20 - 30 = 240.
  // The fifth fits the action width plus 22 with a floor of 76: 100 gives 122, while 40 gives 62
  // and so 76. NaN also ends at the floor, and no action gives 0. A width of 1 keeps its negative
  // remainder, -59, instead of clamping it.
  const Case cases[] = {
      // The action does not fit beside the text: its own row, still wide.
      {300.0f, 100.0f, true, {300.0f, 10.0f, 20.0f, 30.0f, 122.0f, 240.0f, false, true}},
      {100.0f, std::nullopt, true, {100.0f, 10.0f, 20.0f, 30.0f, 0.0f, 40.0f, true, false}},
      {500.0f, 40.0f, false, {500.0f, 10.0f, 20.0f, 0.0f, 76.0f, 470.0f, true, true}},
      {1.0f, 10.0f, true, {1.0f, 10.0f, 20.0f, 30.0f, 76.0f, -59.0f, false, false}},
      {300.0f, nan, false, {300.0f, 10.0f, 20.0f, 0.0f, 76.0f, 270.0f, true, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(callout_metrics(c.width, c.action, c.dismissable), c.expected) << c.width;
  }
}

TEST(CalloutTones, DefaultIconsAndColours) {
  EXPECT_EQ(callout_icon(Tone::Warning, kNoIcon), 133);
  EXPECT_EQ(callout_icon(Tone::Primary, kNoIcon), 132);
  EXPECT_EQ(callout_icon(Tone::Neutral, kNoIcon), 132);
  EXPECT_EQ(callout_icon(Tone::Accent, kNoIcon), 131);
  EXPECT_EQ(callout_icon(Tone::Danger, kNoIcon), 134);
  // An explicit icon wins over the tone's default; `kNoIcon` is what asks for the default.
  EXPECT_EQ(callout_icon(Tone::Danger, 7), 7);
  const ThemeTokens t = test::dark_tokens();
  EXPECT_EQ(callout_tone_color(t, Tone::Primary), t.primary_text);
  EXPECT_EQ(callout_tone_color(t, Tone::Neutral), t.text_muted);
}

struct Shown {
  CalloutOutput out;
  std::vector<RectShape> rects;
  std::vector<CircleShape> circles;
  std::vector<TextShape> texts;
};

Shown show(Kit& k, const Callout& c, float width) {
  Shown s;
  // The shapes are read after the frame returns, because the callout paints while the lambda runs.
  k.frame([&](Region& r) {
    r.allocate_region_with_layout({width, 400.0f}, toolkit::Layout::top_down(),
                                  [&](Region& col) { s.out = c.show(col); });
  });
  s.rects = k.shapes<RectShape>();
  // The disc behind the icon (the glyphs draw circles of their own).
  for (const CircleShape& d : k.shapes<CircleShape>()) {
    if (d.radius == 11.0f) s.circles.push_back(d);
  }
  s.texts = k.shapes<TextShape>();
  return s;
}

TEST(Callout, NeutralHasNoDiscAndTheSurfaceFill) {
  Kit k;
  const Shown neutral = show(k, Callout{.title = "Heads up", .tone = Tone::Neutral}, 400.0f);
  ASSERT_FALSE(neutral.rects.empty());
  EXPECT_EQ(neutral.rects[0].fill, k.tokens.surface);
  EXPECT_TRUE(neutral.circles.empty());

  const Shown warning = show(k, Callout{.title = "Heads up", .tone = Tone::Warning}, 400.0f);
  ASSERT_FALSE(warning.rects.empty());
  // The first rectangle is the callout's background, so the order of painting matters here. Tinted
  // tones blend 9% of their colour into the elevated surface, whereas neutral takes the plain
  // surface.
  EXPECT_EQ(warning.rects[0].fill, lerp_color(k.tokens.surface_elevated, k.tokens.warning, 0.09f));
  ASSERT_EQ(warning.circles.size(), 1u);
  EXPECT_EQ(warning.circles[0].radius, 11.0f);
  EXPECT_EQ(warning.circles[0].fill.a, 28);
}

TEST(Callout, ButtonsOnlyWhenAskedForAndTheActionBelowWhenItDoesNotFit) {
  Kit k;
  // Neither: no buttons at all.
  show(k, Callout{.title = "Saved", .body = "All good"}, 400.0f);
  EXPECT_FALSE(k.record("Dismiss").has_value());
  // Looking at roles as well as the label catches a button with any other text.
  for (const auto& n : k.h.output().accessibility) EXPECT_NE(n.info.role, toolkit::WidgetRole::Button);

  // Wide with a dismiss button and an action that has to go below the text.
  const Callout c{.action_label = "Retry now",
                  .title = "Device lost",
                  .body = "The output went away",
                  .dismiss_text = "Dismiss",
                  .tone = Tone::Danger,
                  .dismissable = true};
  // At 300 the dismiss button leaves 240 for text, too little to hold the action beside it, so
  // this exercises the separate row.
  const Shown s = show(k, c, 300.0f);
  const auto action = k.record("Retry now");
  const auto dismiss = k.record("Dismiss");
  ASSERT_TRUE(action && dismiss);
  // Points into `s.texts`, so `s` has to outlive it.
  const TextShape* body = nullptr;
  for (const TextShape& t : s.texts) {
    if (t.galley->text == "The output went away") body = &t;
  }
  ASSERT_NE(body, nullptr);
  EXPECT_GT(action->rect.min.y, body->pos.y + body->galley->size.y);
  EXPECT_NEAR(action->rect.max.x, dismiss->rect.max.x, 0.5f);  // right-aligned under the dismiss button
  EXPECT_LT(dismiss->rect.max.y, action->rect.min.y);
  EXPECT_FLOAT_EQ(dismiss->rect.width(), 24.0f);
  // The wide layout: the icon column stands left of the text.
  EXPECT_GT(body->pos.x, s.rects[0].rect.min.x + 13.0f + 24.0f);

  // Clicks are reported for the frame they happen in.
  k.h.click(dismiss->rect.center());
  // The same callout at the same width is laid out identically, so the rectangles recorded earlier
  // still mark where to click. The second call has no new click and must report false, which shows
  // that the flag does not stick.
  EXPECT_TRUE(show(k, c, 300.0f).out.dismissed);
  EXPECT_FALSE(show(k, c, 300.0f).out.dismissed);
  k.h.click(action->rect.center());
  const Shown clicked = show(k, c, 300.0f);
  EXPECT_TRUE(clicked.out.action_clicked);
  EXPECT_FALSE(clicked.out.dismissed);
}

TEST(Callout, NarrowPutsTheTextUnderTheIconRow) {
  Kit k;
  const Shown s =
      show(k, Callout{.title = "Low", .dismiss_text = "Dismiss", .tone = Tone::Accent, .dismissable = true}, 100.0f);
  const auto dismiss = k.record("Dismiss");
  ASSERT_TRUE(dismiss);
  // The title is the one text drawn: the empty body and the dismiss button add none.
  ASSERT_EQ(s.texts.size(), 1u);
  EXPECT_GT(s.texts[0].pos.y, dismiss->rect.max.y);
  EXPECT_TRUE(s.circles.empty());  // no disc in the narrow icon cell
}

TEST(Callout, AnEmptyBodyAddsNoSpaceAndTinyWidthsStillLayOut) {
  Kit k;
  const Shown s = show(k, Callout{.title = "Only a title", .tone = Tone::Primary}, 400.0f);
  const float title_h = k.h.ctx().row_height(toolkit::FontId::proportional(13.0f));
  // Height is 20 plus the taller of 22 and the title row. An empty body must add neither a row nor
  // a gap.
  EXPECT_FLOAT_EQ(s.out.response.rect().height(), 20.0f + std::max(22.0f, title_h));
  ASSERT_EQ(s.texts.size(), 1u);

  // A width of 1 makes the space for text negative, yet the height must stay finite and the action
  // must still be placed.
  const Shown tiny = show(k, Callout{.action_label = "Go", .title = "x", .dismissable = true}, 1.0f);
  EXPECT_TRUE(std::isfinite(tiny.out.response.rect().height()));
  EXPECT_TRUE(k.record("Go").has_value());
}

}  // namespace
}  // namespace tambrelo::widgets
