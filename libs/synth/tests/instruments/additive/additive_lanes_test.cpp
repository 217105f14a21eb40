// Every SIMD tier of the additive model against the scalar tier through the
// lane script. Phases, partial levels, envelopes and fades must be identical;
// each term of the sum is within 2 ulp (and 1e-7) of its scalar twin and the
// amplitudes sum to 1, which bounds the output's difference.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../tier_ceiling.hpp"
#include "../../voice/exact_values.hpp"
#include "../lane_script.hpp"
#include "tambrelo/synth/instruments/additive/additive_synth.hpp"

namespace tambrelo {
namespace {

constexpr float kRate = 48000.0f;

AdditiveSpec odd_partials_only() {
  AdditiveSpec s;
  s.attack_ms = 0.5f;
  s.decay_ms = 60.0f;
  s.sustain = 0.4f;
  s.release_ms = 5.0f;
  s.tilt_db_per_octave = -3.0f;
  s.even_balance = -1.0f;  // even partials silent but with their increments
  s.inharmonicity = 0.01f;
  s.partial_damping = 0.9f;
  s.partials = 32;
  return s;
}

void same_additive_state(const AdditiveSynth& a, const AdditiveSynth& b) {
  ASSERT_EQ(a.active_voice_count(), b.active_voice_count());
  for (std::size_t v = 0; v < a.voice_count(); ++v) {
    const AdditiveVoice& x = a.pool().voice(v);
    const AdditiveVoice& y = b.pool().voice(v);
    ASSERT_EQ(x.fading(), y.fading()) << v;
    ASSERT_EQ(x.fade(), y.fade()) << v;
    ASSERT_EQ(x.envelope().stage(), y.envelope().stage()) << v;
    ASSERT_EQ(x.envelope().level(), y.envelope().level()) << v;
    for (std::size_t i = 0; i < kMaxAdditivePartials; ++i) {
      ASSERT_EQ(x.phase(i), y.phase(i)) << v << " " << i;
      ASSERT_EQ(x.partial_level(i), y.partial_level(i)) << v << " " << i;
    }
  }
}

TEST(AdditiveLanes, EveryTierMatchesTheScalarVoices) {
  AdditiveSpec fewer = odd_partials_only();
  fewer.partials = 5;
  fewer.even_balance = 0.5f;
  // 8 voices: notes steal voices; 12 and 20: a full block beside a narrower
  // one, or beside one that fits lanes half as wide.
  for (SimdTier tier : test::lane_tiers()) {
    for (std::uint64_t voices : {8, 12, 20}) {
      auto lanes = test::built_at<AdditiveSynth>(tier, kRate, voices, odd_partials_only());
      auto scalar = test::built_at<AdditiveSynth>(SimdTier::Scalar, kRate, voices, odd_partials_only());
      ASSERT_EQ(lanes.simd_tier(), tier);
      SCOPED_TRACE(std::string(simd_tier_name(tier)) + ", " + std::to_string(voices) + " voices");
      test::play_side_by_side<AdditiveSynth>(
          lanes, scalar,
          test::lane_script(InstrumentEvent::make(InstrumentEventKind::Additive, fewer),
                            InstrumentEvent::make(InstrumentEventKind::Additive, odd_partials_only())),
          1e-6f, same_additive_state);
    }
  }
}

// Held notes whose upper partials decay to level 0 (partial damping 1, 32
// partials: the 32nd reaches 0 after about 0.22 s) and a high note whose
// upper partials lie above the limit: those partials take no sine in the
// lanes, yet phases and levels step exactly as in the scalar voices. One
// note struck again brings its partials back while its neighbours' stay
// silent.
TEST(AdditiveLanes, PartialsDecayedToSilenceMatchTheScalarVoices) {
  AdditiveSpec s = odd_partials_only();
  s.sustain = 0.5f;
  s.even_balance = 0.3f;
  s.partial_damping = 1.0f;
  std::vector<test::Step> steps;
  for (std::uint8_t k = 0; k < 19; ++k) steps.push_back(test::On{static_cast<std::uint8_t>(30 + 2 * k), 0.8f});
  steps.push_back(test::On{110, 0.8f});
  for (int i = 0; i < 80; ++i) steps.push_back(test::Render{256});
  steps.push_back(test::On{40, 0.6f});
  for (int i = 0; i < 8; ++i) steps.push_back(test::Render{256});
  for (SimdTier tier : test::lane_tiers()) {
    for (std::uint64_t voices : {12, 20}) {
      auto lanes = test::built_at<AdditiveSynth>(tier, kRate, voices, s);
      auto scalar = test::built_at<AdditiveSynth>(SimdTier::Scalar, kRate, voices, s);
      SCOPED_TRACE(std::string(simd_tier_name(tier)) + ", " + std::to_string(voices) + " voices");
      test::play_side_by_side<AdditiveSynth>(lanes, scalar, steps, 1e-6f, same_additive_state);
      // The upper partials did fall silent, and the struck note's came back.
      std::size_t silent = 0;
      for (std::size_t v = 0; v < voices; ++v) silent += lanes.pool().voice(v).partial_level(31) == 0.0f ? 1 : 0;
      EXPECT_GT(silent, 0u);
      EXPECT_LT(silent, voices);
    }
  }
}

// Every tier's sine of `x` within 2 ulp of float and 1e-7 of MPFR's.
void expect_sine_within_two_ulp_and_a_ten_millionth(const std::vector<float>& x) {
  const test::ExactValues exact(std::vector<double>(x.begin(), x.end()), mpfr_sin);
  for (SimdTier tier : test::lane_tiers()) {
    std::vector<float> y(x.size());
    ASSERT_TRUE(additive_lane_sine(tier, x, y));
    EXPECT_LE(exact.worst_ulps(y, 24), 2.0) << simd_tier_name(tier);
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(double(y[i]) - exact.hi[i]));
    EXPECT_LE(worst, 1e-7) << simd_tier_name(tier);
  }
}

// The kernels' float sine against MPFR over the arguments the model asks for,
// 6.2831855 x phase with phase in [0, 1) (a stride through every float of
// that range), their negatives and a wider range: within 2 ulp of float and
// 1e-7 of the exact sine, which with amplitudes that sum to 1 keeps a voice
// within 1e-7 of the scalar one. Far and non-finite arguments get the C
// library's answer.
TEST(AdditiveLanes, FloatSineWithinTwoUlpAndATenMillionth) {
  std::vector<float> x;
  const float end = 6.2831855f;
  std::uint32_t last = 0;
  std::memcpy(&last, &end, sizeof last);
  for (std::uint32_t bits = 0; bits <= last; bits += 4099) {
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    x.push_back(v);
    x.push_back(-v);
  }
  x.push_back(end);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> wide(-1.0e3f, 1.0e3f);
  for (int i = 0; i < 20000; ++i) x.push_back(wide(random));
  expect_sine_within_two_ulp_and_a_ten_millionth(x);

  const std::vector<float> far = {1.0e3f + 0.5f, -3.0e9f, std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(), 0.5f};
  for (SimdTier tier : test::lane_tiers()) {
    std::vector<float> y(far.size());
    ASSERT_TRUE(additive_lane_sine(tier, far, y));
    for (std::size_t i = 0; i + 1 < far.size(); ++i) {
      const float library = std::sin(far[i]);
      EXPECT_TRUE((std::isnan(y[i]) && std::isnan(library)) || y[i] == library) << i << " " << simd_tier_name(tier);
    }
    EXPECT_NEAR(y.back(), std::sin(0.5), 1e-7);
  }
  float none = 7.0f;
  EXPECT_FALSE(additive_lane_sine(SimdTier::Scalar, std::span<const float>(&none, 1), std::span<float>(&none, 1)));
  EXPECT_EQ(none, 7.0f);
}

// Every float near the sine's peaks, where its polynomial's rounding weighs
// most, and near its zeros, where the reduction's does: the same bounds.
TEST(AdditiveLanes, FloatSineHoldsItsBoundsAtPeaksAndZeros) {
  std::vector<float> x;
  for (float centre : {1.5707964f, 3.1415927f, 4.712389f, 6.2831855f, 802.67694f, 942.4778f}) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &centre, sizeof bits);
    for (std::uint32_t b = bits - 4096; b <= bits + 4096; ++b) {
      float v = 0.0f;
      std::memcpy(&v, &b, sizeof v);
      x.push_back(v);
    }
  }
  expect_sine_within_two_ulp_and_a_ten_millionth(x);
}

TEST(AdditiveLanes, NothingAllocatesWhilePlayingInAnyTier) {
  for (SimdTier tier : test::lane_tiers()) {
    auto additive = test::built_at<AdditiveSynth>(tier, kRate, 24, odd_partials_only());
    EXPECT_EQ(test::heap_traffic_while_playing(
                  additive, InstrumentEvent::make(InstrumentEventKind::Additive, AdditiveSpec{}), 40),
              0u)
        << simd_tier_name(tier);
  }
}

}  // namespace
}  // namespace tambrelo
