#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ui/foundation/wash.hpp"

namespace tambrelo::ui {
namespace {

using toolkit::Color32;

TEST(MixColor, RoundsHalvesAwayFromZeroAndClampsTheFactor) {
  const Color32 a = Color32::from_rgb(0, 255, 10);
  const Color32 b = Color32::from_rgb(255, 0, 11);
  EXPECT_EQ(mix_color(a, b, 0.5f), Color32::from_rgb(128, 128, 11));
  EXPECT_EQ(mix_color(a, b, -1.0f), mix_color(a, b, 0.0f));
  EXPECT_EQ(mix_color(a, b, 7.0f), mix_color(a, b, 1.0f));
  EXPECT_EQ(mix_color(a, b, 0.0f), a);
  EXPECT_EQ(mix_color(a, b, 1.0f), b);
}

TEST(MixColor, TranslucentResultsArePremultipliedAfterMixing) {
  // Alpha 127.5 rounds to 128; the mixed bytes (128, 64, 0) are then
  // premultiplied by 128 / 255.
  EXPECT_EQ(mix_color(Color32::from_rgb(255, 128, 0), toolkit::TRANSPARENT, 0.5f),
            Color32::from_rgba_premultiplied(64, 32, 0, 128));
  // Stored bytes are mixed as they are: a premultiplied input is
  // premultiplied once more.
  EXPECT_EQ(mix_color(Color32::from_rgba_premultiplied(100, 100, 100, 100),
                      Color32::from_rgba_premultiplied(100, 100, 100, 100), 0.3f),
            Color32::from_rgba_premultiplied(39, 39, 39, 100));
}

TEST(MixColor, NoAlphaOrNoFactorIsTransparent) {
  // Alpha 0.255 rounds to 0 although the colour bytes stay 200.
  EXPECT_EQ(mix_color(Color32::from_rgb(200, 200, 200), Color32::from_rgba_premultiplied(200, 200, 200, 0), 0.999f),
            toolkit::TRANSPARENT);
  EXPECT_EQ(mix_color(Color32::from_rgb(1, 2, 3), Color32::from_rgb(4, 5, 6), std::nanf("")), toolkit::TRANSPARENT);
}

}  // namespace
}  // namespace tambrelo::ui
