// The store fed with the toolkit's real font-atlas deltas: a whole image
// first, then patches as new glyphs appear.

#include <gtest/gtest.h>

#include "context/context_impl.hpp"
#include "tambrelo/raster/surface/buffer.hpp"
#include "tambrelo/raster/texture/texture_store.hpp"
#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo::raster {
namespace {

using namespace tambrelo::toolkit;

TEST(FontAtlasThroughTheStore, TexelsEqualTheToolkitsAtlasInBothByteOrders) {
  Harness h;
  // Both stores receive the same deltas and differ in the red and blue exchange alone, so a
  // mistake in one byte order cannot hide behind the other.
  TextureStore plain(false);
  TextureStore exchanged(true);
  // The repeated strings give frames whose glyphs were drawn before, while the new ones call for
  // glyphs the atlas may still lack.
  const char* frames[] = {"Hello", "Hello", "Quartz jumps", "0123456789", "Quartz jumps"};
  bool saw_whole = false;
  bool saw_patch = false;
  for (const char* text : frames) {
    SCOPED_TRACE(text);
    h.run([text](Context& ctx) {
      ctx.layer_painter(LayerId::background())
          .text({10, 10}, Align2::left_top(), text, FontId::proportional(14.0f), WHITE);
      ctx.layer_painter(LayerId::background())
          .text({10, 40}, Align2::left_top(), text, FontId::monospace(20.0f), WHITE);
    });
    const TexturesDelta& delta = h.textures_delta();
    // Notes which kinds of delta occurred. The checks after the loop fail if no whole image or no
    // patch was seen, as one path through the store would then be untested.
    for (const auto& [id, image] : delta.set) {
      if (id == kFontTexture) {
        (image.is_whole() ? saw_whole : saw_patch) = true;
      }
    }
    const std::uint64_t before = plain.generation(kFontTexture);
    plain.apply_texture_sets(delta.set);
    exchanged.apply_texture_sets(delta.set);
    plain.free_textures(delta.free);
    exchanged.free_textures(delta.free);
    // With nothing to set, the generation must stay put, or a user of the store would take the
    // texture for a changed one.
    if (delta.set.empty()) {
      EXPECT_EQ(plain.generation(kFontTexture), before);
    }

    const ColorImage& atlas = h.ctx().impl().fonts.atlas().image();
    const RasterTexture* a = plain.texture(kFontTexture);
    const RasterTexture* b = exchanged.texture(kFontTexture);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // These stop the test on a wrong size, because the loop below indexes the stores' pixels by
    // the atlas's count.
    ASSERT_EQ(a->width, atlas.width);
    ASSERT_EQ(a->height, atlas.height);
    ASSERT_EQ(b->width, atlas.width);
    // Differences are counted and checked once, so a broken atlas gives one failure instead of
    // thousands.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < atlas.pixels.size(); ++i) {
      differing += a->pixels[i] != pixel_from_color(atlas.pixels[i], false);
      differing += b->pixels[i] != pixel_from_color(atlas.pixels[i], true);
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(a->first_pixel, 0xFFFFFFFFu);  // opaque white for untextured shapes
  }
  EXPECT_TRUE(saw_whole);
  EXPECT_TRUE(saw_patch);
}

}  // namespace
}  // namespace tambrelo::raster
