#include "tambrelo/raster/renderer/tiles.hpp"

#include <algorithm>

namespace tambrelo::raster {
namespace {

std::size_t tiles_to_cover(std::size_t pixels) { return (pixels + kTileSize - 1) / kTileSize; }

}  // namespace

PrimitiveLayer::PrimitiveLayer(std::size_t origin_x_, std::size_t origin_y_, std::size_t width_, std::size_t height_,
                               std::size_t order_)
    : pixels(width_ * height_, 0u),
      origin_x(origin_x_),
      origin_y(origin_y_),
      width(width_),
      height(height_),
      order(order_) {
  tiles.reserve(64);
}

void PrimitiveLayer::collect_tiles(std::size_t tiles_x, std::size_t tiles_y) {
  tiles.clear();
  const std::size_t row_end = std::min(tiles_y, tiles_to_cover(origin_y + height));
  const std::size_t column_begin = std::min(tiles_x, origin_x / kTileSize);
  const std::size_t column_end = std::min(tiles_x, tiles_to_cover(origin_x + width));
  for (std::size_t r = origin_y / kTileSize; r < row_end; ++r) {
    const std::size_t ly0 = std::max(kTileSize * r, origin_y) - origin_y;
    const std::size_t ly1 = std::min(kTileSize * r + kTileSize, origin_y + height) - origin_y;
    for (std::size_t c = column_begin; c < column_end; ++c) {
      const std::size_t lx0 = std::max(kTileSize * c, origin_x) - origin_x;
      const std::size_t lx1 = std::min(kTileSize * c + kTileSize, origin_x + width) - origin_x;
      bool visible = false;
      for (std::size_t y = ly0; y < ly1 && !visible; ++y) {
        const std::uint32_t* row = pixels.data() + y * width;
        visible = std::any_of(row + lx0, row + lx1, [](std::uint32_t p) { return p != 0; });
      }
      if (visible) tiles.push_back(tile_word(c, r));
    }
  }
}

std::size_t PrimitiveLayer::bytes() const noexcept {
  return sizeof(*this) + pixels.capacity() * sizeof(std::uint32_t) + tiles.capacity() * sizeof(std::uint32_t);
}

}  // namespace tambrelo::raster
