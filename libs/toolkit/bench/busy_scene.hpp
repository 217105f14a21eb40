/*
 * Builds a fixed, repeatable scene: colours and positions are computed from the index alone, so
 * equal arguments give equal drawing calls. The caller makes the labels once with texts() and
 * hands them to paint_scene, which paints shapes first and text after them on the background
 * layer.
 */
#pragma once
// The busy interface frame the benchmarks paint: 2,000 shapes of every kind
// and 200 text runs over a 1280 x 720 point screen.

#include <string>
#include <vector>

#include "tambrelo/toolkit/context.hpp"

namespace tambrelo::toolkit::bench {

inline constexpr int kShapes = 2000;
inline constexpr int kTexts = 200;

// % binds tighter than +, so the channels stay within 40..239, 60..239 and 90..249 and the casts
// lose nothing. Every third colour is translucent.
inline Color32 tint(int i) {
  return Color32::from_rgba_unmultiplied(static_cast<std::uint8_t>(40 + i * 7 % 200),
                                         static_cast<std::uint8_t>(60 + i * 13 % 180),
                                         static_cast<std::uint8_t>(90 + i * 3 % 160), i % 3 == 0 ? 160 : 255);
}

// x stays within 20..1219 and y within 20..699; index 1 gives (57, 73).
inline Pos2 spot(int i) { return {static_cast<float>(20 + (i * 37) % 1200), static_cast<float>(20 + (i * 53) % 680)}; }

inline std::vector<std::string> texts() {
  std::vector<std::string> out;
  out.reserve(kTexts);
  for (int i = 0; i < kTexts; ++i) {
    out.push_back("Output device " + std::to_string(i) + " \xC2\xB7 48 kHz");
  }
  return out;
}

// What a scene paints: every kind, one of the eight kinds of shape (the
// shape's index modulo 8) alone, the text runs alone, or (any other value)
// nothing.
inline constexpr int kEveryKind = -1;
// One past the last shape kind, so no i % 8 can match it and the shape loop skips everything.
inline constexpr int kTextRuns = 8;

inline void paint_scene(Context& ctx, const std::vector<std::string>& labels, int only = kEveryKind) {
  Painter p = ctx.layer_painter(LayerId::background());
  for (int i = 0; i < kShapes; ++i) {
    if (only != kEveryKind && i % 8 != only) continue;
    Pos2 at = spot(i);
    Color32 c = tint(i);
    switch (i % 8) {
      case 0:
        p.rect(Rect::from_min_size(at, {80, 28}), CornerRadius::same(6), c, Stroke(1.0f, BLACK), StrokeKind::Inside);
        break;
      case 1: p.rect_filled(Rect::from_min_size(at, {120, 34}), CornerRadius(10, 10, 0, 0), c); break;
      case 2:
        p.rect_blurred(Rect::from_min_size(at, {90, 40}), CornerRadius::same(12), Color32::from_black_alpha(60), 24.0f);
        break;
      case 3: p.circle(at, 9.0f, c, Stroke(1.5f, WHITE)); break;
      case 4: p.line_segment(at, at + Vec2{60, 12}, Stroke(1.0f, c)); break;
      case 5:
        p.line({at, at + Vec2{10, 8}, at + Vec2{20, 2}, at + Vec2{30, 12}, at + Vec2{40, 4}}, Stroke(1.42f, c));
        break;
      case 6: p.closed_path({at, at + Vec2{16, 0}, at + Vec2{16, 16}, at + Vec2{0, 16}}, c, Stroke(1.0f, WHITE)); break;
      // A 50 x 20 quad from two triangles sharing the diagonal 0-2, opaque or tinted at the first
      // two vertices and transparent at the others.
      default: {
        Mesh m;
        m.colored_vertex(at, c);
        m.colored_vertex(at + Vec2{50, 0}, c);
        m.colored_vertex(at + Vec2{50, 20}, TRANSPARENT);
        m.colored_vertex(at + Vec2{0, 20}, TRANSPARENT);
        m.add_triangle(0, 1, 2);
        m.add_triangle(0, 2, 3);
        p.mesh(std::move(m));
        break;
      }
    }
  }
  // labels needs at least kTexts entries, as the index is not checked.
  for (int i = 0; i < kTexts && (only == kEveryKind || only == kTextRuns); ++i) {
    p.text(spot(i * 7 + 3), Align2::left_top(), labels[static_cast<std::size_t>(i)], FontId::proportional(13.0f),
           WHITE);
  }
}

}  // namespace tambrelo::toolkit::bench
