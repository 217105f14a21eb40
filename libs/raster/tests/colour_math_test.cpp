/*
 * Checks the byte arithmetic behind blending against plain formulas: the rounded product of two
 * bytes, conversion between bytes and fractions, source-over blending and tinting. Small domains
 * are walked in full and pixel pairs are drawn from a seeded generator, so a failure can be
 * repeated. Tables of worked cases then pin the edges, such as saturation and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "levels.hpp"
#include "tambrelo/raster/color/blend.hpp"

namespace tambrelo::raster {
namespace {

TEST(ColourMath, MulDiv255IsTheRoundedQuotientForEveryPair) {
  for (unsigned x = 0; x < 256; ++x) {
    for (unsigned y = 0; y < 256; ++y) {
      // No tie can arise: a quotient ending in one half would need 2 * x * y to be an odd multiple
      // of 255, and that is odd. The way lround treats halves therefore does not matter.
      const auto rounded = static_cast<unsigned>(std::lround(static_cast<double>(x * y) / 255.0));
      ASSERT_EQ(mul_div255(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)), rounded) << x << " " << y;
    }
  }
  struct Case {
    std::uint8_t x, y, expected;
  };
  // Cases on both sides of the rounding point: 127 / 255 is just under one half and gives 0, 128 /
  // 255 is just over and gives 1.
  for (Case c : {Case{128, 128, 64}, Case{1, 127, 0}, Case{1, 128, 1}, Case{255, 77, 77}, Case{77, 0, 0}}) {
    EXPECT_EQ(mul_div255(c.x, c.y), c.expected) << int{c.x} << " " << int{c.y};
  }
}

TEST(ColourMath, ByteAndFractionConversions) {
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    ASSERT_EQ(fraction_of_byte(byte), static_cast<float>(b) / 255.0f);
    ASSERT_EQ(byte_of_fraction(fraction_of_byte(byte)), b);
  }
  struct Case {
    float fraction;
    std::uint8_t expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // 0.5 stands for 127.5 and must round up to 128. Values outside 0 to 1 are clamped, infinities
  // included, and NaN has to become 0.
  for (Case c : {Case{1.0f, 255}, Case{0.0f, 0}, Case{0.5f, 128}, Case{-0.25f, 0}, Case{1.75f, 255}, Case{inf, 255},
                 Case{-inf, 0}, Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
    EXPECT_EQ(byte_of_fraction(c.fraction), c.expected) << c.fraction;
  }
}

TEST(ColourMath, BlendOverFollowsTheFormulaAndItsShortcuts) {
  const auto formula = [](std::uint32_t src, std::uint32_t dst) {
    const std::uint32_t keep = 255 - pixel_alpha(src);
    std::uint8_t out[4];
    for (unsigned c = 0; c < 4; ++c) {
      // Doubling before adding 255 rounds to nearest in integers: dst 100 with keep 127 gives
      // (25400 + 255) / 510 = 50, for an exact value of 49.8.
      const std::uint32_t scaled = (pixel_channel(dst, c) * keep * 2 + 255) / 510;  // rounded
      // A colour may exceed its own alpha, so the sum can pass 255 and is capped on the next line.
      const std::uint32_t sum = pixel_channel(src, c) + scaled;
      out[c] = static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
    }
    return pack_pixel(out[0], out[1], out[2], out[3]);
  };
  std::mt19937 rng(40);
  const auto src = test::random_pixels(rng, 4096);
  const auto dst = test::random_pixels(rng, 4096);
  for (std::size_t i = 0; i < src.size(); ++i) {
    ASSERT_EQ(blend_over(src[i], dst[i]), formula(src[i], dst[i])) << std::hex << src[i] << " over " << dst[i];
  }

  struct Case {
    const char* what;
    std::uint32_t src, dst, expected;
  };
  const Case cases[] = {
      {"opaque source replaces", 0xFF102030, 0x80FFFFFF, 0xFF102030},
      {"opaque source over opaque", 0xFF000000, 0xFFFFFFFF, 0xFF000000},
      {"alpha 0 adds its colour, alpha kept", 0x00102030, 0x80405060, 0x80507090},
      {"alpha 0 saturates instead of wrapping", 0x00FFFFFF, 0x80010203, 0x80FFFFFF},
      {"transparent source leaves dst", 0x00000000, 0x7F123456, 0x7F123456},
      {"half alpha", 0x80800000, 0xFF0000FF, 0xFF80007F},
  };
  for (const Case& c : cases) EXPECT_EQ(blend_over(c.src, c.dst), c.expected) << c.what;
}

TEST(ColourMath, TintMultipliesEveryChannelAlphaIncluded) {
  EXPECT_EQ(tint(0xFFFFFFFF, 0x80402010), 0x80402010u);
  // Each byte is 128 * 128 / 255 = 64.25, rounded to 0x40, alpha as well.
  EXPECT_EQ(tint(0x80808080, 0x80808080), 0x40404040u);
  EXPECT_EQ(tint(0x12345678, 0x00000000), 0u);
}

}  // namespace
}  // namespace tambrelo::raster
