/*
 * Checks the integer arithmetic of triangle rasterisation, from fixed-point conversion through
 * edge setup and row spans to attribute gradients and clip rounding. Setup results feed the
 * gradient checks directly, while the division and span tests fill in only the edge steps and pass
 * them through the divisor preparation. Those two compare thousands of pseudo-random cases with
 * plain division or a per-pixel test, and their fixed seeds make a failing round repeatable.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "tambrelo/raster/mesh/triangle.hpp"

namespace tambrelo::raster {
namespace {

using toolkit::Pos2;

constexpr PixelClip kClip{0, 0, 64, 64};

TEST(TriangleSetup, FixedPointConversionsAndDegenerateTriangles) {
  struct Conversion {
    float x;
    std::int64_t fine, coarse;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Conversion truncates toward zero: 10.003 * 256 is 2560.77 and gives 2560, and -10.49 * 4 is
  // -41.96 and gives -41, where flooring would give -42. NaN becomes 0 and values too large
  // saturate.
  for (Conversion c :
       {Conversion{10.001f, 2560, 40}, Conversion{10.003f, 2560, 40}, Conversion{10.3f, 2636, 41},
        Conversion{10.49f, 2685, 41}, Conversion{-10.49f, -2685, -41}, Conversion{nan, 0, 0},
        Conversion{3e38f, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()}}) {
    EXPECT_EQ(to_fixed<kFineScale>(c.x), c.fine) << c.x;
    EXPECT_EQ(to_fixed<kCoarseScale>(c.x), c.coarse) << c.x;
  }

  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::array<Pos2, 3> p;
  };
  // NaN has to be refused explicitly: converted to 0 it would leave (1,1), (9,0), (1,9), which has
  // a positive area. In the vanishing case, 1.001 and 1.002 both truncate to 256, so all three
  // heights coincide.
  const Case none[] = {
      {"collinear", {Pos2{1, 1}, Pos2{5, 5}, Pos2{9, 9}}},
      {"counter-clockwise (negative area)", {Pos2{1, 1}, Pos2{1, 9}, Pos2{9, 1}}},
      {"an area that vanishes in fixed point", {Pos2{1, 1}, Pos2{9, 1.001f}, Pos2{5, 1.002f}}},
      {"zero height", {Pos2{1, 4}, Pos2{9, 4}, Pos2{5, 4}}},
      {"NaN position", {Pos2{1, 1}, Pos2{9, nan}, Pos2{1, 9}}},
      {"infinite position", {Pos2{1, 1}, Pos2{inf, 1}, Pos2{1, 9}}},
      {"wider than 2^20 pixels", {Pos2{0, 0}, Pos2{1048577.0f, 10}, Pos2{0, 10}}},
      {"outside the clip", {Pos2{70, 70}, Pos2{90, 70}, Pos2{70, 90}}},
  };
  for (const Case& c : none) {
    EXPECT_FALSE(setup_triangle<kFineScale>(kClip, c.p).has_value()) << c.what;
  }
  // The width limit is inclusive: exactly 2^20 pixels passes, one more is refused above.
  EXPECT_TRUE(setup_triangle<kFineScale>(kClip, {Pos2{0, 0}, Pos2{1048576.0f, 10}, Pos2{0, 10}}).has_value());

  // The fill rule's biases: the edge 1 -> 2 of a clockwise triangle with a
  // horizontal top edge 0 -> 1.
  const auto s = setup_triangle<kFineScale>(kClip, {Pos2{2, 2}, Pos2{10, 2}, Pos2{2, 10}});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->biases, (std::array<std::int8_t, 3>{0, -1, -1}));  // diagonal in; left and top out
  EXPECT_EQ(s->x0, 1);
  EXPECT_EQ(s->y0, 1);
  EXPECT_EQ(s->x1, 10);
  EXPECT_EQ(s->y1, 10);
  // Each leg is 8 pixels, or 2048 fine units, so this is the inverse of twice the area. A power of
  // two makes the exact comparison valid.
  EXPECT_EQ(s->inverse_area, 1.0f / static_cast<float>(2048 * 2048));
}

TEST(EdgeDivisors, DivisionByMultiplicationIsExact) {
  std::mt19937_64 rng(41);
  std::uniform_int_distribution<std::uint64_t> any;
  for (int round = 0; round < 20000; ++round) {
    TriangleSetup s;
    // Cycles the step's magnitude through 1 to 40 bits. One-bit rounds also draw zero steps, so
    // the prepared divisor must be nonzero even then for the plain division below to be defined.
    const int bits = 1 + round % 40;
    for (auto& e : s.edges) e.x_step = static_cast<std::int64_t>(any(rng) >> (64 - bits)) * (round % 2 ? -1 : 1);
    // Every third round forces a power of two, from 2^0 to 2^36, which random draws would rarely
    // hit.
    s.edges[2].x_step = round % 3 == 0 ? std::int64_t{1} << (round % 37) : s.edges[2].x_step;
    const EdgeDivisors d = prepare_edge_divisors(s);
    for (std::size_t i = 0; i < 3; ++i) {
      // Quotients change at multiples of the divisor, so its neighbours expose an error of one;
      // the largest value tests the full 64-bit range.
      for (std::uint64_t n : {std::uint64_t{0}, d.divisor[i] - 1, d.divisor[i], d.divisor[i] + 1, 3 * d.divisor[i],
                              any(rng) >> 1, any(rng) >> (round % 60), std::numeric_limits<std::uint64_t>::max()}) {
        ASSERT_EQ(divide_by_edge(d, i, n), n / d.divisor[i]) << n << " / " << d.divisor[i];
      }
    }
  }
}

// Spans against testing every pixel of the row.
TEST(SpanForRow, SpansHoldExactlyThePixelsWhoseEdgeValuesAreNotNegative) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::int64_t> value(-5000, 5000);
  std::uniform_int_distribution<std::int64_t> step(-300, 300);
  std::uniform_int_distribution<std::int64_t> length(0, 40);
  for (int round = 0; round < 20000; ++round) {
    TriangleSetup s;
    std::array<std::int64_t, 3> v{};
    for (std::size_t i = 0; i < 3; ++i) {
      // Every fifth round gives all three edges the same positive step, so they bound the span
      // only from the left. Other rounds may draw zero, where an edge admits the whole row or none
      // of it.
      s.edges[i].x_step = round % 5 == 0 ? std::int64_t{256} : step(rng);
      v[i] = value(rng);
    }
    const std::int64_t n = length(rng);
    const auto span = span_for_row(v, s.edges, n, prepare_edge_divisors(s));
    for (std::int64_t x = 0; x < n; ++x) {
      bool in = true;
      for (std::size_t i = 0; i < 3; ++i) in = in && v[i] + s.edges[i].x_step * x >= 0;
      // The span is half-open, and no span means that no pixel is covered.
      const bool in_span = span && span->first <= x && x < span->second;
      ASSERT_EQ(in, in_span) << "round " << round << ", x " << x;
    }
    if (span) {
      // A row without pixels must yield no span rather than an empty one, including when its
      // length is 0.
      ASSERT_LT(span->first, span->second);
      ASSERT_GE(span->first, 0);
      ASSERT_LE(span->second, n);
    }
  }
}

TEST(Gradients, StepsAcrossAndDownAndTheRowValueAtTheFirstCentre) {
  const auto s = setup_triangle<kFineScale>(kClip, {Pos2{0, 0}, Pos2{16, 0}, Pos2{0, 16}});
  ASSERT_TRUE(s.has_value());
  // Red grows with x, alpha with y, green stays.
  const std::array<FractionColor, 3> colours{FractionColor{0, 0.5f, 0, 0}, FractionColor{1, 0.5f, 0, 0},
                                             FractionColor{0, 0.5f, 0, 1}};
  const AttributeGradient g = colour_gradient(*s, colours, s->inverse_area);
  EXPECT_NEAR(g.pixel_step[0], 1.0f / 16, 1e-6);
  EXPECT_NEAR(g.row_step[0], 0.0f, 1e-6);
  EXPECT_NEAR(g.row_step[3], 1.0f / 16, 1e-6);
  EXPECT_NEAR(g.pixel_step[1], 0.0f, 1e-6);
  EXPECT_NEAR(g.row_value[0], 0.5f / 16, 1e-6);  // the centre (0.5, 0.5)
  // The running value starts out equal to the first row's value.
  EXPECT_EQ(g.running, g.row_value);
  const AttributeGradient uv = uv_gradient(*s, {Pos2{0, 0}, Pos2{1, 0}, Pos2{0, 0.5f}}, s->inverse_area);
  EXPECT_NEAR(uv.pixel_step[0], 1.0f / 16, 1e-6);
  EXPECT_NEAR(uv.row_step[1], 0.5f / 16, 1e-6);
  // Only two components carry u and v; this one must stay exactly zero.
  EXPECT_EQ(uv.pixel_step[2], 0.0f);
}

TEST(PixelClipOf, TruncatesRoundsUpAndClampsToTheSurface) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    toolkit::Rect clip;
    PixelClip expected;
  };
  // Minimums truncate and maximums round up, so 1.7 to 10.2 becomes 1 to 11 and partly covered
  // pixels are kept. NaN becomes 0 on both sides, which leaves a clip of zero width.
  const Case cases[] = {
      {{{1.7f, 2.2f}, {10.2f, 11.0f}}, {1, 2, 11, 11}},
      {{{-5.0f, -1e30f}, {1e30f, 500.0f}}, {0, 0, 64, 48}},
      {{{nan, 3.0f}, {nan, 9.0f}}, {0, 3, 0, 9}},
  };
  for (const Case& c : cases) EXPECT_EQ(pixel_clip_of(c.clip, 64, 48), c.expected);
  EXPECT_TRUE((PixelClip{0, 3, 0, 9}).empty());
  // An inverted range, ending at 4 but starting at 5, counts as empty too.
  EXPECT_TRUE((PixelClip{5, 3, 4, 9}).empty());
}

}  // namespace
}  // namespace tambrelo::raster
