#pragma once
// The kit's OLED-screen look: glowing traces, areas, dots, halos and a sheen,
// each one untextured triangle mesh whose glow is made of transparency ramps
// only. Colours are premultiplied; "faded by k" is the toolkit's fade in
// linear light, alpha included. The stage display lays its screen out itself
// and calls these painters. Interface thread only.

#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/toolkit/color.hpp"
#include "tambrelo/toolkit/geometry.hpp"
#include "tambrelo/toolkit/painter.hpp"
#include "tambrelo/toolkit/shape.hpp"

namespace tambrelo::widgets {

// The screen is never smaller than this.
inline constexpr toolkit::Vec2 kOledMinimumSize{48.0f, 24.0f};
inline constexpr float kOledMaxCornerRadius = 18.0f;

// The settings of one screen, filled by the display that draws it.
struct OledScreen {
  std::optional<toolkit::Vec2> min_size;   // at least kOledMinimumSize
  float radius = 9.0f;                     // 0..18, set with corner_radius
  toolkit::Vec2 inner_margin{9.0f, 6.0f};  // horizontal, vertical
  float glow_energy = 0.0f;                // 0..1, set with energy: the glow's strength
  bool grid = false;
  std::uint8_t grid_rows = 3;
  std::uint8_t grid_columns = 6;
  bool glow = true;
  bool sheen = true;
  toolkit::Color32 primary = toolkit::Color32::from_rgb(0x34, 0xD3, 0x99);
  toolkit::Color32 secondary = toolkit::Color32::from_rgb(0x8B, 0x5C, 0xF6);
  bool tinted_frame = false;

  // Clamped to 0..18; a value that is not finite leaves the radius as it was.
  OledScreen corner_radius(float radius) const;
  // Clamped to 0..1; a value that is not finite leaves the energy as it was.
  OledScreen energy(float level) const;
};

// From a to b at x (clamped to 0..1) per stored channel, alpha included,
// rounded to nearest; the result's channels are read as unmultiplied.
toolkit::Color32 oled_ramp(toolkit::Color32 a, toolkit::Color32 b, float x);

// The area between the polyline and the baseline, the colour running from a
// to b along it and fading from top_alpha at the line to bottom_alpha at the
// baseline: 2 vertices per point.
void paint_oled_area(toolkit::Painter& painter, std::span<const toolkit::Pos2> points, float baseline_y,
                     toolkit::Color32 a, toolkit::Color32 b, float top_alpha, float bottom_alpha);

// A wide faint pass, then the core: two feathered polylines.
void paint_oled_glow_line(toolkit::Painter& painter, std::span<const toolkit::Pos2> points, toolkit::Color32 a,
                          toolkit::Color32 b, float width, float alpha);

// A polyline with a solid core of half_width on each side and feathered
// edges: 4 vertices per point, 18 indices per segment.
void glow_line_mesh(toolkit::Painter& painter, std::span<const toolkit::Pos2> points, toolkit::Color32 a,
                    toolkit::Color32 b, float half_width, float feather, float alpha);

struct OledDotContext {
  toolkit::Painter& painter;
  bool glow = true;
};

// With glow: two faded halos and a white hot core; without: one plain circle.
void paint_oled_dot(const OledDotContext& dot, float x, float y, float radius, toolkit::Color32 color);

// A soft round halo of 28 segments: 57 vertices, 252 indices.
void paint_oled_glow(toolkit::Painter& painter, float x, float y, float radius, toolkit::Color32 color,
                     float intensity);

// A thin highlight along the rectangle's top edge, fading out at both ends.
void paint_oled_sheen(toolkit::Painter& painter, toolkit::Rect rect, toolkit::Color32 color, float intensity);

}  // namespace tambrelo::widgets
