// The rasteriser against the reference rasteriser on seeded random
// triangles, at every level and both precisions.

#include <gtest/gtest.h>

#include <random>

#include "levels.hpp"
#include "mesh_fixture.hpp"

namespace tambrelo::raster {
namespace {

using test::Canvas;

constexpr std::size_t kSide = 32;
// The eight shapes take turns, so each gets 12500 rounds in the coverage test; the colour test
// runs an eighth of this number.
constexpr int kTriangles = 100000;

// The vertices are stored with the offset already taken off, so they land where intended only when
// drawn with offset_x and offset_y added.
struct Drawing {
  std::array<ScreenVertex, 3> v;
  toolkit::Rect clip;
  float offset_x = 0, offset_y = 0;
};

// Clockwise on screen, as the screen-mesh conversion leaves every triangle.
void wind_clockwise(std::array<ScreenVertex, 3>& v) {
  // Compares the cross product of the two edges leaving v[0]. For (0,0), (0,1), (1,0) it reads 1 >
  // 0, so the last two are swapped; a triangle of zero area compares equal and stays as it is.
  const float e1x = v[1].x - v[0].x, e1y = v[1].y - v[0].y;
  const float e2x = v[2].x - v[0].x, e2y = v[2].y - v[0].y;
  if (e2x * e1y > e2y * e1x) std::swap(v[1], v[2]);
}

// A seeded stream of test triangles. The tests take their colours and coordinates from the same
// generator, so adding or removing one draw anywhere changes each later drawing.
class RandomDrawings {
 public:
  explicit RandomDrawings(unsigned seed) : rng_(seed) {}

  // The round number picks the shape by 8, the clip by 3 and the offset by 4. Shapes and clips
  // therefore meet in each combination, while the offset falls on shapes 1 and 5 alone, the rounds
  // where round % 4 is 1.
  Drawing next(int round) {
    Drawing d;
    auto& v = d.v;
    switch (round % 8) {
      case 0:  // anywhere around the surface
        for (auto& p : v) p = at(uniform(-8, 40), uniform(-8, 40));
        break;
      case 1:  // vertices on pixel centres: edges through centres
        for (auto& p : v) p = at(whole(-2, 34) + 0.5f, whole(-2, 34) + 0.5f);
        break;
      case 2:  // axis-aligned edges through centres
        // Whole-number legs from a corner on a pixel centre keep the other two corners on centres
        // as well.
        v[0] = at(whole(0, 30) + 0.5f, whole(0, 30) + 0.5f);
        v[1] = at(v[0].x + whole(1, 20), v[0].y);
        v[2] = at(v[0].x, v[0].y + whole(1, 20));
        break;
      case 3: {  // slivers
        v[0] = at(uniform(-4, 36), uniform(-4, 36));
        v[1] = at(v[0].x + uniform(-40, 40), v[0].y + uniform(-40, 40));
        const float t = uniform(0, 1);
        // The third vertex is a point on the first edge moved by at most 0.3 each way, which
        // leaves a triangle that is long but very thin.
        v[2] = at(v[0].x + t * (v[1].x - v[0].x) + uniform(-0.3f, 0.3f),
                  v[0].y + t * (v[1].y - v[0].y) + uniform(-0.3f, 0.3f));
        break;
      }
      case 4:  // huge
        // Up to 100000 pixels across, so the edge arithmetic works on large values while the
        // surface sees only a small part.
        for (auto& p : v) p = at(uniform(-50000, 50000), uniform(-50000, 50000));
        break;
      case 5: {  // about one pixel
        const float x = uniform(-1, 33), y = uniform(-1, 33);
        v = {at(x, y), at(x + uniform(0.5f, 1.5f), y + uniform(-0.2f, 0.2f)),
             at(x + uniform(-0.2f, 0.2f), y + uniform(0.5f, 1.5f))};
        break;
      }
      case 6:  // on the coarse grid: centres land exactly on edges
        // Quarters are exact in a float, and a pixel centre is two quarters past a whole number,
        // so a centre can lie exactly on an edge with no rounding involved.
        for (auto& p : v)
          p = at(static_cast<float>(whole(-8, 160)) * 0.25f, static_cast<float>(whole(-8, 160)) * 0.25f);
        break;
      default:  // small, inside
        for (auto& p : v) p = at(uniform(8, 20), uniform(8, 20));
        break;
    }
    // Random vertices come in either winding, and a counter-clockwise triangle draws nothing, so
    // without this step many rounds would compare empty pictures.
    wind_clockwise(v);
    // Clips that cut every side, and negative offsets (the tiled path's).
    if (round % 3 == 0) {
      // The minimum is at most 12 and the maximum at least 18, so the clip is never empty; its
      // fractional sides test how it is rounded to pixels.
      d.clip = {{uniform(-4, 12), uniform(-4, 12)}, {uniform(18, 36), uniform(18, 36)}};
    } else {
      d.clip = {{0, 0}, {static_cast<float>(kSide), static_cast<float>(kSide)}};
    }
    if (round % 4 == 1) {
      // The x offset runs from 0 down to -8.75 in quarters, the y offset from 0 to -8 in whole
      // rows.
      d.offset_x = -static_cast<float>(whole(0, 8)) - 0.25f * static_cast<float>(whole(0, 3));
      d.offset_y = -static_cast<float>(whole(0, 8));
      for (auto& p : v) {
        // Subtracting a negative offset moves the vertex out by what drawing brings back: x = 10
        // with offset -2.25 is stored as 12.25.
        p.x -= d.offset_x;
        p.y -= d.offset_y;
      }
    }
    return d;
  }

  std::uint32_t word() { return static_cast<std::uint32_t>(rng_()); }
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
  int whole(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  static ScreenVertex at(float x, float y) { return {x, y, 0.0f, 0.0f, 0xFFFFFFFFu}; }
  std::mt19937 rng_;
};

// Rounds the clip outward to whole pixels and limits it to the surface: a minimum of 4.7 becomes
// 4, a maximum of 18.2 becomes 19, and -3.2 and 35.5 end at 0 and 32.
PixelClip reference_clip(const toolkit::Rect& c) {
  const auto conv = [](double v, double limit) {
    // NaN is replaced first, because clamp would pass it through and converting it to an integer
    // is undefined.
    return static_cast<std::uint64_t>(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, limit));
  };
  return {conv(std::trunc(c.min.x), kSide), conv(std::trunc(c.min.y), kSide), conv(std::ceil(c.max.x), kSide),
          conv(std::ceil(c.max.y), kSide)};
}

struct Result {
  std::vector<std::uint32_t> pixels;
};

std::vector<std::uint32_t> draw(RasterPrecision precision, SimdLevel level, const TextureStore& store,
                                const ScreenMesh& mesh, const Drawing& d, std::uint32_t background,
                                bool specialize = true, bool rect = true) {
  // A new canvas for each call, so that two results differ only through the arguments.
  Canvas canvas(kSide, kSide, background);
  rasterize_mesh(precision, level, store, canvas.surface(), d.clip, mesh, d.offset_x, d.offset_y, specialize, rect);
  return canvas.pixels;
}

std::vector<std::uint32_t> reference_draw(RasterPrecision precision, const TextureStore& store, const ScreenMesh& mesh,
                                          const Drawing& d, std::uint32_t background,
                                          std::vector<std::uint8_t>* coverage) {
  std::vector<std::uint32_t> pixels(kSide * kSide, background);
  // Dereferences the lookup unchecked, so the mesh must use a texture the store holds. A coverage
  // buffer, when given, needs kSide * kSide entries.
  reference::draw(test::scale_of(precision), mesh, *store.texture(mesh.texture_id), reference_clip(d.clip), d.offset_x,
                  d.offset_y, pixels, kSide, coverage);
  return pixels;
}

class MeshAgainstReference : public ::testing::TestWithParam<RasterPrecision> {};

TEST_P(MeshAgainstReference, CoverageIsBitForBitAndEveryLevelGivesTheSamePixels) {
  for (SimdLevel level : test::kAllLevels) {
    if (!test::runs_level(level)) return;
  }
  const RasterPrecision precision = GetParam();
  const TextureStore store = test::fixture_store();
  // Fixed seeds, one for each precision, so the round number in a failure message leads back to
  // the same triangle.
  RandomDrawings random(precision == RasterPrecision::Fine ? 105u : 104u);
  for (int round = 0; round < kTriangles; ++round) {
    const Drawing d = random.next(round);
    const ScreenMesh mesh = test::triangle(test::kWhite, d.v);
    std::vector<std::uint8_t> coverage(kSide * kSide, 0);
    const auto expected = reference_draw(precision, store, mesh, d, 0, &coverage);
    const auto actual = draw(precision, SimdLevel::Scalar, store, mesh, d, 0);
    std::vector<bool> differs(actual.size());
    bool any = false;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      // An opaque white triangle on an empty canvas leaves just two legal values, 0 and
      // 0xFFFFFFFF. A pixel fails if it is white where the coverage is not 1, or the reverse, or
      // if it holds anything in between.
      differs[i] = (actual[i] == 0xFFFFFFFFu) != (coverage[i] == 1) || (actual[i] != 0 && actual[i] != 0xFFFFFFFFu);
      any = any || differs[i];
    }
    if (any) {
      FAIL() << test::precision_name(precision) << " round " << round << ": coverage differs from the reference; "
             << test::picture_mismatch("raster-coverage-" + test::precision_name(precision), expected, actual, differs,
                                       kSide, kSide);
    }
    for (SimdLevel level : {SimdLevel::Sse41, SimdLevel::Avx2}) {
      // ASSERT stops at the first differing round, as later rounds would only repeat the report.
      ASSERT_EQ(draw(precision, level, store, mesh, d, 0), actual)
          << test::precision_name(precision) << " round " << round << " at " << simd_level_name(level);
    }
  }
}

// Colours by class, each against the reference: flat colours byte for byte,
// interpolated colours within 1, textured pixels within 2 on smooth textures.
TEST_P(MeshAgainstReference, ColoursOfEveryClassAgreeWithTheReference) {
  for (SimdLevel level : test::kAllLevels) {
    if (!test::runs_level(level)) return;
  }
  const RasterPrecision precision = GetParam();
  const TextureStore store = test::fixture_store();
  RandomDrawings random(precision == RasterPrecision::Fine ? 7u : 8u);
  // The last enumerator is the number of kinds. Five kinds against eight shapes share no factor,
  // so 40 rounds pair each kind with each shape.
  enum Kind { kSolidBlended, kSolidOpaque, kGouraud, kTextured, kGeneral, kKinds };
  const char* const names[] = {"solid blended", "solid opaque", "gouraud", "textured", "general"};
  const toolkit::TextureId textures[] = {test::kSmooth, test::kSmoothNearest, test::kSmoothMirror};
  for (int round = 0; round < kTriangles / 8; ++round) {
    Drawing d = random.next(round);
    const auto kind = static_cast<Kind>(round % kKinds);
    ScreenMesh mesh = test::triangle(test::kWhite, d.v);
    std::uint32_t background = 0;
    int tolerance = 0;
    switch (kind) {
      case kSolidBlended: {
        const std::uint32_t c = random.word();
        // Every third round has alpha 0 with the colour kept; the others take the random alpha as
        // it comes.
        const std::uint32_t alpha = round % 3 == 0 ? 0 : c >> 24;  // colour above alpha adds light
        for (auto& v : mesh.vertices) v.color = (c & 0xFFFFFF) | alpha << 24;
        background = random.word();
        break;
      }
      case kSolidOpaque:
        // Three words are drawn though only the first survives the next line; drawing just one
        // would shift the random sequence of the rounds that follow.
        for (auto& v : mesh.vertices) v.color = random.word() | 0xFF000000u;
        for (auto& v : mesh.vertices) v.color = mesh.vertices[0].color;
        background = random.word();
        break;
      case kGouraud:
        for (auto& v : mesh.vertices) v.color = random.word();
        tolerance = 1;
        break;
      case kTextured:
      case kGeneral: {
        // The texture changes every five rounds: round 8 is kind 3 with 8 / 5 = 1, so it draws
        // with the second texture.
        const std::size_t t = static_cast<std::size_t>(round / kKinds) % 3;
        mesh.texture_id = textures[t];
        // Across the seam of a repeating texture, a tiny difference in the coordinate picks a
        // texel from the opposite side, which no small tolerance could absorb. The other two
        // ranges run past both ends on purpose.
        const float lo = t == 1 ? 0.02f : -0.4f, hi = t == 1 ? 0.98f : 1.4f;  // repeat: away from the seam
        for (auto& v : mesh.vertices) {
          v.u = random.uniform(lo, hi);
          v.v = random.uniform(lo, hi);
          v.color = kind == kTextured ? mesh.vertices[0].color : random.word();
        }
        // This is what separates the two textured kinds: one colour for the whole triangle here, a
        // colour for each vertex in the general kind.
        if (kind == kTextured) {
          const std::uint32_t c = random.word();
          for (auto& v : mesh.vertices) v.color = c;
        }
        tolerance = 2;
        break;
      }
      // Never reached, as round % 5 stays below 5; it keeps the switch complete over the enum.
      case kKinds: break;
    }
    std::vector<std::uint8_t> coverage(kSide * kSide, 0);
    const auto expected = reference_draw(precision, store, mesh, d, background, &coverage);
    const auto actual = draw(precision, SimdLevel::Scalar, store, mesh, d, background);
    int worst = 0;
    // Looks at the whole surface, so a pixel changed outside the triangle counts as well.
    for (std::size_t i = 0; i < actual.size(); ++i)
      worst = std::max(worst, test::channel_distance(expected[i], actual[i]));
    if (worst > tolerance) {
      FAIL() << test::precision_name(precision) << " round " << round << ", " << names[kind] << ": off by " << worst
             << "; "
             << test::picture_mismatch("raster-colours-" + test::precision_name(precision), expected, actual, {}, kSide,
                                       kSide);
    }
    for (SimdLevel level : {SimdLevel::Sse41, SimdLevel::Avx2}) {
      ASSERT_EQ(draw(precision, level, store, mesh, d, background), actual)
          << names[kind] << " round " << round << " at " << simd_level_name(level);
    }
    // Drawn a few rows at a time, each window's rows are the whole draw's.
    Canvas windowed(kSide, kSide, background);
    // The windows are rows 0 to 5, 5 to 10 and so on, the last one, 30 to 35, passing the end of
    // the surface. Each must draw just its own rows: a row drawn by two windows would blend twice
    // and a skipped one would keep the background.
    for (std::uint64_t first = 0; first < kSide; first += 5) {
      rasterize_mesh(precision, SimdLevel::Scalar, store, windowed.surface(), d.clip, mesh, d.offset_x, d.offset_y,
                     true, true, RowWindow{first, first + 5});
    }
    ASSERT_EQ(windowed.pixels, actual) << names[kind] << " round " << round << " drawn in windows of rows";
    // Without specialisation: the same coverage; flat colours (and the
    // toolkit's (0, 0) coordinates) the same pixels, the rest within 1.
    const auto general = draw(precision, SimdLevel::Scalar, store, mesh, d, background, false, false);
    // Compared with the specialised pixels, not with the reference, so this bound comes on top of
    // the tolerance above.
    for (std::size_t i = 0; i < actual.size(); ++i) {
      const int allowed = kind == kSolidBlended || kind == kSolidOpaque ? 0 : 1;
      ASSERT_LE(test::channel_distance(general[i], actual[i]), allowed) << names[kind] << " round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrecisions, MeshAgainstReference,
                         ::testing::Values(RasterPrecision::Fine, RasterPrecision::Coarse),
                         [](const auto& info) { return test::precision_name(info.param); });

}  // namespace
}  // namespace tambrelo::raster
