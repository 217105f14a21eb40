/*
 * Hands out pixel memory and works out which grid tiles a layer shows on. Large allocations are
 * mapped as whole huge pages and small ones come from operator new, with the byte count alone
 * deciding which, both at allocation and at release. A layer keeps its own pixels plus its
 * position in the frame, and collecting its tiles scans those pixels into a visible list and an
 * opaque list. The tile lists describe the pixels as they were at the last collection, so drawing
 * must come first.
 */
#include "tambrelo/raster/renderer/tiles.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace tambrelo::raster {
namespace {

std::size_t tiles_to_cover(std::size_t pixels) { return (pixels + kTileSize - 1) / kTileSize; }

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Arrays of this size or more take whole huge pages: a frame or a layer of
// a large window otherwise costs thousands of page faults on its first paint.
bool takes_huge_pages(std::size_t bytes) { return bytes >= kHugePage; }

std::size_t huge_pages_for(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

// The result is aligned to a huge page when bytes reaches kHugePage. A 3 MiB request gives length
// 4 MiB and mapped 6 MiB; if raw lies at 5 MiB, lead is 1 MiB, the block kept is 6 to 10 MiB, and
// 1 MiB is unmapped at each end.
void* allocate_pixel_memory(std::size_t bytes) {
  if (!takes_huge_pages(bytes)) return ::operator new(bytes);
  // Rounding up and the slack together add less than two huge pages, so past this check neither
  // sum can wrap.
  if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
  // Mapped with a huge page's slack, then cut to a huge page's alignment.
  const std::size_t length = huge_pages_for(bytes);
  const std::size_t mapped = length + kHugePage;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  // The outer remainder turns a full huge page into 0 when raw is already aligned. Hence lead
  // stays below kHugePage and the tail cut below is never empty.
  const std::size_t lead = (kHugePage - reinterpret_cast<std::uintptr_t>(raw) % kHugePage) % kHugePage;
  char* memory = static_cast<char*>(raw) + lead;
  if (lead != 0) munmap(raw, lead);
  munmap(memory + length, kHugePage - lead);
  // Without transparent huge pages the advice fails and small pages serve.
  madvise(memory, length, MADV_HUGEPAGE);
  return memory;
}

// bytes must be the count given to allocate_pixel_memory: it selects the matching release and
// recomputes the mapped length.
void free_pixel_memory(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
  if (!takes_huge_pages(bytes)) return ::operator delete(memory);
  munmap(memory, huge_pages_for(bytes));
}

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

// Takes over the lent array's storage. No zero fill is requested here, unlike in the other
// constructor, and any non-zero pixel counts as visible in collect_tile_rows.
PrimitiveLayer::PrimitiveLayer(PixelArray lent, std::size_t origin_x_, std::size_t origin_y_, std::size_t width_,
                               std::size_t height_, std::size_t order_)
    : pixels(std::move(lent)), origin_x(origin_x_), origin_y(origin_y_), width(width_), height(height_), order(order_) {
  pixels.resize(width_ * height_);
  tiles.reserve(64);
}

void PrimitiveLayer::collect_tiles(std::size_t tiles_x, std::size_t tiles_y, std::size_t frame_width,
                                   std::size_t frame_height) {
  // collect_tile_rows only appends, so the previous collection has to go first.
  tiles.clear();
  opaque_tiles.clear();
  collect_tile_rows(tiles_x, tiles_y, frame_width, frame_height, 0, tiles_y, tiles, opaque_tiles);
}

// Changes nothing in the layer, so bands of rows can be collected separately into their own
// vectors; joined in row order they equal one full pass.
void PrimitiveLayer::collect_tile_rows(std::size_t tiles_x, std::size_t tiles_y, std::size_t frame_width,
                                       std::size_t frame_height, std::size_t first_row, std::size_t end_row,
                                       std::vector<std::uint32_t>& visible, std::vector<std::uint32_t>& opaque) const {
  // A frame size of 0 means the frame ends with the grid. Otherwise edge tiles count only up to
  // the frame: if tiles were 64 wide and the frame 100, a layer ending at 100 would still cover
  // column 1 wholly.
  const std::size_t extent_x = frame_width == 0 ? tiles_x * kTileSize : frame_width;
  const std::size_t extent_y = frame_height == 0 ? tiles_y * kTileSize : frame_height;
  const std::size_t row_end = std::min({tiles_y, tiles_to_cover(origin_y + height), end_row});
  const std::size_t column_begin = std::min(tiles_x, origin_x / kTileSize);
  const std::size_t column_end = std::min(tiles_x, tiles_to_cover(origin_x + width));
  for (std::size_t r = std::max(origin_y / kTileSize, first_row); r < row_end; ++r) {
    const std::size_t ly0 = std::max(kTileSize * r, origin_y) - origin_y;
    const std::size_t ly1 = std::min(kTileSize * r + kTileSize, origin_y + height) - origin_y;
    // The tile's rows lie wholly in the layer.
    const bool rows_inside =
        kTileSize * r >= origin_y && std::min(kTileSize * r + kTileSize, extent_y) <= origin_y + height;
    for (std::size_t c = column_begin; c < column_end; ++c) {
      const std::size_t lx0 = std::max(kTileSize * c, origin_x) - origin_x;
      const std::size_t lx1 = std::min(kTileSize * c + kTileSize, origin_x + width) - origin_x;
      bool whole =
          rows_inside && kTileSize * c >= origin_x && std::min(kTileSize * c + kTileSize, extent_x) <= origin_x + width;
      bool seen = false;
      // Every pixel is read only while the tile may still be wholly opaque.
      for (std::size_t y = ly0; y < ly1 && (whole || !seen); ++y) {
        const std::uint32_t* row = pixels.data() + y * width;
        if (whole) {
          // The AND keeps a top byte of 0xFF only if every alpha is 0xFF: 0xFF and 0x80 leave
          // 0x80, and the tile stops being whole. The OR is non-zero as soon as one pixel is.
          std::uint32_t all = 0xFFFFFFFFu, any = 0;
          for (std::size_t x = lx0; x < lx1; ++x) {
            all &= row[x];
            any |= row[x];
          }
          seen = seen || any != 0;
          whole = (all >> 24) == 0xFFu;
        } else {
          seen = std::any_of(row + lx0, row + lx1, [](std::uint32_t p) { return p != 0; });
        }
      }
      // An all-zero tile enters neither list, and every opaque tile is also in visible.
      if (!seen) continue;
      visible.push_back(tile_word(c, r));
      if (whole) opaque.push_back(tile_word(c, r));
    }
  }
}

// Counts capacity rather than size, as reserved memory is held too.
std::size_t PrimitiveLayer::bytes() const noexcept {
  return sizeof(*this) + (pixels.capacity() + tiles.capacity() + opaque_tiles.capacity() + changed_tiles.capacity()) *
                             sizeof(std::uint32_t);
}

}  // namespace tambrelo::raster
