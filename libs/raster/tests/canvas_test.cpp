// Composing tiles from layers and presenting bands, at every level.

#include <random>

#include "levels.hpp"
#include "renderer_fixture.hpp"
#include "tambrelo/raster/renderer/canvas.hpp"

namespace tambrelo::raster {
namespace {

using namespace test;

// The pixels are filled before collect_tiles runs, because tiles without a visible pixel are left
// out of the list.
PrimitiveLayer solid_layer(std::size_t x, std::size_t y, std::size_t w, std::size_t h, std::size_t order,
                           std::uint32_t pixel, std::size_t tiles_x, std::size_t tiles_y) {
  PrimitiveLayer layer(x, y, w, h, order);
  std::fill(layer.pixels.begin(), layer.pixels.end(), pixel);
  layer.collect_tiles(tiles_x, tiles_y);
  return layer;
}

// Every dirty tile of the frame composed, band by band, then presented onto target.
void compose_all(SimdLevel level, std::vector<const PrimitiveLayer*> layers, PixelBuffer& frame,
                 const std::vector<std::uint8_t>& flags, std::size_t tiles_x, std::vector<std::uint32_t>& target) {
  // The vector is taken by value, so sorting it leaves the caller's order alone. compose_tile
  // receives the layers lowest order first.
  std::sort(layers.begin(), layers.end(), [](auto* a, auto* b) { return a->order < b->order; });
  const std::size_t band_pixels = kTileSize * frame.width;
  for (std::size_t b = 0; b * band_pixels < frame.pixels.size(); ++b) {
    // The last band may be short: a 130 x 100 frame has 13000 pixels, the first band takes 64 *
    // 130 = 8320, and the remaining 4680 make 36 rows.
    const std::size_t n = std::min(band_pixels, frame.pixels.size() - b * band_pixels);
    const PixelSurface band(frame.pixels.data() + b * band_pixels, n, frame.width, n / frame.width);
    for (std::size_t c = 0; c < tiles_x; ++c) {
      // Flags run row by row, tiles_x to a band. A tile without the dirty flag is skipped here and
      // keeps its old pixels in the frame.
      if (flags[b * tiles_x + c] & TileFlags::DIRTY)
        compose_tile(level, layers, band, c, b, frame.height, kTileSize * b);
    }
    // The target uses the same offsets as the frame, so it must hold at least as many pixels.
    const PixelSurface out(target.data() + b * band_pixels, n, frame.width, n / frame.width);
    present_band(b, out, frame, flags, tiles_x, level);
  }
}

std::vector<std::uint32_t> copy_of(const PixelArray& pixels) { return {pixels.begin(), pixels.end()}; }

PixelBuffer frame_of(std::size_t w, std::size_t h, std::uint32_t fill = 0) {
  PixelBuffer f;
  f.pixels.assign(w * h, fill);
  f.width = w;
  f.height = h;
  // The last valid column and row; w and h must be at least 1, since 0 - 1 would wrap.
  f.max_x = w - 1;
  f.max_y = h - 1;
  return f;
}

// The one layer touches tile (0, 0) alone, and tile (1, 0) is composed. Columns 64 to 127 must
// turn to zero while the columns on both sides keep the fill, which shows that clearing stays
// within the tile.
TEST(Canvas, ADirtyTileThatNoLayerListsBecomesZero) {
  PixelBuffer frame = frame_of(130, 64, 0xDEADBEEFu);
  const PrimitiveLayer elsewhere = solid_layer(0, 0, 10, 10, 0, 0xFF0000FFu, 3, 1);
  const std::vector<const PrimitiveLayer*> layers{&elsewhere};
  const PixelSurface band(frame.pixels.data(), frame.pixels.size(), 130, 64);
  compose_tile(SimdLevel::Scalar, layers, band, 1, 0, 64, 0);
  for (std::size_t y = 0; y < 64; ++y) {
    for (std::size_t x = 0; x < 130; ++x) {
      EXPECT_EQ(frame.pixels[y * 130 + x], x >= 64 && x < 128 ? 0u : 0xDEADBEEFu) << x << "," << y;
    }
  }
}

TEST(Canvas, LayersComposeInPaintOrder) {
  struct Case {
    const char* what;
    std::uint32_t lower, upper, expected;
  };
  const std::uint32_t red = pack_pixel(255, 0, 0, 255), blue = pack_pixel(0, 0, 255, 255);
  // In the grey case the source keeps 255 - 128 = 127 parts of the white below, so a colour
  // channel becomes 64 + 127 = 191 and alpha 128 + 127 = 255.
  for (const Case& c : {Case{"two opaque layers: the later wins", red, blue, blue},
                        Case{"half-transparent grey over opaque white", 0xFFFFFFFFu, pack_pixel(64, 64, 64, 128),
                             pack_pixel(191, 191, 191, 255)}}) {
    for (SimdLevel level : kAllLevels) {
      // runs_level has already recorded the failure, so returning here does not hide the level
      // that was left out.
      if (!runs_level(level)) return;
      PixelBuffer frame = frame_of(64, 64);
      // The later layer comes first in the cache; composition sorts by order.
      const PrimitiveLayer upper = solid_layer(10, 10, 30, 30, 7, c.upper, 1, 1);
      const PrimitiveLayer lower = solid_layer(0, 0, 40, 40, 3, c.lower, 1, 1);
      std::vector<std::uint32_t> target(64 * 64, 0u);
      compose_all(level, {&upper, &lower}, frame, {TileFlags::DIRTY | TileFlags::COVERED}, 1, target);
      // Three probes: (20, 20) lies under both layers, (5, 5) under the lower one alone, and (50,
      // 50) under neither.
      EXPECT_EQ(frame.pixels[20 * 64 + 20], c.expected) << c.what << " at " << simd_level_name(level);
      EXPECT_EQ(frame.pixels[5 * 64 + 5], c.lower) << c.what;
      EXPECT_EQ(frame.pixels[50 * 64 + 50], 0u) << c.what;
      EXPECT_EQ(target, copy_of(frame.pixels)) << "presenting onto zero copies the frame";
    }
  }
}

TEST(Canvas, PartialLastColumnAndShortLastBand) {
  // 130 x 100: a third tile column two pixels wide, a last band of 36 rows.
  // A layer that runs past the frame's bottom and right is cut at row 99
  // and column 129 (the band views would stop on anything further).
  for (SimdLevel level : kAllLevels) {
    if (!runs_level(level)) return;
    PixelBuffer frame = frame_of(130, 100);
    const std::size_t tiles_x = 3;
    PrimitiveLayer layer(100, 40, 40, 70, 0);
    std::fill(layer.pixels.begin(), layer.pixels.end(), 0xFF336699u);
    layer.collect_tiles(tiles_x, 2);
    // Frame columns 100 to 129 fall in tile columns 1 and 2, and rows 40 to 99 in tile rows 0 and
    // 1. The expected list goes row by row, and the comparison is sensitive to that order.
    EXPECT_EQ(layer.tiles,
              (std::vector<std::uint32_t>{tile_word(1, 0), tile_word(2, 0), tile_word(1, 1), tile_word(2, 1)}));
    std::vector<std::uint8_t> flags(6, 0);
    // A tile word has the row in its upper 16 bits and the column in the lower 16, so tile (2, 1)
    // sets flags[1 * 3 + 2], the last of the six.
    for (std::uint32_t w : layer.tiles)
      flags[(w >> 16) * tiles_x + (w & 0xFFFF)] = TileFlags::DIRTY | TileFlags::COVERED;
    std::vector<std::uint32_t> target(130 * 100, 0u);
    compose_all(level, {&layer}, frame, flags, tiles_x, target);
    for (std::size_t y = 0; y < 100; ++y) {
      for (std::size_t x = 0; x < 130; ++x) {
        const bool inside = x >= 100 && y >= 40;
        ASSERT_EQ(frame.pixels[y * 130 + x], inside ? 0xFF336699u : 0u) << x << "," << y;
      }
    }
    EXPECT_EQ(target, copy_of(frame.pixels));
  }
}

TEST(Canvas, EveryLevelGivesTheSameFrameAndTarget) {
  std::mt19937 rng(42);
  const std::size_t w = 200, h = 150, tiles_x = 4, tiles_y = 3;
  std::vector<PrimitiveLayer> layers;
  std::uniform_int_distribution<std::size_t> at(0, 180), size(1, 90);
  for (std::size_t i = 0; i < 24; ++i) {
    // With x at most 180 and y at most 140, at least 20 columns and 10 rows remain, so the cut
    // sizes on the next line never reach 0 and the layers stay inside the frame.
    const std::size_t x = at(rng), y = std::min<std::size_t>(at(rng), 140);
    const std::size_t lw = std::min(size(rng), w - x), lh = std::min(size(rng), h - y);
    PrimitiveLayer layer(x, y, lw, lh, i);
    const std::vector<std::uint32_t> pixels = random_pixels(rng, lw * lh);
    layer.pixels.assign(pixels.begin(), pixels.end());
    layer.collect_tiles(tiles_x, tiles_y);
    layers.push_back(std::move(layer));
  }
  std::vector<const PrimitiveLayer*> refs;
  refs.reserve(layers.size());
  // Pointers are taken once the vector is complete, since a push_back that reallocates would leave
  // earlier ones dangling.
  for (const auto& l : layers) refs.push_back(&l);
  std::vector<std::uint8_t> flags(tiles_x * tiles_y);
  // Indices 3, 7 and 11 get the value 2, which with four columns is the last tile of each row; the
  // other nine tiles get 3.
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 2 : 3);
  const std::vector<std::uint32_t> background = random_pixels(rng, w * h);

  std::vector<std::uint32_t> frames[3], targets[3];
  for (std::size_t k = 0; k < 3; ++k) {
    if (!runs_level(kAllLevels[k])) return;
    PixelBuffer frame = frame_of(w, h);
    frame.pixels.assign(background.begin(), background.end());  // tiles not dirty keep what the frame held
    // Frame and target start from the same background at each level, so a difference afterwards
    // comes from composing or presenting.
    targets[k] = background;
    compose_all(kAllLevels[k], refs, frame, flags, tiles_x, targets[k]);
    frames[k] = copy_of(frame.pixels);
  }
  EXPECT_EQ(frames[1], frames[0]);
  EXPECT_EQ(frames[2], frames[0]);
  EXPECT_EQ(targets[1], targets[0]);
  EXPECT_EQ(targets[2], targets[0]);
  // Without this, levels that all left the frame untouched would pass the comparisons above.
  EXPECT_NE(frames[0], background);
}

TEST(Canvas, TileListsNameOnlyTilesWithAVisiblePixel) {
  // A 200 x 130 layer over six tiles whose only visible pixel is in tile (2, 1).
  PrimitiveLayer layer(10, 20, 200, 130, 0);
  // Layer pixels are indexed from the layer's own corner: frame pixel (150, 90) is column 140 of
  // row 70. Dividing 150 and 90 by 64 gives tile (2, 1). Its alpha of 1 with black colour is
  // enough to count as visible.
  layer.pixels[(90 - 20) * 200 + (150 - 10)] = 0x01000000u;
  layer.collect_tiles(4, 3);
  EXPECT_EQ(layer.tiles, std::vector<std::uint32_t>{tile_word(2, 1)});
  EXPECT_EQ(tile_word(2, 1), (1u << 16) | 2u);
  // Tiles beyond the frame are never listed.
  layer.collect_tiles(2, 1);
  // The second call has to replace the list rather than add to it, or tile (2, 1) would still be
  // there.
  EXPECT_TRUE(layer.tiles.empty());
}

}  // namespace
}  // namespace tambrelo::raster
