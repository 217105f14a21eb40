#include "tambrelo/effects/lfo_sine.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

// Every phase a chorus or reverb LFO can take: -4 pi .. 4 pi, densely, and
// the points where the reduction folds.
TEST(LfoSine, StaysWithinHalfAMillionthOfTheSine) {
  double worst = 0.0;
  for (int i = -400'000; i <= 400'000; ++i) {
    const float x = static_cast<float>(i) * 3.14159265f / 100'000.0f;
    worst = std::max(worst, std::abs(static_cast<double>(lfo_sine(x)) - std::sin(static_cast<double>(x))));
  }
  for (const float x : {0.0f, 1.5707964f, -1.5707964f, 3.1415927f, -3.1415927f, 4.712389f, 6.2831855f, 12.566371f}) {
    worst = std::max(worst, std::abs(static_cast<double>(lfo_sine(x)) - std::sin(static_cast<double>(x))));
  }
  EXPECT_LT(worst, 5e-7);
}

}  // namespace
}  // namespace tambrelo
