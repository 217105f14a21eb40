/*
 * Checks which pixel rectangles FrameDamage asks to have redrawn when one frame's primitives
 * follow another's. update() compares its arguments with those of the call before, so each test
 * first feeds a baseline frame and then the changed one to the same object. Small meshes with
 * round coordinates let the expected rectangles be worked out by hand. The first table covers
 * changes that can be placed, and the last test covers those that damage the whole frame.
 */
#include "tambrelo/toolkit/frame_damage.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace tambrelo::toolkit {
namespace {

// The helpers below use the same 200 by 100 as their default clip, so at scale 1 that clip cuts
// off nothing that lies inside the frame.
constexpr std::array<std::uint32_t, 2> kSize{200, 100};
constexpr std::array<float, 4> kClear{0.1f, 0.1f, 0.1f, 1.0f};

// One triangle over three corners of the square. Its bounding box is still the full square, so the
// expected damage can be read straight from x, y and side.
ClippedPrimitive square(float x, float y, float side, Rect clip = Rect({0, 0}, {200, 100})) {
  Mesh m;
  m.colored_vertex({x, y}, WHITE);
  m.colored_vertex({x + side, y}, WHITE);
  m.colored_vertex({x + side, y + side}, WHITE);
  m.add_triangle(0, 1, 2);
  return {clip, std::move(m)};
}

// Untextured unit-coloured quads side by side in one mesh, as a line of
// glyphs or a widget's shapes; each quad is two triangles.
Mesh quads(const std::vector<Rect>& rects) {
  Mesh m;
  for (const Rect& r : rects) {
    // Indices count from the vertices already in the mesh. Quad n therefore owns vertices 4n to 4n
    // + 3 and indices 6n to 6n + 5, which the cases that edit a mesh by number depend on.
    const auto base = static_cast<std::uint32_t>(m.vertices.size());
    for (Pos2 p : {r.min, Pos2{r.max.x, r.min.y}, r.max, Pos2{r.min.x, r.max.y}}) m.colored_vertex(p, WHITE);
    m.add_triangle(base, base + 1, base + 2);
    m.add_triangle(base, base + 2, base + 3);
  }
  return m;
}

ClippedPrimitive in_frame(Mesh m) { return {Rect({0, 0}, {200, 100}), std::move(m)}; }

// Two quads close together and one far off. The whole mesh spans (10, 10) to (108, 70), so damage
// to one quad is easily told from damage to all.
const std::vector<Rect> kLine{Rect({10, 10}, {18, 20}), Rect({20, 10}, {28, 20}), Rect({100, 60}, {108, 70})};

// The result of the first update is dropped: a new FrameDamage reports the whole frame there and
// has something to compare with only from the second call on.
std::vector<DamageRect> first_then(const std::vector<ClippedPrimitive>& before,
                                   const std::vector<ClippedPrimitive>& after, float ppp = 1.0f) {
  FrameDamage damage;
  damage.update(kSize, ppp, before, {}, kClear);
  return damage.update(kSize, ppp, after, {}, kClear);
}

bool disjoint(const std::vector<DamageRect>& rects) {
  for (std::size_t a = 0; a < rects.size(); ++a) {
    for (std::size_t b = a + 1; b < rects.size(); ++b) {
      const DamageRect& p = rects[a];
      const DamageRect& q = rects[b];
      // The right and bottom edges are exclusive, so rectangles that merely touch, such as 10 to
      // 20 and 20 to 30, count as disjoint.
      if (p.x0 < q.x1 && q.x0 < p.x1 && p.y0 < q.y1 && q.y0 < p.y1) return false;
    }
  }
  return true;
}

TEST(FrameDamage, DamagesWhereAChangedPrimitiveLiesAndLay) {
  struct Case {
    const char* name;
    std::vector<ClippedPrimitive> before, after;
    std::vector<DamageRect> want;
  };
  // Expected rectangles are x0, y0, x1, y1 in pixels, and their order counts because whole vectors
  // are compared. In "moved over itself" the old 10 to 30 and the new 15.5 to 35.5 overlap and
  // become one, with 35.5 rounded out to 36. In "outside the frame" the new square would reach 230
  // by 130 and is cut to 200 by 100. In the case with rows, the last one moves from 10 to 12, so
  // its old and new places join into 10 to 20.
  const Case cases[] = {
      {"unchanged", {square(10, 10, 20)}, {square(10, 10, 20)}, {}},
      {"moved apart: the old and the new place",
       {square(10, 10, 20)},
       {square(110, 50, 20)},
       {{10, 10, 30, 30}, {110, 50, 130, 70}}},
      {"moved over itself: one rectangle", {square(10, 10, 20)}, {square(15.5f, 10, 20)}, {{10, 10, 36, 30}}},
      {"cut by its clip, rounded outward",
       {square(10, 10, 20)},
       {square(10, 10, 20, Rect({12.5f, 0}, {20.25f, 100}))},
       {{10, 10, 30, 30}}},
      {"outside the frame: clamped",
       {square(10, 10, 20)},
       {square(190, 90, 40)},
       {{10, 10, 30, 30}, {190, 90, 200, 100}}},
      {"removed at the end", {square(10, 10, 20), square(100, 10, 5)}, {square(10, 10, 20)}, {{100, 10, 105, 15}}},
      {"added at the end", {square(10, 10, 20)}, {square(10, 10, 20), square(100, 10, 5)}, {{100, 10, 105, 15}}},
      {"removed between two kept: where it lay alone",
       {square(10, 10, 20), square(100, 10, 5), square(150, 50, 10)},
       {square(10, 10, 20), square(150, 50, 10)},
       {{100, 10, 105, 15}}},
      {"added in front: where it lies alone",
       {square(10, 10, 20), square(150, 50, 10)},
       {square(60, 60, 4), square(10, 10, 20), square(150, 50, 10)},
       {{60, 60, 64, 64}}},
      {"one changed between and one added at the end: those two",
       {square(10, 10, 20), square(100, 10, 5), square(150, 50, 10), square(40, 60, 10)},
       {square(10, 10, 20), square(101, 10, 5), square(150, 50, 10), square(40, 60, 10), square(180, 0, 5)},
       {{100, 10, 106, 15}, {180, 0, 185, 5}}},
      {"one quad of a mesh moved: its old and new places alone",
       {in_frame(quads(kLine))},
       {in_frame(quads({kLine[0], Rect({22, 12}, {30, 22}), kLine[2]}))},
       {{20, 10, 30, 22}}},
      {"one vertex's colour: the triangles that use it",
       {in_frame(quads(kLine))},
       {[] {
         Mesh m = quads(kLine);
         // Vertex 9 is the second corner of the third quad, whose vertices start at 8. Only the
         // triangle 8, 9, 10 uses it, and the box around that triangle is the whole quad.
         m.vertices[9].color = BLACK;
         return in_frame(std::move(m));
       }()},
       {{100, 60, 108, 70}}},
      {"the same triangles in another order: those whose places changed",
       {in_frame(quads(kLine))},
       {[] {
         Mesh m = quads(kLine);
         // Swaps the six indices of the first quad with those of the second and leaves the third
         // alone. Drawing order decides what ends up on top, so both places count as changed, and
         // one rectangle covers them with the gap between.
         std::rotate(m.indices.begin(), m.indices.begin() + 6, m.indices.begin() + 12);
         return in_frame(std::move(m));
       }()},
       {{10, 10, 28, 20}}},
      {"a quad appended: where it lies alone",
       {in_frame(quads(kLine))},
       {in_frame(quads({kLine[0], kLine[1], kLine[2], Rect({150, 40}, {160, 50})}))},
       {{150, 40, 160, 50}}},
      {"a quad taken from between: where it lay alone",
       {in_frame(quads(kLine))},
       {in_frame(quads({kLine[0], kLine[2]}))},
       {{20, 10, 28, 20}}},
      {"an index naming no vertex: where the mesh lay and lies",
       {in_frame(quads(kLine))},
       {[] {
         Mesh m = quads(kLine);
         // The mesh has 12 vertices, so 99 points past the end and its triangle has no place. The
         // damage widens to the box around the whole mesh.
         m.indices[0] = 99;
         return in_frame(std::move(m));
       }()},
       {{10, 10, 108, 70}}},
      {"a row shown between rows in their own clips as the last one moved: those two alone",
       {square(10, 10, 8, Rect({0, 0}, {200, 20})), square(10, 30, 8, Rect({0, 20}, {200, 40})),
        square(10, 50, 8, Rect({0, 40}, {200, 60}))},
       {square(10, 10, 8, Rect({0, 0}, {200, 20})), square(60, 25, 8, Rect({0, 22}, {200, 38})),
        square(10, 30, 8, Rect({0, 20}, {200, 40})), square(12, 50, 8, Rect({0, 40}, {200, 60}))},
       {{10, 50, 20, 58}, {60, 25, 68, 33}}},
      {"a position not a number: the whole clip",
       {square(10, 10, 20, Rect({0, 0}, {50, 40}))},
       {square(std::nanf(""), 10, 20, Rect({0, 0}, {50, 40}))},
       {{0, 0, 50, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_then(c.before, c.after), c.want);
  }
}

TEST(FrameDamage, KeepsAFewDisjointRectanglesCoveringEveryChange) {
  std::vector<ClippedPrimitive> before, after;
  for (int i = 0; i < 9; ++i) {
    // Each square moves right by one pixel, so its old and new places together are 11 wide and 10
    // high. The last one ends at 179, inside the frame.
    before.push_back(square(static_cast<float>(i) * 21.0f, static_cast<float>(i % 3) * 30.0f, 10));
    after.push_back(square(static_cast<float>(i) * 21.0f + 1.0f, static_cast<float>(i % 3) * 30.0f, 10));
  }
  const std::vector<DamageRect> rects = first_then(before, after);
  // Which places are merged is left open. The test holds only to the limit on the count, to
  // disjointness and to full coverage.
  ASSERT_LE(rects.size(), FrameDamage::kMaxRects);
  EXPECT_TRUE(disjoint(rects));
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const auto x = static_cast<std::uint32_t>(i * 21);
    const auto y = static_cast<std::uint32_t>(i % 3 * 30);
    bool covered = false;
    // One rectangle has to hold the old and the new place together; a place split between two
    // would not count as covered.
    for (const DamageRect& r : rects) covered = covered || (r.x0 <= x && r.y0 <= y && r.x1 >= x + 11 && r.y1 >= y + 10);
    EXPECT_TRUE(covered);
  }
}

TEST(FrameDamage, DamagesEverythingWhenPixelsChangeThatNoPrimitiveNames) {
  const std::vector<ClippedPrimitive> frame{square(10, 10, 20)};
  TexturesDelta set;
  // The primitives stay the same here, so comparing them could not reveal that the pixels behind
  // the texture changed.
  set.set.push_back({kFontTexture, {ColorImage(1, 1, WHITE), {}, std::nullopt}});
  TexturesDelta freed;
  freed.free.push_back(TextureId::user(3));
  PaintCallback cb;
  // The callback names a small rectangle, yet the whole frame is expected as damage.
  cb.rect = Rect({0, 0}, {10, 10});
  std::vector<ClippedPrimitive> with_callback = frame;
  with_callback.push_back({Rect({0, 0}, {10, 10}), cb});
  struct Case {
    const char* name;
    std::array<std::uint32_t, 2> size;
    float ppp;
    const TexturesDelta* textures;
    std::array<float, 4> clear;
    const std::vector<ClippedPrimitive>* primitives;
  };
  const TexturesDelta none;
  // Each row differs from the baseline in exactly one argument of update(), so a failure points at
  // that argument.
  const Case cases[] = {
      {"a resize", {120, 100}, 1.0f, &none, kClear, &frame},
      {"a scale", kSize, 1.5f, &none, kClear, &frame},
      {"a clear colour", kSize, 1.0f, &none, {0.9f, 0.9f, 0.9f, 1.0f}, &frame},
      {"a texture set", kSize, 1.0f, &set, kClear, &frame},
      {"a texture freed", kSize, 1.0f, &freed, kClear, &frame},
      {"a paint callback", kSize, 1.0f, &none, kClear, &with_callback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameDamage damage;
    EXPECT_EQ(damage.update(kSize, 1.0f, frame, {}, kClear), (std::vector<DamageRect>{{0, 0, 200, 100}}));
    EXPECT_TRUE(damage.whole());
    // An identical frame damages nothing. This shows that what the third update reports comes from
    // the row's one change and is not left over from the first.
    EXPECT_TRUE(damage.update(kSize, 1.0f, frame, {}, kClear).empty());
    EXPECT_EQ(damage.update(c.size, c.ppp, *c.primitives, *c.textures, c.clear),
              (std::vector<DamageRect>{{0, 0, c.size[0], c.size[1]}}));
    EXPECT_TRUE(damage.whole());
  }
  // A callback gone still damages everything: it drew where it liked.
  FrameDamage damage;
  damage.update(kSize, 1.0f, with_callback, {}, kClear);
  // A count of one could also be a local rectangle, so whole() is asked as well.
  EXPECT_EQ(damage.update(kSize, 1.0f, frame, {}, kClear).size(), 1u);
  EXPECT_TRUE(damage.whole());
  // After forget(), as after a lost picture.
  damage.forget();
  // This is the same frame as in the update before, which would give no damage at all if forget()
  // had not dropped it.
  EXPECT_TRUE(damage.update(kSize, 1.0f, frame, {}, kClear).size() == 1 && damage.whole());
}

}  // namespace
}  // namespace tambrelo::toolkit
