#include "tambrelo/toolkit/frame_damage.hpp"

#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace tambrelo::toolkit {
namespace {

constexpr std::array<std::uint32_t, 2> kSize{200, 100};
constexpr std::array<float, 4> kClear{0.1f, 0.1f, 0.1f, 1.0f};

ClippedPrimitive square(float x, float y, float side, Rect clip = Rect({0, 0}, {200, 100})) {
  Mesh m;
  m.colored_vertex({x, y}, WHITE);
  m.colored_vertex({x + side, y}, WHITE);
  m.colored_vertex({x + side, y + side}, WHITE);
  m.add_triangle(0, 1, 2);
  return {clip, std::move(m)};
}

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
    before.push_back(square(static_cast<float>(i) * 21.0f, static_cast<float>(i % 3) * 30.0f, 10));
    after.push_back(square(static_cast<float>(i) * 21.0f + 1.0f, static_cast<float>(i % 3) * 30.0f, 10));
  }
  const std::vector<DamageRect> rects = first_then(before, after);
  ASSERT_LE(rects.size(), FrameDamage::kMaxRects);
  EXPECT_TRUE(disjoint(rects));
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const auto x = static_cast<std::uint32_t>(i * 21);
    const auto y = static_cast<std::uint32_t>(i % 3 * 30);
    bool covered = false;
    for (const DamageRect& r : rects) covered = covered || (r.x0 <= x && r.y0 <= y && r.x1 >= x + 11 && r.y1 >= y + 10);
    EXPECT_TRUE(covered);
  }
}

TEST(FrameDamage, DamagesEverythingWhenPixelsChangeThatNoPrimitiveNames) {
  const std::vector<ClippedPrimitive> frame{square(10, 10, 20)};
  TexturesDelta set;
  set.set.push_back({kFontTexture, {ColorImage(1, 1, WHITE), {}, std::nullopt}});
  TexturesDelta freed;
  freed.free.push_back(TextureId::user(3));
  PaintCallback cb;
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
    EXPECT_TRUE(damage.update(kSize, 1.0f, frame, {}, kClear).empty());
    EXPECT_EQ(damage.update(c.size, c.ppp, *c.primitives, *c.textures, c.clear),
              (std::vector<DamageRect>{{0, 0, c.size[0], c.size[1]}}));
    EXPECT_TRUE(damage.whole());
  }
  // A callback gone still damages everything: it drew where it liked.
  FrameDamage damage;
  damage.update(kSize, 1.0f, with_callback, {}, kClear);
  EXPECT_EQ(damage.update(kSize, 1.0f, frame, {}, kClear).size(), 1u);
  EXPECT_TRUE(damage.whole());
  // After forget(), as after a lost picture.
  damage.forget();
  EXPECT_TRUE(damage.update(kSize, 1.0f, frame, {}, kClear).size() == 1 && damage.whole());
}

}  // namespace
}  // namespace tambrelo::toolkit
