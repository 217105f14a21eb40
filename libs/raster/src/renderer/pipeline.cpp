// The renderer object, its two paths and the tiled path's change detection.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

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
  // This object's address is the tag that both sides of the hand-off name, so it has to outlive
  // the parallel_for call.
  const HandedOffBody<Body> handed{body};
  handoff_release(&handed);
  tbb::parallel_for(std::size_t{0}, n, handed);
  handoff_acquire(&handed);
}

constexpr float kLargestFloat = std::numeric_limits<float>::max();
constexpr float kCoarseBeyond = 4096.0f;  // direct path: a wider box loses fine precision
constexpr std::size_t kFineUpTo = 4096;   // tiled path: layers of 4097 and more go coarse

// The result points into the primitive and is valid only as long as it is. Null covers other kinds
// of primitive as well as meshes without indices or vertices.
const toolkit::Mesh* drawable_mesh(const toolkit::ClippedPrimitive& primitive) {
  const auto* mesh = std::get_if<toolkit::Mesh>(&primitive.primitive);
  return mesh == nullptr || mesh->indices.empty() || mesh->vertices.empty() ? nullptr : mesh;
}

// The clip in pixels, or nothing when it is empty, inverted or has a NaN.
std::optional<toolkit::Rect> scaled_clip(const toolkit::Rect& clip, float pixels_per_point) {
  const toolkit::Rect c{{clip.min.x * pixels_per_point, clip.min.y * pixels_per_point},
                        {clip.max.x * pixels_per_point, clip.max.y * pixels_per_point}};
  // Written as a negated "less than" because comparisons with NaN are false: a NaN edge ends up
  // here, where a test for >= would let it through.
  if (!(c.min.x < c.max.x && c.min.y < c.max.y)) return std::nullopt;
  return c;
}

// Inverted on purpose, so that the first finite point taken in by minimum and maximum replaces
// both ends. A box that stays like this gives a low bound above the high one, and the primitive is
// skipped.
toolkit::Rect empty_box() { return {{kLargestFloat, kLargestFloat}, {-kLargestFloat, -kLargestFloat}}; }

// The larger (smaller) of a and b, taking a when b is NaN.
float larger_or(float a, float b) { return std::isnan(b) ? a : std::max(a, b); }
float smaller_or(float a, float b) { return std::isnan(b) ? a : std::min(a, b); }

std::size_t whole(float t) { return saturating_cast<std::size_t>(t); }

// Rounds up: 0 pixels need 0 tiles, kTileSize pixels need 1, and kTileSize + 1 need 2.
std::size_t tiles_to_cover(std::size_t pixels) { return (pixels + kTileSize - 1) / kTileSize; }

// The surface over pixels [first, first + count) of rows `width` wide.
PixelSurface band_view(std::uint32_t* pixels, std::size_t total, std::size_t width, std::size_t band) {
  const std::size_t band_pixels = kTileSize * width;
  TAMBRELO_INVARIANT(band_pixels != 0, "chunk_size must not be zero");
  // The band must be below band_count, or total - first would wrap. The last band may be shorter
  // than a full tile row, and its height follows from count.
  const std::size_t first = band * band_pixels;
  const std::size_t count = std::min(band_pixels, total - first);
  return PixelSurface(pixels + first, count, width, count / width);
}

std::size_t band_count(std::size_t total, std::size_t width) {
  const std::size_t band_pixels = kTileSize * width;
  TAMBRELO_INVARIANT(band_pixels != 0, "chunk_size must not be zero");
  return (total + band_pixels - 1) / band_pixels;
}

// The five words of a vertex, compared as bit patterns.
bool same_vertex(const ScreenVertex& a, const ScreenVertex& b) {
  return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
         std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
         std::bit_cast<std::uint32_t>(a.u) == std::bit_cast<std::uint32_t>(b.u) &&
         std::bit_cast<std::uint32_t>(a.v) == std::bit_cast<std::uint32_t>(b.v) && a.color == b.color;
}

// Compares the vertices that the indices lead to, not the indices, so a step still matches after
// its vertices moved to other positions in the array.
bool same_step(const ScreenMesh& a, DrawStep sa, const ScreenMesh& b, DrawStep sb) {
  if (sa.count != sb.count) return false;
  for (std::uint32_t k = 0; k < sa.count; ++k) {
    if (!same_vertex(a.vertices[a.indices[sa.first + k]], b.vertices[b.indices[sb.first + k]])) return false;
  }
  return true;
}

// Counts from the tile row that holds y0, not from y0 itself. A layer that is kTileSize high but
// starts one pixel into a tile row touches two rows.
std::size_t tile_rows_of(const LayerPlan& plan) { return tiles_to_cover(plan.y0 + plan.height) - plan.y0 / kTileSize; }

// Marks the layer's tile rows in which a step may write: the rows of its
// pixel centres, one row of margin each side (a NaN position marks all).
void mark_step_rows(const ScreenMesh& mesh, DrawStep step, const LayerPlan& plan, std::vector<bool>& rows) {
  float top = std::numeric_limits<float>::infinity();
  float bottom = -top;
  bool finite = true;
  for (std::uint32_t k = 0; k < step.count; ++k) {
    const float y = mesh.vertices[mesh.indices[step.first + k]].y;
    finite = finite && std::isfinite(y);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  const std::size_t first_row = plan.y0 / kTileSize;
  const std::size_t end_row = first_row + rows.size();
  std::size_t from = first_row, to = end_row;
  // Marks are only added, so calls for several steps build up a union. The range is clamped to the
  // layer's rows, whose first entry stands for frame row first_row.
  if (finite) {
    from = std::max(first_row, whole(std::floor(top - 1.0f)) / kTileSize);
    // The added 1 makes the end exclusive, so the tile row that holds the lowest point is
    // included.
    to = std::min(end_row, whole(std::floor(bottom + 1.0f)) / kTileSize + 1);
  }
  for (std::size_t r = from; r < to; ++r) rows[r - first_row] = true;
}

// When the cached layer `old` lies where the new identity's does, with the
// same texture and generation, the frame tile rows in which the two meshes
// may draw differently: every row that a step of either touches where the
// steps differ. Nothing when the layer is better drawn afresh.
std::optional<std::vector<std::size_t>> damaged_tile_rows(const PrimitiveIdentity& old, const PrimitiveIdentity& now,
                                                          const LayerPlan& plan, const PrepareContext& context) {
  const auto same_bits = [](float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  };
  // Equal bounds mean the old pixels already lie at the right place in a layer of the right size,
  // so they can stay.
  for (std::size_t k = 0; k < 4; ++k) {
    if (!same_bits(old.bounds[k], now.bounds[k])) return std::nullopt;
  }
  if (old.generation != now.generation || !(old.mesh.texture_id == now.mesh.texture_id)) return std::nullopt;
  const std::size_t tile_rows = tile_rows_of(plan);
  // With a single tile row, any damage would mean drawing the whole layer anyway.
  if (tile_rows < 2) return std::nullopt;
  // The offsets and switches are those that draw_layers passes to rasterize_mesh for this plan.
  const std::vector<DrawStep> a =
      draw_steps(old.mesh, plan.offset_x, plan.offset_y, context.specialize_triangles, context.rect_fast_path);
  const std::vector<DrawStep> b =
      draw_steps(now.mesh, plan.offset_x, plan.offset_y, context.specialize_triangles, context.rect_fast_path);
  // Example: old steps A B C D and new steps A X Y C D have a prefix of 1 and a suffix of 2, which
  // leaves B against X and Y.
  std::size_t prefix = 0;
  const std::size_t shorter = std::min(a.size(), b.size());
  while (prefix < shorter && same_step(old.mesh, a[prefix], now.mesh, b[prefix])) ++prefix;
  std::size_t suffix = 0;
  // Limiting the suffix to what the prefix left keeps one step from being counted at both ends.
  // For A A against A A A the prefix is 2 and the suffix 0, so one new step remains.
  while (suffix < shorter - prefix &&
         same_step(old.mesh, a[a.size() - 1 - suffix], now.mesh, b[b.size() - 1 - suffix])) {
    ++suffix;
  }
  std::vector<bool> rows(tile_rows, false);
  if (a.size() == b.size()) {
    // Step for step: only the steps that differ.
    for (std::size_t k = prefix; k < a.size() - suffix; ++k) {
      if (same_step(old.mesh, a[k], now.mesh, b[k])) continue;
      mark_step_rows(old.mesh, a[k], plan, rows);
      mark_step_rows(now.mesh, b[k], plan, rows);
    }
  } else {
    // With different counts the steps cannot be paired, so the middle of both lists is marked: old
    // steps because their pixels must go, new ones because theirs must appear.
    for (std::size_t k = prefix; k < a.size() - suffix; ++k) mark_step_rows(old.mesh, a[k], plan, rows);
    for (std::size_t k = prefix; k < b.size() - suffix; ++k) mark_step_rows(now.mesh, b[k], plan, rows);
  }
  std::vector<std::size_t> damaged;
  for (std::size_t r = 0; r < tile_rows; ++r) {
    // Stored as frame tile rows in ascending order, which the binary search in row_of relies on.
    if (rows[r]) damaged.push_back(plan.y0 / kTileSize + r);
  }
  // Most of the layer changed: drawing it whole costs no more.
  if (2 * damaged.size() > tile_rows) return std::nullopt;
  // Of five tile rows, two damaged ones are patched, while three mean a fresh layer. The list may
  // be empty, for instance when only unused vertices changed; the layer then takes the new
  // identity without being drawn.
  return damaged;
}

}  // namespace

// Runs on several pool tasks at once, so it only reads the context and the cache. Its result tells
// merge whether to ignore the primitive, keep its layer, patch the old one or draw a new one.
PreparedPrimitive prepare_primitive(std::size_t index, const toolkit::ClippedPrimitive& primitive,
                                    const PrepareContext& context) {
  const toolkit::Mesh* mesh = drawable_mesh(primitive);
  if (mesh == nullptr) return PreparedSkip{};
  const std::optional<toolkit::Rect> clip = scaled_clip(primitive.clip_rect, context.pixels_per_point);
  if (!clip) return PreparedSkip{};
  toolkit::Rect box = empty_box();
  ScreenMesh screen = to_screen_mesh(*mesh, context.swap_red_blue, context.pixels_per_point, box);

  const auto low = [](float clip_min, float box_min) {
    // Takes the tighter of clip and mesh: a clip at 10.7 and a box at 12.3 give max(10, 12.3) =
    // 12.3. If the box edge is NaN the clip decides, and a negative result becomes 0, the frame's
    // edge.
    const float lo = larger_or(std::floor(clip_min), box_min);
    return std::isnan(lo) ? 0.0f : std::max(0.0f, lo);
  };
  const auto high = [](float clip_max, float box_max, float frame) {
    // The mirror image of low: a clip at 99.2 and a box at 250 give min(100, 250) = 100, which is
    // then held to the frame's size.
    const float hi = smaller_or(std::ceil(clip_max), box_max);
    return std::isnan(hi) ? frame : std::min(frame, hi);
  };
  const PrimitiveBounds bounds{low(clip->min.x, box.min.x), low(clip->min.y, box.min.y),
                               high(clip->max.x, box.max.x, context.frame_width),
                               high(clip->max.y, box.max.y, context.frame_height)};
  if (!std::all_of(bounds.begin(), bounds.end(), [](float b) { return std::isfinite(b); })) return PreparedSkip{};
  const auto [lo_x, lo_y, hi_x, hi_y] = bounds;
  // Catches a mesh outside its clip and one wholly beside the frame, such as a high bound of -5
  // against a low bound clamped to 0.
  if (lo_x >= hi_x || lo_y >= hi_y) return PreparedSkip{};

  PrimitiveIdentity identity = identity_fingerprint(bounds, index, std::move(screen), *context.textures);
  // The identity holds the bounds, the mesh and the texture's generation, so a match means the
  // cached pixels can be used without drawing.
  if (context.layers->contains(identity)) {
    return PreparedUnchanged{std::move(identity), index, whole(lo_x), whole(lo_y)};
  }

  const std::size_t x0 = whole(std::trunc(lo_x));
  const std::size_t y0 = whole(std::trunc(lo_y));
  // Rounding outwards keeps partly covered pixels: bounds 12.3 and 20.1 give columns 12 to 21, a
  // width of 9.
  const std::size_t x1 = whole(std::ceil(hi_x));
  const std::size_t y1 = whole(std::ceil(hi_y));
  const std::size_t width = x1 > x0 ? x1 - x0 : 0;
  const std::size_t height = y1 > y0 ? y1 - y0 : 0;
  if (width == 0 || height == 0 || width > kLargestLayerSide || height > kLargestLayerSide) return PreparedSkip{};

  // Clip and mesh are moved into the layer's own coordinates. For the bounds 12.3 and 20.1 the
  // clip becomes 0.3 to 8.1 and the offset -12, which puts frame column 12 at layer column 0.
  const float fx = std::floor(lo_x);
  const float fy = std::floor(lo_y);
  const LayerPlan plan{x0,
                       y0,
                       width,
                       height,
                       {{lo_x - fx, lo_y - fy}, {hi_x - fx, hi_y - fy}},
                       -fx,
                       -fy,
                       width > kFineUpTo || height > kFineUpTo ? RasterPrecision::Coarse : RasterPrecision::Fine};
  PreparedChanged changed{std::move(identity), plan, nullptr, {}};
  // The pointer leads to a key inside the layer cache. It stays usable as predecessor because the
  // cache is not changed until merge runs.
  if (index < context.previous.size() && context.previous[index] != nullptr) {
    const PrimitiveIdentity& old = *context.previous[index];
    if (std::optional<std::vector<std::size_t>> rows = damaged_tile_rows(old, changed.identity, plan, context)) {
      changed.predecessor = &old;
      changed.damaged_rows = std::move(*rows);
    }
  }
  return changed;
}

SoftwareRenderer::SoftwareRenderer(bool swap_red_blue, std::size_t concurrency)
    : textures_(swap_red_blue), swap_red_blue_(swap_red_blue), level_(detect_simd_level()), detected_level_(level_) {
  set_concurrency(concurrency);
}

SoftwareRenderer::~SoftwareRenderer() = default;

void SoftwareRenderer::lower_simd_level(SimdLevel level) noexcept {
  // The enumerators' numeric order decides which level is lower. A level above the detected one
  // gives the detected one, so this call can also undo an earlier lowering.
  level_ = static_cast<std::uint8_t>(level) < static_cast<std::uint8_t>(detected_level_) ? level : detected_level_;
}

std::size_t SoftwareRenderer::concurrency() const noexcept {
  return static_cast<std::size_t>(arena_->max_concurrency());
}

void SoftwareRenderer::set_concurrency(std::size_t concurrency) {
  // Zero leaves the number of threads to oneTBB. The upper limit also keeps the conversion to int
  // in range.
  const int threads =
      concurrency == 0 ? tbb::task_arena::automatic : static_cast<int>(std::min<std::size_t>(concurrency, 4096));
  // Assigning destroys the previous arena, so no paint may be running in it.
  arena_ = std::make_unique<tbb::task_arena>(threads);
  arena_->initialize();
}

std::size_t SoftwareRenderer::tiles_with(std::uint8_t flag) const noexcept {
  return static_cast<std::size_t>(
      std::count_if(tile_flags_.begin(), tile_flags_.end(), [flag](std::uint8_t f) { return (f & flag) != 0; }));
}

std::size_t SoftwareRenderer::layer_bytes() const noexcept {
  std::size_t total = 0;
  // Counts capacities, not sizes, to reflect the memory held. The spare arrays kept for reuse are
  // not part of the sum.
  for (const auto& [identity, layer] : layer_cache_) {
    total += layer.bytes() + identity.mesh.vertices.capacity() * sizeof(ScreenVertex) +
             identity.mesh.indices.capacity() * sizeof(std::uint32_t);
  }
  return total;
}

void SoftwareRenderer::paint(const PixelSurface& target, std::span<const toolkit::ClippedPrimitive> primitives,
                             const toolkit::TexturesDelta& textures_delta, float pixels_per_point) {
  // The direct path rasterizes straight into the target. The tiled path composes its own frame
  // first and then blends that over the target.
  if (!tiled) return paint_direct(target, primitives, textures_delta, pixels_per_point);
  render_tiled(target.width, target.height, primitives, textures_delta, pixels_per_point);
  present(target);
}

void SoftwareRenderer::paint_replacing(const PixelSurface& target,
                                       std::span<const toolkit::ClippedPrimitive> primitives,
                                       const toolkit::TexturesDelta& textures_delta, float pixels_per_point,
                                       TargetHolds holds) {
  // Has to be worked out before the three fields below are overwritten. The caller's word alone is
  // not enough: address, length and width must also match the target of the previous replacing
  // paint.
  const bool same_target = holds == TargetHolds::LastPaint && target.pixels == replaced_pixels_ &&
                           target.len == replaced_len_ && target.width == replaced_width_;
  replaced_pixels_ = target.pixels;
  replaced_len_ = target.len;
  replaced_width_ = target.width;
  if (!tiled) {
    // The direct path draws over what the target holds, so replacing means clearing it first.
    std::fill_n(target.pixels, target.len, 0u);
    return paint_direct(target, primitives, textures_delta, pixels_per_point);
  }
  render_tiled(target.width, target.height, primitives, textures_delta, pixels_per_point);
  // After a resize every tile is written; otherwise the tiles not composed
  // now are as the last paint left them.
  present_into(target, same_target && !resized_ ? PresentMode::ReplaceDirty : PresentMode::Replace);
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
    // The target is the whole frame here, so the mesh needs no offset.
    rasterize_mesh(precision, level_, textures_, target, *clip, screen, 0.0f, 0.0f, specialize_triangles,
                   rect_fast_path);
  }
  // Freed only after drawing, because this paint's primitives may still use textures that the same
  // delta releases.
  free_textures(textures_delta.free);
}

// A layer's rows that one pool task draws: tile rows [first_row, end_row)
// of the frame. A patch draws rows of a cached layer again and finds the
// tiles whose pixels changed.
struct SoftwareRenderer::DrawUnit {
  // Both pointers lead into a node of the layer cache. Nodes keep their address while others are
  // inserted, so the pointers hold until the layer is erased.
  PrimitiveLayer* layer = nullptr;
  const PrimitiveIdentity* identity = nullptr;
  LayerPlan plan;
  std::size_t first_row = 0;
  std::size_t end_row = 0;
  bool patch = false;
  // Each unit fills its own lists, so tasks drawing the same layer share no container; draw_layers
  // joins them once the tasks are done.
  std::vector<std::uint32_t> tiles;
  std::vector<std::uint32_t> opaque;
  std::vector<std::uint32_t> changed;
};

namespace {

// Layers of at least this many pixels are drawn by several tasks, each at
// least this many pixels' worth of whole tile rows.
constexpr std::size_t kSplitFrom = 65536;
constexpr std::size_t kPixelsPerTask = 65536;

bool row_of(std::uint32_t word, std::span<const std::size_t> rows) {
  // The upper 16 bits of a tile word are its row. The rows must be ascending.
  return std::binary_search(rows.begin(), rows.end(), static_cast<std::size_t>(word >> 16));
}

}  // namespace

// The phases depend on their order. Textures are set before the primitives are prepared, since
// identities include texture generations. Preparing and drawing run on the pool, with merge
// between them on the calling thread because it changes the cache. Tiles are flagged while layers
// that have gone are still cached, and composing comes after those are erased.
void SoftwareRenderer::render_tiled(std::size_t width, std::size_t height,
                                    std::span<const toolkit::ClippedPrimitive> primitives,
                                    const toolkit::TexturesDelta& textures_delta, float pixels_per_point) {
  TAMBRELO_INVARIANT(width > 0, "assertion failed: width > 0");
  TAMBRELO_INVARIANT(height > 0, "assertion failed: height > 0");
  TAMBRELO_INVARIANT(pixels_per_point > 0.0f, "assertion failed: pixels_per_point > 0.0");
  changed_count_ = 0;
  resize_frame(width, height);
  // Resets the marks of the last paint. A layer that merge does not mark as seen belongs to a
  // primitive that has gone or changed.
  for (auto& [identity, layer] : layer_cache_) {
    layer.seen = false;
    layer.patched = false;
    layer.changed_tiles.clear();
  }
  frame_width_ = static_cast<float>(width);
  frame_height_ = static_cast<float>(height);
  tiles_x_ = tiles_to_cover(width);
  tiles_y_ = tiles_to_cover(height);
  apply_texture_sets(textures_delta.set);

  std::vector<const PrimitiveIdentity*> previous(primitives.size(), nullptr);
  for (const auto& [identity, layer] : layer_cache_) {
    // Gives each position the identity last drawn there, as a candidate for patching. Layers
    // beyond the end of the new list have no counterpart.
    if (identity.index < previous.size()) previous[identity.index] = &identity;
  }
  const PrepareContext context{tiles_x_,       tiles_y_,        frame_width_, frame_height_,  &textures_,
                               &layer_cache_,  previous,        level_,       swap_red_blue_, specialize_triangles,
                               rect_fast_path, pixels_per_point};
  std::vector<PreparedPrimitive> prepared(primitives.size());
  arena_->execute([&] {
    // Each task writes only its own element of a vector that already has its full size, so no lock
    // is needed.
    parallel_for_each_index(primitives.size(),
                            [&](std::size_t i) { prepared[i] = prepare_primitive(i, primitives[i], context); });
  });

  std::vector<DrawUnit> units;
  merge(prepared, units);
  draw_layers(units);
  // Must come before the loop that erases unseen layers, since their tile lists say where the
  // frame has to be composed without them.
  flag_tiles();
  for (auto it = layer_cache_.begin(); it != layer_cache_.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    keep_pixels(std::move(it->second.pixels));
    it = layer_cache_.erase(it);
  }
  const bool dirty =
      std::any_of(tile_flags_.begin(), tile_flags_.end(), [](std::uint8_t f) { return (f & TileFlags::DIRTY) != 0; });
  // When nothing changed, the frame from the last paint is still right. A resize composes even
  // without layers, because the frame may hold leftover pixels.
  if (resized_ || changed_count_ != 0 || dirty) compose_dirty_tiles();
  free_textures(textures_delta.free);
}

void SoftwareRenderer::resize_frame(std::size_t width, std::size_t height) {
  if (width == frame_.width && height == frame_.height) {
    resized_ = false;
    return;
  }
  // The array keeps its memory; the composition of this paint writes
  // every tile, so a larger one is taken without copying or clearing.
  const std::size_t count = saturating_mul(width, height);
  // Emptying the array first means that growing it has no old elements to carry over.
  if (count > frame_.pixels.capacity()) frame_.pixels.clear();
  frame_.pixels.resize(count);
  frame_.width = width;
  frame_.height = height;
  // Cannot wrap, since render_tiled has already insisted on a width and height above zero.
  frame_.max_x = width - 1;
  frame_.max_y = height - 1;
  frame_cleared_ = false;
  // Bounds are clamped to the frame and tile lists depend on its size, so no cached layer is kept;
  // only the pixel memory is saved for reuse.
  for (auto& [identity, layer] : layer_cache_) keep_pixels(std::move(layer.pixels));
  layer_cache_.clear();
  resized_ = true;
}

PixelArray SoftwareRenderer::lend_pixels(std::size_t count) {
  auto best = spare_pixels_.end();
  for (auto it = spare_pixels_.begin(); it != spare_pixels_.end(); ++it) {
    // Picks the smallest array that is large enough: of capacities 100, 400 and 250, a request for
    // 200 takes the 250. Larger ones stay available for larger layers.
    if (it->capacity() >= count && (best == spare_pixels_.end() || it->capacity() < best->capacity())) best = it;
  }
  // A new array stays unwritten: the tasks drawing its rows clear them.
  if (best == spare_pixels_.end()) return PixelArray{};
  PixelArray lent = std::move(*best);
  // Capacity is read from the array just taken, as the slot it came from has been emptied. This
  // balances the amount that keep_pixels added.
  spare_bytes_ -= lent.capacity() * sizeof(std::uint32_t);
  *best = std::move(spare_pixels_.back());
  spare_pixels_.pop_back();
  return lent;
}

void SoftwareRenderer::keep_pixels(PixelArray&& pixels) {
  // As much as a few frames' layers; beyond that the memory goes back.
  const std::size_t limit = std::max<std::size_t>(16u << 20, 4 * frame_.pixels.size() * sizeof(std::uint32_t));
  const std::size_t bytes = pixels.capacity() * sizeof(std::uint32_t);
  // On this return the array stays with the caller, and its memory is released when the caller
  // drops the layer.
  if (bytes == 0 || spare_bytes_ + bytes > limit || spare_pixels_.size() >= 1024) return;
  spare_bytes_ += bytes;
  spare_pixels_.push_back(std::move(pixels));
}

// Applies the prepared results to the cache one by one and lists the drawing work. The index is
// part of an identity, so two primitives of one paint do not claim the same layer even if their
// meshes are equal.
void SoftwareRenderer::merge(std::vector<PreparedPrimitive>& prepared, std::vector<DrawUnit>& units) {
  for (PreparedPrimitive& result : prepared) {
    if (auto* unchanged = std::get_if<PreparedUnchanged>(&result)) {
      const auto found = layer_cache_.find(unchanged->identity);
      TAMBRELO_INVARIANT(found != layer_cache_.end(), "an unchanged primitive's layer is not cached");
      PrimitiveLayer& layer = found->second;
      layer.seen = true;
      // The layer's pixels are already in the frame, so it gives no reason to compose its tiles.
      layer.dirty = false;
      layer.order = unchanged->index;
      layer.origin_x = unchanged->origin_x;
      layer.origin_y = unchanged->origin_y;
      continue;
    }
    auto* changed = std::get_if<PreparedChanged>(&result);
    if (changed == nullptr) continue;
    ++changed_count_;
    const LayerPlan& plan = changed->plan;
    const std::size_t first_row = plan.y0 / kTileSize;
    const std::size_t end_row = tiles_to_cover(plan.y0 + plan.height);
    if (changed->predecessor != nullptr) {
      // The layer of the last paint takes the new identity and keeps its
      // pixels; only the damaged rows are drawn again.
      const auto found = layer_cache_.find(*changed->predecessor);
      TAMBRELO_INVARIANT(found != layer_cache_.end(), "a patched primitive's layer is not cached");
      // A key cannot be changed while its node is in the map. Extracting the node allows that, and
      // the layer inside is neither copied nor moved.
      auto node = layer_cache_.extract(found);
      node.key() = std::move(changed->identity);
      const auto placed = layer_cache_.insert(std::move(node)).position;
      PrimitiveLayer& layer = placed->second;
      layer.seen = true;
      // Not dirty as a whole: flag_tiles marks only the tiles for which draw_layers finds changed
      // pixels.
      layer.dirty = false;
      layer.patched = true;
      const std::span<const std::size_t> rows = changed->damaged_rows;
      // Entries of the damaged rows go now, and drawing adds them back where the layer still has
      // pixels. Other rows keep theirs.
      std::erase_if(layer.tiles, [&](std::uint32_t w) { return row_of(w, rows); });
      std::erase_if(layer.opaque_tiles, [&](std::uint32_t w) { return row_of(w, rows); });
      for (std::size_t r : rows) {
        // One unit per tile row, which draw_layers depends on when it names changed tiles by
        // first_row alone.
        units.push_back({&layer, &placed->first, plan, r, r + 1, true, {}, {}, {}});
      }
      continue;
    }
    // Emplacing does not replace an existing entry, so one with an equal key must go first.
    layer_cache_.erase(changed->identity);
    PrimitiveLayer fresh(lend_pixels(plan.width * plan.height), plan.x0, plan.y0, plan.width, plan.height,
                         changed->identity.index);
    const auto placed = layer_cache_.emplace(std::move(changed->identity), std::move(fresh)).first;
    PrimitiveLayer& layer = placed->second;
    // Small layers are one unit. For others the division rounds down to whole tile rows, and the
    // maximum of 1 covers layers so wide that a single tile row exceeds the share, where the step
    // would otherwise be 0 and the loop below would not end.
    const std::size_t step = plan.width * plan.height < kSplitFrom
                                 ? end_row - first_row
                                 : std::max<std::size_t>(1, kPixelsPerTask / (plan.width * kTileSize));
    for (std::size_t r = first_row; r < end_row; r += step) {
      units.push_back({&layer, &placed->first, plan, r, std::min(end_row, r + step), false, {}, {}, {}});
    }
  }
  prepared.clear();
}

void SoftwareRenderer::draw_layers(std::vector<DrawUnit>& units) {
  const std::size_t frame_width = frame_.width;
  const std::size_t frame_height = frame_.height;
  arena_->execute([&] {
    parallel_for_each_index(units.size(), [&](std::size_t i) {
      DrawUnit& unit = units[i];
      PrimitiveLayer& layer = *unit.layer;
      const LayerPlan& plan = unit.plan;
      // Turns the unit's tile rows into pixel rows of the layer. The first tile row may begin
      // above the layer and the last may end below it, so both ends are cut to the layer.
      const std::size_t ly0 = std::max(kTileSize * unit.first_row, plan.y0) - plan.y0;
      const std::size_t ly1 = std::min(kTileSize * unit.end_row, plan.y0 + plan.height) - plan.y0;
      std::uint32_t* rows = layer.pixels.data() + ly0 * plan.width;
      const std::size_t count = (ly1 - ly0) * plan.width;
      std::vector<std::uint32_t> before;
      // A patch needs the old pixels to find out which tiles really changed, so they are saved
      // before the rows are cleared.
      if (unit.patch) before.assign(rows, rows + count);
      // Lent memory may be unwritten or hold another layer's pixels, and a patched row holds its
      // old drawing.
      std::fill_n(rows, count, 0u);
      // The surface spans the whole layer so that coordinates stay the same for every unit. The
      // row window passed below confines drawing to this unit's rows, which keeps tasks on one
      // layer apart.
      const PixelSurface surface(layer.pixels.data(), layer.pixels.size(), plan.width, plan.height);
      rasterize_mesh(plan.precision, level_, textures_, surface, plan.clip, unit.identity->mesh, plan.offset_x,
                     plan.offset_y, specialize_triangles, rect_fast_path, RowWindow{ly0, ly1});
      layer.collect_tile_rows(tiles_x_, tiles_y_, frame_width, frame_height, unit.first_row, unit.end_row, unit.tiles,
                              unit.opaque);
      if (!unit.patch) return;
      // The tiles of these rows whose pixels are not what they were.
      const std::size_t column_end = std::min(tiles_x_, tiles_to_cover(plan.x0 + plan.width));
      for (std::size_t c = std::min(tiles_x_, plan.x0 / kTileSize); c < column_end; ++c) {
        const std::size_t lx0 = std::max(kTileSize * c, plan.x0) - plan.x0;
        const std::size_t lx1 = std::min(kTileSize * c + kTileSize, plan.x0 + plan.width) - plan.x0;
        bool same = true;
        // Stops at the first row of the tile that differs. Marking by pixels and not by steps
        // spares tiles that were drawn again with the same result.
        for (std::size_t y = 0; y < ly1 - ly0 && same; ++y) {
          same = std::equal(before.begin() + static_cast<std::ptrdiff_t>(y * plan.width + lx0),
                            before.begin() + static_cast<std::ptrdiff_t>(y * plan.width + lx1),
                            rows + y * plan.width + lx0);
        }
        if (!same) unit.changed.push_back(tile_word(c, unit.first_row));
      }
    });
  });
  // Each layer's lists in tile order.
  for (DrawUnit& unit : units) {
    PrimitiveLayer& layer = *unit.layer;
    // The first unit of a freshly drawn layer empties its lists. The units after it follow in row
    // order, as merge queued them, so appending keeps the lists sorted.
    if (!unit.patch && unit.first_row == unit.plan.y0 / kTileSize) {
      layer.tiles.clear();
      layer.opaque_tiles.clear();
    }
    layer.tiles.insert(layer.tiles.end(), unit.tiles.begin(), unit.tiles.end());
    layer.opaque_tiles.insert(layer.opaque_tiles.end(), unit.opaque.begin(), unit.opaque.end());
    layer.changed_tiles.insert(layer.changed_tiles.end(), unit.changed.begin(), unit.changed.end());
    // Patched rows can lie between rows that were kept, so appending breaks the order that the
    // binary search in compose_tile needs.
    if (unit.patch) {
      std::sort(layer.tiles.begin(), layer.tiles.end());
      std::sort(layer.opaque_tiles.begin(), layer.opaque_tiles.end());
    }
  }
}

void SoftwareRenderer::flag_tiles() {
  tile_flags_.assign(tiles_x_ * tiles_y_, 0);
  const auto flag = [&](std::uint32_t word, std::uint8_t flags) {
    // Row in the upper half, column in the lower: word 0x00020003 with 10 tiles per row gives 2 *
    // 10 + 3 = 23.
    const std::size_t i = (word >> 16) * tiles_x_ + (word & 0xFFFFu);
    TAMBRELO_INVARIANT(i < tile_flags_.size(), "a layer lists a tile outside the frame");
    tile_flags_[i] |= flags;
  };
  for (const auto& [identity, layer] : layer_cache_) {
    // A layer that has gone marks its tiles dirty like a new one, since they must be composed
    // without it. A layer kept from the last paint only marks them as covered.
    const std::uint8_t flags = !layer.seen || layer.dirty ? TileFlags::COVERED | TileFlags::DIRTY : TileFlags::COVERED;
    for (std::uint32_t word : layer.tiles) flag(word, flags);
    // A patched layer: its tiles whose pixels changed, including those it
    // no longer covers (composed again without it).
    for (std::uint32_t word : layer.changed_tiles) flag(word, TileFlags::COVERED | TileFlags::DIRTY);
  }
}

void SoftwareRenderer::compose_dirty_tiles() {
  std::vector<const PrimitiveLayer*> sorted;
  sorted.reserve(layer_cache_.size());
  for (const auto& [identity, layer] : layer_cache_) sorted.push_back(&layer);
  // The order is the primitive's index, so later primitives end up on top. The cache itself has no
  // such order.
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->order < b->order; });

  const std::size_t width = frame_.width;
  const std::size_t total = frame_.pixels.size();
  const bool clear_rest = !frame_cleared_;
  arena_->execute([&] {
    // Each task owns one band of tile rows, so no two tasks write the same pixel. The layers are
    // only read.
    parallel_for_each_index(band_count(total, width), [&](std::size_t b) {
      const PixelSurface band = band_view(frame_.pixels.data(), total, width, b);
      const std::size_t last = std::min((b + 1) * tiles_x_, tile_flags_.size());
      for (std::size_t i = b * tiles_x_; i < last; ++i) {
        const std::size_t column = i - b * tiles_x_;
        if ((tile_flags_[i] & TileFlags::DIRTY) != 0) {
          compose_tile(level_, sorted, band, column, b, frame_.height, kTileSize * b);
        } else if (clear_rest) {
          // After a resize the frame is zero wherever nothing is composed.
          const std::size_t x0 = kTileSize * column;
          const std::size_t x1 = std::min(x0 + kTileSize, width);
          for (std::size_t y = 0; y < band.height; ++y) {
            const std::span<std::uint32_t> line = band.row(y, x0, x1);
            std::fill(line.begin(), line.end(), 0u);
          }
        }
      }
    });
  });
  // From here on, tiles that are not dirty keep valid pixels from one paint to the next, until a
  // resize resets this.
  frame_cleared_ = true;
}

void SoftwareRenderer::present(const PixelSurface& target) { present_into(target, PresentMode::Blend); }

void SoftwareRenderer::present_into(const PixelSurface& target, PresentMode mode) {
  // Nothing has been rendered yet. Blending an empty frame changes nothing, while replacing leaves
  // the target cleared.
  if (frame_.pixels.empty()) {
    if (mode != PresentMode::Blend) std::fill_n(target.pixels, target.len, 0u);
    return;
  }
  if (frame_.pixels.size() != frame_.width * frame_.height) {
    stop_program_fmt("assertion failed: frame pixel count {} differs from width x height {}", frame_.pixels.size(),
                     frame_.width * frame_.height);
  }
  // The bands below are cut from the target but read the frame at the same positions, so a
  // differing length stops the program before anything is written.
  if (target.len != frame_.pixels.size()) {
    stop_program_fmt("assertion failed: target length {} differs from the frame's pixel count {}", target.len,
                     frame_.pixels.size());
  }
  arena_->execute([&] {
    parallel_for_each_index(band_count(target.len, target.width), [&](std::size_t b) {
      present_band(b, band_view(target.pixels, target.len, target.width, b), frame_, tile_flags_, tiles_x_, level_,
                   mode);
    });
  });
}

}  // namespace tambrelo::raster
