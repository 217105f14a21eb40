/*
 * Checks how a pill is sized, coloured and centred under the dark and the light palette. show()
 * installs the tokens, shows one pill in a frame and returns its response; the tests then compare
 * the shapes left in the harness with that response.
 */
#include <gtest/gtest.h>

#include "painter_capture.hpp"
#include "palettes.hpp"
#include "tambrelo/widgets/primitives/pill.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using namespace paint_capture;

struct Shown {
  toolkit::Response response;
  // Height of one text row in the pill's 11 px font, measured inside the frame, for the case where
  // there is no galley to measure.
  float row_height = 0;
};

Shown show(Harness& h, const ThemeTokens& tokens, Pill pill) {
  Shown out;
  h.run_ui([&](toolkit::Region& r) {
    install_theme(tokens, r.ctx());
    out.row_height = r.ctx().row_height(toolkit::FontId::proportional(11.0f));
    out.response = pill.show(r);
  });
  return out;
}

TEST(Pill, TonesOnBothPalettes) {
  for (const ThemeTokens& t : {test::dark_tokens(), test::light_tokens()}) {
    SCOPED_TRACE(t.dark ? "dark" : "light");
    struct Case {
      // Tone 9 has no colour of its own and falls back to the muted text colour, like tone 0.
      std::uint8_t tone;
      Color32 color;
    } cases[] = {{0, t.text_muted}, {1, t.primary_text}, {2, t.accent},
                 {3, t.warning},    {4, t.danger},       {9, t.text_muted}};
    for (const Case& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.tone));
      Harness h;
      show(h, t, {"Live", c.tone});
      // The checks read this second frame; one rect and one text show that the first frame's
      // shapes are gone.
      Shown s = show(h, t, {"Live", c.tone});
      auto rects = shapes_of<RectShape>(h);
      auto texts = shapes_of<toolkit::TextShape>(h);
      ASSERT_EQ(rects.size(), 1u);
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(rects[0].rect, s.response.rect());
      EXPECT_EQ(rects[0].corner_radius, CornerRadius::same(6));
      EXPECT_EQ(rects[0].fill, Color32::from_rgba_unmultiplied(c.color.r, c.color.g, c.color.b, 20));
      const auto& g = *texts[0].galley;
      EXPECT_EQ(g.color, c.color);
      EXPECT_EQ(g.font_id, toolkit::FontId::proportional(11.0f));
      // The padding adds 14 to the width and 6 to the height, split evenly because the text is
      // centred.
      EXPECT_EQ(s.response.rect().size(), g.size + Vec2(14, 6));
      EXPECT_EQ(texts[0].pos, s.response.rect().center() - g.size / 2.0f) << "centred";
      EXPECT_FALSE(s.response.sense().interactive()) << "for hovering only";
    }
  }
}

TEST(Pill, EmptyTextIsFourteenWideAndPaintsNoText) {
  Harness h;
  Shown s = show(h, test::dark_tokens(), {"", 2});
  // Without text only the padding remains across, but the height still includes a full row.
  EXPECT_EQ(s.response.rect().size(), Vec2(14, s.row_height + 6));
  EXPECT_EQ(shapes_of<RectShape>(h).size(), 1u);
  EXPECT_TRUE(shapes_of<toolkit::TextShape>(h).empty());
}

}  // namespace
}  // namespace tambrelo::widgets
