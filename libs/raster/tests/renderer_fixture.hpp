#pragma once
// Primitive lists, texture deltas and whole toolkit frames for the
// renderer's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mesh_fixture.hpp"
#include "tambrelo/raster/renderer/software_renderer.hpp"
#include "tambrelo/toolkit/harness.hpp"
#include "tambrelo/toolkit/tessellator.hpp"
#include "toolkit_scenes.hpp"

namespace tambrelo::raster::test {

using toolkit::ClippedPrimitive;
using toolkit::Color32;
using toolkit::Rect;
using toolkit::TexturesDelta;

// Both scenes in both themes at one and two pixels per point.
inline const auto kFrameCases = ::testing::Combine(
    ::testing::Bool(), ::testing::Values(toolkit::Theme::Dark, toolkit::Theme::Light), ::testing::Values(1.0f, 2.0f));

inline const Rect kEverywhere{{-10000.0f, -10000.0f}, {10000.0f, 10000.0f}};

// A 4 x 4 opaque white font texture, the background every untextured shape samples.
inline TexturesDelta white_atlas() {
  TexturesDelta d;
  d.set.push_back({toolkit::kFontTexture,
                   {toolkit::ColorImage(4, 4, toolkit::WHITE), toolkit::TextureOptions::linear(), std::nullopt}});
  return d;
}

// Two triangles covering r (points), one colour, texel (0, 0).
inline ClippedPrimitive quad(Rect r, Color32 color, Rect clip = kEverywhere,
                             toolkit::TextureId id = toolkit::kFontTexture) {
  toolkit::Mesh m;
  m.texture_id = id;
  m.colored_vertex(r.min, color);
  m.colored_vertex({r.max.x, r.min.y}, color);
  m.colored_vertex(r.max, color);
  m.colored_vertex({r.min.x, r.max.y}, color);
  m.add_triangle(0, 1, 2);
  m.add_triangle(0, 2, 3);
  return {clip, std::move(m)};
}

inline ClippedPrimitive triangle_primitive(toolkit::Pos2 a, toolkit::Pos2 b, toolkit::Pos2 c, Color32 color,
                                           Rect clip = kEverywhere) {
  toolkit::Mesh m;
  m.colored_vertex(a, color);
  m.colored_vertex(b, color);
  m.colored_vertex(c, color);
  m.add_triangle(0, 1, 2);
  return {clip, std::move(m)};
}

inline ClippedPrimitive callback_primitive() {
  return {kEverywhere, toolkit::PaintCallback{{{0, 0}, {10, 10}}, nullptr}};
}

// A renderer on a deterministic pool of one thread unless told otherwise.
inline std::unique_ptr<SoftwareRenderer> make_renderer(std::size_t threads = 1, bool tiled = true) {
  auto r = std::make_unique<SoftwareRenderer>(false, threads);
  r->tiled = tiled;
  return r;
}

// One paint onto a zeroed target of w x h.
inline std::vector<std::uint32_t> paint_once(SoftwareRenderer& r, std::size_t w, std::size_t h,
                                             const std::vector<ClippedPrimitive>& prims,
                                             const TexturesDelta& delta = {}, float ppp = 1.0f) {
  Canvas target(w, h);
  r.paint(target.surface(), prims, delta, ppp);
  return target.pixels;
}

inline std::size_t dirty_tiles(const SoftwareRenderer& r) { return r.tiles_with(TileFlags::DIRTY); }
inline std::size_t covered_tiles(const SoftwareRenderer& r) { return r.tiles_with(TileFlags::COVERED); }

// The layers rasterised in the latest paint.
inline std::vector<const PrimitiveLayer*> fresh_layers(const SoftwareRenderer& r) {
  std::vector<const PrimitiveLayer*> out;
  for (const auto& [identity, layer] : r.layers()) {
    if (layer.dirty || layer.patched) out.push_back(&layer);
  }
  return out;
}

}  // namespace tambrelo::raster::test
