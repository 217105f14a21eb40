// The tiled path: change detection over cached layers on hand-built lists
// and the stops of its preconditions.

#include <cmath>
#include <limits>

#include "renderer_fixture.hpp"

namespace tambrelo::raster {
namespace {

using namespace test;

// All three are opaque, and each differs from the zero pixel that an empty place in the frame
// holds.
const Color32 kRed = Color32::from_rgba_premultiplied(200, 10, 10, 255);
const Color32 kGreen = Color32::from_rgba_premultiplied(10, 200, 10, 255);
const Color32 kBlue = Color32::from_rgba_premultiplied(10, 10, 200, 255);

// Three quads in three separate tiles of a 256 x 128 frame.
std::vector<ClippedPrimitive> three_quads() {
  // With tiles of 64 x 64 pixels the quads lie in tiles (0, 0), (1, 0) and (2, 1), which are flags
  // 0, 1 and 6 in a row of four. The tests below rely on these places, on the order of the list
  // and on pixel (20, 20) being red.
  return {quad({{4, 4}, {40, 40}}, kRed), quad({{70, 10}, {120, 50}}, kGreen), quad({{140, 70}, {190, 120}}, kBlue)};
}

TEST(TiledPath, IdenticalPaintsRasteriseAndComposeNothing) {
  auto r = make_renderer();
  const auto first = paint_once(*r, 256, 128, three_quads(), white_atlas());
  EXPECT_EQ(r->changed_count(), 3u);
  EXPECT_TRUE(r->resized());
  EXPECT_EQ(r->tiles_x(), 4u);
  EXPECT_EQ(r->tiles_y(), 2u);
  EXPECT_EQ(covered_tiles(*r), 3u);
  // The atlas is left out on purpose: uploading it again would raise its generation and make all
  // three layers new.
  const auto second = paint_once(*r, 256, 128, three_quads());
  EXPECT_EQ(r->changed_count(), 0u);
  EXPECT_EQ(dirty_tiles(*r), 0u);
  // Covered tiles are still reported when nothing is dirty, so the two flags answer different
  // questions.
  EXPECT_EQ(covered_tiles(*r), 3u);
  EXPECT_FALSE(r->resized());
  // No tile was composed this time, so the equal pixels come from the frame the renderer kept.
  EXPECT_EQ(second, first);
  EXPECT_EQ(r->layers().size(), 3u);
}

TEST(TiledPath, AHalfPixelMoveMakesANewLayerAndDirtiesBothPlaces) {
  auto r = make_renderer();
  auto prims = three_quads();
  paint_once(*r, 256, 128, prims, white_atlas());
  prims[0] = quad({{60.5f, 4}, {66.5f, 10}}, kRed);  // from tile (0, 0) to across tiles (0, 0) and (1, 0)
  const auto pixels = paint_once(*r, 256, 128, prims);
  EXPECT_EQ(r->changed_count(), 1u);
  // The new layer replaces the old one of the same primitive, so the cache does not grow with each
  // move.
  EXPECT_EQ(r->layers().size(), 3u);
  EXPECT_EQ(dirty_tiles(*r), 2u);
  EXPECT_EQ(r->tile_flags()[0], TileFlags::DIRTY | TileFlags::COVERED);
  // The moved quad crosses the tile border at x = 64. Tile 1 also holds the green quad, which is
  // composed again from its cached layer and so is not counted as changed.
  EXPECT_EQ(r->tile_flags()[1], TileFlags::DIRTY | TileFlags::COVERED);
  EXPECT_EQ(pixels[20 * 256 + 20], 0u) << "the old place is composed again without the old layer";
  auto fresh = make_renderer();
  // Compares the partial update with a full paint of the same list by a new renderer; the two must
  // match pixel for pixel.
  EXPECT_EQ(pixels, paint_once(*fresh, 256, 128, prims, white_atlas()));
}

TEST(TiledPath, AFrontInsertionReRasterisesEveryPrimitiveAfterIt) {
  auto r = make_renderer();
  auto prims = three_quads();
  paint_once(*r, 256, 128, prims, white_atlas());
  prims.insert(prims.begin(), quad({{200, 4}, {250, 30}}, kGreen));
  paint_once(*r, 256, 128, prims);
  // The position in the list is part of a primitive's identity. The insertion moves the old
  // indices 0, 1, 2 to 1, 2, 3, so three shifted quads and the new one make four.
  EXPECT_EQ(r->changed_count(), 4u);
  EXPECT_EQ(r->layers().size(), 4u);
  // The same list appended to instead: only the new primitive.
  auto s = make_renderer();
  auto appended = three_quads();
  paint_once(*s, 256, 128, appended, white_atlas());
  appended.push_back(quad({{200, 4}, {250, 30}}, kGreen));
  paint_once(*s, 256, 128, appended);
  // Appending leaves the indices 0 to 2 as they were, so their layers are found again.
  EXPECT_EQ(s->changed_count(), 1u);
}

TEST(TiledPath, ATexturePatchReRasterisesExactlyItsUsers) {
  auto r = make_renderer();
  TexturesDelta delta = white_atlas();
  const toolkit::TextureId other = toolkit::TextureId::user(3);
  delta.set.push_back(
      {other, {toolkit::ColorImage(2, 2, toolkit::WHITE), toolkit::TextureOptions::linear(), std::nullopt}});
  auto prims = three_quads();
  // Takes index 3 and is the only primitive that uses the second texture.
  prims.push_back(quad({{10, 70}, {50, 110}}, kGreen, kEverywhere, other));
  paint_once(*r, 256, 128, prims, delta);
  TexturesDelta patch;
  // The single texel at (1, 1) fits the 2 x 2 texture. Accepting it raises the generation of that
  // texture alone, and this is how its users are recognised as changed.
  patch.set.push_back({other, {toolkit::ColorImage(1, 1, kRed), toolkit::TextureOptions::linear(), {{1, 1}}}});
  paint_once(*r, 256, 128, prims, patch);
  EXPECT_EQ(r->changed_count(), 1u);
  ASSERT_EQ(fresh_layers(*r).size(), 1u);
  // Checks which primitive was drawn again, not just how many.
  EXPECT_EQ(fresh_layers(*r)[0]->order, 3u);
  patch.set[0].first = toolkit::kFontTexture;  // the font texture: the three quads
  paint_once(*r, 256, 128, prims, patch);
  EXPECT_EQ(r->changed_count(), 3u);
}

TEST(TiledPath, TileCountsRoundUp) {
  struct Case {
    std::size_t w, h, tiles_x, tiles_y;
  };
  // For example, 65 pixels need two tiles and 64 need one, while 130 x 100 needs 3 x 2, the last
  // ones only partly inside the frame.
  for (const Case& c : {Case{65, 64, 2, 1}, Case{64, 64, 1, 1}, Case{1, 1, 1, 1}, Case{130, 100, 3, 2}}) {
    auto r = make_renderer();
    // The quad is larger than every frame in the table, so each tile must be covered and each
    // pixel red, including those in the cut tiles at the right and bottom.
    const auto pixels = paint_once(*r, c.w, c.h, {quad({{0, 0}, {200, 200}}, kRed)}, white_atlas());
    EXPECT_EQ(r->tiles_x(), c.tiles_x) << c.w << " x " << c.h;
    EXPECT_EQ(r->tiles_y(), c.tiles_y) << c.w << " x " << c.h;
    EXPECT_EQ(covered_tiles(*r), c.tiles_x * c.tiles_y);
    EXPECT_EQ(pixels, std::vector<std::uint32_t>(c.w * c.h, pixel_from_color(kRed, false)));
  }
}

TEST(TiledPath, AResizeClearsEverythingAndTheSameSizeReusesAllLayers) {
  auto r = make_renderer();
  const std::vector<ClippedPrimitive> prims{quad({{4, 4}, {40, 40}}, kRed), quad({{50, 60}, {98, 99}}, kBlue)};
  paint_once(*r, 100, 100, prims, white_atlas());
  paint_once(*r, 101, 100, prims);
  EXPECT_TRUE(r->resized());
  // Widths 100 and 101 both need two tiles, so the clearing must follow from the size in pixels
  // and not from the tile count. Both quads are drawn again although neither changed.
  EXPECT_EQ(r->changed_count(), 2u);
  EXPECT_EQ(r->tiles_x(), 2u);
  paint_once(*r, 101, 100, prims);
  EXPECT_FALSE(r->resized());
  EXPECT_EQ(r->changed_count(), 0u);
  EXPECT_EQ(dirty_tiles(*r), 0u);
}

TEST(TiledPath, ATileWhoseOnlyLayerGoesAwayIsComposedToZeroOnce) {
  auto r = make_renderer();
  auto prims = three_quads();
  paint_once(*r, 256, 128, prims, white_atlas());
  prims.pop_back();  // the blue quad in tile (2, 1)
  // Flags are stored row by row: row 1 times four tiles, plus column 2, gives 6.
  const std::size_t tile = 1 * 4 + 2;
  const auto pixels = paint_once(*r, 256, 128, prims);
  EXPECT_EQ(r->changed_count(), 0u);
  // No layer reaches this tile any more, yet COVERED stays set for the one paint that clears it.
  // The next paint finds nothing to do and the flags drop to 0.
  EXPECT_EQ(r->tile_flags()[tile], TileFlags::DIRTY | TileFlags::COVERED);
  EXPECT_EQ(dirty_tiles(*r), 1u);
  EXPECT_EQ(pixels[100 * 256 + 160], 0u);
  // Pixel (160, 100) lay inside the blue quad. The renderer's own frame must be cleared as well as
  // the returned pixels, or the old colour could return later.
  EXPECT_EQ(r->frame().pixels[100 * 256 + 160], 0u);
  paint_once(*r, 256, 128, prims);
  EXPECT_EQ(r->tile_flags()[tile], 0u);
  EXPECT_EQ(dirty_tiles(*r), 0u);
}

TEST(TiledPath, OnlyTheTilesWithVisiblePixelsAreListed) {
  // The triangle's bounds span four tiles, but all but a corner of it is
  // fully transparent.
  toolkit::Mesh m;
  m.colored_vertex({10, 10}, toolkit::TRANSPARENT);
  m.colored_vertex({120, 10}, toolkit::TRANSPARENT);
  m.colored_vertex({10, 120}, toolkit::TRANSPARENT);
  m.colored_vertex({10, 10}, kRed);
  m.colored_vertex({20, 10}, kRed);
  m.colored_vertex({10, 20}, kRed);
  // Both triangles belong to one mesh and so share one layer, whose size follows from the large
  // invisible triangle.
  m.add_triangle(0, 1, 2);
  m.add_triangle(3, 4, 5);
  auto r = make_renderer();
  paint_once(*r, 256, 128, {{kEverywhere, std::move(m)}}, white_atlas());
  ASSERT_EQ(r->layers().size(), 1u);
  const PrimitiveLayer& layer = r->layers().begin()->second;
  // The width is 120 - 10 = 110, taken from the bounds, while the tile list below follows the
  // pixels that were really drawn.
  EXPECT_EQ(layer.width, 110u);
  EXPECT_EQ(layer.tiles, std::vector<std::uint32_t>{tile_word(0, 0)});
  EXPECT_EQ(covered_tiles(*r), 1u);
}

TEST(TiledPath, SkippedPrimitivesDropTheirOldLayers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    ClippedPrimitive primitive;
  };
  // Each entry leaves nothing to draw for a different reason. The empty clip has zero width, from
  // x = 10 to x = 10, and the clip beside the mesh starts at 50 where the mesh ends at 40.
  const std::vector<Case> cases{
      {"off the frame", quad({{300, 10}, {340, 50}}, kRed)},
      {"left of and above the frame", quad({{-50, -50}, {-10, -10}}, kRed)},
      {"empty clip", quad({{4, 4}, {40, 40}}, kRed, {{10, 10}, {10, 40}})},
      {"clip beside the mesh", quad({{4, 4}, {40, 40}}, kRed, {{50, 50}, {60, 60}})},
      {"non-finite positions", quad({{nan, 4}, {inf, 40}}, kRed)},
  };
  for (const Case& c : cases) {
    auto r = make_renderer();
    auto prims = three_quads();
    paint_once(*r, 256, 128, prims, white_atlas());
    // Replaced rather than erased, so the other two quads keep their indices 1 and 2. Erasing it
    // would shift them and they would be drawn again.
    prims[0] = c.primitive;
    const auto pixels = paint_once(*r, 256, 128, prims);
    // A skipped primitive does not count as changed, but its old layer must go and the tile below
    // it must be cleared.
    EXPECT_EQ(r->changed_count(), 0u) << c.what;
    EXPECT_EQ(r->layers().size(), 2u) << c.what;
    EXPECT_EQ(pixels[20 * 256 + 20], 0u) << c.what;
  }
}

TEST(TiledPath, LayersWiderThan8192PixelsAreSkipped) {
  for (std::size_t width : {8192u, 8193u}) {
    auto r = make_renderer();
    // The quad is wider than both frames and is cut to them, so the layer is exactly as wide as
    // the frame: 8192 is still accepted, 8193 is not.
    const auto pixels = paint_once(*r, width, 1, {quad({{0, 0}, {9000, 1}}, kRed)}, white_atlas());
    EXPECT_EQ(r->layers().size(), width <= 8192 ? 1u : 0u) << width;
    EXPECT_EQ(pixels[100], width <= 8192 ? pixel_from_color(kRed, false) : 0u) << width;
  }
}

TEST(TiledPath, AWideFrameBoundIsNotSkippedWhenTheFrameHoldsIt) {
  // A mesh larger than 8192 pixels is cut to the frame: its layer is the frame's size.
  auto r = make_renderer();
  // Uncut, the mesh would be 18000 pixels wide, so the limit has to be applied after the cut to
  // the frame.
  paint_once(*r, 256, 128, {quad({{-9000, -9000}, {9000, 9000}}, kRed)}, white_atlas());
  ASSERT_EQ(r->layers().size(), 1u);
  EXPECT_EQ(r->layers().begin()->second.width, 256u);
  EXPECT_EQ(r->layers().begin()->second.height, 128u);
}

TEST(TiledPath, AMissingTextureGetsALayerThatListsNoTiles) {
  auto r = make_renderer();
  const auto pixels = paint_once(
      *r, 64, 64, {quad({{4, 4}, {40, 40}}, kRed, kEverywhere, toolkit::TextureId::user(99))}, white_atlas());
  // Unlike the skipped primitives above, this one counts as changed and keeps a layer; it merely
  // has nothing to show.
  EXPECT_EQ(r->changed_count(), 1u);
  ASSERT_EQ(r->layers().size(), 1u);
  EXPECT_TRUE(r->layers().begin()->second.tiles.empty());
  EXPECT_EQ(pixels, std::vector<std::uint32_t>(64 * 64, 0u));
}

TEST(TiledPath, PresentingBeforeAnyTiledPaintDoesNothing) {
  auto r = make_renderer();
  // The target holds a non-zero pattern, so clearing it would be noticed just like copying into
  // it.
  Canvas target(8, 8, 0x12345678u);
  r->present(target.surface());
  EXPECT_EQ(target.pixels, std::vector<std::uint32_t>(64, 0x12345678u));
}

TEST(TiledPath, LayerAndTextureMemoryIsMeasured) {
  auto r = make_renderer();
  paint_once(*r, 256, 128, three_quads(), white_atlas());
  // The quads measure 36 x 36, 50 x 40 and 50 x 50 pixels of four bytes, 23184 bytes in all. This
  // is a lower bound, since a layer may hold more than its pixels.
  EXPECT_GE(r->layer_bytes(), (36u * 36u + 50u * 40u + 50u * 50u) * 4u);
  EXPECT_EQ(r->textures().bytes(), 4u * 4u * 4u);
}

TEST(PrimitiveIdentity, EqualityComparesEveryFieldButTheFingerprint) {
  TextureStore store(false);
  // The index list names only the first three vertices. The fourth is there to separate what
  // equality compares from what the fingerprint reads.
  ScreenMesh mesh =
      mesh_of(toolkit::kFontTexture, {{1, 2, 0, 0, 7}, {3, 4, 0, 0, 7}, {5, 6, 0, 0, 7}, {9, 9, 9, 9, 9}}, {0, 1, 2});
  const PrimitiveBounds bounds{1, 2, 5, 6};
  const PrimitiveIdentity base = identity_fingerprint(bounds, 3, mesh, store);
  EXPECT_EQ(base, identity_fingerprint(bounds, 3, mesh, store));
  EXPECT_EQ(base.fingerprint, identity_fingerprint(bounds, 3, mesh, store).fingerprint);

  struct Case {
    const char* what;
    PrimitiveIdentity changed;
    bool same_fingerprint;  // the change does not enter the fingerprint
  };
  ScreenMesh unreferenced = mesh;
  // The fingerprint reaches vertices through the index list, so this change escapes it. Equality
  // compares the whole vertex list and still sees the difference.
  unreferenced.vertices[3].color = 10;
  ScreenMesh recoloured = mesh;
  recoloured.vertices[1].color = 8;
  ScreenMesh negative_zero = mesh;
  // As floats, -0.0 and 0.0 compare equal, so both equality and fingerprint must work on the bits.
  negative_zero.vertices[0].u = -0.0f;
  ScreenMesh other_texture = mesh;
  other_texture.texture_id = toolkit::TextureId::user(0);
  ScreenMesh reindexed = mesh;
  // Draws the same triangle twice, which can change the result when colours are blended.
  reindexed.indices = {0, 1, 2, 0, 1, 2};
  std::vector<Case> cases;
  cases.push_back({"index", identity_fingerprint(bounds, 4, mesh, store), false});
  cases.push_back({"bounds", identity_fingerprint({1, 2, 5, 6.5f}, 3, mesh, store), false});
  cases.push_back({"unreferenced vertex", identity_fingerprint(bounds, 3, unreferenced, store), true});
  cases.push_back({"vertex colour", identity_fingerprint(bounds, 3, recoloured, store), false});
  cases.push_back({"negative zero", identity_fingerprint(bounds, 3, negative_zero, store), false});
  cases.push_back({"texture id", identity_fingerprint(bounds, 3, other_texture, store), false});
  cases.push_back({"index list", identity_fingerprint(bounds, 3, reindexed, store), false});
  PrimitiveIdentity generation = base;
  // Set by hand after the fingerprint was computed, which is why the fingerprint stays the same
  // here. It does not mean that the generation is left out of the hash.
  generation.generation = 1;
  cases.push_back({"generation", generation, true});
  for (const Case& c : cases) {
    EXPECT_FALSE(base == c.changed) << c.what;
    EXPECT_EQ(base.fingerprint == c.changed.fingerprint, c.same_fingerprint) << c.what;
  }
  // The fingerprint of an otherwise equal identity is not compared.
  PrimitiveIdentity refingerprinted = base;
  refingerprinted.fingerprint ^= 1;
  EXPECT_EQ(base, refingerprinted);
}

TEST(PrimitiveIdentity, FingerprintIsFnv1aOverMixedWords) {
  // An empty mesh at index 0 with generation 0: words of the bounds (all
  // zero), the index, the texture id and generation, and the index count.
  // mix(0) is 0 (every step of the mixer keeps zero), so each word only multiplies.
  std::uint32_t h = 0x811C9DC5u;
  // Twelve words in all: four for the bounds, two for the index, six for the rest. XOR with 0
  // leaves the hash as it is, so only the multiplication remains, wrapping at 32 bits.
  for (int i = 0; i < 4 + 2 + 1 + 2 + 2 + 1; ++i) h *= 0x01000193u;
  TextureStore store(false);
  EXPECT_EQ(identity_fingerprint({0, 0, 0, 0}, 0, ScreenMesh{}, store).fingerprint, h);
  // One word of 1: mix(1) by hand.
  std::uint32_t m = 1u;
  // For 1 the shift gives 0, so this step leaves just the multiplier 0x7FEB352D; the next two
  // steps spread its bits.
  m = (m ^ (m >> 16)) * 0x7FEB352Du;
  m = (m ^ (m >> 15)) * 0x846CA68Bu;
  m ^= m >> 16;
  std::uint32_t g = 0x811C9DC5u;
  for (int i = 0; i < 4; ++i) g *= 0x01000193u;
  g = (g ^ m) * 0x01000193u;  // the index's low word
  // Seven zero words follow: the high word of the index, then the same six as above. With four
  // before and one mixed, the total is again twelve.
  for (int i = 0; i < 1 + 1 + 2 + 2 + 1; ++i) g *= 0x01000193u;
  EXPECT_EQ(identity_fingerprint({0, 0, 0, 0}, 1, ScreenMesh{}, store).fingerprint, g);
}

using TiledPathDeathTest = ::testing::Test;

TEST(TiledPathDeathTest, StopsOnAZeroSizeOrAScaleNotAboveZero) {
  // The threadsafe style starts the test program anew for the child process instead of only
  // forking, which matters once threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::size_t w, h;
    float ppp;
    const char* phrase;
  };
  // Each case breaks one argument and leaves the others valid. NaN stops as well, because the
  // condition demands a value above zero and every ordered comparison with NaN is false.
  for (const Case& c :
       {Case{0, 8, 1.0f, "assertion failed: width > 0"}, Case{8, 0, 1.0f, "assertion failed: height > 0"},
        Case{8, 8, 0.0f, "assertion failed: pixels_per_point > 0.0"},
        Case{8, 8, -1.0f, "assertion failed: pixels_per_point > 0.0"},
        Case{8, 8, nan, "assertion failed: pixels_per_point > 0.0"}}) {
    EXPECT_DEATH(
        {
          SoftwareRenderer r(false, 1);
          r.render_tiled(c.w, c.h, {}, {}, c.ppp);
        },
        c.phrase);
  }
}

TEST(TiledPathDeathTest, PresentStopsWhenTheTargetIsNotTheFramesSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty paint is needed first: before any tiled paint, present returns without comparing
  // sizes. The target has 8 * 9 = 72 pixels and the frame 8 * 8 = 64.
  EXPECT_DEATH(
      {
        SoftwareRenderer r(false, 1);
        r.render_tiled(8, 8, {}, {}, 1.0f);
        Canvas target(8, 9);
        r.present(target.surface());
      },
      "target length 72 differs from the frame's pixel count 64");
}

}  // namespace
}  // namespace tambrelo::raster
