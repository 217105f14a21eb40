/*
 * Checks a decimating oversampler that takes one, two or four input values per call and returns
 * one output sample. Mode 1 runs two values through a 79-tap decimator; mode 2 first brings four
 * down to two with a half-band filter and then decimates in the same way. The tests go from the
 * tap tables to gains and impulse responses worked out from those taps, then to state handling,
 * and end with sines whose aliases and passband are measured. Filter history carries over between
 * calls, so measurements of settled output wait out the first frames.
 */
#include "tambrelo/effects/oversampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <numeric>

#include "support/realtime_guard.hpp"
#include "tambrelo/dsp/fractional_delay.hpp"

namespace tambrelo {
namespace {

using Complex = std::complex<double>;
constexpr double kOutputRate = 48000.0;

// Kaiser window at distance e from the centre: 1 at e = 0, falling to 1 / I0(beta) at e = half.
// The max keeps rounding at the edge from putting a negative number under the root.
double window_at(double e, double half, double beta) {
  const double r = e / half;
  return bessel_i0(beta * std::sqrt(std::max(1.0 - r * r, 0.0))) / bessel_i0(beta);
}

TEST(Oversampler, HalfbandTapsAreSymmetricWithAlternatingSigns) {
  const auto taps = halfband_taps();
  for (std::size_t j = 0; j < kHalfbandTaps; ++j) {
    EXPECT_EQ(taps[j], taps[23 - j]) << j;
    // The distance from the centre in input samples: taps 11 and 12 lie 1 away, tap 10 lies 3
    // away. The ideal filter sin(pi e / 2) / (pi e) is positive at 1, negative at 3 and positive
    // at 5, hence the parity of e / 2 below.
    const int e = std::abs(2 * static_cast<int>(j) - 23);  // 1, 3, 5, ...
    EXPECT_EQ(taps[j] > 0.0f, (e / 2) % 2 == 0) << "e " << e;
    if (j != 11 && j != 12) {
      EXPECT_LT(std::fabs(taps[j]), taps[11]) << j;
    }
  }
  // At distance 1 the ideal half-band value is 1 / pi, here scaled by the window.
  EXPECT_FLOAT_EQ(taps[11], static_cast<float>(window_at(1.0, 23.0, 8.0) / std::numbers::pi));
  const auto dec = decimator_taps(kDecimatorTaps);
  ASSERT_EQ(dec.size(), 79u);
  // The centre tap of a low-pass is twice its cutoff over its sample rate: 2 x 0.435 x 48000 /
  // 96000 = 0.435.
  EXPECT_FLOAT_EQ(dec[39], 0.435f);
  for (std::size_t i = 0; i < 79; ++i) EXPECT_NEAR(dec[i], dec[78 - i], 1e-7f) << i;
  EXPECT_EQ(Oversampler::decimator_layout().taps, 79u);
  EXPECT_EQ(Oversampler::decimator_layout().bytes, 316u);
}

TEST(Oversampler, ModeZeroPassesAndModeOneSettlesAtTheTapSum) {
  Oversampler pass(0, kDecimatorTaps);
  for (float v : {0.25f, -3.0f, 1e30f}) {
    // Mode 0 must take the first value alone; the others are there to show up if they are read.
    const float frame[] = {v, 99.0f, 98.0f, 97.0f};
    EXPECT_EQ(pass.process(frame), v);
  }
  const auto taps = decimator_taps(kDecimatorTaps);
  const float tap_sum = std::accumulate(taps.begin(), taps.end(), 0.0f);
  EXPECT_NEAR(tap_sum, 1.00005f, 2e-5f);
  Oversampler twofold(1, kDecimatorTaps);
  Oversampler fourfold(2, kDecimatorTaps);
  const float c = 0.75f;
  float two = 0.0f, four = 0.0f;
  // 200 frames outlast the filter memory: 79 taps at two values a frame take 40 frames, and the
  // half-band adds about 12.
  for (int n = 0; n < 200; ++n) {
    const float frame[] = {c, c, c, c};
    two = twofold.process(frame);
    four = fourfold.process(frame);
  }
  EXPECT_NEAR(two, c * tap_sum, 1e-6f);
  const auto half = halfband_taps();
  // The centre tap of 0.5 is not part of halfband_taps, so it is added by hand wherever the full
  // filter is needed.
  const float half_sum = 0.5f + std::accumulate(half.begin(), half.end(), 0.0f);
  EXPECT_NEAR(four, c * tap_sum * half_sum, 1e-6f);
}

// The first output after an impulse at each input position, against the
// filter equations written out directly.
TEST(Oversampler, ImpulseResponsesFollowTheTaps) {
  const auto dec = decimator_taps(kDecimatorTaps);
  const auto half = halfband_taps();
  for (int position = 0; position < 2; ++position) {
    Oversampler o(1, kDecimatorTaps);
    std::vector<float> out;
    for (int frame = 0; frame < 60; ++frame) {
      float values[2] = {0.0f, 0.0f};
      if (frame == 0) values[position] = 1.0f;
      out.push_back(o.process(values));
    }
    // The impulse is tap index (1 - position) at frame 0, then two further each frame.
    for (int frame = 0; frame < 39; ++frame) {
      // The later value of a frame meets the lower tap. At frame 5, position 1 reads tap 10 and
      // position 0 tap 11. A single 1 among zeros yields the tap itself, so equality is exact.
      const int k = 2 * frame + 1 - position;
      EXPECT_EQ(out[frame], dec[k]) << position << " " << frame;
    }
  }
  // Fourfold: the half-band's full filter (taps at even offsets, 0.5 at 23)
  // followed by the decimator.
  std::vector<double> hb(47, 0.0);
  for (std::size_t j = 0; j < kHalfbandTaps; ++j) hb[2 * j] = half[j];
  hb[23] = 0.5;
  Oversampler o(2, kDecimatorTaps);
  std::vector<float> out;
  for (int frame = 0; frame < 80; ++frame) {
    const float values[4] = {0.0f, 0.0f, 0.0f, frame == 0 ? 1.0f : 0.0f};
    out.push_back(o.process(values));
  }
  for (int frame = 0; frame < 80; ++frame) {
    // Half-band output m is sum of c_i x[2m + 1 - i], so the impulse at x[3]
    // gives c[2m - 2]; decimator tap k reads half-band output 2 frame + 1 - k.
    double expected = 0.0;
    for (int k = 0; k < 79; ++k) {
      // At frame 0, k = 0 gives lag 0 and k = 1 gives -2, before the impulse, so the output is
      // dec[0] * hb[0]. The response ends at frame 50, and the frames after it must be zero.
      const int lag = 2 * (2 * frame + 1 - k) - 2;
      if (lag >= 0 && lag < 47) expected += dec[k] * hb[lag];
    }
    EXPECT_NEAR(out[frame], expected, 1e-6) << frame;
  }
}

TEST(Oversampler, ResetCopyAndModes) {
  Oversampler a(1, kDecimatorTaps);
  Oversampler b(2, kDecimatorTaps);
  Oversampler untouched(2, kDecimatorTaps);
  for (int n = 0; n < 30; ++n) {
    const float frame[] = {std::sin(0.1f * n), 0.5f, -0.25f, 1.0f};
    a.process(frame);
    b.process(frame);
    untouched.process(frame);
  }
  Oversampler twin(2, kDecimatorTaps);
  constexpr int kFrames = 100;
  // Results are kept in fixed arrays and flags and compared after the guard is disarmed, so that
  // the test's own reporting cannot allocate while allocations are counted.
  std::array<float, kFrames> refused_b{}, refused_untouched{}, copied_b{}, copied_twin{}, after_reset{};
  bool refused_ab = false, refused_ba = false, copied = false;
  {
    test::RealtimeGuard guard;
    // States of different modes must not be copied. The instance named untouched had the same
    // input as b, so equal output afterwards shows that the refusal left b as it was.
    refused_ab = !b.copy_state_from(a);
    refused_ba = !a.copy_state_from(b);
    for (int n = 0; n < kFrames; ++n) {
      const float frame[] = {0.3f, -0.1f, 0.2f, 0.05f * static_cast<float>(n)};
      refused_b[n] = b.process(frame);
      refused_untouched[n] = untouched.process(frame);
    }
    copied = twin.copy_state_from(b);
    for (int n = 0; n < kFrames; ++n) {
      const float frame[] = {std::cos(0.3f * static_cast<float>(n)), 0.0f, 0.1f, -0.7f};
      copied_b[n] = b.process(frame);
      copied_twin[n] = twin.process(frame);
    }
    a.reset();
    b.reset();
    for (int n = 0; n < kFrames; ++n) {
      const float silence[] = {0.0f, 0.0f, 0.0f, 0.0f};
      // Absolute values are added so that leftovers of opposite sign in a and b cannot cancel.
      after_reset[n] = std::fabs(a.process(silence)) + std::fabs(b.process(silence));
    }
    guard.disarm();
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.frees(), 0u);
  }
  EXPECT_TRUE(refused_ab);
  EXPECT_TRUE(refused_ba);
  EXPECT_TRUE(copied);
  EXPECT_EQ(refused_b, refused_untouched);  // the refused copies changed nothing
  EXPECT_EQ(copied_b, copied_twin);
  EXPECT_EQ(after_reset, (std::array<float, kFrames>{}));
  EXPECT_EQ(a.decimator_kernel().size(), 79u);
  EXPECT_EQ(b.mode(), 2);
}

// Amplitude (relative to 1) of `frequency` in y, by a four-term
// Blackman-Harris window, whose sidelobes stay below -92 dB.
double amplitude_at(const std::vector<float>& y, double frequency, double rate) {
  const std::size_t n = y.size();
  Complex sum = 0.0;
  double weight = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
    const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    sum += w * y[i] * std::polar(1.0, -2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
    weight += w;
  }
  // A real sine has half its amplitude at the negative frequency, hence the factor of 2. At 0 and
  // at half the rate the two halves coincide and already add up.
  const bool real_edge = frequency == 0.0 || 2.0 * frequency == rate;
  return std::abs(sum) / weight * (real_edge ? 1.0 : 2.0);
}

// A sine at `frequency` (input rate = factor x 48 kHz) through the oversampler.
std::vector<float> render(std::uint8_t mode, double frequency) {
  const int factor = mode == 1 ? 2 : 4;
  const double rate = kOutputRate * factor;
  Oversampler o(mode, kDecimatorTaps);
  std::vector<float> out;
  const int settle = 200, frames = 8192;
  for (int frame = 0; frame < settle + frames; ++frame) {
    float values[4];
    for (int i = 0; i < factor; ++i) {
      // The phase comes from the absolute sample number, so it runs on across frames without
      // accumulating error.
      const double n = static_cast<double>(frame * factor + i);
      values[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * n / rate));
    }
    const float y = o.process(values);
    if (frame >= settle) out.push_back(y);
  }
  return out;
}

// |sum of h_k e^(-j w k)| of both stages at the input frequency.
double closed_form_gain(std::uint8_t mode, double frequency) {
  const auto dec = decimator_taps(kDecimatorTaps);
  // The decimator works at twice the output rate and the half-band at four times, so the same
  // frequency has half the angle there. In mode 2 the two gains multiply.
  const double w2 = 2.0 * std::numbers::pi * frequency / (2.0 * kOutputRate);
  Complex h = 0.0;
  for (std::size_t k = 0; k < dec.size(); ++k) h += static_cast<double>(dec[k]) * std::polar(1.0, -w2 * k);
  if (mode == 1) return std::abs(h);
  const auto half = halfband_taps();
  const double w4 = w2 / 2.0;
  Complex hb = 0.5 * std::polar(1.0, -w4 * 23.0);
  for (std::size_t j = 0; j < kHalfbandTaps; ++j) hb += static_cast<double>(half[j]) * std::polar(1.0, -w4 * 2.0 * j);
  return std::abs(h * hb);
}

double to_db(double a) { return 20.0 * std::log10(a); }

TEST(Oversampler, RejectsAliasesAndKeepsThePassband) {
  for (std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{2}}) {
    const double input_nyquist = kOutputRate * (mode == 1 ? 1.0 : 2.0);
    const double band = 0.435 * kOutputRate;
    double worst_rejection = 1e9, worst_at = 0.0;
    // Every tone above the output Nyquist frequency whose alias lands in 0 .. band.
    for (double f = kOutputRate / 2.0 + 125.0; f < input_nyquist; f += 125.0) {
      // Folds the tone to where it lands at the output: 30000 Hz becomes 18000 and 60000 becomes
      // 12000. A tone at 26000 lands at 22000, above the band edge of 20880, and is skipped.
      const double folded = std::fmod(f, kOutputRate);
      const double alias = folded > kOutputRate / 2.0 ? kOutputRate - folded : folded;
      if (alias > band) continue;
      // The small addend keeps the logarithm finite if the measured alias is exactly 0.
      const double rejection = -to_db(amplitude_at(render(mode, f), alias, kOutputRate) + 1e-30);
      if (rejection < worst_rejection) {
        worst_rejection = rejection;
        worst_at = f;
      }
    }
    std::printf("mode %d: aliases onto 0 .. %.0f Hz rejected by at least %.1f dB (worst input %.0f Hz)\n", mode, band,
                worst_rejection, worst_at);
    EXPECT_GE(worst_rejection, 78.0) << "mode " << int(mode) << " at " << worst_at;

    double worst_difference = 0.0;
    for (double f = 100.0; f <= 0.4 * kOutputRate; f += 500.0) {
      const double measured = to_db(amplitude_at(render(mode, f), f, kOutputRate));
      worst_difference = std::max(worst_difference, std::fabs(measured - to_db(closed_form_gain(mode, f))));
    }
    const double at_04 = to_db(amplitude_at(render(mode, 0.4 * kOutputRate), 0.4 * kOutputRate, kOutputRate));
    const double at_0435 = to_db(amplitude_at(render(mode, band), band, kOutputRate));
    std::printf("mode %d: passband within %.4f dB of the taps' response; %.3f dB at 0.4, %.3f dB at 0.435 x rate\n",
                mode, worst_difference, at_04, at_0435);
    EXPECT_LE(worst_difference, 0.05);
    EXPECT_NEAR(at_04, to_db(closed_form_gain(mode, 0.4 * kOutputRate)), 0.05);
    // A windowed low-pass passes about half the amplitude at its cutoff, which is -6 dB.
    EXPECT_NEAR(at_0435, -6.0, 0.1);
  }
}

}  // namespace
}  // namespace tambrelo
