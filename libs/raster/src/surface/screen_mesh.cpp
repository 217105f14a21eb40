#include "tambrelo/raster/surface/screen_mesh.hpp"

#include <cmath>
#include <utility>

#include "tambrelo/raster/surface/buffer.hpp"

namespace tambrelo::raster {
namespace {

bool indices_are_whole_triangles(const toolkit::Mesh& mesh) {
  if (mesh.indices.size() % 3 != 0) return false;
  for (std::uint32_t index : mesh.indices) {
    if (index >= mesh.vertices.size()) return false;
  }
  return true;
}

// One axis of the box: NaN coordinates are ignored, NaN bounds replaced.
void widen(float coordinate, float& low, float& high) {
  if (std::isnan(coordinate)) return;
  if (std::isnan(low) || coordinate < low) low = coordinate;
  if (std::isnan(high) || coordinate > high) high = coordinate;
}

}  // namespace

ScreenMesh to_screen_mesh(const toolkit::Mesh& mesh, bool swap_red_blue, float pixels_per_point, toolkit::Rect& box) {
  ScreenMesh out;
  out.texture_id = mesh.texture_id;
  if (!indices_are_whole_triangles(mesh)) {
    return out;
  }

  out.indices = mesh.indices;
  out.vertices.reserve(mesh.vertices.size());
  for (const toolkit::Vertex& v : mesh.vertices) {
    ScreenVertex s{v.pos.x * pixels_per_point, v.pos.y * pixels_per_point, v.uv.x, v.uv.y,
                   pixel_from_color(v.color, swap_red_blue)};
    widen(s.x, box.min.x, box.max.x);
    widen(s.y, box.min.y, box.max.y);
    out.vertices.push_back(s);
  }

  // Clockwise on a y-down screen: e1.x * e2.y - e1.y * e2.x >= 0. A NaN
  // product compares false and leaves the triangle as it came.
  for (std::size_t t = 0; t + 2 < out.indices.size(); t += 3) {
    const ScreenVertex& a = out.vertices[out.indices[t]];
    const ScreenVertex& b = out.vertices[out.indices[t + 1]];
    const ScreenVertex& c = out.vertices[out.indices[t + 2]];
    const float e1x = b.x - a.x;
    const float e1y = b.y - a.y;
    const float e2x = c.x - a.x;
    const float e2y = c.y - a.y;
    if (e2x * e1y > e2y * e1x) {
      std::swap(out.indices[t + 1], out.indices[t + 2]);
    }
  }
  return out;
}

}  // namespace tambrelo::raster
