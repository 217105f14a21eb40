// Every SIMD tier of the FM model against the scalar tier through the lane
// script. What does not depend on a sine (phases, envelope stages and levels,
// fades) must be identical; the output may differ only by the sines' last
// bits: each sine's float is within 1 ulp of the scalar one's, and the bound
// allows for such a difference passing through three modulators (8 x 8 x 8)
// and the feedback.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../tier_ceiling.hpp"
#include "../lane_script.hpp"
#include "tambrelo/synth/instruments/fm/fm_synth.hpp"

namespace tambrelo {
namespace {

constexpr float kRate = 48000.0f;

FmPatch chain_with_feedback() {
  FmPatch p;
  // attack, decay, sustain, release, ratio, detune, level, velocity sensitivity
  p.operators[0] = {0.5f, 40.0f, 0.6f, 4.0f, 1.0f, 0.0f, 1.0f, 0.3f};
  p.operators[1] = {3.0f, 30.0f, 0.3f, 6.0f, 2.0f, 3.0f, 0.4f, 0.7f};
  p.operators[2] = {1.0f, 80.0f, 0.5f, 9.0f, 3.0f, -5.0f, 0.3f, 0.5f};
  p.operators[3] = {2.0f, 20.0f, 0.2f, 3.0f, 0.5f, 0.0f, 0.5f, 1.0f};
  p.feedback = 0.7f;
  p.algorithm = FmAlgorithm::Chain;
  return p;
}

void same_fm_state(const FmSynth& a, const FmSynth& b) {
  ASSERT_EQ(a.active_voice_count(), b.active_voice_count());
  for (std::size_t v = 0; v < a.voice_count(); ++v) {
    const FmVoice& x = a.pool().voice(v);
    const FmVoice& y = b.pool().voice(v);
    ASSERT_EQ(x.fading(), y.fading()) << v;
    ASSERT_EQ(x.fade(), y.fade()) << v;
    for (std::size_t k = 0; k < 4; ++k) {
      ASSERT_EQ(x.phase(k), y.phase(k)) << v << " " << k;
      ASSERT_EQ(x.envelope(k).stage(), y.envelope(k).stage()) << v << " " << k;
      ASSERT_EQ(x.envelope(k).level(), y.envelope(k).level()) << v << " " << k;
    }
  }
}

TEST(FmLanes, EveryTierMatchesTheScalarVoices) {
  FmPatch two_stacks = chain_with_feedback();
  two_stacks.algorithm = FmAlgorithm::TwoStacks;
  two_stacks.feedback = 0.0f;
  FmPatch four = chain_with_feedback();
  four.algorithm = FmAlgorithm::FourCarriers;
  four.feedback = 0.3f;
  const std::vector<std::pair<FmPatch, FmPatch>> patches = {
      {chain_with_feedback(), two_stacks},
      {two_stacks, four},
  };
  // 8 voices: notes steal voices; 20: full blocks beside a narrower one.
  for (SimdTier tier : test::lane_tiers()) {
    for (std::uint64_t voices : {8, 20}) {
      for (const auto& [start, change] : patches) {
        for (FmAlgorithm other : {FmAlgorithm::Branch, FmAlgorithm::ThreeIntoOne, FmAlgorithm::StackAndTwo}) {
          FmPatch back = start;
          back.algorithm = other;
          auto lanes = test::built_at<FmSynth>(tier, kRate, voices, start);
          auto scalar = test::built_at<FmSynth>(SimdTier::Scalar, kRate, voices, start);
          ASSERT_EQ(lanes.simd_tier(), tier);
          ASSERT_EQ(scalar.simd_tier(), SimdTier::Scalar);
          SCOPED_TRACE(std::string(simd_tier_name(tier)) + ", " + std::to_string(voices) + " voices, algorithm " +
                       std::to_string(int(other)));
          test::play_side_by_side<FmSynth>(lanes, scalar,
                                           test::lane_script(InstrumentEvent::make(InstrumentEventKind::Fm, change),
                                                             InstrumentEvent::make(InstrumentEventKind::Fm, back)),
                                           1e-4f, same_fm_state);
        }
      }
    }
  }
}

TEST(FmLanes, NothingAllocatesWhilePlayingInAnyTier) {
  for (SimdTier tier : test::lane_tiers()) {
    auto fm = test::built_at<FmSynth>(tier, kRate, 32, chain_with_feedback());
    EXPECT_EQ(test::heap_traffic_while_playing(fm, InstrumentEvent::make(InstrumentEventKind::Fm, FmPatch{}), 40),
              0u)
        << simd_tier_name(tier);
  }
}

}  // namespace
}  // namespace tambrelo
