#pragma once
// Runs one frame of painting on the harness and hands back what was painted,
// by kind.

#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <vector>

#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo::widgets::paint_capture {

using toolkit::CircleShape;
using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Harness;
using toolkit::Mesh;
using toolkit::Painter;
using toolkit::PathShape;
using toolkit::Pos2;
using toolkit::Rect;
using toolkit::RectShape;
using toolkit::Vec2;

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

template <class T>
std::vector<T> shapes_of(const toolkit::Harness& h) {
  std::vector<T> out;
  for (const toolkit::ClippedShape& s : h.shapes()) {
    if (const T* t = std::get_if<T>(&s.shape)) out.push_back(*t);
  }
  return out;
}

// A mesh of exactly these counts, reserved up front (no second growth).
inline ::testing::AssertionResult exact_mesh(const toolkit::Mesh& m, std::size_t vertices, std::size_t indices) {
  if (m.vertices.size() != vertices || m.indices.size() != indices) {
    return ::testing::AssertionFailure() << m.vertices.size() << " vertices and " << m.indices.size() << " indices";
  }
  if (m.vertices.capacity() != vertices || m.indices.capacity() != indices) {
    return ::testing::AssertionFailure() << "capacity " << m.vertices.capacity() << " and " << m.indices.capacity();
  }
  if (!m.is_valid()) return ::testing::AssertionFailure() << "an index names no vertex";
  return ::testing::AssertionSuccess();
}

// The one shape of the frame, which must be a mesh.
inline toolkit::Mesh only_mesh(const toolkit::Harness& h) {
  auto meshes = shapes_of<toolkit::Mesh>(h);
  EXPECT_EQ(h.shapes().size(), 1u);
  EXPECT_EQ(meshes.size(), 1u);
  return meshes.empty() ? toolkit::Mesh{} : meshes[0];
}

inline void paint(toolkit::Harness& h, const std::function<void(toolkit::Painter&)>& f) {
  h.run([&](toolkit::Context& ctx) {
    toolkit::Painter p = ctx.layer_painter(toolkit::LayerId::background());
    f(p);
  });
}

}  // namespace tambrelo::widgets::paint_capture
