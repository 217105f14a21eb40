#pragma once
// The tiled path's pieces: the persistent frame, the per-tile flags and the
// layer a primitive is rasterised into on its own.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tambrelo::raster {

inline constexpr std::size_t kTileSize = 64;  // pixels a side; a band is one row of tiles
inline constexpr std::size_t kLargestLayerSide = 8192;

// One byte per frame tile, index row x tiles_x + column, rebuilt every paint.
struct TileFlags {
  static constexpr std::uint8_t DIRTY = 1;    // composed again in this paint
  static constexpr std::uint8_t COVERED = 2;  // some layer has (or had, if removed now) a visible pixel in it
};

// A tile in a layer's list: (row << 16) | column.
constexpr std::uint32_t tile_word(std::size_t column, std::size_t row) noexcept {
  return static_cast<std::uint32_t>(row << 16 | column);
}

// The tiled path's frame; empty until the first tiled paint.
struct PixelBuffer {
  std::vector<std::uint32_t> pixels;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t max_x = 0;
  std::size_t max_y = 0;
};

struct PrimitiveLayer {
  // Zero pixels, an empty tile list with room for 64, seen and dirty.
  PrimitiveLayer(std::size_t origin_x, std::size_t origin_y, std::size_t width, std::size_t height, std::size_t order);
  // The same over a pixel array lent by a layer that is gone: its contents
  // are left as they are, for whoever draws the layer's rows to clear.
  PrimitiveLayer(std::vector<std::uint32_t> lent, std::size_t origin_x, std::size_t origin_y, std::size_t width,
                 std::size_t height, std::size_t order);

  // The frame tiles (within tiles_x x tiles_y) in which a pixel of the layer
  // is not zero, rows then columns ascending; and among them those the
  // layer covers wholly with opaque pixels (a tile's extent ends at the
  // frame's width and height; 0 counts as the tiles' whole extent).
  void collect_tiles(std::size_t tiles_x, std::size_t tiles_y, std::size_t frame_width = 0,
                     std::size_t frame_height = 0);
  // The same for the tile rows [first_row, end_row) alone, appended to the two lists.
  void collect_tile_rows(std::size_t tiles_x, std::size_t tiles_y, std::size_t frame_width, std::size_t frame_height,
                         std::size_t first_row, std::size_t end_row, std::vector<std::uint32_t>& visible,
                         std::vector<std::uint32_t>& opaque) const;
  // Memory the layer holds.
  std::size_t bytes() const noexcept;

  std::vector<std::uint32_t> pixels;  // the primitive alone over zero, width x height
  std::vector<std::uint32_t> tiles;
  std::vector<std::uint32_t> opaque_tiles;  // of tiles: every pixel of the tile opaque
  // Tiles whose pixels this paint changed when only some rows of the layer
  // were drawn again (the layer is then not dirty as a whole).
  std::vector<std::uint32_t> changed_tiles;
  std::size_t origin_x;  // frame position of pixel (0, 0)
  std::size_t origin_y;
  std::size_t width;  // 1..8192
  std::size_t height;
  std::size_t order;     // paint index, composition order
  bool seen = true;      // present in the current paint
  bool dirty = true;     // rasterised in the current paint
  bool patched = false;  // some of its rows rasterised again in the current paint (not dirty)
};

}  // namespace tambrelo::raster
