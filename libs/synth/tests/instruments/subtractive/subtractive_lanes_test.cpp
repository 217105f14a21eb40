// Every SIMD tier of the subtractive model against the scalar tier through
// the lane script, each inside the note adapter so that the pedal holds its
// notes. Envelopes, fades, the noise and the LFO must be identical; the
// oscillators' exp2 gives the library's answers, so pitches are too, and only
// the LFO's sine (within 1 ulp of float), the cutoff's exp2 (within 1.2 ulp)
// and the filter's tan (within 2.5 ulp) may differ in their last bits. The
// bound, 4e-6 on outputs that peak near 3, covers such differences passing
// through the resonant filter (below 1e-6 measured).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../tier_ceiling.hpp"
#include "../lane_script.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_lanes.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_synth.hpp"
#include "tambrelo/synth/voice/hold_adapter.hpp"

namespace tambrelo {
namespace {

constexpr float kRate = 48000.0f;

// Short releases that end inside blocks, a filter envelope that keeps the
// cutoff moving, vibrato, noise and a resonant filter.
SubtractiveSpec moving() {
  SubtractiveSpec s;
  s.filter_envelope = {2.0f, 40.0f, 0.5f, 8.0f};
  s.amp_envelope = {1.0f, 30.0f, 0.6f, 5.0f};
  s.lfo_rate_hz = 6.0f;
  s.vibrato_cents = 30.0f;
  s.noise_level = 0.2f;
  s.cutoff_hz = 900.0f;
  s.resonance = 0.8f;
  s.filter_env_octaves = 3.0f;
  s.key_tracking = 0.7f;
  s.velocity_to_cutoff = 0.6f;
  s.oscillators[0] = {0.0f, 0.8f, 0.5f, 0, Waveform::Saw};
  s.oscillators[1] = {-7.0f, 0.6f, 0.3f, -1, Waveform::Pulse};
  return s;
}

// The other two waveforms, no vibrato, another damping and cutoff.
SubtractiveSpec changed() {
  SubtractiveSpec s = moving();
  s.vibrato_cents = 0.0f;
  s.resonance = 0.3f;
  s.cutoff_hz = 2500.0f;
  s.filter_env_octaves = -2.0f;
  s.oscillators[0].waveform = Waveform::Triangle;
  s.oscillators[1].waveform = Waveform::Sine;
  s.oscillators[1].octave = 2;
  return s;
}

const SubtractiveSynth& model(const Instrument& adapter) {
  return dynamic_cast<const SubtractiveSynth&>(dynamic_cast<const HoldAdapter&>(adapter).inner());
}

std::unique_ptr<Instrument> built(SimdTier tier, std::uint64_t voices, const SubtractiveSpec& spec) {
  test::TierCeiling ceiling(tier);
  return std::make_unique<HoldAdapter>(std::make_unique<SubtractiveSynth>(kRate, voices, spec));
}

void same_subtractive_state(const Instrument& a, const Instrument& b) {
  const SubtractiveSynth& x = model(a);
  const SubtractiveSynth& y = model(b);
  ASSERT_EQ(x.active_voice_count(), y.active_voice_count());
  for (std::size_t v = 0; v < x.voice_count(); ++v) {
    const SubtractiveVoice& p = x.pool().voice(v);
    const SubtractiveVoice& q = y.pool().voice(v);
    SCOPED_TRACE("voice " + std::to_string(v));
    ASSERT_EQ(p.fading(), q.fading());
    ASSERT_EQ(p.fade(), q.fade());
    ASSERT_EQ(p.amp_envelope().stage(), q.amp_envelope().stage());
    ASSERT_EQ(p.amp_envelope().level(), q.amp_envelope().level());
    ASSERT_EQ(p.filter_envelope().stage(), q.filter_envelope().stage());
    ASSERT_EQ(p.filter_envelope().level(), q.filter_envelope().level());
    ASSERT_EQ(p.noise_state(), q.noise_state());
    ASSERT_EQ(p.lfo_phase(), q.lfo_phase());
    // The cutoff's power of two in floats: within 2.5 ulp of the scalar's.
    ASSERT_NEAR(p.filter().cutoff, q.filter().cutoff, 3e-7f * q.filter().cutoff);
    ASSERT_NEAR(p.filter().ic1eq, q.filter().ic1eq, 4e-6f);
    ASSERT_NEAR(p.filter().ic2eq, q.filter().ic2eq, 4e-6f);
    for (std::size_t n = 0; n < 2; ++n) {
      ASSERT_NEAR(p.oscillator(n).phase, q.oscillator(n).phase, 1e-6f) << n;
      ASSERT_NEAR(p.oscillator(n).increment, q.oscillator(n).increment, 1e-9f) << n;
      ASSERT_NEAR(p.oscillator(n).triangle, q.oscillator(n).triangle, 1e-6f) << n;
    }
  }
}

TEST(SubtractiveLanes, EveryTierMatchesTheScalarVoices) {
  // 8 voices: notes steal voices; 20: full blocks beside a narrower one.
  for (SimdTier tier : test::lane_tiers()) {
    for (std::uint64_t voices : {8, 20}) {
      for (const auto& [start, other] : {std::pair{moving(), changed()}, std::pair{changed(), moving()}}) {
        auto lanes = built(tier, voices, start);
        auto scalar = built(SimdTier::Scalar, voices, start);
        ASSERT_EQ(model(*lanes).simd_tier(), tier);
        ASSERT_EQ(model(*scalar).simd_tier(), SimdTier::Scalar);
        SCOPED_TRACE(std::string(simd_tier_name(tier)) + ", " + std::to_string(voices) + " voices, vibrato " +
                     std::to_string(start.vibrato_cents));
        test::play_side_by_side<Instrument>(
            *lanes, *scalar,
            test::lane_script(InstrumentEvent::make(InstrumentEventKind::Subtractive, other),
                              InstrumentEvent::make(InstrumentEventKind::Subtractive, start)),
            4e-6f, same_subtractive_state);
      }
    }
  }
}

// A filter envelope that has come to rest at its sustain holds the cutoff,
// and the lanes follow it frame by frame rather than designing ahead: a held
// chord long enough to settle, a change of resonance while it rests, then the
// release, whose cutoff moves again.
TEST(SubtractiveLanes, ARestingFilterEnvelopeMatchesTheScalarVoices) {
  SubtractiveSpec start = moving();
  start.filter_envelope = {1.0f, 5.0f, 0.6f, 20.0f};
  SubtractiveSpec other = start;
  other.resonance = 0.4f;
  std::vector<test::Step> script;
  for (std::uint8_t k = 0; k < 10; ++k) script.push_back(test::On{static_cast<std::uint8_t>(43 + 4 * k), 0.9f});
  for (int i = 0; i < 12; ++i) script.push_back(test::Render{500});
  script.push_back(test::Settings{InstrumentEvent::make(InstrumentEventKind::Subtractive, other)});
  script.push_back(test::Render{700});
  script.push_back(test::NotesOff{});
  script.push_back(test::Render{3000});
  for (SimdTier tier : test::lane_tiers()) {
    auto lanes = built(tier, 12, start);
    auto scalar = built(SimdTier::Scalar, 12, start);
    SCOPED_TRACE(simd_tier_name(tier));
    test::play_side_by_side<Instrument>(*lanes, *scalar, script, 4e-6f, same_subtractive_state);
  }
}

std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Without vibrato, a sine waveform or a cutoff away from the filter's first
// 1000 Hz, the lanes run no sine and no tan, and their exp2 is the library's:
// no lane differs from its scalar voice in any bit.
TEST(SubtractiveLanes, WithoutSineOrTanEveryTierIsBitForBit) {
  SubtractiveSpec s = changed();
  s.cutoff_hz = 1000.0f;
  s.filter_env_octaves = 0.0f;
  s.key_tracking = 0.0f;
  s.velocity_to_cutoff = 0.0f;
  s.oscillators[1].waveform = Waveform::Pulse;
  for (SimdTier tier : test::lane_tiers()) {
    auto lanes = built(tier, 20, s);
    auto scalar = built(SimdTier::Scalar, 20, s);
    SCOPED_TRACE(simd_tier_name(tier));
    for (std::uint8_t k = 0; k < 19; ++k) {
      for (Instrument* i : {lanes.get(), scalar.get()}) i->note_on(static_cast<std::uint8_t>(36 + 3 * k), 0.0f, 0.9f);
    }
    const test::Rendered a = test::render_frames(*lanes, 2048, 200);
    const test::Rendered b = test::render_frames(*scalar, 2048, 200);
    for (std::size_t i = 0; i < a.left.size(); ++i) ASSERT_EQ(bits(a.left[i]), bits(b.left[i])) << i;
    for (std::size_t v = 0; v < 20; ++v) {
      const SubtractiveVoice& x = model(*lanes).pool().voice(v);
      const SubtractiveVoice& y = model(*scalar).pool().voice(v);
      ASSERT_EQ(bits(x.filter().ic1eq), bits(y.filter().ic1eq)) << v;
      ASSERT_EQ(bits(x.filter().ic2eq), bits(y.filter().ic2eq)) << v;
      for (std::size_t n = 0; n < 2; ++n) {
        ASSERT_EQ(bits(x.oscillator(n).phase), bits(y.oscillator(n).phase)) << v;
        ASSERT_EQ(bits(x.oscillator(n).triangle), bits(y.oscillator(n).triangle)) << v;
      }
    }
  }
}

TEST(SubtractiveLanes, NothingAllocatesWhilePlayingInAnyTier) {
  for (SimdTier tier : test::lane_tiers()) {
    auto synth = test::built_at<SubtractiveSynth>(tier, kRate, 24, moving());
    EXPECT_EQ(
        test::heap_traffic_while_playing(synth, InstrumentEvent::make(InstrumentEventKind::Subtractive, changed()), 40),
        0u)
        << simd_tier_name(tier);
  }
}

}  // namespace
}  // namespace tambrelo
