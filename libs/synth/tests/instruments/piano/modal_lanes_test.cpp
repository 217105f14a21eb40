// Every SIMD tier of the modal piano against the scalar tier through the lane
// script. The modal voice evaluates no sine while rendering, so its lanes must
// give the scalar voices' output and state bit for bit.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// Released notes die inside the next blocks.
PianoTone short_damper_tone() {
  PianoTone tone;
  tone.release_ms = 20.0f;
  tone.body = 0.0f;
  return tone;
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
  const PianoTone short_damper = short_damper_tone();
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

// The voices stay in their lanes between blocks; whatever changes a voice in
// between (a re-strike, a release, the pedal, a tone, a voice that stopped and
// was taken by the next note) must reach its lane before the next block.
TEST(ModalLanes, VoicesKeptInTheirLanesTakeEveryChangeBetweenBlocks) {
  using namespace test;
  const PianoTone short_damper = short_damper_tone();
  PianoTone bright = short_damper;
  bright.brightness = 1.0f;
  bright.detune_cents = 30.0f;
  const auto chord = [](std::vector<Step>& s, std::uint8_t count) {
    for (std::uint8_t k = 0; k < count; ++k) s.push_back(On{static_cast<std::uint8_t>(30 + 3 * k), 0.8f});
  };
  struct Case {
    const char* what;
    std::uint64_t voices;
    std::vector<Step> steps;
  };
  std::vector<Case> cases;
  {
    // The product's pattern: one sounding key struck again before every block.
    Case c{"a sounding key struck again before every block", 24, {}};
    chord(c.steps, 20);
    for (int i = 0; i < 12; ++i) {
      c.steps.push_back(Off{36});
      c.steps.push_back(On{36, 0.5f + 0.04f * static_cast<float>(i)});
      c.steps.push_back(Render{i % 3 == 0 ? 64u : 256u});
    }
    cases.push_back(std::move(c));
  }
  {
    // Three voices, one released: right after the block in which it stopped
    // inside the lanes, the next note can only take that voice, so the same
    // voices sound again.
    auto probe = modal_piano_at(SimdTier::Scalar, kRate, short_damper, 3);
    ASSERT_TRUE(probe);
    for (std::uint8_t k = 0; k < 3; ++k) probe->note_on(static_cast<std::uint8_t>(30 + 3 * k), 0.0f, 0.8f);
    render_frames(*probe, 256);
    probe->note_off(33);
    int blocks = 0;
    while (probe->active_voice_count() == 3 && blocks < 100) {
      render_frames(*probe, 256);
      ++blocks;
    }
    ASSERT_EQ(probe->active_voice_count(), 2u);
    Case c{"a stopped voice taken by the next note", 3, {}};
    chord(c.steps, 3);
    c.steps.push_back(Render{256});
    c.steps.push_back(Off{33});
    for (int i = 0; i < blocks; ++i) c.steps.push_back(Render{256});
    c.steps.push_back(On{70, 0.9f});
    for (int i = 0; i < 4; ++i) c.steps.push_back(Render{100});
    cases.push_back(std::move(c));
  }
  {
    Case c{"releases, the pedal and a tone between blocks", 20, {}};
    chord(c.steps, 18);
    c.steps.push_back(Render{256});
    c.steps.push_back(Off{30});
    c.steps.push_back(Render{256});
    c.steps.push_back(Pedal{true});
    c.steps.push_back(Off{42});
    c.steps.push_back(Render{256});
    c.steps.push_back(Render{256});
    c.steps.push_back(Pedal{false});
    c.steps.push_back(Render{256});
    c.steps.push_back(Settings{InstrumentEvent::make(InstrumentEventKind::Piano, bright)});
    c.steps.push_back(Render{256});
    c.steps.push_back(Render{256});
    c.steps.push_back(On{30, 1.0f});  // a voice of its own, before the others in the pool
    c.steps.push_back(Render{256});
    c.steps.push_back(SoundOff{});
    for (int i = 0; i < 3; ++i) c.steps.push_back(Render{64});
    cases.push_back(std::move(c));
  }
  for (SimdTier tier : test::lane_tiers()) {
    for (const Case& c : cases) {
      auto lanes = modal_piano_at(tier, kRate, short_damper, c.voices);
      auto scalar = modal_piano_at(SimdTier::Scalar, kRate, short_damper, c.voices);
      ASSERT_TRUE(lanes && scalar);
      SCOPED_TRACE(std::string(simd_tier_name(tier)) + ": " + c.what);
      test::play_side_by_side<StreamedPiano>(*lanes, *scalar, c.steps, 0.0f, same_modal_state);
      EXPECT_EQ(lanes->active_voice_count(), scalar->active_voice_count());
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
