// The OpenGL renderer joins neighbouring meshes into one draw call only
// where the pixels stay those of one draw per mesh: each frame here is
// painted both ways in a real window and read back, and the pictures must
// be equal byte for byte.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl_capture.hpp"
#include "scene.hpp"
#include "tambrelo/toolkit/context.hpp"

namespace tambrelo::toolkit {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
// Any id does as long as textures.set fills it before a mesh samples it; the white-texel test uses
// 8, so the two never meet.
const TextureId kChecker = TextureId::user(7);

// Gives a pixel index, not a byte index: a difference at byte 9 is pixel 2. Equal pictures give
// npos. Pictures that agree up to the end of the shorter one but differ in size give 0, so a size
// mismatch still fails the caller's check.
std::size_t first_difference(const test::Picture& a, const test::Picture& b) {
  for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) {
    if (a.rgba[i] != b.rgba[i]) return i / 4;
  }
  return a.rgba.size() == b.rgba.size() ? std::string::npos : 0;
}

// The index is split by the picture's width for the message: 325 at width 160 is x 5, y 2. The
// ASSERT leaves only this helper, so a caller's loop goes on with its next case.
void expect_same_pixels(const test::Picture& joined, const test::Picture& each, int width) {
  ASSERT_TRUE(joined.gl_ok && each.gl_ok);
  const std::size_t at = first_difference(joined, each);
  EXPECT_EQ(at, std::string::npos) << "first different pixel at x " << at % static_cast<std::size_t>(width) << ", y "
                                   << at / static_cast<std::size_t>(width);
}

// A quad over r; its vertices at corners sample texel (0, 0) unless uv is set.
Mesh quad(Rect r, Color32 c, TextureId texture = kFontTexture, bool uv = false) {
  Mesh m;
  m.texture_id = texture;
  // With u at 0 all four corners share one texture coordinate, so the quad takes a single texel;
  // with 1 it spans the whole texture.
  const float u = uv ? 1.0f : 0.0f;
  m.vertices.push_back({r.min, {0, 0}, c});
  m.vertices.push_back({{r.max.x, r.min.y}, {u, 0}, c});
  m.vertices.push_back({r.max, {u, u}, c});
  m.vertices.push_back({{r.min.x, r.max.y}, {0, u}, c});
  // Both triangles run along the diagonal 0-2 and do not overlap, so a translucent quad blends
  // once over each pixel.
  m.add_triangle(0, 1, 2);
  m.add_triangle(0, 2, 3);
  return m;
}

// A rectangle feathered as the tessellator does: solid half a pixel inside
// r, transparent half a pixel outside it.
Mesh feathered(Rect r, Color32 c) {
  Mesh m;
  // For r from 20 to 60 the solid part runs from 20.5 to 59.5 and the fringe ends at 19.5 and
  // 60.5, so a clip equal to r is overstepped only by transparent corners.
  const Rect in(r.min + Vec2{0.5f, 0.5f}, r.max - Vec2{0.5f, 0.5f});
  const Rect out(r.min - Vec2{0.5f, 0.5f}, r.max + Vec2{0.5f, 0.5f});
  const Pos2 corners[2][4] = {{in.min, {in.max.x, in.min.y}, in.max, {in.min.x, in.max.y}},
                              {out.min, {out.max.x, out.min.y}, out.max, {out.min.x, out.max.y}}};
  // Order matters: the solid corners become vertices 0 to 3 and the transparent ones 4 to 7, so 4
  // + k below is the outer partner of corner k.
  for (const Pos2& p : corners[0]) m.colored_vertex(p, c);
  for (const Pos2& p : corners[1]) m.colored_vertex(p, TRANSPARENT);
  m.add_triangle(0, 1, 2);
  m.add_triangle(0, 2, 3);
  // One side of the rim per turn, as two triangles between the inner and the outer edge. The
  // modulo closes the ring: k = 3 gives (3, 0, 7) and (0, 4, 7).
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t next = (k + 1) % 4;
    m.add_triangle(k, next, 4 + k);
    m.add_triangle(next, 4 + next, 4 + k);
  }
  return m;
}

ClippedPrimitive clipped(Rect clip, Mesh m) { return {clip, std::move(m)}; }

// Clears its rectangle with blending and the scissor left as it set them.
ClippedPrimitive clearing_callback(Rect r) {
  PaintCallback cb;
  cb.rect = r;
  cb.callback =
      std::make_shared<const std::function<void(const PaintCallbackInfo&)>>([](const PaintCallbackInfo& info) {
        glEnable(GL_SCISSOR_TEST);
        // OpenGL counts the scissor's y from the bottom, the viewport here from the top: a
        // viewport ending at y 80 on a screen 120 pixels high starts at 40.
        glScissor(static_cast<GLint>(info.viewport.min.x),
                  static_cast<GLint>(static_cast<float>(info.screen_size_px[1]) - info.viewport.max.y),
                  static_cast<GLsizei>(info.viewport.width()), static_cast<GLsizei>(info.viewport.height()));
        glClearColor(0.2f, 0.6f, 0.9f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Blending stays off and the scissor and clear colour stay changed on return, so a mesh
        // after the callback cannot count on the state set for the mesh before it.
        glDisable(GL_BLEND);
      });
  // The primitive's clip is the whole frame; what limits the clear to r is the scissor the
  // callback sets itself.
  return {Rect({0, 0}, {kWidth, kHeight}), cb};
}

const Rect kAll({0, 0}, {kWidth, kHeight});
const Color32 kClear = Color32::from_rgb(30, 32, 40);
// Translucent on purpose in both colours: a pixel blended twice, left out or blended in another
// order comes out different, which an opaque colour could hide.
const Color32 kHalfRose = Color32::from_rgba_unmultiplied(251, 113, 133, 128);
const Color32 kHalfSky = Color32::from_rgba_unmultiplied(2, 132, 199, 160);

// draw_calls is the count expected from the joined painting at scale 1 only. The frame is a
// function, so its primitives are built afresh for each scale.
struct DrawCase {
  const char* name;
  std::function<std::vector<ClippedPrimitive>()> frame;
  std::size_t draw_calls;
};

class GlDraws : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests need not check the
  // capture again.
  void SetUp() override { ASSERT_TRUE(capture_.ok()) << capture_.error(); }
  test::GlCapture capture_{"gl draws", kWidth, kHeight};
};

TEST_F(GlDraws, JoinedDrawsKeepEveryPixel) {
  TexturesDelta textures;
  textures.set.push_back({kFontTexture, {ColorImage(2, 2, WHITE), {}, std::nullopt}});
  std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  textures.set.push_back(
      {kChecker, {ColorImage::from_rgba_unmultiplied(2, 2, rgba), TextureOptions::nearest(), std::nullopt}});
  const DrawCase cases[] = {
      {"rectangles within their clips share one draw",
       [] {
         // Each quad lies within its own clip, such as 25 to 55 in 20 to 60, so no scissor would
         // cut anything and the three can go together in order.
         return std::vector{clipped(Rect({10, 10}, {40, 40}), quad(Rect({10, 10}, {40, 40}), kHalfRose)),
                            clipped(Rect({20, 20}, {60, 60}), quad(Rect({25, 25}, {55, 55}), kHalfSky)),
                            clipped(kAll, quad(Rect({5.5f, 30.25f}, {150.5f, 50.75f}), kHalfRose))};
       },
       1},
      {"a rectangle cut by its clip does not lend its scissor to the next",
       [] {
         // The first quad needs the scissor 20 to 50. The second begins at x 60, so under that
         // scissor it would vanish altogether.
         return std::vector{clipped(Rect({20, 20}, {50, 50}), quad(Rect({0, 0}, {100, 100}), kHalfRose)),
                            clipped(kAll, quad(Rect({60, 10}, {140, 90}), kHalfSky))};
       },
       2},
      {"a rectangle within the next one's scissor shares its draw",
       [] {
         // Only the middle quad sticks out of its clip and needs the scissor 20 to 90. The others
         // fit both their own clips and that scissor, so one draw under it serves a mesh before
         // and a mesh after the cut one.
         return std::vector{clipped(Rect({30, 30}, {60, 60}), quad(Rect({30, 30}, {60, 60}), kHalfSky)),
                            clipped(Rect({20, 20}, {90, 90}), quad(Rect({0, 0}, {120, 120}), kHalfRose)),
                            clipped(Rect({25, 25}, {80, 80}), quad(Rect({40, 40}, {70, 70}), kHalfSky))};
       },
       1},
      {"meshes cut by the same clip share a draw",
       [] {
         // Both quads stick out of their clips, but the clips are equal, so one scissor is right
         // for both.
         return std::vector{clipped(Rect({20, 20}, {80, 80}), quad(Rect({0, 0}, {100, 100}), kHalfRose)),
                            clipped(Rect({20, 20}, {80, 80}), quad(Rect({50, 50}, {150, 150}), kHalfSky))};
       },
       1},
      {"a coloured vertex half a pixel outside its clip keeps its scissor",
       [] {
         // The quad's edge at 19.5 passes through the centre of pixel 19, which the clip at 20
         // leaves out. Without the scissor that pixel could be coloured, and with it the second
         // quad at x 70 would be lost.
         return std::vector{clipped(Rect({20, 20}, {60, 60}), quad(Rect({19.5f, 19.5f}, {60.5f, 60.5f}), kHalfRose)),
                            clipped(kAll, quad(Rect({70, 10}, {100, 100}), kHalfSky))};
       },
       2},
      {"a transparent fringe half a pixel outside its clip needs no scissor",
       [] {
         // The same half pixel of overhang as in the case before, but here the outermost vertices
         // are transparent, so nothing visible is cut off and the meshes can share a draw.
         return std::vector{clipped(Rect({20, 20}, {60, 60}), feathered(Rect({20, 20}, {60, 60}), kHalfRose)),
                            clipped(kAll, feathered(Rect({30, 50}, {120, 90}), kHalfSky))};
       },
       1},
      {"a second texture starts a draw",
       [] {
         // The first and third quads share a texture, yet cannot be joined past the second: the
         // three overlap and are translucent, so their order shows in the pixels.
         return std::vector{clipped(kAll, quad(Rect({10, 10}, {70, 70}), kHalfRose)),
                            clipped(kAll, quad(Rect({30, 30}, {90, 90}), WHITE, kChecker, true)),
                            clipped(kAll, quad(Rect({50, 50}, {110, 110}), kHalfSky))};
       },
       3},
      {"a paint callback between meshes changes the state they are drawn with",
       [] {
         // The two meshes have equal clips and would share a draw if they were neighbours. The
         // callback must run between them, and its clear is not counted as a draw call.
         return std::vector{clipped(Rect({10, 10}, {30, 30}), quad(Rect({0, 0}, {100, 100}), kHalfRose)),
                            clearing_callback(Rect({40, 40}, {80, 80})),
                            clipped(Rect({10, 10}, {30, 30}), quad(Rect({0, 0}, {120, 120}), kHalfSky))};
       },
       2},
      {"a position that is not a number keeps the mesh's own scissor",
       [] {
         Mesh broken = quad(Rect({10, 10}, {50, 50}), kHalfRose);
         // Comparisons with NaN are false, so a test for corners beyond the clip would find none
         // here. The expected two draws require such a mesh to be treated as cut by its clip.
         broken.vertices[2].pos.x = std::nanf("");
         return std::vector{clipped(Rect({10, 10}, {50, 50}), std::move(broken)),
                            clipped(kAll, quad(Rect({60, 60}, {100, 100}), kHalfSky))};
       },
       2},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    // At 1.5 the edges land on other fractions of a pixel, 19.5 on 29.25 for one, so the pictures
    // must still agree, but the draw counts are stated for scale 1 alone.
    for (float ppp : {1.0f, 1.5f}) {
      SCOPED_TRACE(ppp);
      const std::vector<ClippedPrimitive> frame = c.frame();
      const test::Picture joined = capture_.replay(frame, ppp, kClear, {textures});
      // Read before replay_each paints the same frame again, so that the count belongs to the
      // joined painting.
      if (ppp == 1.0f) {
        EXPECT_EQ(capture_.draw_calls(), c.draw_calls);
      }
      const test::Picture each = capture_.replay_each(frame, ppp, kClear, {textures});
      expect_same_pixels(joined, each, kWidth);
    }
  }
}

// Triangles that sample only a white texel (0, 0) of a clamped texture go
// without the texture fetch; a repeating white texture takes the fetch for
// the same frame.
TEST_F(GlDraws, WhiteTexelTrianglesDrawAsTheFetchedOnes) {
  const TextureId fetched = TextureId::user(8);
  TextureOptions repeat;
  // The wrap mode is the only setting that differs between the two textures; their texels are the
  // same, so both frames should give the same picture.
  repeat.wrap_mode = TextureWrapMode::Repeat;
  TexturesDelta textures;
  textures.set.push_back({kFontTexture, {ColorImage(2, 2, WHITE), {}, std::nullopt}});
  textures.set.push_back({fetched, {ColorImage(2, 2, WHITE), repeat, std::nullopt}});
  auto frame = [](TextureId texture) {
    // Large solid areas around a quad that samples the texture, then a
    // solid mesh cut by its clip.
    Mesh m = quad(Rect({0, 0}, {150, 80}), kHalfRose);
    // This quad's coordinates span the texture, so its triangles need the fetch. Lying between two
    // solid pieces in one mesh, it splits the mesh into three runs that must keep their order.
    m.append(quad(Rect({40.5f, 30.5f}, {120.5f, 110.5f}), WHITE, kFontTexture, true));
    m.append(feathered(Rect({10, 20}, {159, 119}), kHalfSky));
    // The clip starts at 5 and the solid part at 3.5, so this mesh is really cut and cannot be
    // drawn without its scissor.
    Mesh cut = feathered(Rect({3, 3}, {90, 90}), kHalfRose);
    // Set once the pieces are joined, since quad and feathered leave the mesh on the font texture;
    // the id then holds for all its triangles.
    m.texture_id = texture;
    cut.texture_id = texture;
    return std::vector{clipped(kAll, std::move(m)), clipped(Rect({5, 5}, {100, 100}), std::move(cut))};
  };
  for (float ppp : {1.0f, 1.5f}) {
    SCOPED_TRACE(ppp);
    const test::Picture without_fetch = capture_.replay(frame(kFontTexture), ppp, kClear, {textures});
    if (ppp == 1.0f) {
      EXPECT_EQ(capture_.draw_calls(), 4u);  // solid, textured, solid; the clipped mesh on its own
    }
    const test::Picture with_fetch = capture_.replay(frame(fetched), ppp, kClear, {textures});
    if (ppp == 1.0f) {
      // With the fetch for all triangles the first mesh is a single run, so one draw each for it
      // and the cut mesh.
      EXPECT_EQ(capture_.draw_calls(), 2u);
    }
    expect_same_pixels(without_fetch, with_fetch, kWidth);
  }
}

// The gui tests' scene (every shape kind, text, a texture and a clip) in
// both themes and at two scales.
TEST(GlDrawsScene, JoinedDrawsKeepTheScenesPixels) {
  test::GlCapture capture("gl draws scene", test::kSceneWidth, test::kSceneHeight);
  ASSERT_TRUE(capture.ok()) << capture.error();
  for (Theme theme : {Theme::Dark, Theme::Light}) {
    for (float ppp : {1.0f, 1.25f}) {
      SCOPED_TRACE(theme == Theme::Dark ? "dark" : "light");
      SCOPED_TRACE(ppp);
      // A new context for each theme and scale, so no style, scale or texture state is carried
      // over from the last pairing.
      Context ctx;
      ctx.set_theme_preference(theme == Theme::Dark ? ThemePreference::Dark : ThemePreference::Light);
      TextureHandle checker = test::load_checker(ctx);
      RawInput raw;
      raw.screen_size_px = Vec2{static_cast<float>(test::kSceneWidth), static_cast<float>(test::kSceneHeight)};
      raw.time = 0.0;
      raw.native_pixels_per_point = ppp;
      FullOutput out = ctx.run(raw, [&](Context& c) { test::scene(c, checker.id()); });
      // Tessellated with the scale the context settled on, and painted with the same value below;
      // two different scales would put the feathering at the wrong width.
      const std::vector<ClippedPrimitive> primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
      const Color32 bg = ctx.style()->visuals.panel_fill;
      const test::Picture joined = capture.replay(primitives, out.pixels_per_point, bg, {out.textures_delta});
      const test::Picture each = capture.replay_each(primitives, out.pixels_per_point, bg, {out.textures_delta});
      expect_same_pixels(joined, each, test::kSceneWidth);
    }
  }
}

// A frame of a sequence painted through the kept framebuffer: its
// primitives, scale, size, textures and clear colour, and how much of it
// must be drawn again (a frame changed over half its area or more goes
// straight into the window, whole).
struct KeptStep {
  std::vector<ClippedPrimitive> primitives;
  float ppp = 1.0f;
  std::array<int, 2> size{kWidth, kHeight};
  TexturesDelta textures;
  Color32 clear = kClear;
  // Whole means the full size of the step, Nothing exactly zero pixels, and Part strictly between
  // the two. It is the change from the step before that decides, so the same primitives can be
  // Nothing in one place and Part in another.
  enum class Repaint { Whole, Part, Nothing } repaint = Repaint::Part;
};

// The steps follow two frames of the plain panels that the test puts before each case, so the
// first one is compared with those.
struct KeptCase {
  const char* name;
  std::function<std::vector<KeptStep>()> steps;
};

// Three panels with text-like strips, the first frame of every sequence.
std::vector<ClippedPrimitive> panels() {
  std::vector<ClippedPrimitive> out;
  for (int i = 0; i < 3; ++i) {
    // The panels start at x 8, 58 and 108. In the list, 0, 2 and 4 are panels, 1, 3 and 5 their
    // strips and 6 the bar across them; the cases below pick primitives by these indices.
    const float x = 8.0f + 50.0f * static_cast<float>(i);
    const Rect panel({x, 8}, {x + 44, 110});
    out.push_back(clipped(panel, feathered(panel, i == 1 ? kHalfSky : kHalfRose)));
    // The strip reaches to x + 60 while its panel's clip ends at x + 44, so each strip is cut on
    // the right and depends on its scissor.
    out.push_back(clipped(panel, quad(Rect({x + 4, 20}, {x + 60, 30}), WHITE, kChecker, true)));
  }
  out.push_back(clipped(kAll, quad(Rect({20.5f, 60.25f}, {140.5f, 70.75f}), kHalfSky)));
  return out;
}

// Two translucent quads in one mesh, the second over the first, and a
// third apart from them: the mesh a change inside one widget leaves.
Mesh overlapping_quads() {
  Mesh m = quad(Rect({20, 78}, {60, 98}), kHalfRose);
  for (const Mesh& more : {quad(Rect({40.5f, 86}, {80.5f, 104}), kHalfSky), quad(Rect({120, 80}, {150, 100}), WHITE)}) {
    // Each quad's indices count from 0, so they are moved up by the vertices already there: (0, 1,
    // 2) becomes (4, 5, 6) for the second quad and (8, 9, 10) for the third. Cases below rely on
    // four vertices and six indices per quad.
    const auto base = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.insert(m.vertices.end(), more.vertices.begin(), more.vertices.end());
    for (std::uint32_t i : more.indices) m.indices.push_back(base + i);
  }
  return m;
}

// An octagon over r, its corners cut by 10, as a fan from its first vertex
// (a filled rounded rectangle's inside is one).
Mesh octagon(Rect r, Color32 c) {
  Mesh m;
  for (Pos2 p : {Pos2{r.min.x + 10, r.min.y}, Pos2{r.max.x - 10, r.min.y}, Pos2{r.max.x, r.min.y + 10},
                 Pos2{r.max.x, r.max.y - 10}, Pos2{r.max.x - 10, r.max.y}, Pos2{r.min.x + 10, r.max.y},
                 Pos2{r.min.x, r.max.y - 10}, Pos2{r.min.x, r.min.y + 10}}) {
    m.colored_vertex(p, c);
  }
  // Six triangles from (0, 1, 2) to (0, 6, 7). The fan covers each pixel once because the outline
  // is convex, which takes a rectangle more than 20 wide and high.
  for (std::uint32_t i = 1; i + 1 < 8; ++i) m.add_triangle(0, i, i + 1);
  return m;
}

KeptStep step(std::vector<ClippedPrimitive> primitives, KeptStep::Repaint repaint = KeptStep::Repaint::Part) {
  KeptStep s;
  s.primitives = std::move(primitives);
  s.repaint = repaint;
  return s;
}

TEST_F(GlDraws, KeptPaintsEqualWholePaints) {
  using Repaint = KeptStep::Repaint;
  TexturesDelta textures;
  textures.set.push_back({kFontTexture, {ColorImage(2, 2, WHITE), {}, std::nullopt}});
  std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  textures.set.push_back(
      {kChecker, {ColorImage::from_rgba_unmultiplied(2, 2, rgba), TextureOptions::nearest(), std::nullopt}});
  auto first = [&] {
    KeptStep s = step(panels(), Repaint::Whole);
    // Sent at the start of each case, as all cases share one capture: this also puts back the
    // texel that the texture case patches. Later steps carry no textures unless they change one.
    s.textures = textures;
    return s;
  };
  auto changed = [](auto edit) {
    std::vector<ClippedPrimitive> p = panels();
    edit(p);
    return p;
  };
  // std::get throws if the primitive at i is a paint callback, so this is only for lists whose
  // entry there is a mesh.
  auto mesh = [](std::vector<ClippedPrimitive>& p, std::size_t i) -> Mesh& { return std::get<Mesh>(p[i].primitive); };
  // The panels with overlapping_quads() drawn over them, edited.
  auto with_quads = [](auto edit) {
    std::vector<ClippedPrimitive> p = panels();
    p.push_back(clipped(kAll, overlapping_quads()));
    edit(std::get<Mesh>(p.back().primitive));
    return p;
  };
  const KeptCase cases[] = {
      {"nothing changed", [&] { return std::vector{step(panels(), Repaint::Nothing)}; }},
      {"one widget's colour changed",
       [&] {
         return std::vector{step(changed([&](auto& p) {
                              // The fringe stays transparent, so only the colour changes and the
                              // panel keeps its shape.
                              for (Vertex& v : mesh(p, 2).vertices) v.color = v.color == TRANSPARENT ? v.color : WHITE;
                            })),
                            step(panels())};
       }},
      {"a primitive moved, out of its old place and over its neighbours",
       [&] {
         return std::vector{step(changed([&](auto& p) {
           // The bar goes from y 60.25 to 97.75. Its old place must show the panels again and its
           // new one must blend over them, so both belong to the repaint.
           for (Vertex& v : mesh(p, 6).vertices) v.pos.y += 37.5f;
         }))};
       }},
      {"a clip narrowed",
       [&] {
         // No vertex changes, only the clip: the strip loses what lies right of x 80 and below y
         // 25, and the panel under it must show there again.
         return std::vector{step(changed([](auto& p) { p[3].clip_rect = Rect({58, 8}, {80, 25}); }))};
       }},
      {"one removed, then added again",
       [&] {
         // Taking out the second panel moves the later primitives down one index, so comparing the
         // lists index by index would pair unlike ones.
         return std::vector{step(changed([](auto& p) { p.erase(p.begin() + 2); })), step(panels())};
       }},
      {"the last removed, then one added at the end",
       [&] {
         return std::vector{
             step(changed([](auto& p) { p.pop_back(); })), step(changed([](auto& p) {
               p.push_back(clipped(Rect({100, 90}, {150, 115}), quad(Rect({90, 80}, {160, 120}), WHITE)));
             }))};
       }},
      {"a texture patched",
       [&] {
         // The primitives equal those of the frame before; the new texel alone must cause the
         // repaint, and here it repaints the whole frame.
         KeptStep s = step(panels(), Repaint::Whole);
         s.textures.set.push_back({kChecker,
                                   {ColorImage(1, 1, Color32::from_rgb(9, 200, 30)), TextureOptions::nearest(),
                                    std::array<std::size_t, 2>{1, 0}}});
         return std::vector{std::move(s)};
       }},
      {"a resize and back",
       [&] {
         KeptStep smaller = step(panels(), Repaint::Whole);
         smaller.size = {120, 90};
         return std::vector{std::move(smaller), step(panels(), Repaint::Whole)};
       }},
      {"a scale change",
       [&] {
         KeptStep scaled = step(panels(), Repaint::Whole);
         scaled.ppp = 1.25f;
         return std::vector{std::move(scaled)};
       }},
      {"a clear colour change",
       [&] {
         KeptStep lighter = step(panels(), Repaint::Whole);
         lighter.clear = Color32::from_rgb(230, 230, 235);
         return std::vector{std::move(lighter)};
       }},
      {"a paint callback, then none",
       [&] {
         // What a callback draws cannot be told from the primitive, so its frame is expected
         // whole, and so is the next one, which has to replace what it left.
         return std::vector{step(changed([](auto& p) {
                                   p.insert(p.begin() + 1, clearing_callback(Rect({40, 40}, {80, 80})));
                                 }),
                                 Repaint::Whole),
                            step(panels(), Repaint::Whole)};
       }},
      {"changes in more places than rectangles are kept",
       [&] {
         // Five separate places change: three strips, the bar, and a new quad at y 112, below the
         // panels' end at 110. The repaint must cover them all and still stay below the whole
         // frame.
         return std::vector{step(changed([&](auto& p) {
           for (std::size_t i : {1u, 3u, 5u, 6u}) {
             for (Vertex& v : mesh(p, i).vertices) v.pos.x += 3.0f;
           }
           p.push_back(clipped(kAll, quad(Rect({70, 112}, {90, 118}), kHalfRose)));
         }))};
       }},
      {"most of the frame changed, then a little of it twice",
       [&] {
         // Three panels of 44 by 102 are 13464 of the frame's 19200 pixels, more than half, so
         // this step counts as changed throughout.
         auto panels_moved = changed([&](auto& p) {
           for (std::size_t i : {0u, 2u, 4u}) {
             for (Vertex& v : mesh(p, i).vertices) v.pos.y += 2.0f;
           }
         });
         auto strip_moved = panels_moved;
         for (Vertex& v : mesh(strip_moved, 6).vertices) v.pos.x -= 6.0f;
         // Drawn straight into the window; the kept picture is then drawn
         // whole again before a little is drawn into it.
         return std::vector{step(panels_moved, Repaint::Whole), step(strip_moved, Repaint::Whole), step(panels_moved)};
       }},
      {"one quad of a mesh moved over the others, then back",
       [&] {
         return std::vector{step(with_quads([](Mesh&) {})), step(with_quads([](Mesh& m) {
                              // Vertices 4 to 7 are the second quad. It slides from x 40.5 to 26.5
                              // and still lies over the first, so the repaint has to blend both
                              // again in the mesh's order.
                              for (std::size_t v = 4; v < 8; ++v) m.vertices[v].pos += Vec2{-14, 5};
                            })),
                            step(with_quads([](Mesh&) {}))};
       }},
      {"one vertex's colour, under a quad of the same mesh",
       [&] {
         // Vertex 2 is the first quad's lower right corner at (60, 98) and belongs to both its
         // triangles, so the whole quad changes, even where the second quad covers it.
         return std::vector{step(with_quads([](Mesh&) {})),
                            step(with_quads([](Mesh& m) { m.vertices[2].color = Color32::from_rgb(250, 250, 20); }))};
       }},
      {"the same triangles in another order",
       [&] {
         return std::vector{step(with_quads([](Mesh&) {})), step(with_quads([](Mesh& m) {
                              // Swaps the first two quads' six indices each. No vertex changes,
                              // but the overlap, x 40.5 to 60 and y 86 to 98, is now blended in
                              // the other order.
                              std::rotate(m.indices.begin(), m.indices.begin() + 6, m.indices.begin() + 12);
                            }))};
       }},
      {"a quad appended to a mesh, then taken off",
       [&] {
         return std::vector{step(with_quads([](Mesh&) {})), step(with_quads([](Mesh& m) {
                              const auto base = static_cast<std::uint32_t>(m.vertices.size());
                              for (const Vertex& v : quad(Rect({55, 70}, {100, 90}), kHalfSky).vertices) {
                                m.vertices.push_back(v);
                              }
                              for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + i);
                            })),
                            step(with_quads([](Mesh&) {}))};
       }},
      {"a row shown between rows in their own clips as the last one changes, then gone",
       [&] {
         auto rows = [](bool shown) {
           std::vector<ClippedPrimitive> out;
           for (int i = 0; i < 4; ++i) {
             const float y = 10.0f + 24.0f * static_cast<float>(i);
             const Rect row({10, y}, {150, y + 22});
             // The clip is widened by 2 to hold the feathered edge. The added row shifts the later
             // bars by one index, while the last bar also grows from 120 to 129, so an insertion
             // and a change have to be told apart in one step.
             if (shown && i == 1) out.push_back(clipped(row.expand(2), feathered(row, kHalfSky)));
             const float end = 60.0f + 20.0f * static_cast<float>(i) + (shown && i == 3 ? 9.0f : 0.0f);
             out.push_back(clipped(row, quad(Rect({12, y + 4}, {end, y + 18}), kHalfRose)));
           }
           return out;
         };
         // Drawn into the window, then whole into the kept picture.
         return std::vector{step(rows(false), Repaint::Whole), step(rows(false), Repaint::Whole), step(rows(true)),
                            step(rows(false))};
       }},
      {"the strip changed under an opaque panel, under a translucent one, and out from under it",
       [&] {
         // The panel's fan alone draws the strip's pixels only where it is
         // opaque and holds them all.
         auto under = [&](Color32 panel, float strip_y, Color32 strip) {
           std::vector<ClippedPrimitive> p = panels();
           // Index 6 is a plain quad without a transparent fringe, so one colour may be set on all
           // its vertices. Moved down 30 it ends at y 100.75 and shows below the octagon, which
           // ends at 95.
           for (Vertex& v : mesh(p, 6).vertices) {
             v.pos.y += strip_y;
             v.color = strip;
           }
           p.push_back(clipped(kAll, octagon(Rect({10, 35}, {150, 95}), panel)));
           return p;
         };
         const Color32 opaque = Color32::from_rgb(40, 44, 52);
         const Color32 translucent = Color32::from_rgba_unmultiplied(40, 44, 52, 200);
         return std::vector{step(under(opaque, 0, kHalfSky)),      step(under(opaque, 0, kHalfRose)),
                            step(under(opaque, 0, kHalfSky)),      step(under(opaque, 30, kHalfSky)),
                            step(under(opaque, 0, kHalfSky)),      step(under(translucent, 0, kHalfSky)),
                            step(under(translucent, 0, kHalfRose))};
       }},
      {"a position that is not a number",
       [&] {
         // No bounds can be worked out for the moved corner, so nothing says which part to redraw;
         // the step after it is whole too, as it has to clear away that mesh.
         return std::vector{
             step(changed([&](auto& p) { mesh(p, 6).vertices[1].pos.x = std::nanf(""); }), Repaint::Whole),
             step(panels(), Repaint::Whole)};
       }},
  };
  // Through the kept framebuffer, then in place in the window's back
  // buffer (where a frame the kept picture had to draw whole, having been
  // passed by, may be drawn in part), its last frame presented as after an
  // expose: whole.
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "kept");
    for (const KeptCase& c : cases) {
      SCOPED_TRACE(c.name);
      // The first frame goes into the window, the second into the kept
      // picture, whole both times.
      std::vector<KeptStep> steps{first(), step(panels(), Repaint::Whole)};
      for (KeptStep& s : c.steps()) steps.push_back(std::move(s));
      // Repeats the last step, textures included, so that the exposed frame has a normally painted
      // one to be compared with in its place.
      if (in_place) steps.push_back(steps.back());
      for (std::size_t n = 0; n < steps.size(); ++n) {
        SCOPED_TRACE(n);
        const KeptStep& s = steps[n];
        // At n == 0 the window still holds the last case's picture, so nothing in it may be
        // reused; the repeated last step stands for the expose.
        const bool exposed = in_place && (n == 0 || n + 1 == steps.size());
        const auto painted = in_place
                                 ? capture_.paint_in_place(s.primitives, s.ppp, s.clear, s.textures, s.size, !exposed)
                                 : capture_.paint_kept(s.primitives, s.ppp, s.clear, s.textures, s.size);
        expect_same_pixels(painted.kept, painted.whole, s.size[0]);
        const auto all = static_cast<std::uint64_t>(s.size[0]) * static_cast<std::uint64_t>(s.size[1]);
        // An exposed frame must be drawn in full even if its step says Part or Nothing, so the
        // step's own expectation is passed over.
        if (exposed) {
          EXPECT_EQ(capture_.repainted_pixels(), all);
          continue;
        }
        switch (s.repaint) {
          case Repaint::Whole:
            if (!in_place) {
              EXPECT_EQ(capture_.repainted_pixels(), all);
            }
            break;
          case Repaint::Part:
            EXPECT_GT(capture_.repainted_pixels(), 0u);
            EXPECT_LT(capture_.repainted_pixels(), all);
            break;
          case Repaint::Nothing: EXPECT_EQ(capture_.repainted_pixels(), 0u); break;
        }
      }
    }
  }
}

// A context's frames as the runner paints them: the gui scene, then the
// same scene with a pressed-looking rectangle added and gone again.
TEST(GlDrawsScene, KeptPaintsKeepTheScenesPixels) {
  test::GlCapture capture("gl kept scene", test::kSceneWidth, test::kSceneHeight);
  ASSERT_TRUE(capture.ok()) << capture.error();
  // One context serves all four frames, so the later ones bring only texture changes and are
  // compared with a real frame before them.
  Context ctx;
  TextureHandle checker = test::load_checker(ctx);
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(frame);
    RawInput raw;
    raw.screen_size_px = Vec2{static_cast<float>(test::kSceneWidth), static_cast<float>(test::kSceneHeight)};
    // The time stays at zero in each frame, so that the rectangle of frame 2 is what changes, not
    // the clock.
    raw.time = 0.0;
    raw.native_pixels_per_point = 1.0f;
    FullOutput out = ctx.run(raw, [&](Context& c) {
      test::scene(c, checker.id());
      if (frame == 2)
        c.layer_painter(LayerId::background())
            .rect_filled(Rect({150, 100}, {250, 180}), CornerRadius::same(4), kHalfRose);
    });
    const std::vector<ClippedPrimitive> primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
    // Must run before the in-place paint: this call hands over the textures, and the second one
    // passes none. In frame 0 the in-place paint may not build on an earlier one, hence its frame
    // > 0.
    const auto painted = capture.paint_kept(primitives, out.pixels_per_point, ctx.style()->visuals.panel_fill,
                                            out.textures_delta, {test::kSceneWidth, test::kSceneHeight});
    expect_same_pixels(painted.kept, painted.whole, test::kSceneWidth);
    // The textures are in the renderer now; the in-place paint follows.
    const auto in_place = capture.paint_in_place(primitives, out.pixels_per_point, ctx.style()->visuals.panel_fill, {},
                                                 {test::kSceneWidth, test::kSceneHeight}, frame > 0);
    expect_same_pixels(in_place.kept, in_place.whole, test::kSceneWidth);
  }
}

}  // namespace
}  // namespace tambrelo::toolkit
