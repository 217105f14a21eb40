/*
 * Paints shapes, tessellates them and checks the outcome as pixels on a Canvas, as meshes or as
 * shape lists. Scene carries the pixel path: it runs a paint function in a harness, copies the
 * textures and rasterises the primitives, leaving alpha to be asserted. Other tests call a
 * Tessellator directly and measure its vertices against exact geometry. The last tests work with
 * state kept from earlier shapes or frames, and require what a fresh run or the painted values
 * give.
 */
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "raster.hpp"
#include "tambrelo/toolkit/harness.hpp"

namespace tambrelo::toolkit {
namespace {

using testing::Canvas;

// Comparisons such as width <= 0 are false for NaN, so a check for degenerate sizes has to reject
// it in another way.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const Color32 kRed = Color32::from_rgb(255, 0, 0);

// Paints with a fresh harness, tessellates and rasterises onto a w x h canvas.
struct Scene {
  // Canvas has no default constructor, so a 1 x 1 one stands in until painting is done. w and h
  // are pixels but the screen is in points: 80 pixels at ppp 2 are 40 points.
  explicit Scene(std::function<void(Painter&)> paint, float ppp = 1.0f, int w = 64, int h = 64) : canvas(1, 1) {
    HarnessOptions o;
    o.screen_size = {static_cast<float>(w) / ppp, static_cast<float>(h) / ppp};
    o.pixels_per_point = ppp;
    harness = std::make_unique<Harness>(o);
    harness->run([&](Context& ctx) {
      Painter p = ctx.layer_painter(LayerId::background());
      paint(p);
    });
    canvas = Canvas(w, h);
    // Must come before draw: without its texture the canvas samples white, and glyph quads would
    // fill as solid blocks.
    canvas.apply(harness->textures_delta());
    canvas.draw(harness->primitives(), ppp);
  }
  const std::vector<ClippedPrimitive>& primitives() { return harness->primitives(); }
  std::unique_ptr<Harness> harness;
  Canvas canvas;
};

// For an opaque colour the sum of alphas is the covered area in pixels.
float coverage(const Canvas& c) {
  float sum = 0;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) sum += c.alpha(x, y);
  return sum;
}

TEST(Tessellation, PixelAlignedRectangleCoversExactlyItsPixels) {
  for (float ppp : {1.0f, 2.0f}) {
    Scene s([](Painter& p) { p.rect_filled(Rect({10, 20}, {20, 30}), CornerRadius{}, kRed); }, ppp, 80, 80);
    // At ppp 2 the span from 10 to 20 points covers pixels 20 to 39.
    int lo_x = static_cast<int>(10 * ppp), hi_x = static_cast<int>(20 * ppp);
    int lo_y = static_cast<int>(20 * ppp), hi_y = static_cast<int>(30 * ppp);
    for (int y = 0; y < s.canvas.height(); ++y) {
      for (int x = 0; x < s.canvas.width(); ++x) {
        bool inside = x >= lo_x && x < hi_x && y >= lo_y && y < hi_y;
        // Edges on pixel borders must stay sharp: anti-aliasing may not leave partial alpha on
        // either side.
        ASSERT_NEAR(s.canvas.alpha(x, y), inside ? 1.0f : 0.0f, 1e-4f) << x << "," << y << " at " << ppp;
        if (inside) {
          ASSERT_NEAR(s.canvas.at(x, y).r, 1.0f, 1e-4f);
        }
      }
    }
  }
}

TEST(Tessellation, AreasMatchTheGeometry) {
  // Anti-aliased coverage adds up to the shape's area.
  struct Case {
    const char* name;
    std::function<void(Painter&)> paint;
    float area;
  };
  const float pi = std::numbers::pi_v<float>;
  // A corner of radius r loses r² - πr²/4, so four of radius 10 lose about 85.8 and one of radius
  // 12 about 30.9. A ring is its circumference times its width. The inside outline is 40 * 30 - 36
  // * 26 = 264; the outside one is 44 * 34 - 40 * 30 = 296, less 3.4 for outer corners rounded
  // with radius 2.
  const Case cases[] = {
      {"half-pixel rectangle",
       [](Painter& p) {
         p.rect_filled(Rect({10.5f, 10.25f}, {30.5f, 20.75f}), {}, kRed);
       },
       20.0f * 10.5f},
      {"rounded rectangle",
       [](Painter& p) {
         p.rect_filled(Rect({8, 8}, {48, 38}), CornerRadius::same(10), kRed);
       },
       40.0f * 30.0f - (4.0f - pi) * 100.0f},
      {"one rounded corner",
       [](Painter& p) {
         p.rect_filled(Rect({8, 8}, {48, 38}), CornerRadius(0, 12, 0, 0), kRed);
       },
       40.0f * 30.0f - (1.0f - pi / 4.0f) * 144.0f},
      {"circle",
       [](Painter& p) {
         p.circle_filled({32, 32}, 20.0f, kRed);
       },
       pi * 400.0f},
      {"ring",
       [](Painter& p) {
         p.circle_stroke({32, 32}, 20.0f, Stroke(2.0f, kRed));
       },
       2.0f * pi * 20.0f * 2.0f},
      {"thin ring",
       [](Painter& p) {
         p.circle_stroke({32, 32}, 20.0f, Stroke(0.5f, kRed));
       },
       2.0f * pi * 20.0f * 0.5f},
      {"segment",
       [](Painter& p) {
         p.line_segment({10, 30}, {50, 30}, Stroke(3.0f, kRed));
       },
       40.0f * 3.0f},
      {"convex path",
       [](Painter& p) {
         p.closed_path({{10, 10}, {50, 10}, {30, 50}}, kRed, Stroke::none());
       },
       0.5f * 40.0f * 40.0f},
      {"outline inside",
       [](Painter& p) {
         p.rect_stroke(Rect({10, 10}, {50, 40}), {}, Stroke(2.0f, kRed), StrokeKind::Inside);
       },
       40.0f * 30.0f - 36.0f * 26.0f},
      {"outline outside",
       [](Painter& p) {
         p.rect_stroke(Rect({10, 10}, {50, 40}), {}, Stroke(2.0f, kRed), StrokeKind::Outside);
       },
       44.0f * 34.0f - 40.0f * 30.0f - (4.0f - pi) * 4.0f},
  };
  for (const Case& c : cases) {
    Scene s(c.paint);
    // The slack is 2 % plus one pixel: about 26 for the circle's 1257, about 2.3 for the thin
    // ring's 63.
    EXPECT_NEAR(coverage(s.canvas), c.area, 0.02f * c.area + 1.0f) << c.name;
  }
}

TEST(Tessellation, StrokesLieWhereTheirKindSays) {
  const Rect r({16, 16}, {48, 40});
  struct Case {
    StrokeKind kind;
    float inner;  // distance of the band from the edge, negative inside
    float outer;
  };
  for (Case c :
       {Case{StrokeKind::Inside, -3, 0}, Case{StrokeKind::Middle, -1.5f, 1.5f}, Case{StrokeKind::Outside, 0, 3}})
    for (bool as_path : {false, true}) {
      // The same outline as a rectangle and as a closed path (drawn either way round).
      Scene s([&](Painter& p) {
        if (as_path) {
          // These corners run down the left side first, anticlockwise on screen, and the path's
          // direction must not swap inside and outside.
          p.closed_path({r.left_top(), r.left_bottom(), r.right_bottom(), r.right_top()}, TRANSPARENT,
                        Stroke(3.0f, kRed), c.kind);
        } else {
          p.rect_stroke(r, CornerRadius{}, Stroke(3.0f, kRed), c.kind);
        }
      });
      // A pixel at least half a pixel outside the band is untouched (so an
      // inside stroke never leaves the rectangle); one at least half a pixel
      // inside it, away from the corners, is fully covered.
      for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
          float cx = x + 0.5f, cy = y + 0.5f;
          // Negative inside, positive outside. Pixel (30, 14) has its centre at y 14.5, 1.5 above
          // the top edge at 16, so d is 1.5: fully covered by the outside stroke, which spans 0 to
          // 3.
          float dx = std::max(r.min.x - cx, cx - r.max.x);
          float dy = std::max(r.min.y - cy, cy - r.max.y);
          float d = std::max(dx, dy);  // signed distance to the edge (square metric)
          // Pixels within half a pixel of the band's borders go unchecked, as they may be partly
          // covered.
          if (d >= c.outer + 0.5f || d <= c.inner - 0.5f) {
            ASSERT_EQ(s.canvas.alpha(x, y), 0.0f) << x << "," << y << " kind " << int(c.kind) << " path " << as_path;
          } else if (d >= c.inner + 0.5f && d <= c.outer - 0.5f && cx > 24 && cx < 40) {
            ASSERT_NEAR(s.canvas.alpha(x, y), 1.0f, 1e-4f)
                << x << "," << y << " kind " << int(c.kind) << " path " << as_path;
          }
        }
      }
    }
}

// Signed distance from a rounded rectangle's outline (radius per quadrant).
float rounded_rect_distance(const Rect& r, const std::array<float, 4>& radii, Pos2 p) {
  Pos2 c = r.center();
  bool east = p.x > c.x, south = p.y > c.y;
  float rad = radii[south ? (east ? 2 : 3) : (east ? 1 : 0)];  // nw, ne, se, sw
  // qx and qy measure from the centre of the corner's arc. Where both are positive the arc
  // decides, otherwise the nearer side. In a 120 x 60 rectangle of radius 30, the middle of the
  // right side has qx = 60 - 30 = 30 and qy = 0 - 0 = 0, so the result is 30 - 30 = 0: on the
  // outline.
  float qx = std::abs(p.x - c.x) - (r.width() / 2.0f - rad);
  float qy = std::abs(p.y - c.y) - (r.height() / 2.0f - rad);
  float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  return outside + std::min(std::max(qx, qy), 0.0f) - rad;
}

TEST(Tessellation, OutlinesStayWithinTheCurveTolerance) {
  // Without feathering a fill is its outline: every point of every chord
  // lies within the tolerance of the true curve, on either side, and the
  // straight sides of a rounded rectangle stay on the rectangle.
  TessellationOptions o;
  // check reads the vertices as the outline itself, so feathering must stay off here.
  o.feathering = false;
  const float tolerance_px = o.curve_tolerance_px;
  auto check = [&](const Mesh& m, float ppp, const std::function<float(Pos2)>& distance, const char* what, float size) {
    // An ASSERT in a lambda leaves the lambda, not the test, so the other sizes still run.
    ASSERT_GE(m.vertices.size(), 4u) << what << " " << size;
    float worst = 0.0f;
    for (std::size_t i = 0; i < m.vertices.size(); ++i) {
      // The modulo closes the ring by pairing the last vertex with the first. The 17 samples on a
      // chord include both ends and the middle, where a chord strays furthest from its arc.
      Pos2 a = m.vertices[i].pos, b = m.vertices[(i + 1) % m.vertices.size()].pos;
      for (int k = 0; k <= 16; ++k) {
        // Distances are in points and the tolerance in pixels, hence the factor.
        worst = std::max(worst, std::abs(distance(a + (b - a) * (static_cast<float>(k) / 16.0f))) * ppp);
      }
    }
    EXPECT_LE(worst, tolerance_px * 1.01f + 1e-3f) << what << " " << size << " at " << ppp;
  };
  for (float ppp : {1.0f, 2.0f}) {
    Tessellator t(ppp, o, {1, 1});
    for (float radius : {0.3f, 1.0f, 2.5f, 6.0f, 9.0f, 24.5f, 80.0f, 300.0f}) {
      Mesh circle;
      Pos2 c{400, 400};
      t.tessellate_circle(CircleShape{c, radius, kRed, Stroke::none()}, circle);
      check(
          circle, ppp, [&](Pos2 p) { return (p - c).length() - radius; }, "circle", radius);
    }
    for (std::uint8_t radius : {1, 6, 12, 30, 60}) {
      Rect r({10, 20}, {130, 80});
      CornerRadius cr(radius, 0, radius / 2, 60);  // nw, ne, sw, se; se beyond half the height
      Mesh rect;
      t.tessellate_rect(RectShape{r, cr, kRed, {}, StrokeKind::Inside, 0.0f, {}, {}}, rect);
      // Radii are cut to 30, half the rectangle's height. The order differs from CornerRadius:
      // here south-east precedes south-west. radius / 2 is an integer division, so 1 gives 0 in
      // both places.
      std::array<float, 4> radii{std::min<float>(radius, 30), 0.0f, 30.0f, std::min<float>(radius / 2, 30)};
      check(
          rect, ppp, [&](Pos2 p) { return rounded_rect_distance(r, radii, p); }, "rounded rectangle", radius);
    }
  }
}

TEST(Tessellation, BlurFallsOffMonotonically) {
  Scene s([](Painter& p) { p.rect_blurred(Rect({16, 16}, {48, 48}), CornerRadius::same(6), BLACK, 12.0f); });
  // From the centre out along a row and along the diagonal.
  float previous = 2.0f;
  for (int x = 32; x < 64; ++x) {
    float a = s.canvas.alpha(x, 32);
    EXPECT_LE(a, previous + 1e-4f) << x;
    previous = a;
  }
  previous = 2.0f;
  for (int i = 32; i < 64; ++i) {
    float a = s.canvas.alpha(i, i);
    EXPECT_LE(a, previous + 1e-4f) << i;
    previous = a;
  }
  EXPECT_NEAR(s.canvas.alpha(32, 32), 1.0f, 1e-3f);
  // Half way at the edge (between the pixels on either side of it).
  EXPECT_NEAR((s.canvas.alpha(47, 32) + s.canvas.alpha(48, 32)) / 2.0f, 0.5f, 0.02f);
  // A blur of 12 spreads 6 to each side of the edge at 48, from 42 to 54: the centre 55.5 is
  // outside, 52.5 still gets some, and 44.5 is no longer full.
  EXPECT_EQ(s.canvas.alpha(55, 32), 0.0f);  // nothing beyond half the blur
  EXPECT_GT(s.canvas.alpha(52, 32), 0.0f);
  EXPECT_LT(s.canvas.alpha(44, 32), 1.0f);
}

TEST(Tessellation, DegenerateShapesAddNothing) {
  Harness h;
  h.run([](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    p.rect_filled(Rect({kNaN, 0}, {10, 10}), {}, kRed);
    p.rect_filled(Rect({10, 10}, {0, 20}), {}, kRed);   // inverted
    p.rect_filled(Rect({10, 10}, {10, 20}), {}, kRed);  // no area
    p.rect_filled(Rect({0, 0}, {10, 10}), {}, TRANSPARENT);
    p.rect_stroke(Rect({0, 0}, {10, 10}), {}, Stroke(kNaN, kRed));
    p.rect_blurred(Rect({0, 0}, {10, 10}), {}, kRed, kNaN);
    p.circle_filled({5, 5}, -1.0f, kRed);
    p.circle_filled({kNaN, 5}, 3.0f, kRed);
    p.line_segment({0, 0}, {kNaN, 1}, Stroke(1.0f, kRed));
    p.line({{0, 0}}, Stroke(1.0f, kRed));
    p.line({{0, 0}, {kNaN, 4}}, Stroke(1.0f, kRed));
    p.closed_path({{0, 0}, {5, 0}}, kRed, Stroke::none());  // two points: no area to fill
    p.mesh(Mesh{});
    Mesh broken;
    broken.colored_vertex({0, 0}, kRed);
    // With one vertex, indices 1 and 2 point past the end, so the mesh is invalid and must be
    // dropped as a whole.
    broken.add_triangle(0, 1, 2);
    p.mesh(broken);
    p.with_clip_rect(Rect({kNaN, 0}, {1, 1})).rect_filled(Rect({0, 0}, {10, 10}), {}, kRed);
    Painter hidden = p;
    hidden.set_opacity(kNaN);
    hidden.rect_filled(Rect({0, 0}, {10, 10}), {}, kRed);
  });
  EXPECT_TRUE(h.shapes().empty()) << h.shapes().size() << " shape(s), the first of kind "
                                  << (h.shapes().empty() ? -1 : static_cast<int>(h.shapes()[0].shape.index()));
  // Checked after tessellation too: an empty shape list must not leave an empty primitive.
  EXPECT_TRUE(h.primitives().empty());
}

TEST(Tessellation, OutputIsPremultipliedClippedAndBatched) {
  Harness h;
  Rect clip_a({0, 0}, {100, 100});
  Rect clip_b({10, 10}, {50, 50});
  h.run([&](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background()).with_clip_rect(clip_a);
    p.rect_filled(Rect({5, 5}, {40, 40}), CornerRadius::same(4), Color32::from_rgba_unmultiplied(255, 255, 255, 128));
    p.circle_filled({60, 60}, 10, kRed);
    Painter q = p.with_clip_rect(clip_b);
    q.rect_filled(Rect({0, 0}, {200, 200}), {}, kRed);
    // This returns to clip_a but may not join the first mesh: it was painted after q's rectangle
    // and has to stay above it. Hence three primitives for four shapes.
    p.rect_filled(Rect({70, 70}, {80, 80}), {}, kRed);
  });
  const auto& prims = h.primitives();
  // Neighbours under the same clip share one mesh.
  ASSERT_EQ(prims.size(), 3u);
  EXPECT_EQ(prims[0].clip_rect, clip_a);
  EXPECT_EQ(prims[1].clip_rect, Rect({10, 10}, {50, 50}));
  EXPECT_EQ(prims[2].clip_rect, clip_a);
  for (const ClippedPrimitive& cp : prims) {
    const Mesh& m = std::get<Mesh>(cp.primitive);
    EXPECT_TRUE(m.is_valid());
    EXPECT_EQ(m.texture_id, kFontTexture);
    for (const Vertex& v : m.vertices) {
      EXPECT_LE(v.color.r, v.color.a);
      EXPECT_LE(v.color.g, v.color.a);
      EXPECT_LE(v.color.b, v.color.a);
      // These untextured shapes share one uv in the font texture, which lets them batch under a
      // single texture id.
      EXPECT_EQ(v.uv, Pos2(0, 0));
    }
  }
  const Mesh& first = std::get<Mesh>(prims[0].primitive);
  bool half_white = std::any_of(first.vertices.begin(), first.vertices.end(), [](const Vertex& v) {
    // White at alpha 128 premultiplies to 255 * 128 / 255 = 128.
    return v.color == Color32::from_rgba_premultiplied(128, 128, 128, 128);
  });
  EXPECT_TRUE(half_white);
}

TEST(Tessellation, LargeMeshesUseThirtyTwoBitIndices) {
  Harness h;
  h.run([](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    for (int i = 0; i < 800; ++i) {
      // Radii run from 250 down to about 50. The 800 circles need some 82 vertices each on average
      // to pass 65536.
      p.circle_filled({400, 300}, 250.0f - static_cast<float>(i) * 0.25f,
                      Color32::from_gray(static_cast<std::uint8_t>(i % 256)));
    }
  });
  ASSERT_EQ(h.primitives().size(), 1u);
  const Mesh& m = std::get<Mesh>(h.primitives()[0].primitive);
  EXPECT_GT(m.vertices.size(), 65536u);
  EXPECT_TRUE(m.is_valid());
  EXPECT_GT(*std::max_element(m.indices.begin(), m.indices.end()), 65535u);
}

TEST(Tessellation, OpacityAndTextColourOverride) {
  Harness h;
  std::shared_ptr<const Galley> g;
  h.run([&](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    g = p.layout_no_wrap("Hi", FontId::proportional(16), WHITE);
    // A copy takes the opacity; p keeps painting at full strength.
    Painter faded = p;
    faded.multiply_opacity(0.5f);
    faded.rect_filled(Rect({0, 0}, {10, 10}), {}, Color32::from_rgb(200, 100, 50));
    faded.galley_with_override_text_color({20, 0}, g, kRed);
    p.galley({20, 30}, g);
  });
  ASSERT_EQ(h.shapes().size(), 3u);
  // Half of (200, 100, 50) is (100, 50, 25), and half of alpha 255 is 127.5, rounded up to 128.
  EXPECT_EQ(std::get<RectShape>(h.shapes()[0].shape).fill, Color32::from_rgba_premultiplied(100, 50, 25, 128));
  const Mesh& m = std::get<Mesh>(h.primitives()[0].primitive);
  // Glyph quads: the faded override colour, then the laid-out white.
  std::size_t red = 0, white = 0;
  for (const Vertex& v : m.vertices) {
    red += v.color == Color32::from_rgba_premultiplied(128, 0, 0, 128);
    white += v.color == WHITE && v.uv != Pos2(0, 0);
  }
  // Two glyphs of four vertices each make 8.
  EXPECT_EQ(red, 8u);
  EXPECT_EQ(white, 8u);
}

TEST(Tessellation, TextLandsOnWholePixelsWithItsGlyphs) {
  Scene s(
      [](Painter& p) {
        // The position is off the pixel grid, so whole coordinates below show that the glyph quads
        // were snapped.
        p.text({10.3f, 20.6f}, Align2::left_top(), "Tx", FontId::proportional(20), WHITE);
      },
      1.0f, 80, 64);
  const Mesh& m = std::get<Mesh>(s.primitives()[0].primitive);
  ASSERT_EQ(m.vertices.size(), 8u);
  for (const Vertex& v : m.vertices) {
    EXPECT_EQ(v.pos.x, std::round(v.pos.x));
    EXPECT_EQ(v.pos.y, std::round(v.pos.y));
  }
  // Ink where the T's bar is, none far away.
  float ink = 0;
  for (int y = 20; y < 45; ++y)
    for (int x = 10; x < 40; ++x) ink += s.canvas.alpha(x, y);
  EXPECT_GT(ink, 30.0f);
  EXPECT_EQ(s.canvas.alpha(70, 60), 0.0f);
}

TEST(Tessellation, SlotsAreFilledLater) {
  Harness h;
  h.run([](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    // add_slot reserves a place in the painting order. It is filled after the red rectangle has
    // been painted, yet black still comes first, beneath it.
    ShapeIdx background = p.add_slot();
    ShapeIdx unused = p.add_slot();
    p.rect_filled(Rect({10, 10}, {20, 20}), {}, kRed);
    p.set(background, RectShape{Rect({0, 0}, {30, 30}), {}, BLACK, {}, StrokeKind::Inside, 0.0f, {}, {}});
    (void)unused;
  });
  ASSERT_EQ(h.shapes().size(), 2u);  // the unused slot paints nothing and is dropped
  EXPECT_EQ(std::get<RectShape>(h.shapes()[0].shape).fill, BLACK);
  EXPECT_EQ(std::get<RectShape>(h.shapes()[1].shape).fill, kRed);
}

TEST(Tessellation, LayersDrawInOrder) {
  Harness h;
  LayerId popup{Order::Foreground, Id::make("popup")};
  LayerId a{Order::Middle, Id::make("a")};
  LayerId b{Order::Middle, Id::make("b")};
  h.run([&](Context& ctx) {
    // The layers are painted out of order, with the grey level as a tag for each. Background comes
    // first and Foreground last; within Middle, move_to_top puts a after b, so the tags read 0, 2,
    // 1, 3.
    ctx.layer_painter(popup).rect_filled(Rect({0, 0}, {1, 1}), {}, Color32::from_gray(3));
    ctx.layer_painter(a).rect_filled(Rect({0, 0}, {1, 1}), {}, Color32::from_gray(1));
    ctx.layer_painter(b).rect_filled(Rect({0, 0}, {1, 1}), {}, Color32::from_gray(2));
    ctx.layer_painter(LayerId::background()).rect_filled(Rect({0, 0}, {1, 1}), {}, Color32::from_gray(0));
    ctx.graphics().move_to_top(a);
  });
  std::vector<int> order;
  for (const ClippedShape& cs : h.shapes()) order.push_back(std::get<RectShape>(cs.shape).fill.r);
  EXPECT_EQ(order, (std::vector<int>{0, 2, 1, 3}));
}

TEST(Tessellation, TexturedRectangleAndCallbacks) {
  Harness h;
  TextureHandle tex = h.ctx().load_texture("img", ColorImage(4, 4, WHITE), TextureOptions::linear());
  int called = 0;
  h.run([&](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    p.image(tex.id(), Rect({10, 10}, {66, 66}), Rect({0, 0}, {1, 1}), WHITE, CornerRadius::same(13));
    p.callback(Rect({0, 0}, {5, 5}), [&](const PaintCallbackInfo&) { ++called; });
  });
  const auto& prims = h.primitives();
  // The callback becomes a primitive of its own beside the image's mesh.
  ASSERT_EQ(prims.size(), 2u);
  const Mesh& m = std::get<Mesh>(prims[0].primitive);
  EXPECT_EQ(m.texture_id, tex.id());
  for (const Vertex& v : m.vertices) {
    EXPECT_GE(v.uv.x, 0.0f);
    EXPECT_LE(v.uv.x, 1.0f);
  }
  ASSERT_TRUE(std::holds_alternative<PaintCallback>(prims[1].primitive));
  (*std::get<PaintCallback>(prims[1].primitive).callback)({});
  // The count is 1 after the call above, so tessellating did not run the callback itself.
  EXPECT_EQ(called, 1);
}

// A host keeps the last frame's primitives and tessellates the next frame
// into them: it must get the meshes a fresh tessellation gives, whatever the
// last frame held (more shapes or fewer, other clips and textures).
TEST(Tessellation, ReusingTheLastFramesMeshesGivesTheSameMeshes) {
  Harness h;
  TextureHandle tex = h.ctx().load_texture("img", ColorImage(4, 4, WHITE), TextureOptions::linear());
  auto paint = [&](Context& ctx, int variant) {
    Painter p = ctx.layer_painter(LayerId::background());
    p.rect_filled(ctx.screen_rect(), {}, Color32::from_rgb(12, 13, 18));
    // Variants 0, 1 and 2 give 12, 21 and 30 shapes, so the frames differ in length.
    for (int i = 0; i < 12 + 9 * variant; ++i) {
      // The remainder applies to the product: i = 14 gives x = 10 + 322 % 300 = 32.
      const Pos2 at{static_cast<float>(10 + 23 * i % 300), static_cast<float>(8 + 17 * i % 200)};
      const Color32 c =
          Color32::from_rgb(static_cast<std::uint8_t>(40 * i), 90, static_cast<std::uint8_t>(30 * variant));
      // The clip widths are 120, 180 and 240. Which shapes use a narrowed clip depends on the
      // variant, so the batches break at different places from frame to frame.
      Painter clipped = p.with_clip_rect(Rect::from_min_size({0, 0}, {static_cast<float>(120 + 60 * (i % 3)), 400}));
      Painter& q = i % 4 == variant ? clipped : p;
      // Adding the variant puts another kind of shape at the same i, so a leftover would show.
      switch ((i + variant) % 5) {
        case 0:
          q.rect(Rect::from_min_size(at, {40, 20}), CornerRadius::same(6), c, Stroke(1.0f, WHITE), StrokeKind::Inside);
          break;
        case 1: q.circle(at, 7.0f + static_cast<float>(variant), c, Stroke(1.5f, BLACK)); break;
        case 2: q.line({at, at + Vec2{10, 8}, at + Vec2{20, 2}}, Stroke(1.4f, c)); break;
        case 3: q.rect_blurred(Rect::from_min_size(at, {30, 30}), CornerRadius::same(10), c, 12.0f); break;
        default:
          q.image(tex.id(), Rect::from_min_size(at, {16, 16}), Rect({0, 0}, {1, 1}), WHITE, CornerRadius::same(3));
          break;
      }
    }
    p.text({20, 20 + 10.0f * static_cast<float>(variant)}, Align2::left_top(),
           variant == 1 ? "Studio Grand" : "Octave 4", FontId::proportional(13), WHITE);
  };
  std::vector<ClippedPrimitive> kept;
  // From 2 to 0 the frame shrinks, from 0 to 1 it grows, 1 comes twice in a row, and 2 grows
  // again.
  for (int variant : {2, 0, 1, 1, 2}) {
    h.run([&](Context& ctx) { paint(ctx, variant); });
    // kept still holds the last frame and must not be cleared here; that reuse is what is being
    // tested.
    h.ctx().tessellate_into(h.shapes(), 1.0f, kept);
    const std::vector<ClippedPrimitive> fresh = h.ctx().tessellate(h.shapes(), 1.0f);
    ASSERT_EQ(kept.size(), fresh.size()) << "frame of variant " << variant;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(kept[i].clip_rect, fresh[i].clip_rect) << "primitive " << i;
      EXPECT_TRUE(std::get<Mesh>(kept[i].primitive) == std::get<Mesh>(fresh[i].primitive))
          << "primitive " << i << " of the frame of variant " << variant;
    }
  }
}

// Rounded rectangles copy their triangles from lists kept by their rings'
// arc counts, and keep those counts by radii and profile unless the size cuts
// a corner: every rectangle, painted among more kinds and sizes than the
// tessellator keeps (the same radii cut in one size and not in another),
// gets what it gets alone.
TEST(Tessellation, KeptTrianglesMatchEachRectangleAlone) {
  std::vector<RectShape> shapes;
  // 20 just fits the 41-high size, where half the height is 20.5, but not the two smaller ones; 40
  // and 255 exceed half the shorter side of all three.
  for (std::uint8_t r : {0, 1, 3, 6, 10, 12, 20, 40, 255}) {
    for (float blur : {0.0f, 0.6f, 3.0f, 12.0f, 24.0f, 45.0f}) {
      for (Vec2 size : {Vec2{90, 41}, Vec2{14, 9}, Vec2{13, 13}}) {
        RectShape s;
        s.rect = Rect::from_min_size({10.5f, 7.25f}, size);
        // Corners of r, r / 2 and 0 in one rectangle give it arcs of different lengths.
        s.corner_radius = CornerRadius(r, r, static_cast<std::uint8_t>(r / 2), 0);
        s.fill = kRed;
        s.blur_width = blur;
        s.stroke = blur == 0.0f ? Stroke(1.5f, WHITE) : Stroke::none();
        s.stroke_kind = r % 2 ? StrokeKind::Outside : StrokeKind::Inside;
        shapes.push_back(s);
      }
    }
  }
  // Strokes whose profiles start at the same offset and end apart.
  for (std::uint8_t r : {6, 20, 40}) {
    // An inside stroke of 2 spans -2 to 0 from the edge and a middle one of 4 spans -2 to 2: the
    // same start, another end.
    for (auto [width, kind] : {std::pair{2.0f, StrokeKind::Inside}, std::pair{4.0f, StrokeKind::Middle}}) {
      RectShape s;
      s.rect = Rect::from_min_size({10.5f, 7.25f}, {90, 41});
      s.corner_radius = CornerRadius::same(r);
      s.stroke = Stroke(width, WHITE);
      s.stroke_kind = kind;
      shapes.push_back(s);
    }
  }
  // Once forwards and once backwards, so that lists made early come back.
  std::vector<RectShape> order = shapes;
  // The 168 shapes come back in reverse, so order[i] and order[335 - i] are the same rectangle,
  // and the last one follows itself.
  order.insert(order.end(), shapes.rbegin(), shapes.rend());
  for (float ppp : {1.0f, 1.5f}) {
    // One tessellator serves the whole list at this scale and carries what it keeps from rectangle
    // to rectangle; alone gets a new one every time.
    Tessellator together(ppp, TessellationOptions{}, {1, 1});
    Mesh all;
    for (std::size_t i = 0; i < order.size(); ++i) {
      // The sizes before the call mark where this rectangle's part begins. Indices count from the
      // start of the whole mesh, so they equal the lone ones plus v0: with 40 vertices before,
      // index 3 becomes 43.
      const std::size_t v0 = all.vertices.size(), i0 = all.indices.size();
      together.tessellate_rect(order[i], all);
      Mesh alone;
      Tessellator(ppp, TessellationOptions{}, {1, 1}).tessellate_rect(order[i], alone);
      ASSERT_EQ(all.vertices.size() - v0, alone.vertices.size()) << "rectangle " << i << " at " << ppp;
      ASSERT_EQ(all.indices.size() - i0, alone.indices.size()) << "rectangle " << i << " at " << ppp;
      for (std::size_t k = 0; k < alone.vertices.size(); ++k) {
        ASSERT_EQ(all.vertices[v0 + k], alone.vertices[k]) << "rectangle " << i << " vertex " << k;
      }
      for (std::size_t k = 0; k < alone.indices.size(); ++k) {
        ASSERT_EQ(all.indices[i0 + k], alone.indices[k] + v0) << "rectangle " << i << " index " << k;
      }
    }
    EXPECT_TRUE(all.is_valid());
  }
}

// Paths painted from braced lists and meshes built vertex by vertex take the
// room that earlier frames' shapes gave back, never what it held.
TEST(Tessellation, PathsAndMeshesTakeEarlierFramesRoomNotItsContents) {
  Harness h;
  const Pos2 at{30, 40};
  auto paint = [&](Context& ctx, int frame) {
    Painter p = ctx.layer_painter(LayerId::background());
    const Vec2 d{static_cast<float>(frame), 1.0f};
    // Even frames use 5 line points and 3 corners, odd ones 2 and 4, so from frame to frame one
    // path shrinks while the other grows. d changes with the frame, so an old point would not
    // match.
    if (frame % 2 == 0) {
      p.line({at, at + d * 10.0f, at + d * 20.0f, at + Vec2{30, 0}, at + Vec2{40, 5}}, Stroke(1.0f, WHITE));
      p.closed_path({at, at + Vec2{16, 0}, at + Vec2{16, 16}}, kRed, Stroke::none());
    } else {
      p.line({at, at + d * 10.0f}, Stroke(1.0f, WHITE));
      p.closed_path({at, at + Vec2{16, 0}, at + Vec2{16, 16}, at + Vec2{0, 16}}, kRed, Stroke::none());
    }
    Mesh m;
    for (int k = 0; k < 3 + frame % 2; ++k) {
      // In frame 0 the vertices coincide, and the mesh is still expected among the shapes. On odd
      // frames the fourth vertex is in no triangle but must remain.
      m.colored_vertex(at + Vec2{static_cast<float>(k * frame), 2.0f}, kRed);
    }
    m.add_triangle(0, 1, 2);
    p.mesh(std::move(m));
  };
  for (int frame = 0; frame < 6; ++frame) {
    h.run([&](Context& ctx) { paint(ctx, frame); });
    const std::vector<ClippedShape>& shapes = h.shapes();
    ASSERT_EQ(shapes.size(), 3u) << "frame " << frame;
    const auto& line = std::get<PathShape>(shapes[0].shape);
    const auto& closed = std::get<PathShape>(shapes[1].shape);
    const auto& mesh = std::get<Mesh>(shapes[2].shape);
    const Vec2 d{static_cast<float>(frame), 1.0f};
    // Built anew here rather than taken from paint, so nothing the painter kept can reach the
    // expected points.
    const std::vector<Pos2> line_points =
        frame % 2 == 0 ? std::vector<Pos2>{at, at + d * 10.0f, at + d * 20.0f, at + Vec2{30, 0}, at + Vec2{40, 5}}
                       : std::vector<Pos2>{at, at + d * 10.0f};
    EXPECT_EQ(line.points, line_points) << "frame " << frame;
    EXPECT_EQ(closed.points.size(), frame % 2 == 0 ? 3u : 4u) << "frame " << frame;
    ASSERT_EQ(mesh.vertices.size(), static_cast<std::size_t>(3 + frame % 2)) << "frame " << frame;
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2})) << "frame " << frame;
    for (std::size_t k = 0; k < mesh.vertices.size(); ++k) {
      const Pos2 want = at + Vec2{static_cast<float>(static_cast<int>(k) * frame), 2.0f};
      EXPECT_EQ(mesh.vertices[k].pos, want) << "frame " << frame << " vertex " << k;
    }
  }
}

// The context keeps its tessellator from frame to frame: a change of scale or
// of the options between frames gives what a new tessellator gives.
TEST(Tessellation, AKeptTessellatorFollowsScaleAndOptions) {
  Harness h;
  // The shapes are painted once and tessellated again in each step, so differences come from scale
  // and options alone.
  h.run([](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    p.rect(Rect::from_min_size({10, 10}, {60, 30}), CornerRadius::same(8), kRed, Stroke(1.0f, WHITE));
    p.rect_blurred(Rect::from_min_size({20, 50}, {40, 40}), CornerRadius::same(12), kRed, 16.0f);
    p.circle({90, 30}, 9.0f, kRed, Stroke(1.5f, WHITE));
    p.text({10, 100}, Align2::left_top(), "Octave 4", FontId::proportional(13), WHITE);
  });
  struct Step {
    float ppp;
    bool feathering;
    float tolerance;
  };
  // The scale goes up and comes back, feathering goes off and on again, and the last step repeats
  // the one before it. State left over from one step would show in the next.
  for (const Step& step : {Step{1.0f, true, 0.2f}, Step{1.5f, true, 0.2f}, Step{1.0f, true, 0.2f},
                           Step{1.0f, false, 0.2f}, Step{2.0f, true, 1.0f}, Step{2.0f, true, 1.0f}}) {
    // A reference into the context, so the writes below reach the context's own tessellator at the
    // next call.
    TessellationOptions& options = h.ctx().tessellation_options();
    options.feathering = step.feathering;
    options.curve_tolerance_px = step.tolerance;
    const std::vector<ClippedPrimitive> kept = h.ctx().tessellate(h.shapes(), step.ppp);
    // The new tessellator needs the same options and atlas size, or the meshes could differ for
    // another reason.
    const std::vector<ClippedPrimitive> fresh =
        Tessellator(step.ppp, options, h.ctx().font_atlas_size()).tessellate_shapes(h.shapes());
    ASSERT_EQ(kept.size(), fresh.size()) << "at " << step.ppp;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_TRUE(std::get<Mesh>(kept[i].primitive) == std::get<Mesh>(fresh[i].primitive))
          << "primitive " << i << " at " << step.ppp << (step.feathering ? "" : " without feathering");
    }
  }
}

}  // namespace
}  // namespace tambrelo::toolkit
