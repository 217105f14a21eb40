/*
 * Builds frame tiles out of primitive layers and puts the finished tiles on a target. Composing a
 * tile looks from the top layer down for one that hides everything beneath it, starts from that
 * copy or from zero, and blends the remaining layers upwards. Presenting walks one row of tiles
 * and lets the tile flags and the mode decide between skipping, clearing, copying and blending.
 * Both work on a band whose rows count from its own top, so frame rows are converted before the
 * band is accessed.
 */
#include "tambrelo/raster/renderer/canvas.hpp"

#include <algorithm>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/raster/color/blend.hpp"

namespace tambrelo::raster {
namespace {

// One composition row at the level. The scalar level blends over the common
// length; the vector levels insist on equal lengths.
void compose_row(SimdLevel level, std::span<const std::uint32_t> src, std::span<std::uint32_t> dst) {
  switch (level) {
    case SimdLevel::Avx2:
      TAMBRELO_INVARIANT(src.size() == dst.size(), "assertion failed: left == right (row lengths)");
      return members::blend_row_avx2(src.data(), dst.data(), dst.size());
    case SimdLevel::Sse41:
      TAMBRELO_INVARIANT(src.size() == dst.size(), "assertion failed: left == right (row lengths)");
      return members::blend_row_sse41(src.data(), dst.data(), dst.size());
    case SimdLevel::Scalar: break;
  }
  members::blend_row_scalar(src.data(), dst.data(), std::min(src.size(), dst.size()));
}

std::span<const std::uint32_t> layer_row(const PrimitiveLayer& layer, std::size_t y, std::size_t x0, std::size_t x1) {
  // An empty range passes. The last term checks the real array length, since width and height
  // alone do not prove that row y is stored.
  const bool fits = x0 <= x1 && x1 <= layer.width && y < layer.height && (y + 1) * layer.width <= layer.pixels.size();
  TAMBRELO_INVARIANT(fits, "layer row range lies outside the layer");
  return {layer.pixels.data() + y * layer.width + x0, x1 - x0};
}

}  // namespace

void compose_tile(SimdLevel level, std::span<const PrimitiveLayer* const> layers, const PixelSurface& band,
                  std::size_t column, std::size_t row, std::size_t frame_height, std::size_t band_first_row) {
  const std::size_t width = band.width;
  const std::size_t rows = band.height;
  const std::size_t x0 = kTileSize * column;
  const std::size_t x1 = std::min(x0 + kTileSize, width);
  const std::size_t y0 = kTileSize * row;
  const std::size_t y1 = std::min(y0 + kTileSize, frame_height);
  const std::uint32_t word = tile_word(column, row);
  const auto lists = [word](const std::vector<std::uint32_t>& words) {
    return std::binary_search(words.begin(), words.end(), word);  // rows then columns ascending
  };
  // The highest layer that covers the tile with opaque pixels hides every
  // layer below it: the tile starts as its copy (an opaque pixel blended
  // over anything is itself), else as zero.
  std::size_t first = 0;
  bool copied = false;
  // Runs from the last layer, the topmost, down to 0; with no layers the body is not entered.
  for (std::size_t k = layers.size(); k-- > 0;) {
    const PrimitiveLayer& layer = *layers[k];
    if (!lists(layer.opaque_tiles)) continue;
    // Being listed as opaque is not enough: the layer's rectangle must also span the whole tile
    // within the band. This keeps the subtractions of the origin below from wrapping and leaves no
    // pixel of the tile unwritten.
    const bool covers = layer.origin_x <= x0 && x1 <= layer.origin_x + layer.width && layer.origin_y <= y0 &&
                        std::min(y1, band_first_row + rows) <= layer.origin_y + layer.height;
    if (!covers) continue;
    for (std::size_t y = y0; y < std::min(y1, band_first_row + rows); ++y) {
      const std::span<const std::uint32_t> source =
          layer_row(layer, y - layer.origin_y, x0 - layer.origin_x, x1 - layer.origin_x);
      const std::span<std::uint32_t> line = band.row(y - band_first_row, x0, x1);
      std::copy(source.begin(), source.end(), line.begin());
    }
    // Only layers above the copied one are still to be blended. With five layers and a copy of
    // layer 2, the loop below handles 3 and 4.
    first = k + 1;
    copied = true;
    break;
  }
  // The tile still holds the previous composition, and blending onto that would mix old pixels
  // into the new ones.
  if (!copied) {
    for (std::size_t y = y0; y < y1; ++y) {
      const std::span<std::uint32_t> line = band.row(y - band_first_row, x0, x1);
      std::fill(line.begin(), line.end(), 0u);
    }
  }
  for (const PrimitiveLayer* layer : layers.subspan(first)) {
    if (!lists(layer->tiles)) continue;
    const std::size_t left = std::max(x0, layer->origin_x);
    const std::size_t top = std::max(y0, layer->origin_y);
    const std::size_t cx0 = std::min(width, left);
    const std::size_t cx1 = std::min({layer->origin_x + layer->width, x1, width});
    const std::size_t cy0 = std::min(band_first_row + rows, top);
    const std::size_t cy1 = std::min({layer->origin_y + layer->height, y1, band_first_row + rows});
    // Leaves when layer and tile do not overlap. Past this point left < cx1 <= width, so cx0
    // equals left and is not below the layer's origin, and the subtractions below cannot wrap.
    if (left >= cx1 || top >= cy1) continue;
    // For a tile over columns 64 to 128 and a layer at 100 that is 50 wide, cx0 and cx1 are 100
    // and 128, and lx0 and lx1 are 0 and 28. Both spans have equal length, as the vector levels of
    // compose_row demand.
    const std::size_t lx0 = std::min(cx0 - layer->origin_x, layer->width);
    const std::size_t lx1 = std::min(cx1 - layer->origin_x, layer->width);
    for (std::size_t y = cy0; y < cy1; ++y) {
      compose_row(level, layer_row(*layer, y - layer->origin_y, lx0, lx1), band.row(y - band_first_row, cx0, cx1));
    }
  }
}

void present_band(std::size_t band_index, const PixelSurface& target_band, const PixelBuffer& frame,
                  std::span<const std::uint8_t> tile_flags, std::size_t tiles_x, SimdLevel level, PresentMode mode) {
  const bool replace = mode != PresentMode::Blend;
  const std::size_t rows = std::min<std::size_t>(target_band.height, kTileSize);
  const std::size_t first = band_index * tiles_x;
  const std::size_t last = std::min(first + tiles_x, tile_flags.size());
  for (std::size_t i = first; i < last; ++i) {
    const bool covered = (tile_flags[i] & TileFlags::COVERED) != 0;
    // A tile without layers adds nothing when blending, so the target keeps its pixels there. The
    // replacing modes go on and clear it.
    if (!covered && !replace) continue;
    // Tiles that were not composed again already hold the right pixels in the target, which is
    // what the caller of this mode vouches for.
    if (mode == PresentMode::ReplaceDirty && (tile_flags[i] & TileFlags::DIRTY) == 0) continue;
    const std::size_t x0 = kTileSize * (i - first);
    const std::size_t x1 = std::min(x0 + kTileSize, target_band.width);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::span<std::uint32_t> line = target_band.row(r, x0, x1);
      if (!covered) {
        std::fill(line.begin(), line.end(), 0u);
        continue;
      }
      // The flat index of frame row kTileSize * band_index + r at column x0; the band's own row r
      // is used only for the target.
      const std::size_t start = (kTileSize * band_index + r) * frame.width + x0;
      TAMBRELO_INVARIANT(x0 <= x1 && start + (x1 - x0) <= frame.pixels.size(),
                         "frame row range lies outside the frame");
      const std::span<const std::uint32_t> source{frame.pixels.data() + start, x1 - x0};
      if (replace) {
        // Over zero, blending gives the frame's pixel itself.
        std::copy(source.begin(), source.end(), line.begin());
      } else {
        blend_row(level, source, line);
      }
    }
  }
}

}  // namespace tambrelo::raster
