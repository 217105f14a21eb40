// The renderer object, its two paths and the tiled path's change detection.

#include <algorithm>
#include <cmath>
#include <limits>

#include <oneapi/tbb/parallel_for.h>

#include "tambrelo/base/handoff_order.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/raster/mesh/render.hpp"
#include "tambrelo/raster/renderer/canvas.hpp"
#include "tambrelo/raster/renderer/software_renderer.hpp"

namespace tambrelo::raster {
namespace {

// tbb::parallel_for over [0, n), with the order oneTBB keeps inside its own
// library (the body after the call that hands it out, the return after every
// body) stated to ThreadSanitizer (handoff_order.hpp). oneTBB holds the body
// by reference, so its address names the hand-off.
template <class Body>
struct HandedOffBody {
  const Body& body;
  void operator()(std::size_t i) const {
    handoff_acquire(this);
    body(i);
    handoff_release(this);
  }
};

template <class Body>
void parallel_for_each_index(std::size_t n, const Body& body) {
  const HandedOffBody<Body> handed{body};
  handoff_release(&handed);
  tbb::parallel_for(std::size_t{0}, n, handed);
  handoff_acquire(&handed);
}

constexpr float kLargestFloat = std::numeric_limits<float>::max();
constexpr float kCoarseBeyond = 4096.0f;  // direct path: a wider box loses fine precision
constexpr std::size_t kFineUpTo = 4096;   // tiled path: layers of 4097 and more go coarse

const toolkit::Mesh* drawable_mesh(const toolkit::ClippedPrimitive& primitive) {
  const auto* mesh = std::get_if<toolkit::Mesh>(&primitive.primitive);
  return mesh == nullptr || mesh->indices.empty() || mesh->vertices.empty() ? nullptr : mesh;
}

// The clip in pixels, or nothing when it is empty, inverted or has a NaN.
std::optional<toolkit::Rect> scaled_clip(const toolkit::Rect& clip, float pixels_per_point) {
  const toolkit::Rect c{{clip.min.x * pixels_per_point, clip.min.y * pixels_per_point},
                        {clip.max.x * pixels_per_point, clip.max.y * pixels_per_point}};
  if (!(c.min.x < c.max.x && c.min.y < c.max.y)) return std::nullopt;
  return c;
}

toolkit::Rect empty_box() { return {{kLargestFloat, kLargestFloat}, {-kLargestFloat, -kLargestFloat}}; }

// The larger (smaller) of a and b, taking a when b is NaN.
float larger_or(float a, float b) { return std::isnan(b) ? a : std::max(a, b); }
float smaller_or(float a, float b) { return std::isnan(b) ? a : std::min(a, b); }

std::size_t whole(float t) { return saturating_cast<std::size_t>(t); }

std::size_t tiles_to_cover(std::size_t pixels) { return (pixels + kTileSize - 1) / kTileSize; }

// The surface over pixels [first, first + count) of rows `width` wide.
PixelSurface band_view(std::uint32_t* pixels, std::size_t total, std::size_t width, std::size_t band) {
  const std::size_t band_pixels = kTileSize * width;
  TAMBRELO_INVARIANT(band_pixels != 0, "chunk_size must not be zero");
  const std::size_t first = band * band_pixels;
  const std::size_t count = std::min(band_pixels, total - first);
  return PixelSurface(pixels + first, count, width, count / width);
}

std::size_t band_count(std::size_t total, std::size_t width) {
  const std::size_t band_pixels = kTileSize * width;
  TAMBRELO_INVARIANT(band_pixels != 0, "chunk_size must not be zero");
  return (total + band_pixels - 1) / band_pixels;
}

}  // namespace

PreparedPrimitive prepare_primitive(std::size_t index, const toolkit::ClippedPrimitive& primitive,
                                    const PrepareContext& context) {
  const toolkit::Mesh* mesh = drawable_mesh(primitive);
  if (mesh == nullptr) return PreparedSkip{};
  const std::optional<toolkit::Rect> clip = scaled_clip(primitive.clip_rect, context.pixels_per_point);
  if (!clip) return PreparedSkip{};
  toolkit::Rect box = empty_box();
  ScreenMesh screen = to_screen_mesh(*mesh, context.swap_red_blue, context.pixels_per_point, box);

  const auto low = [](float clip_min, float box_min) {
    const float lo = larger_or(std::floor(clip_min), box_min);
    return std::isnan(lo) ? 0.0f : std::max(0.0f, lo);
  };
  const auto high = [](float clip_max, float box_max, float frame) {
    const float hi = smaller_or(std::ceil(clip_max), box_max);
    return std::isnan(hi) ? frame : std::min(frame, hi);
  };
  const PrimitiveBounds bounds{low(clip->min.x, box.min.x), low(clip->min.y, box.min.y),
                               high(clip->max.x, box.max.x, context.frame_width),
                               high(clip->max.y, box.max.y, context.frame_height)};
  if (!std::all_of(bounds.begin(), bounds.end(), [](float b) { return std::isfinite(b); })) return PreparedSkip{};
  const auto [lo_x, lo_y, hi_x, hi_y] = bounds;
  if (lo_x >= hi_x || lo_y >= hi_y) return PreparedSkip{};

  PrimitiveIdentity identity = identity_fingerprint(bounds, index, std::move(screen), *context.textures);
  if (context.layers->contains(identity)) {
    return PreparedUnchanged{std::move(identity), index, whole(lo_x), whole(lo_y)};
  }

  const std::size_t x0 = whole(std::trunc(lo_x));
  const std::size_t y0 = whole(std::trunc(lo_y));
  const std::size_t x1 = whole(std::ceil(hi_x));
  const std::size_t y1 = whole(std::ceil(hi_y));
  const std::size_t width = x1 > x0 ? x1 - x0 : 0;
  const std::size_t height = y1 > y0 ? y1 - y0 : 0;
  if (width == 0 || height == 0 || width > kLargestLayerSide || height > kLargestLayerSide) return PreparedSkip{};

  PrimitiveLayer layer(x0, y0, width, height, index);
  const PixelSurface surface(layer.pixels.data(), layer.pixels.size(), width, height);
  const float fx = std::floor(lo_x);
  const float fy = std::floor(lo_y);
  const toolkit::Rect layer_clip{{lo_x - fx, lo_y - fy}, {hi_x - fx, hi_y - fy}};
  const RasterPrecision precision =
      width > kFineUpTo || height > kFineUpTo ? RasterPrecision::Coarse : RasterPrecision::Fine;
  rasterize_mesh(precision, context.level, *context.textures, surface, layer_clip, identity.mesh, -fx, -fy,
                 context.specialize_triangles, context.rect_fast_path);
  layer.collect_tiles(context.tiles_x, context.tiles_y);
  return PreparedChanged{std::move(identity), std::move(layer)};
}

SoftwareRenderer::SoftwareRenderer(bool swap_red_blue, std::size_t concurrency)
    : textures_(swap_red_blue), swap_red_blue_(swap_red_blue), level_(detect_simd_level()), detected_level_(level_) {
  set_concurrency(concurrency);
}

SoftwareRenderer::~SoftwareRenderer() = default;

void SoftwareRenderer::lower_simd_level(SimdLevel level) noexcept {
  level_ = static_cast<std::uint8_t>(level) < static_cast<std::uint8_t>(detected_level_) ? level : detected_level_;
}

std::size_t SoftwareRenderer::concurrency() const noexcept {
  return static_cast<std::size_t>(arena_->max_concurrency());
}

void SoftwareRenderer::set_concurrency(std::size_t concurrency) {
  const int threads =
      concurrency == 0 ? tbb::task_arena::automatic : static_cast<int>(std::min<std::size_t>(concurrency, 4096));
  arena_ = std::make_unique<tbb::task_arena>(threads);
  arena_->initialize();
}

std::size_t SoftwareRenderer::tiles_with(std::uint8_t flag) const noexcept {
  return static_cast<std::size_t>(
      std::count_if(tile_flags_.begin(), tile_flags_.end(), [flag](std::uint8_t f) { return (f & flag) != 0; }));
}

std::size_t SoftwareRenderer::layer_bytes() const noexcept {
  std::size_t total = 0;
  for (const auto& [identity, layer] : layer_cache_) {
    total += layer.bytes() + identity.mesh.vertices.capacity() * sizeof(ScreenVertex) +
             identity.mesh.indices.capacity() * sizeof(std::uint32_t);
  }
  return total;
}

void SoftwareRenderer::paint(const PixelSurface& target, std::span<const toolkit::ClippedPrimitive> primitives,
                             const toolkit::TexturesDelta& textures_delta, float pixels_per_point) {
  if (!tiled) return paint_direct(target, primitives, textures_delta, pixels_per_point);
  render_tiled(target.width, target.height, primitives, textures_delta, pixels_per_point);
  present(target);
}

void SoftwareRenderer::paint_direct(const PixelSurface& target, std::span<const toolkit::ClippedPrimitive> primitives,
                                    const toolkit::TexturesDelta& textures_delta, float pixels_per_point) {
  apply_texture_sets(textures_delta.set);
  frame_width_ = static_cast<float>(target.width);
  frame_height_ = static_cast<float>(target.height);
  for (const toolkit::ClippedPrimitive& primitive : primitives) {
    const toolkit::Mesh* mesh = drawable_mesh(primitive);
    if (mesh == nullptr) continue;
    const std::optional<toolkit::Rect> clip = scaled_clip(primitive.clip_rect, pixels_per_point);
    if (!clip) continue;
    toolkit::Rect box = empty_box();
    const ScreenMesh screen = to_screen_mesh(*mesh, swap_red_blue_, pixels_per_point, box);
    const float width = box.max.x - box.min.x;
    const float height = box.max.y - box.min.y;
    if (width > static_cast<float>(kLargestLayerSide) || height > static_cast<float>(kLargestLayerSide)) continue;
    const RasterPrecision precision =
        width > kCoarseBeyond || height > kCoarseBeyond ? RasterPrecision::Coarse : RasterPrecision::Fine;
    rasterize_mesh(precision, level_, textures_, target, *clip, screen, 0.0f, 0.0f, specialize_triangles,
                   rect_fast_path);
  }
  free_textures(textures_delta.free);
}

void SoftwareRenderer::render_tiled(std::size_t width, std::size_t height,
                                    std::span<const toolkit::ClippedPrimitive> primitives,
                                    const toolkit::TexturesDelta& textures_delta, float pixels_per_point) {
  TAMBRELO_INVARIANT(width > 0, "assertion failed: width > 0");
  TAMBRELO_INVARIANT(height > 0, "assertion failed: height > 0");
  TAMBRELO_INVARIANT(pixels_per_point > 0.0f, "assertion failed: pixels_per_point > 0.0");
  changed_count_ = 0;
  resize_frame(width, height);
  for (auto& [identity, layer] : layer_cache_) layer.seen = false;
  frame_width_ = static_cast<float>(width);
  frame_height_ = static_cast<float>(height);
  tiles_x_ = tiles_to_cover(width);
  tiles_y_ = tiles_to_cover(height);
  apply_texture_sets(textures_delta.set);

  const PrepareContext context{tiles_x_,        tiles_y_, frame_width_,   frame_height_,        &textures_,
                               &layer_cache_,   level_,   swap_red_blue_, specialize_triangles, rect_fast_path,
                               pixels_per_point};
  std::vector<PreparedPrimitive> prepared(primitives.size());
  arena_->execute([&] {
    parallel_for_each_index(primitives.size(),
                            [&](std::size_t i) { prepared[i] = prepare_primitive(i, primitives[i], context); });
  });

  merge(prepared);
  flag_tiles();
  std::erase_if(layer_cache_, [](const auto& entry) { return !entry.second.seen; });
  const bool dirty =
      std::any_of(tile_flags_.begin(), tile_flags_.end(), [](std::uint8_t f) { return (f & TileFlags::DIRTY) != 0; });
  if (resized_ || changed_count_ != 0 || dirty) compose_dirty_tiles();
  free_textures(textures_delta.free);
}

void SoftwareRenderer::resize_frame(std::size_t width, std::size_t height) {
  if (width == frame_.width && height == frame_.height) {
    resized_ = false;
    return;
  }
  const std::size_t count = saturating_mul(width, height);
  frame_.pixels.assign(count, 0u);
  frame_.width = width;
  frame_.height = height;
  frame_.max_x = width - 1;
  frame_.max_y = height - 1;
  layer_cache_.clear();
  resized_ = true;
}

void SoftwareRenderer::merge(std::vector<PreparedPrimitive>& prepared) {
  for (PreparedPrimitive& result : prepared) {
    if (auto* unchanged = std::get_if<PreparedUnchanged>(&result)) {
      const auto found = layer_cache_.find(unchanged->identity);
      TAMBRELO_INVARIANT(found != layer_cache_.end(), "an unchanged primitive's layer is not cached");
      PrimitiveLayer& layer = found->second;
      layer.seen = true;
      layer.dirty = false;
      layer.order = unchanged->index;
      layer.origin_x = unchanged->origin_x;
      layer.origin_y = unchanged->origin_y;
    } else if (auto* changed = std::get_if<PreparedChanged>(&result)) {
      ++changed_count_;
      layer_cache_.erase(changed->identity);
      layer_cache_.emplace(std::move(changed->identity), std::move(changed->layer));
    }
  }
  prepared.clear();
}

void SoftwareRenderer::flag_tiles() {
  tile_flags_.assign(tiles_x_ * tiles_y_, 0);
  for (const auto& [identity, layer] : layer_cache_) {
    const std::uint8_t flags = !layer.seen || layer.dirty ? TileFlags::COVERED | TileFlags::DIRTY : TileFlags::COVERED;
    for (std::uint32_t word : layer.tiles) {
      const std::size_t i = (word >> 16) * tiles_x_ + (word & 0xFFFFu);
      TAMBRELO_INVARIANT(i < tile_flags_.size(), "a layer lists a tile outside the frame");
      tile_flags_[i] |= flags;
    }
  }
}

void SoftwareRenderer::compose_dirty_tiles() {
  std::vector<const PrimitiveLayer*> sorted;
  sorted.reserve(layer_cache_.size());
  for (const auto& [identity, layer] : layer_cache_) sorted.push_back(&layer);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->order < b->order; });

  const std::size_t width = frame_.width;
  const std::size_t total = frame_.pixels.size();
  arena_->execute([&] {
    parallel_for_each_index(band_count(total, width), [&](std::size_t b) {
      const PixelSurface band = band_view(frame_.pixels.data(), total, width, b);
      const std::size_t last = std::min((b + 1) * tiles_x_, tile_flags_.size());
      for (std::size_t i = b * tiles_x_; i < last; ++i) {
        if ((tile_flags_[i] & TileFlags::DIRTY) == 0) continue;
        compose_tile(level_, sorted, band, i - b * tiles_x_, b, frame_.height, kTileSize * b);
      }
    });
  });
}

void SoftwareRenderer::present(const PixelSurface& target) {
  if (frame_.pixels.empty()) return;
  if (frame_.pixels.size() != frame_.width * frame_.height) {
    stop_program_fmt("assertion failed: frame pixel count {} differs from width x height {}", frame_.pixels.size(),
                     frame_.width * frame_.height);
  }
  if (target.len != frame_.pixels.size()) {
    stop_program_fmt("assertion failed: target length {} differs from the frame's pixel count {}", target.len,
                     frame_.pixels.size());
  }
  arena_->execute([&] {
    parallel_for_each_index(band_count(target.len, target.width), [&](std::size_t b) {
      present_band(b, band_view(target.pixels, target.len, target.width, b), frame_, tile_flags_, tiles_x_, level_);
    });
  });
}

}  // namespace tambrelo::raster
