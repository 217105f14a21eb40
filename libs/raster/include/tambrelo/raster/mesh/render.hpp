#pragma once
// Draws one screen mesh into a surface, clipped, with exact coverage at pixel
// centres and source-over blending. Every triangle goes to the cheapest kernel
// that gives the general kernel's pixels (with specialize_triangles), and two
// triangles that make an axis-aligned rectangle are filled as one (with
// rect_fast_path). The instance is chosen by precision (fine: 8 sub-pixel
// bits; coarse, for meshes wider or taller than 4096 pixels: 2) and level;
// the levels of one precision give the same pixels.

#include <cstdint>
#include <vector>

#include "tambrelo/raster/mesh/triangle.hpp"
#include "tambrelo/raster/surface/buffer.hpp"
#include "tambrelo/raster/surface/screen_mesh.hpp"
#include "tambrelo/raster/texture/texture_store.hpp"
#include "tambrelo/toolkit/geometry.hpp"

namespace tambrelo::raster {

enum class RasterPrecision : std::uint8_t { Fine = 0, Coarse = 1 };

// clip: target pixels. offset: added to every position first. Only the
// window's rows are written, each exactly as a draw without a window writes it.
void rasterize_mesh(RasterPrecision precision, SimdLevel level, const TextureStore& textures,
                    const PixelSurface& target, const toolkit::Rect& clip, const ScreenMesh& mesh, float offset_x,
                    float offset_y, bool specialize_triangles, bool rect_fast_path, RowWindow rows = {}) noexcept;

// One step of a draw: the triangles from index `first` on (3 indices, or 6
// for two triangles filled as one rectangle). A step's pixels depend on its
// own vertices alone, so two meshes draw alike wherever their steps agree.
struct DrawStep {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// The steps rasterize_mesh takes through the mesh with this offset and these options.
std::vector<DrawStep> draw_steps(const ScreenMesh& mesh, float offset_x, float offset_y, bool specialize_triangles,
                                 bool rect_fast_path);

}  // namespace tambrelo::raster
