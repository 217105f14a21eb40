// Every SIMD tier of the FM model against the scalar tier through the lane
// script. What does not depend on a sine (phases, envelope stages and levels,
// fades) must be identical; each sine's float is the scalar voice's or,
// very rarely, its neighbour (the lanes' double series against the C
// library's double sine), and the output may differ by such a last bit
// passing through the modulators and the feedback. A float sine of a float
// argument leaves 1.7e-6, beyond the bound.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../tier_ceiling.hpp"
#include "../lane_script.hpp"
#include "tambrelo/synth/instruments/fm/fm_lanes.hpp"
#include "tambrelo/synth/instruments/fm/fm_synth.hpp"
#include "tambrelo/synth/instruments/fm/fm_voice.hpp"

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
                                           1e-6f, same_fm_state);
        }
      }
    }
  }
}

std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Voices in lanes: started at different keys and velocities, some released,
// some fading, so that carriers end and fades run out within a call.
std::vector<FmLaneBlock> loaded_blocks(const FmPatch& p, std::size_t voices, std::size_t lanes) {
  const std::size_t count = (voices + lanes - 1) / lanes;
  std::vector<FmLaneBlock> blocks(count);
  for (std::size_t v = 0; v < voices; ++v) {
    FmVoice voice(kRate, p);
    voice.start(static_cast<std::uint8_t>(30 + v), 0.0f, 0.3f + 0.01f * static_cast<float>(v));
    if (v % 3 == 1) voice.release();
    if (v % 5 == 2) voice.start_fade();
    voice.load_lane(blocks[v / lanes], v % lanes);
  }
  for (std::size_t b = 0; b < count; ++b) {
    blocks[b].voices = static_cast<std::uint32_t>(std::min(lanes, voices - b * lanes));
    for (std::size_t lane = blocks[b].voices; lane < FmLaneBlock::kLanes; ++lane) blocks[b].park(lane);
  }
  return blocks;
}

// The lanes that hold voices, outputs and state, bit for bit.
void same_lanes(const std::vector<FmLaneBlock>& a, const std::vector<FmLaneBlock>& b, std::size_t frames) {
  for (std::size_t n = 0; n < a.size(); ++n) {
    const FmLaneBlock& x = a[n];
    const FmLaneBlock& y = b[n];
    for (std::size_t lane = 0; lane < x.voices; ++lane) {
      SCOPED_TRACE("block " + std::to_string(n) + ", lane " + std::to_string(lane));
      for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(bits(x.out[i * kLaneRow + lane]), bits(y.out[i * kLaneRow + lane])) << i;
      }
      for (std::size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(x.phase[k][lane], y.phase[k][lane]);
        ASSERT_EQ(x.envelope[k].stage[lane], y.envelope[k].stage[lane]);
        ASSERT_EQ(bits(x.envelope[k].level[lane]), bits(y.envelope[k].level[lane]));
      }
      ASSERT_EQ(bits(x.history[0][lane]), bits(y.history[0][lane]));
      ASSERT_EQ(bits(x.history[1][lane]), bits(y.history[1][lane]));
      ASSERT_EQ(x.fade[lane], y.fade[lane]);
      ASSERT_EQ(x.fading[lane], y.fading[lane]);
    }
  }
}

// Every operator decays to a sustain of 0 (the modulators within a few ms,
// the second carrier last), so that in later calls some operators are
// silent in every lane, then all of them.
FmPatch decaying_to_silence() {
  FmPatch p = chain_with_feedback();
  const float decays[4] = {3.0f, 1.0f, 9.0f, 2.0f};
  for (std::size_t k = 0; k < 4; ++k) {
    p.operators[k].sustain = 0.0f;
    p.operators[k].decay_ms = decays[k];
  }
  return p;
}

// The tier's kernel takes blocks in groups, the sines of operators of one
// depth side by side, a lone partly filled block on narrower lanes, and no
// sine for an operator silent in every lane of a group for the whole call;
// each block must come out exactly as the plain form renders it (each block
// alone on the widest lanes, one sine after another): outputs and state
// (operator 3's history too), bit for bit, for every wiring, with and
// without feedback, with fades and voices ending inside the call. Whole
// calls and calls of one block both; calls of 256 frames and of 1 to 3.
TEST(FmLanes, GroupedAndNarrowedBlocksEqualThePlainForm) {
  FmPatch ending = chain_with_feedback();
  ending.operators[0].release_ms = 1.0f;  // the carrier ends within the call
  const std::size_t calls[] = {256, 256, 3, 256, 2, 1, 256, 256};
  for (SimdTier tier : test::lane_tiers()) {
    const FmLaneTier lanes = *fm_lane_tier(tier);
    const FmLaneKernel plain = *fm_plain_lane_kernel(tier);
    const std::size_t w = lanes.lanes;
    for (std::size_t voices : {std::size_t{1}, w / 2 + 1, w, w + 1, 2 * w, 3 * w - 1, 4 * w, 5 * w + 1, 8 * w}) {
      for (const auto& [name, patch] : {std::pair{"ending", ending}, std::pair{"decaying", decaying_to_silence()}}) {
        for (int a = 0; a < static_cast<int>(kFmAlgorithmCount); ++a) {
          for (bool feedback : {false, true}) {
            FmPatch p = patch;
            p.algorithm = static_cast<FmAlgorithm>(a);
            if (!feedback) p.feedback = 0.0f;
            SCOPED_TRACE(std::string(simd_tier_name(tier)) + ", " + name + ", " + std::to_string(voices) +
                         " voices, algorithm " + std::to_string(a) + (feedback ? ", feedback" : ""));
            std::vector<FmLaneBlock> together = loaded_blocks(p, voices, w);
            std::vector<FmLaneBlock> alone = together;
            std::vector<FmLaneBlock> reference = together;
            for (std::size_t call = 0; call < std::size(calls); ++call) {
              SCOPED_TRACE("call " + std::to_string(call));
              lanes.render(together.data(), together.size(), p.algorithm, calls[call]);
              for (FmLaneBlock& block : alone) lanes.render(&block, 1, p.algorithm, calls[call]);
              plain(reference.data(), reference.size(), p.algorithm, calls[call]);
              same_lanes(together, reference, calls[call]);
              same_lanes(alone, reference, calls[call]);
            }
            if (std::string(name) == "decaying") {
              // The modulators did fall silent in every lane.
              for (const FmLaneBlock& block : reference) {
                for (std::size_t lane = 0; lane < block.voices; ++lane) {
                  ASSERT_LE(block.envelope[1].level[lane], 0.0f);
                  ASSERT_LE(block.envelope[3].level[lane], 0.0f);
                }
              }
            }
          }
        }
      }
    }
  }
}

TEST(FmLanes, NothingAllocatesWhilePlayingInAnyTier) {
  for (SimdTier tier : test::lane_tiers()) {
    auto fm = test::built_at<FmSynth>(tier, kRate, 32, chain_with_feedback());
    EXPECT_EQ(test::heap_traffic_while_playing(fm, InstrumentEvent::make(InstrumentEventKind::Fm, FmPatch{}), 40), 0u)
        << simd_tier_name(tier);
  }
}

}  // namespace
}  // namespace tambrelo
