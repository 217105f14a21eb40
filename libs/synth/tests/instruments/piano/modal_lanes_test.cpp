// Every SIMD tier of the modal piano against the scalar tier through the lane
// script. The modal voice evaluates no sine while rendering, so its lanes must
// give the scalar voices' output and state bit for bit.

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../tier_ceiling.hpp"
#include "../lane_script.hpp"
#include "tambrelo/synth/instruments/piano/modal_voice.hpp"
#include "tambrelo/synth/instruments/piano/streamed_piano.hpp"

namespace tambrelo {
namespace {

constexpr float kRate = 48000.0f;

std::unique_ptr<StreamedPiano> modal_piano_at(SimdTier tier, float rate, const PianoTone& tone,
                                              std::uint64_t voices = 10) {
  test::TierCeiling ceiling(tier);
  auto piano = start_piano_streaming(rate, voices, {PianoSource::Modal{}}, tone);
  if (!piano) ADD_FAILURE() << display(piano.error());
  return piano ? std::move(*piano) : nullptr;
}

void same_modal_state(const StreamedPiano& a, const StreamedPiano& b) {
  ASSERT_EQ(a.active_voice_count(), b.active_voice_count());
  for (std::size_t v = 0; v < a.pool().size(); ++v) {
    const PianoVoice& x = a.pool().voice(v);
    const PianoVoice& y = b.pool().voice(v);
    ASSERT_EQ(x.fading(), y.fading()) << v;
    ASSERT_EQ(x.fade().gain(), y.fade().gain()) << v;
    const ModalVoice& p = *x.as<ModalVoice>();
    const ModalVoice& q = *y.as<ModalVoice>();
    ASSERT_EQ(p.active(), q.active()) << v;
    ASSERT_EQ(p.releasing(), q.releasing()) << v;
    ASSERT_EQ(p.noise_length(), q.noise_length()) << v;
    ASSERT_EQ(p.noise_counter(), q.noise_counter()) << v;
    for (std::size_t n = 1; n <= kModalPartials; ++n) {
      ASSERT_EQ(p.amplitude(n), q.amplitude(n)) << v << " " << n;
      ASSERT_EQ(p.smoothed_amplitude(n), q.smoothed_amplitude(n)) << v << " " << n;
    }
  }
}

TEST(ModalLanes, EveryTierMatchesTheScalarVoicesExactly) {
  PianoTone short_damper;
  short_damper.release_ms = 20.0f;  // released notes die inside the next blocks
  short_damper.body = 0.0f;
  PianoTone wide = short_damper;
  wide.width = 1.0f;
  wide.hammer = 1.0f;
  wide.brightness = 0.2f;
  // 8 voices: notes steal voices; 20: a full block beside a narrower one.
  for (SimdTier tier : test::lane_tiers()) {
    for (std::uint64_t voices : {8, 20}) {
      for (float rate : {48000.0f, 8000.0f}) {
        auto lanes = modal_piano_at(tier, rate, short_damper, voices);
        auto scalar = modal_piano_at(SimdTier::Scalar, rate, short_damper, voices);
        ASSERT_TRUE(lanes && scalar);
        ASSERT_EQ(lanes->simd_tier(), tier);
        SCOPED_TRACE(std::string(simd_tier_name(tier)) + ", " + std::to_string(voices) + " voices at " +
                     std::to_string(rate));
        test::play_side_by_side<StreamedPiano>(
            *lanes, *scalar,
            test::lane_script(InstrumentEvent::make(InstrumentEventKind::Piano, wide),
                              InstrumentEvent::make(InstrumentEventKind::Piano, short_damper)),
            0.0f, same_modal_state);
      }
    }
  }
}

TEST(ModalLanes, NothingAllocatesWhilePlayingInAnyTier) {
  for (SimdTier tier : test::lane_tiers()) {
    auto piano = modal_piano_at(tier, kRate, PianoTone{});
    EXPECT_EQ(
        test::heap_traffic_while_playing(*piano, InstrumentEvent::make(InstrumentEventKind::Piano, PianoTone{}), 40),
        0u)
        << simd_tier_name(tier);
  }
}

}  // namespace
}  // namespace tambrelo
