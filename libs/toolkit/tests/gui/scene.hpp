#pragma once
// The gui tests' scene: every shape kind and text, with a 2 x 2 texture, in
// a 480 x 340 frame; the back ends' tests look at the same known places.

#include <string>
#include <vector>

#include "tambrelo/toolkit/context.hpp"

namespace tambrelo::toolkit::test {

inline constexpr int kSceneWidth = 480;
inline constexpr int kSceneHeight = 340;

inline const Color32 kGreen = Color32::from_rgb(52, 211, 153);
inline const Color32 kViolet = Color32::from_rgb(139, 92, 246);
inline const Color32 kRose = Color32::from_rgb(251, 113, 133);
inline const Color32 kSky = Color32::from_rgb(2, 132, 199);

// Red, green, blue and white texels, drawn as they are.
inline TextureHandle load_checker(Context& ctx) {
  std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  return ctx.load_texture("checker", ColorImage::from_rgba_unmultiplied(2, 2, rgba), TextureOptions::nearest());
}

inline void scene(Context& ctx, TextureId checker) {
  const Style& style = *ctx.style();
  Painter p = ctx.layer_painter(LayerId::background());
  // Top row: rectangles.
  p.rect_filled(Rect({20, 20}, {100, 80}), {}, kGreen);
  p.rect_filled(Rect({120, 20}, {220, 80}), CornerRadius(0, 20, 0, 20), kViolet);
  p.rect_stroke(Rect({240, 20}, {340, 80}), CornerRadius::same(6), Stroke(4.0f, kRose), StrokeKind::Inside);
  p.rect_stroke(Rect({360, 20}, {440, 80}), {}, Stroke(4.0f, kSky), StrokeKind::Outside);
  // Second row: shadow, circles, segment, paths, mesh.
  p.rect_blurred(Rect({20, 110}, {100, 170}), CornerRadius::same(8), Color32::from_black_alpha(220), 16.0f);
  p.circle_filled({160, 140}, 25.0f, kGreen);
  p.circle_stroke({230, 140}, 25.0f, Stroke(3.0f, kViolet));
  p.line_segment({270, 112}, {440, 112}, Stroke(4.0f, kRose));
  p.closed_path({{280, 130}, {340, 130}, {280, 175}}, kSky, Stroke::none());
  p.line({{350, 175}, {365, 130}, {380, 175}}, Stroke(2.0f, style.visuals.text_color()));
  Mesh gradient;
  gradient.colored_vertex({390, 130}, Color32::from_rgb(255, 0, 0));
  gradient.colored_vertex({450, 130}, Color32::from_rgb(0, 0, 255));
  gradient.colored_vertex({450, 175}, Color32::from_rgb(0, 0, 255));
  gradient.colored_vertex({390, 175}, Color32::from_rgb(255, 0, 0));
  gradient.add_triangle(0, 1, 2);
  gradient.add_triangle(0, 2, 3);
  p.mesh(std::move(gradient));
  // Text in the theme's colour.
  p.text({20, 200}, Align2::left_top(), "Tambrelo toolkit", FontId::proportional(24.0f), style.visuals.text_color());
  // Bottom row: an image, a clipped rectangle, a half-opaque one.
  p.image(checker, Rect({20, 250}, {84, 314}), Rect({0, 0}, {1, 1}), WHITE);
  p.with_clip_rect(Rect({300, 250}, {340, 290})).rect_filled(Rect({280, 240}, {400, 330}), {}, kGreen);
  Painter half = p;
  half.multiply_opacity(0.5f);
  half.rect_filled(Rect({360, 250}, {440, 290}), {}, WHITE);
}

}  // namespace tambrelo::toolkit::test
