#pragma once
// The two per-tile operations of the tiled path, each at the renderer's SIMD
// level (all levels give the same bytes): rebuilding one tile of the frame
// from the layers that list it, and laying one band's covered tiles of the
// frame over the target.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/raster/renderer/tiles.hpp"
#include "tambrelo/raster/surface/buffer.hpp"

namespace tambrelo::raster {

// Tile (column, row) of the band view (frame rows band_first_row onwards)
// cleared to zero, then every layer listing it blended over it, in the
// given order (ascending paint index). Layers below the highest one that
// lists the tile among its opaque tiles are not read: the tile starts as
// that layer's copy, the same bytes.
void compose_tile(SimdLevel level, std::span<const PrimitiveLayer* const> layers, const PixelSurface& band,
                  std::size_t column, std::size_t row, std::size_t frame_height, std::size_t band_first_row);

// How a band reaches the target.
enum class PresentMode : std::uint8_t {
  Blend,         // covered tiles blended over the target, the others left as they are
  Replace,       // the target's contents do not count: what blending over zero gives
  ReplaceDirty,  // the same for the DIRTY tiles alone (the others are already so)
};

// Every COVERED tile of band `band_index` blended from the frame over the
// target band; other tiles are left as they are. Replace: covered tiles are
// copied (blending over zero gives the pixel itself), the others zeroed.
void present_band(std::size_t band_index, const PixelSurface& target_band, const PixelBuffer& frame,
                  std::span<const std::uint8_t> tile_flags, std::size_t tiles_x, SimdLevel level,
                  PresentMode mode = PresentMode::Blend);

}  // namespace tambrelo::raster
