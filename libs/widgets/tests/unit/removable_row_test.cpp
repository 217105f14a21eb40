/*
 * Exercises the removable chip: its width and height, the split between removing and clicking,
 * hover easing and the focus outline. show() runs one frame and returns the row's output, while
 * painted shapes are read from the kit afterwards. Clicks and keys are queued between two calls,
 * and their effect is read from the next one. Most tests therefore show the row once beforehand to
 * learn where it lies.
 */
#include <gtest/gtest.h>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/removable_row/removable_row.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::CircleShape;
using toolkit::RectShape;
using toolkit::Region;

constexpr toolkit::Color32 kRed = toolkit::Color32::from_rgb(220, 40, 40);

RemovableRowOutput show(Kit& k, const RemovableRow& row) {
  RemovableRowOutput out;
  k.frame([&](Region& r) { out = row.show(r); });
  return out;
}

TEST(RemovableRow, WidthIsTheLabelAndItsRooms) {
  struct Case {
    const char* name;
    std::optional<toolkit::Color32> dot;
    IconId icon;
    bool removable;
    // Room beside the label: 20 on its own, 12 more for a dot, 18 more for an icon or a remove
    // button. A dot given along with an icon adds nothing, hence 38 and not 50.
    float extra;
  };
  const Case cases[] = {
      {"label alone", std::nullopt, kNoIcon, false, 20.0f},
      {"dot", kRed, kNoIcon, false, 32.0f},
      {"icon and dot", kRed, 40, false, 38.0f},
      {"removable", std::nullopt, kNoIcon, true, 38.0f},
  };
  for (const Case& c : cases) {
    Kit k;
    const auto out = show(
        k, RemovableRow{
               .dot = c.dot, .label = "Octave", .remove_text = "Remove", .removable = c.removable, .icon = c.icon});
    // Measured with the same text at 12 px in the kit's own context, so the expected width does
    // not depend on a particular font.
    const float label =
        k.h.ctx().layout_single_line("Octave", toolkit::FontId::proportional(12.0f), toolkit::WHITE)->size.x;
    EXPECT_FLOAT_EQ(out.response.rect().width(), label + c.extra) << c.name;
    // The icon wins over the dot: no dot is painted beside it.
    bool dot_painted = false;
    // The dot is recognised by its radius of 3.2, which keeps other circles out of the check.
    for (const CircleShape& s : k.shapes<CircleShape>()) dot_painted |= s.radius == 3.2f;
    EXPECT_EQ(dot_painted, c.dot.has_value() && c.icon == kNoIcon) << c.name;
  }
}

TEST(RemovableRow, LargeIsACapsuleOf34) {
  Kit k;
  const auto out = show(k, RemovableRow{.label = "A", .size = ButtonSize::Large});
  EXPECT_FLOAT_EQ(out.response.rect().height(), 34.0f);
  const auto rects = k.shapes<RectShape>();
  ASSERT_FALSE(rects.empty());
  // A radius of 17 is half the height of 34, which makes the ends full half circles.
  EXPECT_EQ(rects[0].corner_radius, toolkit::CornerRadius::same(17));
  EXPECT_FLOAT_EQ(removable_row_height(ButtonSize::Auto, true), 28.0f);
  EXPECT_FLOAT_EQ(removable_row_height(ButtonSize::Auto, false), 24.0f);
}

TEST(RemovableRow, ARemoveClickIsNeverAChipClick) {
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read only" : "selectable");
    Kit k;
    const RemovableRow row{.label = "Sustain", .remove_text = "Remove", .removable = true, .read_only = read_only};
    const auto first = show(k, row);
    const toolkit::Rect chip = first.response.rect();
    const auto remove = k.record("Remove");
    ASSERT_TRUE(remove);

    // The remove button lies inside the chip, so this click hits both rects; it must be reported
    // as a removal alone, also when the chip is read only.
    k.h.click(remove->rect.center());
    auto out = show(k, row);
    EXPECT_TRUE(out.removed);
    EXPECT_FALSE(out.response.clicked());

    // A point 6 px in from the left edge hits the chip but not its remove button. Only a
    // selectable chip reports the click.
    k.h.click({chip.min.x + 6.0f, chip.center().y});
    out = show(k, row);
    EXPECT_FALSE(out.removed);
    EXPECT_EQ(out.response.clicked(), !read_only);
  }
}

TEST(RemovableRow, ReadOnlyNeverAnimatesNorShowsFocus) {
  Kit k;
  const RemovableRow row{.label = "Fixed", .read_only = true};
  const auto first = show(k, row);
  k.h.move_pointer(first.response.rect().center());
  show(k, row);
  // Taken with the pointer already over the chip, so an ease that had started would show as a
  // changed fill half a second later.
  const auto resting = k.shapes<RectShape>();
  k.h.advance(0.5);
  show(k, row);
  ASSERT_FALSE(resting.empty());
  EXPECT_EQ(k.shapes<RectShape>()[0].fill, resting[0].fill);
  EXPECT_EQ(resting[0].fill, lerp_color(k.tokens.surface, k.tokens.hover, 0.3f));
  EXPECT_EQ(k.shapes<RectShape>().size(), 1u);  // the fill only, no focus outline
  // No repaint is requested, so a read-only chip under the pointer costs no further frames.
  EXPECT_EQ(k.h.output().repaint_delay, toolkit::kNoRepaint);

  // A selectable chip under the pointer eases toward its hover fill.
  Kit s;
  const RemovableRow chip{.label = "Pick"};
  const auto at = show(s, chip);
  s.h.move_pointer(at.response.rect().center());
  show(s, chip);
  // The frame before this lets the chip notice the pointer; half a second is then enough for the
  // ease to reach the full hover fill.
  s.h.advance(0.5);
  show(s, chip);
  EXPECT_EQ(s.shapes<RectShape>()[0].fill, s.tokens.hover);
}

TEST(RemovableRow, TabFocusShowsThePrimaryOutline) {
  Kit k;
  const RemovableRow row{.label = "Focus me"};
  show(k, row);
  // The row has been shown once, so Tab has something to focus. The outline is checked on the
  // second frame after the key.
  k.h.key_tap(toolkit::Key::Tab);
  show(k, row);
  const auto out = show(k, row);
  EXPECT_TRUE(out.response.has_focus());
  bool outline = false;
  for (const RectShape& r : k.shapes<RectShape>())
    outline |= r.stroke.width == 1.5f && r.stroke.color == k.tokens.primary;
  EXPECT_TRUE(outline);
}

}  // namespace
}  // namespace tambrelo::widgets
