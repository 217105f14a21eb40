/*
 * Blends rows of random pixels at each SIMD level this machine runs and demands the exact bytes
 * that a plain loop over single pixels gives. The expected rows come from blend_over, tint and
 * byte_of_fraction, so the single-pixel arithmetic sets the standard. Gouraud spans also leave a
 * running colour behind, compared bit for bit because a following span can continue from it.
 * Further tests call the AVX2 members directly on short rows, pass a source shorter than its
 * destination, and count allocations. The generators have fixed seeds, so a failure comes back
 * with the same pixels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "levels.hpp"
#include "support/realtime_guard.hpp"
#include "tambrelo/raster/color/blend.hpp"

namespace tambrelo::raster {
namespace {

using test::kAllLevels;
using test::random_pixels;
using test::runs_level;

std::vector<std::size_t> row_lengths() {
  std::vector<std::size_t> lengths;
  // Starting at 0 covers the empty row. The run up to 67 meets each remainder of a four-pixel step
  // many times: 67 is 16 steps and 3 single pixels.
  for (std::size_t n = 0; n <= 67; ++n) lengths.push_back(n);
  lengths.push_back(1280);
  return lengths;
}

// A colour gradient across a span; some channels run out of 0..1 on the way,
// and one seed carries a NaN channel.
AttributeGradient random_gradient(std::mt19937& rng, bool with_nan) {
  std::uniform_real_distribution<float> start(-0.2f, 1.2f);
  // At nearly 0.03 a pixel, a channel moves about 2 over 67 pixels, enough to cross the whole of
  // 0..1 within one row.
  std::uniform_real_distribution<float> step(-0.03f, 0.03f);
  AttributeGradient g;
  for (std::size_t c = 0; c < 4; ++c) {
    g.running[c] = start(rng);
    g.pixel_step[c] = step(rng);
  }
  // NaN plus a step is still NaN, so this channel meets the NaN case of the byte conversion at
  // each pixel of the span.
  if (with_nan) g.running[1] = std::numeric_limits<float>::quiet_NaN();
  return g;
}

// The routine's meaning pixel by pixel, through the public single-pixel
// arithmetic.
std::vector<std::uint32_t> gouraud_by_pixel(std::uint32_t texel, FractionColor running, const FractionColor& step,
                                            std::vector<std::uint32_t> dst, FractionColor* left_behind) {
  // The colour is used before it is stepped: pixel 0 gets the start colour, and n pixels leave the
  // start plus n steps behind. An empty row leaves the start as it was.
  for (auto& d : dst) {
    const std::uint32_t colour = pack_pixel(byte_of_fraction(running[0]), byte_of_fraction(running[1]),
                                            byte_of_fraction(running[2]), byte_of_fraction(running[3]));
    d = blend_over(tint(texel, colour), d);
    // Added one step at a time on purpose. Start plus n times step rounds differently, and the
    // bitwise comparison of the running colour would then fail.
    for (std::size_t c = 0; c < 4; ++c) running[c] += step[c];
  }
  *left_behind = running;
  return dst;
}

// Compares bytes because NaN never equals itself under ==, while 0.0 and -0.0 do compare equal
// although their bits differ.
bool same_bits(const FractionColor& a, const FractionColor& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RowLevels, EveryLevelGivesTheSameBytesAsThePixelFormula) {
  std::mt19937 rng(1280);
  for (std::size_t n : row_lengths()) {
    const auto src = random_pixels(rng, n);
    const auto background = random_pixels(rng, n);
    const std::uint32_t tint_color = random_pixels(rng, 1)[0];

    std::vector<std::uint32_t> plain = background, tinted = background;
    for (std::size_t i = 0; i < n; ++i) {
      plain[i] = blend_over(src[i], plain[i]);
      tinted[i] = blend_over(tint(src[i], tint_color), tinted[i]);
    }
    for (SimdLevel level : kAllLevels) {
      if (!runs_level(level)) continue;
      SCOPED_TRACE(::testing::Message() << simd_level_name(level) << ", " << n << " pixels");
      auto row = background;
      blend_row(level, src, row);
      EXPECT_EQ(row, plain) << "blend_row";
      // The routines blend in place, so the row must return to the background before the second
      // one runs.
      row = background;
      blend_row_tinted(level, src, tint_color, row);
      EXPECT_EQ(row, tinted) << "blend_row_tinted";
    }
  }
}

TEST(RowLevels, GouraudSpansAgreeOnPixelsAndTheRunningColourLeftBehind) {
  std::mt19937 rng(67);
  for (std::size_t n : row_lengths()) {
    for (bool with_nan : {false, true}) {
      const auto background = random_pixels(rng, n);
      const std::uint32_t texel = random_pixels(rng, 1)[0];
      const AttributeGradient start = random_gradient(rng, with_nan);
      FractionColor expected_running;
      const auto expected = gouraud_by_pixel(texel, start.running, start.pixel_step, background, &expected_running);
      for (SimdLevel level : kAllLevels) {
        if (!runs_level(level)) continue;
        SCOPED_TRACE(::testing::Message() << simd_level_name(level) << ", " << n << " pixels, NaN " << with_nan);
        // A copy for each level, since the span advances g.running in place and the next level has
        // to begin from the same colour.
        AttributeGradient g = start;
        auto row = background;
        blend_gouraud_span(level, texel, g, row);
        EXPECT_EQ(row, expected);
        EXPECT_TRUE(same_bits(g.running, expected_running));
        EXPECT_TRUE(same_bits(g.pixel_step, start.pixel_step));
      }
    }
  }
}

// Rows of one to three pixels never reach the AVX2 member's vector step; they
// must give what the vector step gives for the same pixels.
TEST(RowLevels, ShortRowsOfTheAvx2MemberMatchItsVectorStep) {
  // The members below are called without going through the level choice, so the processor must
  // have AVX2 before any of them runs.
  if (!runs_level(SimdLevel::Avx2)) return;
  std::mt19937 rng(3);
  const auto src = random_pixels(rng, 8);
  const auto background = random_pixels(rng, 8);
  const std::uint32_t tint_color = 0xC0A08060;
  auto long_plain = background, long_tinted = background;
  members::blend_row_avx2(src.data(), long_plain.data(), 8);
  members::blend_row_tinted_avx2(src.data(), tint_color, long_tinted.data(), 8);
  for (std::size_t n = 1; n <= 3; ++n) {
    auto plain = background, tinted = background;
    members::blend_row_avx2(src.data(), plain.data(), n);
    members::blend_row_tinted_avx2(src.data(), tint_color, tinted.data(), n);
    // The comparison stops at n; pixels beyond it were blended in the long rows but not in the
    // short ones.
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(plain[i], long_plain[i]) << n << " pixels, pixel " << i;
      EXPECT_EQ(tinted[i], long_tinted[i]) << n << " pixels, pixel " << i;
    }
  }

  // A five-pixel span: one vector step and one single pixel, against five
  // single-pixel steps.
  const AttributeGradient start{{0.011f, -0.02f, 0.007f, 0.013f}, {}, {}, {0.31f, 0.97f, -0.01f, 0.8f}};
  AttributeGradient whole = start, stepped = start;
  auto five = background, single = background;
  members::blend_gouraud_span_avx2(0xF0E0D0C0, whole.running, whole.pixel_step, five.data(), 5);
  for (std::size_t i = 0; i < 5; ++i) {
    // stepped.running carries the colour from one call to the next. The results match only if a
    // vector step advances it with the same rounding as four single additions.
    members::blend_gouraud_span_avx2(0xF0E0D0C0, stepped.running, stepped.pixel_step, single.data() + i, 1);
  }
  EXPECT_EQ(five, single);
  EXPECT_TRUE(same_bits(whole.running, stepped.running));
}

TEST(RowLevels, RowsRunOverTheCommonLengthOnly) {
  const std::vector<std::uint32_t> src(5, 0xFF00FF00);
  for (SimdLevel level : kAllLevels) {
    if (!runs_level(level)) continue;
    // Five source pixels against nine: blend_row fills 0 to 4, the tinted call fills 6 to 8, and
    // pixel 5 must keep 0x11111111. The source is opaque and the tint white, so written pixels
    // equal the source exactly.
    std::vector<std::uint32_t> dst(9, 0x11111111);
    blend_row(level, src, dst);
    blend_row_tinted(level, std::span<const std::uint32_t>(src).first(3), 0xFFFFFFFF, std::span(dst).subspan(6));
    EXPECT_EQ(dst, (std::vector<std::uint32_t>{0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0x11111111,
                                               0xFF00FF00, 0xFF00FF00, 0xFF00FF00}))
        << simd_level_name(level);
  }
}

TEST(RowLevels, RowRoutinesAllocateNothing) {
  std::mt19937 rng(0);
  const auto src = random_pixels(rng, 1280);
  auto dst = random_pixels(rng, 1280);
  for (SimdLevel level : kAllLevels) {
    if (!runs_level(level)) continue;
    AttributeGradient g{{0.001f, 0.001f, 0.001f, 0.001f}, {}, {}, {0.2f, 0.3f, 0.4f, 0.5f}};
    // Made after the vectors and the gradient, so their allocations are not counted, and made anew
    // for each level so that a count belongs to that level alone.
    tambrelo::test::RealtimeGuard guard;
    blend_row(level, src, dst);
    blend_row_tinted(level, src, 0x80808080, dst);
    blend_gouraud_span(level, 0xFFFFFFFF, g, dst);
    EXPECT_EQ(guard.allocations(), 0u) << simd_level_name(level);
  }
}

}  // namespace
}  // namespace tambrelo::raster
