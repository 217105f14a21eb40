/*
 * Runs frames through a Harness and checks the texture changes that each frame hands to a
 * renderer. The font atlas should arrive whole at first, after a rebuild or after growing, and as
 * a patch when only new glyphs were added. A loaded texture should be set once and freed after its
 * last handle is gone. The tests read textures_delta() after a run, so the order of runs and
 * context changes decides what they see.
 */
#include <gtest/gtest.h>

#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo::toolkit {
namespace {

// Gives null when the frame left the atlas alone, which callers use as the sign that nothing was
// sent. The result points into d, so it must not be used once that delta is replaced.
const ImageDelta* font_delta(const TexturesDelta& d) {
  const ImageDelta* found = nullptr;
  for (const auto& [id, delta] : d.set) {
    if (id == kFontTexture) {
      EXPECT_EQ(found, nullptr) << "one font atlas change per frame";
      found = &delta;
    }
  }
  return found;
}

void text(Context& ctx, const char* s, float size = 14.0f) {
  ctx.layer_painter(LayerId::background()).text({10, 10}, Align2::left_top(), s, FontId::proportional(size), WHITE);
}

TEST(FontAtlas, WholeImageOnceThenPatches) {
  Harness h;
  h.run([](Context& ctx) { text(ctx, "Hello"); });
  const ImageDelta* first = font_delta(h.textures_delta());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->is_whole());
  auto [w, h0] = h.ctx().font_atlas_size();
  EXPECT_EQ(first->image.width, w);
  EXPECT_EQ(first->image.height, h0);
  // Texel (0, 0) is opaque white for untextured shapes.
  EXPECT_EQ(first->image.at(0, 0), WHITE);
  // Copied because first points into the delta of this frame. The copy stands in for a renderer's
  // own texture and takes the later patch.
  ColorImage mirror = first->image;

  // Known glyphs: nothing to send.
  h.run([](Context& ctx) { text(ctx, "Hello"); });
  EXPECT_EQ(font_delta(h.textures_delta()), nullptr);

  // New glyphs: a patch that lies inside the atlas and brings them.
  h.run([](Context& ctx) { text(ctx, "Quartz"); });
  const ImageDelta* patch = font_delta(h.textures_delta());
  ASSERT_NE(patch, nullptr);
  ASSERT_TRUE(patch->pos.has_value());
  auto [px, py] = *patch->pos;
  // w and h0 date from the first frame, so the patch must fit the texture as it was first created.
  EXPECT_LE(px + patch->image.width, w);
  EXPECT_LE(py + patch->image.height, h0);
  for (std::size_t y = 0; y < patch->image.height; ++y) {
    for (std::size_t x = 0; x < patch->image.width; ++x) {
      mirror.at(px + x, py + y) = patch->image.at(x, y);
    }
  }
  // The patched copy holds every glyph the galley points at, premultiplied white.
  std::shared_ptr<const Galley> g;
  // Same text and size as the frame before, so layout finds its glyphs in the atlas and no change
  // follows. The shared pointer keeps the galley usable after the run.
  h.run([&](Context& ctx) { g = ctx.layout_single_line("Quartz", FontId::proportional(14.0f), WHITE); });
  EXPECT_EQ(font_delta(h.textures_delta()), nullptr);
  for (const PlacedGlyph& glyph : g->glyphs) {
    std::uint32_t ink = 0;
    for (std::size_t y = 0; y < glyph.image.height; ++y) {
      for (std::size_t x = 0; x < glyph.image.width; ++x) {
        Color32 c = mirror.at(glyph.image.atlas_x + x, glyph.image.atlas_y + y);
        // White at coverage a is stored as (a, a, a, a), so the four channels must agree.
        EXPECT_TRUE(c.r == c.a && c.g == c.a && c.b == c.a);
        ink += c.a;
      }
    }
    // A sum of zero would mean that the patch missed this glyph's rectangle.
    EXPECT_GT(ink, 0u) << static_cast<char>(glyph.chr);
  }
}

TEST(FontAtlas, ZoomAndTextOptionsRebuildTheAtlas) {
  Harness h;
  h.run([](Context& ctx) { text(ctx, "Zoom"); });
  h.ctx().set_zoom_factor(1.5f);
  EXPECT_EQ(h.output().repaint_delay, kNoRepaint);  // asked for after that frame
  h.run([](Context& ctx) { text(ctx, "Zoom"); });
  // The text is unchanged, so without a rebuild this would be null, as for the repeated "Hello"
  // above.
  const ImageDelta* whole = font_delta(h.textures_delta());
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(whole->is_whole());
  EXPECT_EQ(h.output().pixels_per_point, 1.5f);

  Style s = *h.ctx().style();
  s.visuals.text_rendering.alpha_from_coverage = AlphaFromCoverage::two_coverage_minus_coverage_sq();
  h.ctx().set_style(s);
  h.run([](Context& ctx) { text(ctx, "Zoom"); });
  ASSERT_NE(font_delta(h.textures_delta()), nullptr);
  EXPECT_TRUE(font_delta(h.textures_delta())->is_whole());
}

TEST(FontAtlas, GrowsAndIsSentWholeWhenFull) {
  Harness h;
  h.run([](Context& ctx) { text(ctx, "a"); });
  auto before = h.ctx().font_atlas_size();
  h.run([](Context& ctx) {
    // Sizes 20 to 59 give 40 rounds of 26 letters, all within one frame.
    for (float size = 20.0f; size < 60.0f; size += 1.0f) {
      text(ctx, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", size);
    }
  });
  auto after = h.ctx().font_atlas_size();
  EXPECT_EQ(after[0], before[0]);
  EXPECT_GT(after[1], before[1]);
  const ImageDelta* d = font_delta(h.textures_delta());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->is_whole());
  EXPECT_EQ(d->image.height, after[1]);
}

TEST(Textures, LoadedTexturesAreSetThenFreedWithTheirLastHandle) {
  Harness h;
  // Two texels: red at alpha 128, then opaque green. Premultiplying turns the red into 255 * 128 /
  // 255 = 128.
  std::vector<std::uint8_t> rgba = {255, 0, 0, 128, 0, 255, 0, 255};
  TextureHandle icon =
      h.ctx().load_texture("about-icon", ColorImage::from_rgba_unmultiplied(2, 1, rgba), TextureOptions::linear());
  EXPECT_EQ(icon.size(), (std::array<std::size_t, 2>{2, 1}));
  EXPECT_EQ(icon.name(), "about-icon");
  h.run([](Context&) {});
  const auto& set = h.textures_delta().set;
  auto it = std::find_if(set.begin(), set.end(), [&](const auto& s) { return s.first == icon.id(); });
  ASSERT_NE(it, set.end());
  EXPECT_TRUE(it->second.is_whole());
  // Straight alpha is premultiplied on the way in.
  EXPECT_EQ(it->second.image.at(0, 0), Color32::from_rgba_premultiplied(128, 0, 0, 128));
  EXPECT_EQ(it->second.image.at(1, 0), Color32::from_rgb(0, 255, 0));

  // Kept apart because icon is reset below, while the id is still needed to look for the free.
  TextureId id = icon.id();
  {
    TextureHandle copy = icon;
    icon = TextureHandle();
    h.run([](Context&) {});
    EXPECT_TRUE(h.textures_delta().free.empty());
  }
  // The copy went out of scope after the previous run, so this is the first frame that can report
  // the free.
  h.run([](Context&) {});
  EXPECT_EQ(h.textures_delta().free, std::vector<TextureId>{id});
  EXPECT_FALSE(h.ctx().textures().meta(id).has_value());
}

}  // namespace
}  // namespace tambrelo::toolkit
