#pragma once
// The tiled path's pieces: the persistent frame, the per-tile flags and the
// layer a primitive is rasterised into on its own.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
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

// Memory for large pixel arrays: whole 2 MiB pages where the system gives
// them (one fault each instead of 512), else ordinary memory.
void* allocate_pixel_memory(std::size_t bytes);
void free_pixel_memory(void* memory, std::size_t bytes) noexcept;

// An allocator whose resize leaves new elements unwritten: the frame's and
// a new layer's pixels are first written by the pool tasks that compose or
// draw them, so their pages are faulted in on many threads instead of being
// cleared on the painting thread first.
template <class T>
struct UnclearedAllocator {
  using value_type = T;
  UnclearedAllocator() = default;
  template <class U>
  explicit UnclearedAllocator(const UnclearedAllocator<U>& /*other*/) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_pixel_memory(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_pixel_memory(p, n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const UnclearedAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

// Pixels whose growth by resize() leaves the new ones unset.
using PixelArray = std::vector<std::uint32_t, UnclearedAllocator<std::uint32_t>>;

// The tiled path's frame; empty until the first tiled paint.
struct PixelBuffer {
  PixelArray pixels;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t max_x = 0;
  std::size_t max_y = 0;
};

struct PrimitiveLayer {
  // Zero pixels, an empty tile list with room for 64, seen and dirty.
  PrimitiveLayer(std::size_t origin_x, std::size_t origin_y, std::size_t width, std::size_t height, std::size_t order);
  // The same over a pixel array lent by a layer that is gone or newly
  // allocated: its contents are left as they are (unset where it grows),
  // for whoever draws the layer's rows to clear.
  PrimitiveLayer(PixelArray lent, std::size_t origin_x, std::size_t origin_y, std::size_t width, std::size_t height,
                 std::size_t order);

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

  PixelArray pixels;  // the primitive alone over zero, width x height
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
