/*
 * Draws rows of key chips through Kit::frame, then reads back the rects, texts and accessibility
 * records the frame left. Sizes are checked against text measured in the same frame. An empty row
 * must leave no trace, while a row outside the clip rect must keep its size and record but paint
 * nothing.
 */
#include <gtest/gtest.h>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/key_caps/key_caps.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::RectShape;
using toolkit::Response;

TEST(KeyCaps, ChipsAndTheirLabel) {
  Kit k;
  Response one, two;
  float width_b = 0.0f;
  k.frame([&](toolkit::Region& root) {
    one = KeyCaps("'").show(root);  // a narrow label: the chip keeps its minimum
    two = KeyCaps{"Ctrl", "B"}.show(root);
    // Measured with the labels' font inside the frame, so the expected chip width, text plus 11
    // but at least 20, holds for whatever font metrics are loaded.
    width_b = root.ctx().layout_single_line("B", toolkit::FontId::proportional(11.0f), k.tokens.text_muted)->size.x;
  });
  EXPECT_EQ(one.rect().size(), toolkit::Vec2(20, 20));
  auto chips = k.shapes<RectShape>();
  // Drawing order: chips[0] is the lone quote, chips[1] and chips[2] are Ctrl and B.
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0].rect.size(), toolkit::Vec2(20, 19));
  EXPECT_EQ(chips[0].corner_radius, toolkit::CornerRadius::same(5));
  EXPECT_EQ(chips[0].fill, lerp_color(k.tokens.surface, k.tokens.hover, 0.55f));
  EXPECT_EQ(chips[2].rect.min.x - chips[1].rect.max.x, 3.0f) << "3 apart";
  EXPECT_EQ(chips[2].rect.width(), std::max(width_b + 11.0f, 20.0f));
  EXPECT_EQ(two.rect().width(), chips[1].rect.width() + 3.0f + chips[2].rect.width());
  ASSERT_TRUE(k.record("Ctrl + B"));
  EXPECT_EQ(k.record("Ctrl + B")->info.role, toolkit::WidgetRole::Label);
  for (const auto& t : k.shapes<toolkit::TextShape>()) EXPECT_EQ(t.galley->color, k.tokens.text_muted);
}

TEST(KeyCaps, EmptyOrOutOfView) {
  Kit k;
  Response r;
  k.frame([&](toolkit::Region& root) { r = KeyCaps(std::span<const std::string_view>{}).show(root); });
  EXPECT_EQ(r.rect().size(), toolkit::Vec2(0, 0));
  EXPECT_TRUE(k.h.output().accessibility.empty());
  EXPECT_TRUE(k.h.shapes().empty());

  k.frame([&](toolkit::Region& root) {
    root.set_clip_rect(toolkit::Rect({500, 500}, {600, 600}));
    r = KeyCaps{"Shift", "Z"}.show(root);
  });
  // Two chips of at least 20 and the gap of 3 give at least 43.
  EXPECT_GT(r.rect().width(), 40.0f);
  EXPECT_TRUE(k.record("Shift + Z"));
  EXPECT_TRUE(k.h.shapes().empty());
}

}  // namespace
}  // namespace tambrelo::widgets
