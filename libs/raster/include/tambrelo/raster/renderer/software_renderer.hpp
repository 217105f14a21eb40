#pragma once
// Draws the toolkit's frames for one window on the processor. The tiled path
// (the one the program uses) keeps a persistent frame and a cache of layers,
// one per primitive, rasterises only primitives that changed, in parallel,
// composes only the 64 x 64 tiles their layers touch and lays the frame over
// the target; the direct path draws every primitive straight onto the target.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "tambrelo/raster/mesh/render.hpp"
#include "tambrelo/raster/renderer/canvas.hpp"
#include "tambrelo/raster/renderer/identity.hpp"
#include "tambrelo/raster/renderer/tiles.hpp"
#include "tambrelo/raster/surface/buffer.hpp"
#include "tambrelo/raster/texture/texture_store.hpp"
#include "tambrelo/toolkit/tessellator.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::raster {

using LayerCache = std::unordered_map<PrimitiveIdentity, PrimitiveLayer, PrimitiveIdentityHash>;

// What preparing one primitive found.
struct PreparedSkip {};
struct PreparedUnchanged {
  PrimitiveIdentity identity;
  std::size_t index = 0;
  std::size_t origin_x = 0;
  std::size_t origin_y = 0;
};
// Where a changed primitive's layer lies and how it is drawn.
struct LayerPlan {
  std::size_t x0 = 0;  // frame position and size in pixels
  std::size_t y0 = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  toolkit::Rect clip;     // in layer pixels
  float offset_x = 0.0f;  // frame pixels to layer pixels
  float offset_y = 0.0f;
  RasterPrecision precision = RasterPrecision::Fine;
};
struct PreparedChanged {
  PrimitiveIdentity identity;
  LayerPlan plan;
  // The cached layer this primitive drew last time at the same place with
  // the same texture, when its mesh differs only in some tile rows: those
  // rows are drawn again into it. Null when the layer is drawn afresh.
  const PrimitiveIdentity* predecessor = nullptr;
  std::vector<std::size_t> damaged_rows;  // frame tile rows, ascending
};
using PreparedPrimitive = std::variant<PreparedSkip, PreparedUnchanged, PreparedChanged>;

// What preparation reads; nobody writes any of it while the pool prepares.
struct PrepareContext {
  std::size_t tiles_x = 0;
  std::size_t tiles_y = 0;
  float frame_width = 0.0f;
  float frame_height = 0.0f;
  const TextureStore* textures = nullptr;  // the store and its generations
  const LayerCache* layers = nullptr;
  // The cached identities by paint index (null where none), for finding a
  // primitive's layer of the last paint.
  std::span<const PrimitiveIdentity* const> previous;
  SimdLevel level = SimdLevel::Scalar;
  bool swap_red_blue = false;
  bool specialize_triangles = true;
  bool rect_fast_path = true;
  float pixels_per_point = 1.0f;
};

// The primitive's clipped bounds and identity, looked up in the cache; a
// primitive not found there gets the plan of its layer (drawn by the caller).
PreparedPrimitive prepare_primitive(std::size_t index, const toolkit::ClippedPrimitive& primitive,
                                    const PrepareContext& context);

// What a target handed to paint_replacing holds.
enum class TargetHolds : std::uint8_t {
  Anything,   // its contents do not count
  LastPaint,  // exactly what the renderer's last paint_replacing left in it
};

class SoftwareRenderer {
 public:
  // swap_red_blue: pixels leave as alpha << 24 | red << 16 | green << 8 | blue.
  // The SIMD level comes from the processor once; the pool's concurrency is
  // the hardware's unless given (0 means the hardware's).
  explicit SoftwareRenderer(bool swap_red_blue, std::size_t concurrency = 0);
  ~SoftwareRenderer();
  SoftwareRenderer(const SoftwareRenderer&) = delete;
  SoftwareRenderer& operator=(const SoftwareRenderer&) = delete;

  // One frame onto the target, which holds the background (the host clears
  // it to zero) and has len = width x height. Texture sets are applied
  // first and frees last; either path blends onto the target.
  void paint(const PixelSurface& target, std::span<const toolkit::ClippedPrimitive> primitives,
             const toolkit::TexturesDelta& textures_delta, float pixels_per_point);

  // The tiled path's two halves. Stops on a zero width or height and on a
  // pixels_per_point that is not above 0 (NaN included).
  void render_tiled(std::size_t width, std::size_t height, std::span<const toolkit::ClippedPrimitive> primitives,
                    const toolkit::TexturesDelta& textures_delta, float pixels_per_point);
  // Lays the frame's covered tiles over the target; nothing before the
  // first tiled paint. Stops when the target's size is not the frame's.
  void present(const PixelSurface& target);

  // paint for a target whose contents do not matter: it ends as paint over
  // a target cleared to zero leaves it, without the clear (covered tiles
  // are copied, the others zeroed). When the target holds the last such
  // paint (the same pixels, size and width) only the tiles composed in this
  // paint are written. The software host's way.
  void paint_replacing(const PixelSurface& target, std::span<const toolkit::ClippedPrimitive> primitives,
                       const toolkit::TexturesDelta& textures_delta, float pixels_per_point,
                       TargetHolds holds = TargetHolds::Anything);

  void apply_texture_sets(std::span<const std::pair<toolkit::TextureId, toolkit::ImageDelta>> set);
  void free_textures(std::span<const toolkit::TextureId> ids);

  // Plain settings, read on every paint.
  bool tiled = true;
  bool rect_fast_path = true;
  bool specialize_triangles = true;

  SimdLevel simd_level() const noexcept { return level_; }
  // Never raises the level above the processor's choice.
  void lower_simd_level(SimdLevel level) noexcept;
  std::size_t concurrency() const noexcept;
  // A new pool with this many threads (0: the hardware's); never during a paint.
  void set_concurrency(std::size_t concurrency);

  // What the latest paint did, for tests and measurements.
  std::size_t changed_count() const noexcept { return changed_count_; }
  bool resized() const noexcept { return resized_; }
  std::size_t tiles_x() const noexcept { return tiles_x_; }
  std::size_t tiles_y() const noexcept { return tiles_y_; }
  std::span<const std::uint8_t> tile_flags() const noexcept { return tile_flags_; }
  std::size_t tiles_with(std::uint8_t flag) const noexcept;
  const PixelBuffer& frame() const noexcept { return frame_; }
  const LayerCache& layers() const noexcept { return layer_cache_; }
  std::size_t layer_bytes() const noexcept;
  const TextureStore& textures() const noexcept { return textures_; }

 private:
  void paint_direct(const PixelSurface& target, std::span<const toolkit::ClippedPrimitive> primitives,
                    const toolkit::TexturesDelta& textures_delta, float pixels_per_point);
  void resize_frame(std::size_t width, std::size_t height);
  struct DrawUnit;
  void present_into(const PixelSurface& target, PresentMode mode);
  PixelArray lend_pixels(std::size_t count);
  void keep_pixels(PixelArray&& pixels);
  void merge(std::vector<PreparedPrimitive>& prepared, std::vector<DrawUnit>& units);
  void draw_layers(std::vector<DrawUnit>& units);
  void flag_tiles();
  void compose_dirty_tiles();

  std::vector<std::uint8_t> tile_flags_;
  PixelBuffer frame_;
  TextureStore textures_;  // the store, its generations and generation_counter
  LayerCache layer_cache_;
  // Pixel arrays of layers that went away, lent to new ones: a repaint after
  // a resize draws into memory that is already the process's.
  std::vector<PixelArray> spare_pixels_;
  std::size_t spare_bytes_ = 0;
  bool frame_cleared_ = true;  // false after a resize until the composition clears it
  // The target of the last paint_replacing, to know it again.
  const std::uint32_t* replaced_pixels_ = nullptr;
  std::size_t replaced_len_ = 0;
  std::size_t replaced_width_ = 0;
  std::size_t tiles_x_ = 0;
  std::size_t tiles_y_ = 0;
  float frame_width_ = 0.0f;
  float frame_height_ = 0.0f;
  std::size_t changed_count_ = 0;
  bool swap_red_blue_;
  bool resized_ = false;
  SimdLevel level_;
  SimdLevel detected_level_;
  std::unique_ptr<tbb::task_arena> arena_;
};

}  // namespace tambrelo::raster
