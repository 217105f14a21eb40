/*
 * Pins the colour arithmetic to exact bytes: premultiplying and its inverse, the gamma curve, and
 * fading by a factor in linear light or directly on the bytes. The tables include the edges, such
 * as alpha 0, NaN and factors out of range.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tambrelo/toolkit/color.hpp"

namespace tambrelo::toolkit {
namespace {

// Widened to int so that the channels compare directly with the int arrays in the tables.
std::array<int, 4> bytes(Color32 c) { return {c.r, c.g, c.b, c.a}; }

TEST(Color, UnmultipliedConversionTable) {
  struct Case {
    std::array<std::uint8_t, 4> straight;
    std::array<int, 4> premultiplied;
  };
  const Case cases[] = {
      {{255, 255, 255, 0}, {0, 0, 0, 0}},          // alpha 0 is transparent whatever the rest
      {{52, 211, 153, 255}, {52, 211, 153, 255}},  // opaque keeps its bytes
      {{255, 128, 0, 128}, {128, 64, 0, 128}},     // 128/255 * 255 = 128.0; * 128 = 64.25
      {{200, 100, 50, 51}, {40, 20, 10, 51}},      // 0.2 exactly
      {{255, 255, 255, 1}, {1, 1, 1, 1}},         {{1, 2, 3, 127}, {0, 1, 1, 127}},  // 0.498 * 1 + 0.5 truncates to 0
  };
  for (const Case& c : cases) {
    Color32 got = Color32::from_rgba_unmultiplied(c.straight[0], c.straight[1], c.straight[2], c.straight[3]);
    EXPECT_EQ(bytes(got), c.premultiplied) << int(c.straight[0]) << "," << int(c.straight[3]);
  }
}

TEST(Color, GammaCurveRoundTripsEveryByte) {
  for (int i = 0; i < 256; ++i) {
    auto b = static_cast<std::uint8_t>(i);
    EXPECT_EQ(gamma_u8_from_linear_f32(linear_f32_from_gamma_u8(b)), b);
  }
  EXPECT_EQ(linear_f32_from_gamma_u8(0), 0.0f);
  EXPECT_EQ(linear_f32_from_gamma_u8(255), 1.0f);
  // Byte 188 is about half the light, which is why white faded by 0.5 gives 188 in the fade table
  // below.
  EXPECT_NEAR(linear_f32_from_gamma_u8(188), 0.5029f, 1e-4f);
  EXPECT_EQ(gamma_u8_from_linear_f32(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(gamma_u8_from_linear_f32(-1.0f), 0);
  EXPECT_EQ(gamma_u8_from_linear_f32(2.0f), 255);
}

// Colour channels are scaled as light and alpha as a plain number: red at 0.25 gives 137 for the
// channel, but 255 * 0.25 = 63.75, so 64, for alpha. Zero, negative and NaN factors all give full
// transparency.
TEST(Color, LinearFadeTable) {
  struct Case {
    Color32 color;
    float k;
    std::array<int, 4> expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {WHITE, 0.5f, {188, 188, 188, 128}},  // half the light, not half the byte
      {BLACK, 0.5f, {0, 0, 0, 128}},
      {Color32::from_rgb(255, 0, 0), 0.25f, {137, 0, 0, 64}},
      {Color32::from_rgb(52, 211, 153), 1.0f, {52, 211, 153, 255}},
      {Color32::from_rgb(52, 211, 153), 0.0f, {0, 0, 0, 0}},
      {Color32::from_rgb(52, 211, 153), -1.0f, {0, 0, 0, 0}},
      {Color32::from_rgb(52, 211, 153), nan, {0, 0, 0, 0}},
      {Color32::from_black_alpha(128), 0.5f, {0, 0, 0, 64}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes(c.color.linear_multiply(c.k)), c.expected) << c.k;
  }
}

TEST(Color, ByteFadeAndLinearFormAgreeOnAlpha) {
  Color32 c = Color32::from_rgba_unmultiplied(40, 120, 200, 200);
  for (float k : {0.1f, 0.33f, 0.5f, 0.9f}) {
    EXPECT_EQ(c.gamma_multiply(k).a, c.linear_multiply(k).a) << k;
  }
  // The byte fade scales the stored bytes themselves and rounds halves up: 3 * 0.5 = 1.5 gives 2,
  // and 255 * 0.5 = 127.5 gives 128.
  EXPECT_EQ(bytes(Color32::from_rgb(200, 100, 3).gamma_multiply(0.5f)), (std::array<int, 4>{100, 50, 2, 128}));
}

TEST(Color, UnmultipliedBytesComeBack) {
  // Green is stored as 64 at alpha 128, and 64 * 255 / 128 = 127.5 rounds back to 128.
  EXPECT_EQ(Color32::from_rgba_unmultiplied(255, 128, 0, 128).to_srgba_unmultiplied(),
            (std::array<std::uint8_t, 4>{255, 128, 0, 128}));
  EXPECT_EQ(TRANSPARENT.to_srgba_unmultiplied(), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace tambrelo::toolkit
