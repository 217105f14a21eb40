// Every SIMD tier of the additive model against the scalar tier through the
// lane script. Phases, partial levels, envelopes and fades must be identical;
// each term of the sum is within 1 ulp of its scalar twin and the amplitudes
// sum to 1, which bounds the output's difference.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "../../tier_ceiling.hpp"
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
  // 8 voices: notes steal voices; 20: a full block beside a narrower one.
  for (SimdTier tier : test::lane_tiers()) {
    for (std::uint64_t voices : {8, 20}) {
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
