/*
 * Tests the four-stage ladder on its two paths: the member functions of Ladder with binary32 input
 * and taps, and the static functions of PreciseLadder, which work in binary64 on the same Ladder
 * object. Both paths share its states, coefficients and flags, so a test can interleave them or
 * start both from one copy. Linear behaviour is measured by impulse, or by gentle cosines once
 * tanh is involved, and compared with closed forms computed from the ladder's own g, k and
 * input_gain. The remaining tests cover clamping, bad and huge input, solver convergence, tiny
 * values and allocation.
 */
#include "tambrelo/filters/ladder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "response.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

using test::Complex;

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Puts both tap types into one order: LP1 to LP4, HP1 to HP4, BP2, BP4. ladder_closed_form()
// returns the same order, and the comparisons pair entries by index, so the two must change
// together.
template <class Taps>
std::array<double, 10> flat(const Taps& t) {
  return {double(t[0][0]), double(t[0][1]), double(t[0][2]), double(t[0][3]), double(t[1][0]),
          double(t[1][1]), double(t[1][2]), double(t[1][3]), double(t[2][0]), double(t[2][1])};
}

struct ResponseCase {
  float rate;
  // In the order cutoff, resonance, drive in dB, saturation, compensation; the table keeps
  // saturation at 0 so that the ladder is linear.
  LadderSettings settings;
  // Long enough for the tail to die out; low cutoffs need more, such as 100000 frames at 100 Hz
  // and 96 kHz.
  std::size_t frames;
};
const ResponseCase kCases[] = {
    {48000.0f, {1200.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 4000},   {48000.0f, {500.0f, 0.5f, 6.0f, 0.0f, 0.5f}, 20000},
    {44100.0f, {5000.0f, 0.9f, -6.0f, 0.0f, 1.0f}, 20000}, {96000.0f, {100.0f, 0.7f, 0.0f, 0.0f, 0.0f}, 100000},
    {48000.0f, {20000.0f, 0.3f, 0.0f, 0.0f, 0.0f}, 2000},
};

// Impulse of height `amplitude`, scaled back to a unit impulse, then compared
// tap by tap with the closed form, relative to the largest closed-form tap.
template <bool Precise>
void expect_taps_match(const ResponseCase& c, double amplitude, double tolerance) {
  Ladder l(c.rate);
  if constexpr (Precise) {
    const LadderSettings& s = c.settings;
    PreciseLadder::update(l, {s.cutoff_hz, s.resonance, s.drive_db, s.saturation, s.compensation});
  } else {
    l.update(c.settings);
  }
  std::vector<std::vector<double>> h(10, std::vector<double>(c.frames));
  for (std::size_t n = 0; n < c.frames; ++n) {
    const double x = n == 0 ? amplitude : 0.0;
    std::array<double, 10> taps;
    if constexpr (Precise) {
      taps = flat(PreciseLadder::process(l, x));
    } else {
      taps = flat(l.process(static_cast<float>(x)));
    }
    for (std::size_t t = 0; t < 10; ++t) h[t][n] = taps[t] / amplitude;
  }
  std::vector<Complex> expected, measured;
  for (double omega : test::test_frequencies(c.rate, c.settings.cutoff_hz)) {
    // Uses the g, k and input_gain that update() stored, so this compares the processing with its
    // coefficients; whether those follow from the settings is checked in SettingsAreClamped.
    const auto e = test::ladder_closed_form(l, omega);
    for (std::size_t t = 0; t < 10; ++t) {
      expected.push_back(e[t]);
      measured.push_back(test::dft_at(h[t], omega));
    }
  }
  // One peak over the ten taps and all frequencies, so deeply attenuated points are judged on a
  // common scale and not by their own tiny size.
  const double peak = test::peak_of(expected);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_LE(std::abs(measured[i] - expected[i]), tolerance * peak)
        << "cutoff " << c.settings.cutoff_hz << " resonance " << c.settings.resonance << " saturation "
        << c.settings.saturation << " tap " << i % 10 << " point " << i / 10;
  }
}

TEST(Ladder, LinearTapsMatchTheClosedForms) {
  for (const ResponseCase& c : kCases) expect_taps_match<false>(c, 1.0, 1e-3);
}

TEST(PreciseLadder, LinearTapsMatchTheClosedForms) {
  for (const ResponseCase& c : kCases) expect_taps_match<true>(c, 1.0, 1e-9);
}

// Driven gently, saturating stages are nearly linear. Measured with cosines of
// amplitude 1e-3 held long enough to settle, over a whole number of periods,
// so that the signal (not a decaying tail) sets the scale of the solve.
template <bool Precise>
void expect_gentle_cosines_match(const ResponseCase& c, double tolerance) {
  constexpr double amplitude = 1e-3;
  const std::size_t settle = c.frames;                                  // as long as the impulse response rings
  const std::size_t window = static_cast<std::size_t>(c.rate / 10.0f);  // whole periods of multiples of 10 Hz
  std::vector<Complex> expected, measured;
  for (double omega : test::test_frequencies(c.rate, c.settings.cutoff_hz)) {
    // Rounded to a multiple of 10 Hz so that the window holds whole periods: 1080 Hz over 4800
    // samples at 48 kHz makes 108. Except at DC and Nyquist, the mirrored half of the cosine then
    // sums to zero instead of leaking into the result.
    const double hz = std::round(omega * c.rate / (2.0 * std::numbers::pi) / 10.0) * 10.0;
    const double w = 2.0 * std::numbers::pi * hz / c.rate;
    Ladder l(c.rate);
    const LadderSettings& s = c.settings;
    if constexpr (Precise) {
      PreciseLadder::update(l, {s.cutoff_hz, s.resonance, s.drive_db, s.saturation, s.compensation});
    } else {
      l.update(s);
    }
    std::array<Complex, 10> sums{};
    for (std::size_t n = 0; n < settle + window; ++n) {
      const double x = amplitude * std::cos(w * static_cast<double>(n));
      std::array<double, 10> taps;
      if constexpr (Precise) {
        taps = flat(PreciseLadder::process(l, x));
      } else {
        taps = flat(l.process(static_cast<float>(x)));
      }
      if (n < settle) continue;
      // The phase counts from n = 0, like the cosine's, so the sum keeps the response's phase as
      // well as its size.
      const Complex rotor = std::polar(1.0, -w * static_cast<double>(n));
      for (std::size_t t = 0; t < 10; ++t) sums[t] += taps[t] * rotor;
    }
    // A cosine's two rotating halves: DC and Nyquist keep their whole amplitude.
    const double half = (hz == 0.0 || 2.0 * hz == c.rate) ? 1.0 : 0.5;
    const auto e = test::ladder_closed_form(l, w);
    for (std::size_t t = 0; t < 10; ++t) {
      expected.push_back(e[t]);
      measured.push_back(sums[t] / (amplitude * half * static_cast<double>(window)));
    }
  }
  const double peak = test::peak_of(expected);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_LE(std::abs(measured[i] - expected[i]), tolerance * peak)
        << "cutoff " << c.settings.cutoff_hz << " resonance " << c.settings.resonance << " saturation "
        << c.settings.saturation << " tap " << i % 10 << " point " << i / 10 << (Precise ? " precise" : "");
  }
}

TEST(Ladder, SaturatingStagesAtSmallAmplitudeMatchTheLinearForm) {
  for (ResponseCase c : kCases) {
    // Near self-oscillation the resonance lifts the stage levels far above the
    // input's, and tanh is no longer negligible there.
    if (c.settings.resonance > 0.75f) continue;
    c.settings.saturation = 1.0f;
    expect_gentle_cosines_match<false>(c, 1e-4);
    expect_gentle_cosines_match<true>(c, 1e-4);
    c.settings.saturation = 0.5f;
    expect_gentle_cosines_match<false>(c, 1e-4);
  }
}

TEST(Ladder, NewAt48kHz) {
  Ladder l(48000.0f);
  EXPECT_EQ(l.sample_rate, 48000.0);
  EXPECT_EQ(l.settings.cutoff_hz, 1200.0f);
  EXPECT_EQ(l.settings.resonance, 0.2f);
  EXPECT_EQ(l.settings.drive_db, 0.0f);
  EXPECT_EQ(l.settings.saturation, 1.0f);
  EXPECT_EQ(l.settings.compensation, 0.0f);
  // This is 4 x 0.2f widened to binary64, which is why it is not exactly 0.8.
  EXPECT_EQ(l.k, 0.800000011920929);
  EXPECT_EQ(l.input_gain, 1.0);
  EXPECT_DOUBLE_EQ(l.g, std::tan(std::numbers::pi * 1200.0 / 48000.0));
  EXPECT_EQ(l.flags, 0u);
  for (int n = 0; n < 10; ++n) {
    const LadderTaps taps = l.process(0.0f);
    for (const auto& row : taps) {
      for (float v : row) EXPECT_EQ(v, 0.0f);
    }
  }
  EXPECT_EQ(l.fault_count, 0u);
  EXPECT_EQ(l.non_convergence_count, 0u);

  struct Case {
    float rate;
    double stored;
    float cutoff;
  } rates[] = {
      {kNan, 48000.0, 1200.0f}, {1000.0f, 8000.0, 1200.0f}, {1e9f, 1536000.0, 1200.0f}, {2000.0f, 8000.0, 1200.0f}};
  for (const Case& c : rates) {
    const Ladder r(c.rate);
    EXPECT_EQ(r.sample_rate, c.stored);
    EXPECT_EQ(r.settings.cutoff_hz, c.cutoff);
  }
}

TEST(Ladder, SettingsAreClamped) {
  struct Case {
    const char* what;
    LadderSettings raw;
    LadderSettings expected;
    // k is 4 x resonance and input_gain is 10^(drive / 20) x (1 + compensation x k): compensation
    // 0.5 at k 4 gives 3, and the "above" row gives 1 + 1 x 5 = 6 times the 36 dB gain.
    double k, input_gain;
  } cases[] = {
      {"resonance 1.3", {1000, 1.3f, 0, 1, 0}, {1000, 1.25f, 0, 1, 0}, 5.0, 1.0},
      {"drive 40 dB", {1000, 0, 40, 1, 0}, {1000, 0, 36, 1, 0}, 0.0, std::pow(10.0, 36.0 / 20.0)},
      {"compensation 0.5 at resonance 1", {1000, 1, 0, 1, 0.5f}, {1000, 1, 0, 1, 0.5f}, 4.0, 3.0},
      {"non-finite", {kNan, kNan, kInf, kNan, -kInf}, {1200, 0.2f, 0, 1, 0}, 0.800000011920929, 1.0},
      {"below", {1, -1, -100, -1, -1}, {20, 0, -24, 0, 0}, 0.0, std::pow(10.0, -24.0 / 20.0)},
      {"above", {1e6f, 2, 100, 2, 2}, {21600, 1.25f, 36, 1, 1}, 5.0, 6.0 * std::pow(10.0, 36.0 / 20.0)},
  };
  // Finite values go to the nearest limit, non-finite ones to the default, so a drive of +inf
  // becomes 0 dB, not 36.
  for (const Case& c : cases) {
    Ladder l(48000.0f);
    l.update(c.raw);
    EXPECT_EQ(l.settings.cutoff_hz, c.expected.cutoff_hz) << c.what;
    EXPECT_EQ(l.settings.resonance, c.expected.resonance) << c.what;
    EXPECT_EQ(l.settings.drive_db, c.expected.drive_db) << c.what;
    EXPECT_EQ(l.settings.saturation, c.expected.saturation) << c.what;
    EXPECT_EQ(l.settings.compensation, c.expected.compensation) << c.what;
    EXPECT_EQ(l.k, c.k) << c.what;
    EXPECT_DOUBLE_EQ(l.input_gain, c.input_gain) << c.what;
    EXPECT_DOUBLE_EQ(l.g, std::tan(std::numbers::pi * double(c.expected.cutoff_hz) / 48000.0)) << c.what;

    Ladder p(48000.0f);
    const LadderSettings& r = c.raw;
    PreciseLadder::update(p, {r.cutoff_hz, r.resonance, r.drive_db, r.saturation, r.compensation});
    EXPECT_EQ(p.flags, 1u);
    EXPECT_EQ(p.k, 4.0 * p.precise_settings.resonance) << c.what;
    EXPECT_NEAR(p.input_gain, c.input_gain, 1e-6 * c.input_gain) << c.what;
  }
}

// Coefficients follow the path whose settings were applied last: switching
// precision recomputes them even when the numbers look equal.
TEST(Ladder, SwitchingPathsRecomputesCoefficients) {
  Ladder l(48000.0f);
  l.update({1000.0f, 0.3f, 0.0f, 1.0f, 0.0f});
  // Impossible values for these settings: they survive an update that skips the work and are
  // replaced by one that recomputes.
  l.k = 99.0;
  l.g = 99.0;
  l.update({1000.0f, 0.3f, 0.0f, 1.0f, 0.0f});
  EXPECT_EQ(l.k, 99.0);  // nothing changed
  EXPECT_EQ(l.g, 99.0);
  PreciseLadder::update(l, {1000.0, 0.3, 0.0, 1.0, 0.0});
  EXPECT_EQ(l.k, 4.0 * 0.3);
  EXPECT_DOUBLE_EQ(l.g, std::tan(std::numbers::pi * 1000.0 / 48000.0));
  l.k = 99.0;
  PreciseLadder::update(l, {1000.0, 0.3, 0.0, 1.0, 0.0});
  EXPECT_EQ(l.k, 99.0);
  // The same numbers as the last fast update, yet they must be applied again, because the precise
  // path has set its own coefficients since. k shows which path ran: 4 x 0.3 in binary64 against 4
  // x double(0.3f).
  l.update({1000.0f, 0.3f, 0.0f, 1.0f, 0.0f});
  EXPECT_EQ(l.k, 4.0 * double(0.3f));
  EXPECT_EQ(l.flags, 0u);
}

TEST(Ladder, StepsAndConstantsSettle) {
  struct Case {
    const char* what;
    float resonance;
    float x;
    std::size_t row, place;
    // At DC each stage passes its input unchanged, so the high-pass taps go to 0 and LP4 to x / (1
    // + k): 0.6 / (1 + 2) = 0.2.
    double settles_at;
  } cases[] = {
      {"LP1 of a unit step", 0.0f, 1.0f, 0, 0, 1.0},
      {"HP1 of a unit step", 0.0f, 1.0f, 1, 0, 0.0},
      {"HP4 of a unit step", 0.0f, 1.0f, 1, 3, 0.0},
      {"LP4 of 0.6 at k 2", 0.5f, 0.6f, 0, 3, 0.6 / 3.0},
      {"LP4 of -0.25 at k 3.6", 0.9f, -0.25f, 0, 3, -0.25 / (1.0 + 4.0 * double(0.9f))},
  };
  for (const Case& c : cases) {
    Ladder l(48000.0f);
    l.update({2000.0f, c.resonance, 0.0f, 0.0f, 0.0f});
    LadderTaps taps{};
    for (int n = 0; n < 20000; ++n) taps = l.process(c.x);
    EXPECT_NEAR(taps[c.row][c.place], c.settles_at, 1e-6) << c.what;
  }
}

TEST(Ladder, NonFiniteInputIsProcessedAsZero) {
  for (float bad : {kNan, kInf, -kInf}) {
    Ladder l(48000.0f);
    Ladder twin(48000.0f);
    for (int n = 0; n < 20; ++n) {
      // Fills the states first, so that a bad sample which cleared or disturbed them would show
      // against the twin.
      l.process(0.5f);
      twin.process(0.5f);
    }
    for (int n = 0; n < 20; ++n) {
      ASSERT_EQ(l.process(bad), twin.process(0.0f));
      // The precise path continues from the states the fast path just left, on both ladders alike.
      ASSERT_EQ(PreciseLadder::process(l, double(bad)), PreciseLadder::process(twin, 0.0));
    }
    EXPECT_EQ(l.s, twin.s);
  }
}

TEST(Ladder, ResponseBySlope) {
  LadderTaps taps{};
  taps[0] = {1.0f, 2.0f, 4.0f, 8.0f};
  taps[1] = {-1.0f, -2.0f, -4.0f, -8.0f};
  taps[2] = {3.0f, 5.0f, 0.0f, 0.0f};
  struct Case {
    // 0 is low-pass, 1 high-pass, 2 band-pass; the 7 in the table is read as 2.
    std::uint8_t row;
    // In dB per octave, 6 per stage, so 15 lies halfway between the second and third taps: 2 + 0.5
    // x 2 = 3. In the low-pass row finite slopes are limited to 6 and 24, while non-finite ones
    // select the steepest tap, even -inf.
    float slope;
    float expected;
  } cases[] = {
      {0, 15.0f, 2.0f + 0.5f * (4.0f - 2.0f)},
      {0, 3.0f, 1.0f},
      {0, kNan, 8.0f},
      {0, 6.0f, 1.0f},
      {0, 12.0f, 2.0f},
      {0, 18.0f, 4.0f},
      {0, 24.0f, 8.0f},
      {0, 100.0f, 8.0f},
      {0, -kInf, 8.0f},
      {1, 21.0f, -6.0f},
      {2, 9.0f, 4.0f},
      {2, 12.0f, 5.0f},
      {7, 6.0f, 3.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ladder_response(taps, c.row, c.slope), c.expected) << int(c.row) << " " << c.slope;
    PreciseLadderTaps wide{};
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t i = 0; i < 4; ++i) wide[r][i] = taps[r][i];
    }
    EXPECT_EQ(ladder_response_f64(wide, c.row, double(c.slope)), double(c.expected));
  }
}

// A huge input: the taps stay within +-1,000,000, the states stay finite and
// the fault counter records the clamping.
TEST(Ladder, HugeInputIsContained) {
  for (float saturation : {0.0f, 0.5f, 1.0f}) {
    Ladder l(48000.0f);
    l.update({5000.0f, 1.25f, 36.0f, saturation, 1.0f});
    // Copied after update(), so the precise path runs here with the coefficients of the fast one.
    Ladder p = l;
    for (int n = 0; n < 500; ++n) {
      const float x = n % 3 == 0 ? 3e38f : -1e6f;
      for (const auto& row : l.process(x)) {
        for (float v : row) {
          ASSERT_TRUE(std::isfinite(v));
          ASSERT_LE(std::fabs(v), 1'000'000.0f);
        }
      }
      for (const auto& row : PreciseLadder::process(p, x)) {
        for (double v : row) {
          ASSERT_TRUE(std::isfinite(v));
          ASSERT_LE(std::fabs(v), 1'000'000.0);
        }
      }
      for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(std::isfinite(l.s[i]) && std::fabs(l.s[i]) <= 1e6);
        ASSERT_TRUE(std::isfinite(p.s[i]) && std::fabs(p.s[i]) <= 1e6);
      }
    }
    if (saturation == 0.0f) {
      EXPECT_GT(l.fault_count, 0u);
      EXPECT_GT(p.fault_count, 0u);
    }
    EXPECT_LE(l.last_iterations, 16);
  }
}

// A steady saturating signal converges within a few iterations from the
// previous frame's solution; one whose residual cannot fall below rounding
// uses all 16 and is counted as not converged.
TEST(Ladder, NewtonIterationsAndNonConvergence) {
  Ladder l(48000.0f);
  l.update({1000.0f, 0.5f, 12.0f, 1.0f, 0.0f});
  unsigned most = 0;
  for (int n = 0; n < 4800; ++n) {
    l.process(0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 110.0f * float(n) / 48000.0f));
    // The first frames start from rest and have no close previous solution, so they are left out.
    if (n > 10) most = std::max<unsigned>(most, l.last_iterations);
  }
  EXPECT_LE(most, 4u);
  EXPECT_EQ(l.non_convergence_count, 0u);
  EXPECT_LE(l.last_residual, 1e-10 * 2.0);

  // From rest, a full-scale input at the largest drive puts the solution far
  // above 1e6 while the tolerance, scaled by the states, is still 1e-10.
  Ladder stuck(48000.0f);
  // 36 dB is a gain of about 63, and full compensation at k 2 triples it, so 1e6 enters as about
  // 1.9e8. Neighbouring binary64 values there are about 3e-8 apart, too coarse for a residual of
  // 1e-10.
  stuck.update({21600.0f, 0.5f, 36.0f, 0.9f, 1.0f});
  stuck.process(1e6f);
  EXPECT_EQ(stuck.last_iterations, 16);
  EXPECT_EQ(stuck.non_convergence_count, 1u);
  EXPECT_GT(stuck.fault_count, 0u);
}

TEST(Ladder, FastPathFlushesTinyValues) {
  Ladder l(48000.0f);
  // No resonance or saturation: after the impulse the states simply decay towards zero.
  l.update({1000.0f, 0.0f, 0.0f, 0.0f, 0.0f});
  Ladder p = l;
  l.process(1.0f);
  PreciseLadder::process(p, 1.0);
  // Proves that the decay really reached the range below 1e-30; without it the checks on the fast
  // path could pass without testing the flush.
  bool precise_went_below = false;
  for (int n = 0; n < 200000; ++n) {
    l.process(0.0f);
    PreciseLadder::process(p, 0.0);
    for (std::size_t i = 0; i < 4; ++i) {
      // Either exactly zero or at least 1e-30, which keeps these values clear of the subnormal
      // range.
      ASSERT_TRUE(l.s[i] == 0.0 || std::fabs(l.s[i]) >= 1e-30);
      ASSERT_TRUE(l.y[i] == 0.0 || std::fabs(l.y[i]) >= 1e-30);
      if (p.s[i] != 0.0 && std::fabs(p.s[i]) < 1e-30) precise_went_below = true;
    }
  }
  EXPECT_TRUE(precise_went_below);
  EXPECT_EQ(l.s, (std::array<double, 4>{}));
}

TEST(Ladder, ProcessingAndUpdatesDoNotAllocate) {
  Ladder l(48000.0f);
  test::RealtimeGuard guard;
  float sum = 0.0f;
  for (int n = 0; n < 2000; ++n) {
    // The cutoff changes at each step and the paths alternate, so both updates do their full work
    // under the guard; saturation cycles through 0, 0.5 and 1.
    l.update({500.0f + float(n), 0.8f, 6.0f, float(n % 3) * 0.5f, 0.2f});
    sum += l.process(std::sin(0.05f * float(n)))[0][3];
    PreciseLadder::update(l, {500.0 + n, 0.8, 6.0, 1.0, 0.2});
    sum += float(PreciseLadder::process(l, 0.3)[1][1]);
  }
  Ladder copy = l;
  sum += copy.process(0.0f)[0][0];
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
}  // namespace tambrelo
