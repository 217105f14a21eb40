#pragma once
// A toolkit mesh converted for drawing: positions in target pixels, colours
// in the renderer's byte order, every triangle wound clockwise on screen.

#include <cstdint>
#include <vector>

#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/shape.hpp"
#include "tambrelo/toolkit/texture.hpp"

namespace tambrelo::raster {

struct ScreenVertex {
  float x = 0.0f;  // target pixels
  float y = 0.0f;
  float u = 0.0f;  // 0..1 across the texture
  float v = 0.0f;
  std::uint32_t color = 0;  // premultiplied pixel word
  constexpr bool operator==(const ScreenVertex&) const = default;
};

struct ScreenMesh {
  toolkit::TextureId texture_id;
  std::vector<std::uint32_t> indices;  // three per triangle, each below vertices.size()
  std::vector<ScreenVertex> vertices;
};

// Copies the mesh scaled by pixels_per_point, exchanging red and blue when
// asked, and widens box (pixels) by every position, a NaN coordinate leaving
// it as it was and a NaN bound taking the coordinate. A mesh whose index count
// is not a multiple of three, or with an index at or above its vertex count,
// is rejected whole: the result is empty and box is untouched.
ScreenMesh to_screen_mesh(const toolkit::Mesh& mesh, bool swap_red_blue, float pixels_per_point, toolkit::Rect& box);

}  // namespace tambrelo::raster
