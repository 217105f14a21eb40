/*
 * Checks a tile that shows a caption, a large value and, if given, a pill, a sparkline, a footnote
 * and an icon. The helper show paints it in a column of chosen width, while the tests of its
 * natural width place it in a horizontal row, where it does not stretch. Sizes are read from the
 * response, and the parts are recognised among the painted shapes by order, corner radius or
 * colour. Several expectations therefore rest on the paint order of caption, value, pill and
 * footnote.
 */
#include <limits>

#include <gtest/gtest.h>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/stat_tile/stat_tile.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::Rect;
using toolkit::Response;

// The pill takes its tone as a plain number. With this one no pill is painted, even when it has a
// text.
constexpr std::uint8_t kNone = static_cast<std::uint8_t>(Tone::None);
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The tile in a top-down column of the given width.
Response show(Kit& k, const StatTile& tile, float column = 800.0f) {
  Response out;
  k.frame([&](toolkit::Region& root) {
    root.allocate_region_with_layout({column, 0.0f}, toolkit::Layout::top_down(), [&](toolkit::Region& col) {
      // Caps the column as well as allocating it, so the tile finds exactly this width available.
      col.set_max_width(column);
      out = tile.show(col);
    });
  });
  return out;
}

// The frame's width less its 14 + 14 margins.
float content_width(const Response& r) { return r.rect().width() - 28.0f; }

TEST(StatTile, ContentWidth) {
  // A given width loses 30 and is then held between 80 and the column: 100 gives 70, raised to 80;
  // 400 gives 370, cut to 200; 300 gives 270. NaN and infinity count as no width, and the frame
  // fills the column, leaving 500 - 28 = 472.
  struct Case {
    std::optional<float> width;
    float column;
    float content;
  } cases[] = {{100.0f, 800.0f, 80.0f},  // max(70, 80)
               {400.0f, 200.0f, 200.0f},
               {300.0f, 800.0f, 270.0f},
               {std::nullopt, 500.0f, 500.0f - 28.0f},  // at least the column's width
               {kNaN, 500.0f, 500.0f - 28.0f},
               {kInf, 500.0f, 500.0f - 28.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.width ? *c.width : -1.0f) << " in " << c.column);
    Kit k;
    StatTile tile{.width = c.width, .label = "Voices", .value = "12"};
    // A first frame lets the layout settle; the width is measured in the second.
    show(k, tile, c.column);
    EXPECT_NEAR(content_width(show(k, tile, c.column)), c.content, 0.01f);
  }
}

TEST(StatTile, KeepsItsNaturalWidthInARow) {
  Kit k;
  Response tile;
  float value_width = 0.0f;
  k.frame([&](toolkit::Region& root) {
    root.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Min), [&](toolkit::Region& row) {
      tile = StatTile{.pill = {"Live", 2}, .label = "Output", .value = "48 kHz"}.show(row);
    });
    // Measured in the same context and at the value's own size, 22, so the expected width follows
    // the font.
    value_width = root.ctx().layout_single_line("48 kHz", toolkit::FontId::proportional(22.0f), k.tokens.text)->size.x;
  });
  // The value row is the widest: the value, 8, then the pill.
  float pill_width = 0.0f;
  for (const auto& r : k.shapes<toolkit::RectShape>()) {
    // The pill is picked out by its corner radius of 6; the tile's frame has 10.
    if (r.corner_radius == toolkit::CornerRadius::same(6)) pill_width = r.rect.width();
  }
  // More than 14, the 7 of padding on either side, so the pill has room for its text.
  ASSERT_GT(pill_width, 14.0f);
  EXPECT_NEAR(content_width(tile), value_width + 8.0f + pill_width, 0.01f);
}

TEST(StatTile, MinimumHeight) {
  Kit k;
  const float natural = show(k, StatTile{.width = 200.0f, .label = "CPU", .value = "3%"}).rect().height();
  // The height is a minimum for the tile, checked with a leeway of 2.
  EXPECT_GE(show(k, StatTile{.width = 200.0f, .height = 200.0f, .label = "CPU", .value = "3%"}).rect().height(),
            198.0f);
  // A NaN height is ignored, which gives exactly the natural height.
  EXPECT_EQ(show(k, StatTile{.width = 200.0f, .height = kNaN, .label = "CPU", .value = "3%"}).rect().height(), natural);
}

TEST(StatTile, SparklinePillAndAccent) {
  const float one[] = {0.5f};
  const float many[] = {0.1f, 0.5f, 0.3f, 0.9f};
  struct Case {
    const char* what;
    std::uint8_t tone;
    std::span<const float> samples;
    bool pill;
    bool sparkline;
    // A pointer to the member, so the expected colour is read from the tokens of the Kit that
    // painted the case.
    toolkit::Color32 ThemeTokens::*accent;
  } cases[] = {
      {"one sample", kNone, one, false, false, &ThemeTokens::primary},
      {"no tone", kNone, many, false, true, &ThemeTokens::primary},
      {"neutral", 0, many, true, true, &ThemeTokens::primary},
      {"accent", 2, many, true, true, &ThemeTokens::accent},
      {"warning", 3, many, true, true, &ThemeTokens::warning},
      {"danger", 4, many, true, true, &ThemeTokens::danger},
  };
  Kit bare;
  // The height of a tile with neither pill nor samples, against which the first case is compared.
  const float bare_height = show(bare, StatTile{.width = 240.0f, .label = "Load", .value = "40%"}).rect().height();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kit k;
    StatTile tile{.width = 240.0f, .pill = {"Live", c.tone}, .label = "Load", .value = "40%", .samples = c.samples};
    const Response r = show(k, tile);
    // Texts: the caption, the value and the pill's.
    EXPECT_EQ(k.shapes<toolkit::TextShape>().size(), c.pill ? 3u : 2u);
    const auto paths = k.shapes<toolkit::PathShape>();
    EXPECT_EQ(!paths.empty(), c.sparkline);
    for (const auto& p : paths) {
      // Paths without a stroke are passed over, as the accent is checked on stroked lines.
      if (p.stroke.width > 0.0f) {
        EXPECT_EQ(p.stroke.color, k.tokens.*c.accent);
      }
    }
    if (!c.sparkline && !c.pill) {
      EXPECT_EQ(r.rect().height(), bare_height) << "nothing reserved";
    }
    // Asked directly too, which covers the case that paints no sparkline.
    EXPECT_EQ(tile_accent(k.tokens, c.tone), k.tokens.*c.accent);
  }
}

// A tile too narrow for its value and pill side by side puts the pill on a
// row of its own between the value and the footnote, at the content's left;
// in a row the tile is then only as wide as its widest line.
TEST(StatTile, APillBelowTheValueTakesARowOfItsOwn) {
  for (const bool below : {false, true}) {
    SCOPED_TRACE(below);
    Kit k;
    const StatTile tile{
        .width = 240.0f, .pill = {"Live", 2}, .label = "Load", .value = "40%", .footnote = "peak", .pill_below = below};
    const Response r = show(k, tile);
    const auto texts = k.shapes<toolkit::TextShape>();
    ASSERT_EQ(texts.size(), 4u);
    // Indexes follow the paint order: 0 caption, 1 value, 2 pill, 3 footnote.
    auto rect = [&](std::size_t i) { return Rect::from_min_size(texts[i].pos, texts[i].galley->size); };
    EXPECT_EQ(texts[2].galley->text, "Live");
    // Checked in both directions: beside the value the pill must not lie under it, and below the
    // value it must not lie to its right.
    EXPECT_EQ(rect(2).min.y > rect(1).max.y, below);
    EXPECT_EQ(rect(2).min.x > rect(1).max.x, !below);
    EXPECT_GT(rect(3).min.y, rect(2).max.y) << "the footnote last";
    if (below) {
      // The frame's margin of 14, then the pill's own padding of 7 before its text.
      EXPECT_NEAR(rect(2).min.x, r.rect().min.x + 14.0f + 7.0f, 1.0f) << "the pill at the left";
    }
  }
  Kit k;
  Response tile;
  float value_width = 0.0f;
  k.frame([&](toolkit::Region& root) {
    root.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Min), [&](toolkit::Region& row) {
      tile = StatTile{.pill = {"Live", 2}, .label = "Output", .value = "48 kHz", .pill_below = true}.show(row);
    });
    value_width = root.ctx().layout_single_line("48 kHz", toolkit::FontId::proportional(22.0f), k.tokens.text)->size.x;
  });
  // The pill no longer adds its width and the gap of 8 to the value's line, so the value alone
  // sets the width.
  EXPECT_NEAR(content_width(tile), value_width, 0.01f);
}

TEST(StatTile, FrameFootnoteAndIcon) {
  Kit k;
  const Response r =
      show(k, StatTile{.width = 200.0f, .label = "Latency", .value = "5.3 ms", .footnote = "buffer 256", .icon = 3});
  auto texts = k.shapes<toolkit::TextShape>();
  // The icon adds no text shape: the three are caption, value and footnote.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2].galley->text, "buffer 256");
  EXPECT_EQ(texts[2].galley->font_id, toolkit::FontId::proportional(11.5f));
  EXPECT_EQ(texts[1].galley->font_id, toolkit::FontId::proportional(22.0f));
  EXPECT_GT(texts[2].pos.y, texts[1].pos.y);
  // The frame: surface_elevated with radius 10, over a shadow.
  auto rects = k.shapes<toolkit::RectShape>();
  ASSERT_FALSE(rects.empty());
  // The shadow may be painted as a rectangle as well, so the frame is searched for by fill and
  // radius instead of taken by position.
  bool fill = false;
  for (const auto& rect : rects)
    fill = fill || (rect.fill == k.tokens.surface_elevated && rect.corner_radius == toolkit::CornerRadius::same(10));
  EXPECT_TRUE(fill);
  // The tile is for display and must not take clicks or drags.
  EXPECT_FALSE(r.sense().interactive());
}

}  // namespace
}  // namespace tambrelo::widgets
