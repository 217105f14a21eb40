/*
 * Measures the parts of a settings page: the row label, the stacked row, the section header and
 * the dividers. Each case paints one frame in a fresh Kit and reads back the response or the
 * painted text and line shapes. Expected heights are computed from the row heights of the same
 * context's fonts, so they follow the font metrics. Shape lists are copies, and a test keeps its
 * list in a variable for as long as it uses a pointer into it.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/settings_row/divider.hpp"
#include "tambrelo/widgets/components/settings_row/section_header.hpp"
#include "tambrelo/widgets/components/settings_row/settings_row.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::Region;
using toolkit::Response;
using toolkit::SegmentShape;
using toolkit::TextShape;

// The tests look at whether an icon is present, so this only has to differ from kNoIcon.
constexpr IconId kGear = 40;
const std::string_view kLongTitle = "Audio output device and buffer";

std::vector<TextShape> texts(const Kit& k) { return k.shapes<TextShape>(); }

// Returns the first shape whose whole text matches, or null. The pointer is good for as long as
// the list is neither changed nor destroyed.
const TextShape* text_of(const std::vector<TextShape>& shapes, std::string_view text) {
  for (const TextShape& s : shapes) {
    if (s.galley->text == text) return &s;
  }
  return nullptr;
}
// The shape found points into the list: a list made for the call would be gone
// before the shape is read.
const TextShape* text_of(std::vector<TextShape>&& shapes, std::string_view text) = delete;

TEST(SettingsRowLabel, SizesFollowTheIconAndTheDescription) {
  struct Case {
    const char* name;
    IconId icon;
    std::string_view title;
    std::string_view description;
    float width;
  };
  const Case cases[] = {
      {"narrow with icon", kGear, kLongTitle, "", 60.0f},
      {"short with icon", kGear, "Gain", "", 300.0f},
      {"no icon, no description", kNoIcon, "Gain", "", 300.0f},
      {"no icon, description", kNoIcon, "Gain", "Master level", 300.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kit k;
    Response row;
    k.frame([&](Region& r) { row = settings_row_label(r, k.tokens, c.icon, c.title, c.description, c.width); });
    // The title is set at 13 and the description at 11; both heights are measured rather than
    // written down.
    const float title_h = k.h.ctx().row_height(toolkit::FontId::proportional(13.0f));
    EXPECT_GE(row.rect().width(), c.width);  // more only when the text overflows
    const auto shapes = texts(k);
    float widest = 0.0f;
    for (const TextShape& s : shapes) widest = std::max(widest, s.galley->size.x);
    // 74 is the narrowest row that fits: 24 for the tile, 10 for the gap and 40 for the text. At
    // 60 the text would get 60 - 34 = 26, so it is raised to 40 and the row overflows to 74.
    if (c.width < 74.0f) {
      // The text keeps 40 px although only 26 are left beside the tile.
      EXPECT_GT(widest, 26.0f);
      EXPECT_LE(widest, 40.5f);
      EXPECT_GT(shapes.size(), 1u);
      EXPECT_NEAR(row.rect().width(), 24.0f + 10.0f + 40.0f, 0.5f);
    } else if (c.icon != kNoIcon) {
      // Beside an icon the row is at least 26 high, even when the title needs less.
      EXPECT_FLOAT_EQ(row.rect().height(), std::max(26.0f, title_h));
    } else if (c.description.empty()) {
      EXPECT_FLOAT_EQ(row.rect().height(), title_h);
      EXPECT_EQ(shapes.size(), 1u);
    } else {
      const float description_h = k.h.ctx().row_height(toolkit::FontId::proportional(11.0f));
      // Title line, a gap of 2, description line.
      EXPECT_FLOAT_EQ(row.rect().height(), title_h + 2.0f + description_h);
      ASSERT_NE(text_of(shapes, "Master level"), nullptr);
      EXPECT_EQ(text_of(shapes, "Master level")->override_text_color, k.tokens.text_muted);
    }
  }
}

TEST(SettingsRowStacked, PutsTheControlAtTheRightEdgeBelowTheLabel) {
  Kit k;
  toolkit::Rect control;
  int runs = 0;
  k.frame([&](Region& r) {
    settings_row_stacked(r, k.tokens, kGear, "Language", "", [&](Region& row) {
      // Counts the calls, because running the callback twice would add the control twice.
      ++runs;
      control = row.allocate_exact_size({50.0f, 20.0f}, toolkit::Sense::hover()).first;
    });
  });
  EXPECT_EQ(runs, 1);
  // The region is 800 wide; the tolerance of 8 allows for a small inset beyond the window margin.
  EXPECT_NEAR(control.max.x, 800.0f - k.h.ctx().style()->spacing.window_margin.right, 8.0f);
  // At least the 26 of the label row and a gap of 8. The bound is a minimum, since the row itself
  // may start lower than 0.
  EXPECT_GE(control.min.y, 26.0f + 8.0f);
}

TEST(SectionHeader, LargeIgnoresTheIconAndMutesTheOverlineInCapitals) {
  struct Case {
    bool large;
    std::string_view overline, shown;
  };
  // Capitals go beyond ASCII, so é becomes É, but ß stays one letter and does not turn into SS.
  const Case cases[] = {{true, "élan", "ÉLAN"}, {false, "straße", "STRAßE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.large ? "large" : "small");
    std::size_t shapes_with_icon = 0;
    // The order matters: the run with the icon stores its shape count, and the run without it
    // compares against that.
    for (IconId icon : {kGear, kNoIcon}) {
      Kit k;
      k.frame([&](Region& r) { SectionHeader{c.overline, std::nullopt, "Sound", icon, false, c.large}.show(r); });
      const auto shapes = texts(k);
      const TextShape* over = text_of(shapes, c.shown);
      ASSERT_NE(over, nullptr);
      EXPECT_EQ(over->override_text_color, c.large ? k.tokens.text_muted : k.tokens.primary_text);
      ASSERT_NE(text_of(shapes, "Sound"), nullptr);
      EXPECT_FLOAT_EQ(text_of(shapes, "Sound")->galley->font_id.size, c.large ? 22.0f : 15.5f);
      if (icon == kGear) {
        // Counts shapes of every kind, not just texts, so the icon is noticed however it is
        // painted.
        shapes_with_icon = k.h.shapes().size();
      } else {
        // The icon adds shapes only to a small header.
        EXPECT_EQ(shapes_with_icon == k.h.shapes().size(), c.large);
      }
    }
  }
}

TEST(SectionHeader, SpacingIsFourPointsWhenLargeAndTwoOtherwise) {
  // The title row is as high in both; what follows it moves by the spacing.
  float below_y[2] = {};
  for (bool large : {false, true}) {
    Kit k;
    k.frame([&](Region& r) { SectionHeader{std::nullopt, "Below", "Title", kNoIcon, false, large}.show(r); });
    const std::vector<TextShape> shapes = texts(k);
    const TextShape* below = text_of(shapes, "Below");
    ASSERT_NE(below, nullptr);
    below_y[large ? 1 : 0] = below->pos.y;
  }
  // One gap lies between the title row and the text below it, so the difference is 4 - 2 = 2.
  EXPECT_NEAR(below_y[1] - below_y[0], 2.0f, 0.01f);
}

TEST(Dividers, TheHorizontalOneIsTheBorderFadedInLinearLight) {
  Kit k;
  k.frame([&](Region& r) {
    // The vertical divider is painted first, which makes it lines[0] and the horizontal one
    // lines[1].
    vertical_divider(r);
    horizontal_divider(r);
  });
  const auto lines = k.shapes<SegmentShape>();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].stroke.color, k.tokens.border);
  EXPECT_FLOAT_EQ(lines[0].points[1].y - lines[0].points[0].y, 16.0f);
  EXPECT_EQ(lines[1].stroke.color, k.tokens.border.linear_multiply(0.55f));
  // The fade reaches the alpha too, so the line lets its background through.
  EXPECT_LT(lines[1].stroke.color.a, 255);
}

}  // namespace
}  // namespace tambrelo::widgets
