#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "../fixture_patches.hpp"
#include "support/instrument_probe.hpp"
#include "tambrelo/synth/instruments/fm/fm_synth.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {
namespace {

using test::peak_abs;
using test::render_frames;

constexpr float kRate = 48000.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Fast attack, full sustain: operators keep sounding at their level.
FmOperator steady(float level, float ratio = 1.0f) { return {0.5f, 1.0f, 1.0f, 250.0f, ratio, 0.0f, level, 0.0f}; }

FmPatch steady_patch(FmAlgorithm algorithm, std::array<float, 4> levels) {
  FmPatch p;
  const std::array<float, 4> ratios = {1.0f, 2.0f, 3.0f, 1.5f};
  for (std::size_t k = 0; k < 4; ++k) p.operators[k] = steady(levels[k], ratios[k]);
  p.algorithm = algorithm;
  return p;
}

// One voice of the patch, started at A4, rendered for `frames`.
std::vector<float> voice_output(const FmPatch& patch, std::size_t frames = 512, float velocity = 1.0f) {
  FmVoice voice(kRate, FmPatch::sanitized(patch));
  voice.start(69, 0.0f, velocity);
  std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
  voice.render(left, right, frames);
  EXPECT_EQ(left, right);
  return left;
}

// ---- the patch record ---------------------------------------------------------

TEST(FmPatch, SanitisingRules) {
  struct Case {
    float FmOperator::*field;
    float input;
    float expected;
  };
  const Case cases[] = {
      {&FmOperator::attack_ms, 0.1f, 0.5f},
      {&FmOperator::attack_ms, 30000.0f, 20000.0f},
      {&FmOperator::attack_ms, kNaN, 5.0f},
      {&FmOperator::decay_ms, 0.0f, 1.0f},
      {&FmOperator::decay_ms, kInf, 150.0f},
      {&FmOperator::sustain, kNaN, 0.7f},
      {&FmOperator::sustain, -1.0f, 0.0f},
      {&FmOperator::sustain, 2.0f, 1.0f},
      {&FmOperator::release_ms, 1.0f, 2.0f},
      {&FmOperator::release_ms, 1e9f, 30000.0f},
      {&FmOperator::release_ms, -kInf, 250.0f},
      {&FmOperator::ratio, 0.0f, 0.25f},
      {&FmOperator::ratio, 17.0f, 16.0f},
      {&FmOperator::ratio, kNaN, 1.0f},
      {&FmOperator::detune_cents, 200.0f, 100.0f},
      {&FmOperator::detune_cents, -200.0f, -100.0f},
      {&FmOperator::detune_cents, kNaN, 0.0f},
      {&FmOperator::level, 2.0f, 1.0f},
      {&FmOperator::level, -0.5f, 0.0f},
      {&FmOperator::level, kNaN, 1.0f},
      {&FmOperator::velocity_sensitivity, 2.0f, 1.0f},
      {&FmOperator::velocity_sensitivity, kNaN, 0.0f},
  };
  for (const Case& c : cases) {
    for (std::size_t k = 0; k < 4; ++k) {
      FmPatch p = test::two_stack_patch();
      p.operators[k].*c.field = c.input;
      FmPatch expected = test::two_stack_patch();
      expected.operators[k].*c.field = c.expected;
      EXPECT_EQ(FmPatch::sanitized(p), expected) << "operator " << k << " input " << c.input;
    }
  }

  struct PatchCase {
    float feedback, gain, feedback_out, gain_out;
  };
  for (const PatchCase& c : {PatchCase{-1.0f, 9.0f, 0.0f, 4.0f}, PatchCase{2.0f, -1.0f, 1.0f, 0.0f},
                             PatchCase{kNaN, kNaN, 0.0f, 1.0f}, PatchCase{0.5f, 2.5f, 0.5f, 2.5f}}) {
    FmPatch p;
    p.feedback = c.feedback;
    p.gain = c.gain;
    const FmPatch s = FmPatch::sanitized(p);
    EXPECT_EQ(s.feedback, c.feedback_out);
    EXPECT_EQ(s.gain, c.gain_out);
  }
}

TEST(FmPatch, MixedBadValuesAndAlgorithmBytes) {
  FmPatch p;
  p.operators[1].ratio = 0.0f;
  p.operators[1].level = 2.0f;
  p.operators[1].sustain = kNaN;
  p.algorithm = FmAlgorithm::TwoStacks;
  p.gain = 9.0f;
  const FmPatch s = FmPatch::sanitized(p);
  EXPECT_EQ(s.operators[1].ratio, 0.25f);
  EXPECT_EQ(s.operators[1].level, 1.0f);
  EXPECT_EQ(s.operators[1].sustain, 0.7f);
  EXPECT_EQ(s.algorithm, FmAlgorithm::TwoStacks);
  EXPECT_EQ(s.gain, 4.0f);

  // The record arrives by memcpy: a byte that names no wiring falls back to the chain.
  for (std::uint8_t byte : {0, 5, 6, 200}) {
    p.algorithm = static_cast<FmAlgorithm>(byte);
    const auto expected = byte < kFmAlgorithmCount ? static_cast<FmAlgorithm>(byte) : FmAlgorithm::Chain;
    EXPECT_EQ(FmPatch::sanitized(p).algorithm, expected) << int(byte);
  }
}

TEST(FmPatch, FitsTheInstrumentEventPayload) {
  const FmPatch p = test::two_stack_patch();
  const InstrumentEvent event = InstrumentEvent::make(InstrumentEventKind::Fm, p);
  EXPECT_EQ(event.read<FmPatch>(), p);
  EXPECT_EQ(kFmPatchBytes, 137u);
}

// ---- wiring ------------------------------------------------------------------------

// What each algorithm hears and who modulates whom, from the six structures.
struct Structure {
  FmAlgorithm algorithm;
  std::array<bool, 4> carriers;
  std::array<std::array<bool, 4>, 4> modulates;  // [j][k]: j modulates k
};
const Structure kStructures[] = {
    {FmAlgorithm::Chain, {1, 0, 0, 0}, {{{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}},
    {FmAlgorithm::Branch, {1, 0, 0, 0}, {{{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}}},
    {FmAlgorithm::TwoStacks, {1, 0, 1, 0}, {{{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}}}},
    {FmAlgorithm::ThreeIntoOne, {1, 0, 0, 0}, {{{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}}},
    {FmAlgorithm::StackAndTwo, {1, 1, 1, 0}, {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}}}},
    {FmAlgorithm::FourCarriers, {1, 1, 1, 1}, {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}},
};

std::array<float, 4> only(std::initializer_list<std::size_t> ops) {
  std::array<float, 4> levels{};
  for (std::size_t k : ops) levels[k] = 1.0f;
  return levels;
}

TEST(FmWiring, TableMatchesTheStructures) {
  for (const Structure& s : kStructures) {
    const FmWiring& wiring = fm_wiring(s.algorithm);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(wiring.carriers[k] != 0, s.carriers[k]) << static_cast<int>(s.algorithm) << " carrier " << k;
      for (std::size_t j = 0; j < 4; ++j) {
        EXPECT_EQ(((wiring.modulators[k] >> j) & 1u) != 0, s.modulates[j][k])
            << static_cast<int>(s.algorithm) << ": " << j << " -> " << k;
      }
    }
  }
}

TEST(FmVoice, EachAlgorithmHearsItsCarriersAndWiresItsModulators) {
  for (const Structure& s : kStructures) {
    SCOPED_TRACE(static_cast<int>(s.algorithm));
    int carriers = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      carriers += s.carriers[k] ? 1 : 0;
      const float peak = peak_abs(voice_output(steady_patch(s.algorithm, only({k}))));
      if (s.carriers[k]) {
        EXPECT_GT(peak, 0.1f) << "operator " << k;
      } else {
        EXPECT_EQ(peak, 0.0f) << "operator " << k;
      }
    }
    EXPECT_EQ(FmVoice(kRate, steady_patch(s.algorithm, {})).carrier_gain(), 1.0f / static_cast<float>(carriers));

    // With only j and carrier k sounding, the output is the sum of the two
    // alone unless j modulates k.
    for (std::size_t k = 0; k < 4; ++k) {
      if (!s.carriers[k]) continue;
      for (std::size_t j = 0; j < 4; ++j) {
        if (j == k) continue;
        const auto both = voice_output(steady_patch(s.algorithm, only({j, k})));
        const auto alone_j = voice_output(steady_patch(s.algorithm, only({j})));
        const auto alone_k = voice_output(steady_patch(s.algorithm, only({k})));
        float residual = 0.0f;
        for (std::size_t i = 0; i < both.size(); ++i) {
          residual = std::max(residual, std::fabs(both[i] - alone_j[i] - alone_k[i]));
        }
        if (s.modulates[j][k]) {
          EXPECT_GT(residual, 0.01f) << j << " should modulate " << k;
        } else {
          EXPECT_LT(residual, 1e-5f) << j << " should not modulate " << k;
        }
      }
    }
  }
}

TEST(FmSynth, EveryAlgorithmStaysWithinUnitAtFullVelocity) {
  for (const Structure& s : kStructures) {
    FmPatch p = steady_patch(s.algorithm, {1.0f, 1.0f, 1.0f, 1.0f});
    p.operators[1].ratio = 3.5f;
    p.operators[2].ratio = 7.0f;
    p.feedback = 1.0f;
    FmSynth synth(kRate, 1, p);
    synth.note_on(60, 0.0f, 1.0f);
    const test::Rendered out = render_frames(synth, 9600);
    EXPECT_TRUE(test::all_finite(out.left));
    EXPECT_LE(peak_abs(out.left), 1.0f) << static_cast<int>(s.algorithm);
    EXPECT_GT(peak_abs(out.left), 0.2f) << static_cast<int>(s.algorithm);
  }
}

TEST(FmVoice, VelocitySetsTheGainAndTheSensitiveLevels) {
  FmPatch p;
  const std::array<float, 4> levels = {1.0f, 0.8f, 0.6f, 0.5f};
  const std::array<float, 4> sensitivity = {1.0f, 0.0f, 0.25f, 0.5f};
  for (std::size_t k = 0; k < 4; ++k) {
    p.operators[k].level = levels[k];
    p.operators[k].velocity_sensitivity = sensitivity[k];
  }
  FmVoice voice(kRate, FmPatch::sanitized(p));
  voice.start(60, 0.0f, 0.5f);
  EXPECT_EQ(voice.velocity_gain(), 0.25f);
  EXPECT_EQ(voice.amplitude(0), 0.5f);  // proportional to velocity
  EXPECT_EQ(voice.amplitude(1), 0.8f);  // independent of it
  EXPECT_FLOAT_EQ(voice.amplitude(2), 0.6f * 0.875f);
  EXPECT_FLOAT_EQ(voice.amplitude(3), 0.5f * 0.75f);

  for (float bad : {kNaN, -1.0f}) {
    voice.start(60, 0.0f, bad);
    EXPECT_EQ(voice.velocity(), 0.0f);
    EXPECT_EQ(voice.velocity_gain(), 0.0f);
  }
  voice.start(60, 0.0f, 3.0f);
  EXPECT_EQ(voice.velocity_gain(), 1.0f);

  // Heard at full velocity: velocity 0.5 is a quarter as loud with no sensitivity.
  const FmPatch sine = steady_patch(FmAlgorithm::Chain, only({0}));
  EXPECT_NEAR(peak_abs(voice_output(sine, 960, 0.5f)), 0.25f * peak_abs(voice_output(sine, 960, 1.0f)), 1e-6f);
}

TEST(FmVoice, OperatorFrequenciesFollowPitchRatioAndDetuneUpToTheCap) {
  struct Case {
    float rate;
    std::uint8_t key;
    float cents;
    float ratio;
    float detune;
    double expected_hz;
  };
  const Case cases[] = {
      {48000.0f, 69, 0.0f, 1.0f, 0.0f, 440.0},
      {48000.0f, 69, 0.0f, 2.0f, 100.0f, 880.0 * std::exp2(1.0 / 12.0)},
      {48000.0f, 57, 50.0f, 1.0f, 0.0f, 220.0 * std::exp2(0.5 / 12.0)},
      {48000.0f, 69, kNaN, 0.5f, -100.0f, 220.0 * std::exp2(-1.0 / 12.0)},
      {48000.0f, 127, 0.0f, 1.0f, 0.0f, 440.0 * std::exp2(58.0 / 12.0)},
      {48000.0f, 127, 0.0f, 16.0f, 0.0f, 21600.0},  // capped at 0.45 x rate
      {48000.0f, 60, 1e6f, 1.0f, 0.0f, 21600.0},    // pitch clamped to 150, still above the cap
      {8000.0f, 110, 0.0f, 1.0f, 0.0f, 3600.0},
  };
  for (const Case& c : cases) {
    FmPatch p;
    p.operators[0].ratio = c.ratio;
    p.operators[0].detune_cents = c.detune;
    FmVoice voice(c.rate, FmPatch::sanitized(p));
    voice.start(c.key, c.cents, 1.0f);
    EXPECT_NEAR(voice.increment(0) * c.rate, c.expected_hz, c.expected_hz * 2e-6) << int(c.key) << " x" << c.ratio;
    EXPECT_LE(voice.increment(0), 0.45 + 1e-9);
  }
}

// ---- the instrument ---------------------------------------------------------------

TEST(FmSynth, ConstructionSanitisesRateAndVoices) {
  EXPECT_EQ(FmSynth(kRate, 0, {}).voice_count(), 1u);
  EXPECT_EQ(FmSynth(kRate, 32, {}).voice_count(), 32u);
  EXPECT_EQ(FmSynth(kRate, 1000, {}).voice_count(), 64u);
  EXPECT_EQ(FmSynth(kNaN, 1, {}).pool().voice(0).sample_rate(), 48000.0f);
  EXPECT_EQ(FmSynth(100.0f, 1, {}).pool().voice(0).sample_rate(), 8000.0f);
  FmPatch loud;
  loud.gain = 9.0f;
  const FmSynth synth(kRate, 2, loud);
  EXPECT_EQ(synth.patch().gain, 4.0f);
  EXPECT_EQ(synth.gain().current(), 4.0f);
  EXPECT_EQ(synth.gain().target(), 4.0f);
  EXPECT_FALSE(synth.handles_sustain());
  EXPECT_TRUE(synth.restrike_without_admission());
  EXPECT_TRUE(synth.is_silent());
}

TEST(FmSynth, SameKeyTakesOverItsVoiceFromTheCurrentLevel) {
  FmSynth synth(kRate, 4, test::two_stack_patch());
  synth.note_on(60, 0.0f, 0.8f);
  render_frames(synth, 4000);
  const FmVoice& voice = synth.pool().voice(0);
  const float level = voice.envelope(0).level();
  const double phase = voice.phase(0);
  ASSERT_EQ(voice.envelope(0).stage(), AdsrStage::Decay);
  synth.note_on(60, 0.0f, 0.8f);
  EXPECT_EQ(synth.active_voice_count(), 1u);
  EXPECT_EQ(voice.envelope(0).stage(), AdsrStage::Attack);
  EXPECT_EQ(voice.envelope(0).level(), level);
  EXPECT_EQ(voice.phase(0), phase);
  EXPECT_EQ(synth.pool().stamp(0), 2u);
  EXPECT_FALSE(synth.pool().voice(1).active());
}

TEST(FmSynth, NoteOffReleasesAndTheVoiceEnds) {
  FmSynth synth(kRate, 4, test::two_stack_patch());
  synth.note_on(200, 0.0f, 0.8f);  // key 127
  EXPECT_TRUE(synth.is_key_sounding(127));
  EXPECT_TRUE(synth.is_key_sounding(255));
  synth.note_on(64, 0.0f, 0.8f);
  render_frames(synth, 256);
  synth.note_off(64);
  EXPECT_TRUE(synth.pool().voice(1).releasing());
  EXPECT_EQ(synth.active_voice_count(), 2u);
  render_frames(synth, 48000);  // the 280 ms release is long over
  EXPECT_FALSE(synth.is_key_sounding(64));
  EXPECT_TRUE(synth.is_key_sounding(127));  // held at sustain 0, still a voice
  synth.all_notes_off();
  render_frames(synth, 48000);
  EXPECT_TRUE(synth.is_silent());
}

TEST(FmSynth, AllSoundOffFadesWithin3msAndANewNoteStartsFromSilence) {
  FmSynth synth(kRate, 4, steady_patch(FmAlgorithm::TwoStacks, {1.0f, 0.5f, 1.0f, 0.5f}));
  synth.note_on(60, 0.0f, 1.0f);
  synth.note_on(67, 0.0f, 1.0f);
  const float before = peak_abs(render_frames(synth, 960).left);
  synth.all_sound_off();
  const test::Rendered fade = render_frames(synth, 100);
  EXPECT_EQ(synth.active_voice_count(), 2u);  // still fading
  EXPECT_LT(peak_abs(std::span<const float>(fade.left).subspan(90)), 0.02f * before);
  render_frames(synth, 60);  // 160 frames is past 3 ms at 48 kHz
  EXPECT_TRUE(synth.is_silent());

  synth.note_on(60, 0.0f, 1.0f);
  render_frames(synth, 960);
  synth.all_sound_off();
  render_frames(synth, 40);
  synth.note_on(62, 0.0f, 1.0f);  // takes a fading voice
  for (const FmVoice& voice : synth.pool().voices()) {
    if (voice.envelope(0).stage() != AdsrStage::Attack) continue;
    EXPECT_FALSE(voice.fading());
    EXPECT_EQ(voice.fade(), 1.0f);
    EXPECT_EQ(voice.envelope(0).level(), 0.0f);
  }
}

TEST(FmSynth, EventsOfOtherFamiliesChangeNothing) {
  FmSynth changed(kRate, 2, test::two_stack_patch());
  FmSynth untouched(kRate, 2, test::two_stack_patch());
  FmPatch other;
  other.gain = 3.0f;
  other.algorithm = FmAlgorithm::FourCarriers;
  for (auto kind : {InstrumentEventKind::Subtractive, InstrumentEventKind::Additive, InstrumentEventKind::Piano}) {
    changed.apply_event(InstrumentEvent::make(kind, other));
  }
  for (FmSynth* s : {&changed, &untouched}) s->note_on(60, 0.0f, 0.7f);
  EXPECT_EQ(render_frames(changed, 2048).left, render_frames(untouched, 2048).left);
  EXPECT_EQ(changed.patch(), test::two_stack_patch());
}

TEST(FmSynth, PatchEventReachesSoundingVoicesAndGlidesTheGain) {
  FmSynth synth(kRate, 2, test::two_stack_patch());
  synth.note_on(60, 0.0f, 0.7f);
  render_frames(synth, 512);
  const AdsrStage stage = synth.pool().voice(0).envelope(0).stage();
  FmPatch next = test::two_stack_patch();
  next.algorithm = FmAlgorithm::FourCarriers;
  next.gain = 2.0f;
  next.operators[0].ratio = 0.0f;  // sanitised to 0.25
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Fm, next));
  const FmVoice& voice = synth.pool().voice(0);
  EXPECT_EQ(voice.carrier_gain(), 0.25f);
  EXPECT_EQ(voice.patch().operators[0].ratio, 0.25f);
  EXPECT_NEAR(voice.increment(0) * kRate, 0.25 * test::key_frequency(60), 1e-3);
  EXPECT_EQ(voice.envelope(0).stage(), stage);  // not restarted
  EXPECT_EQ(synth.patch().gain, 2.0f);
  EXPECT_EQ(synth.gain().target(), 2.0f);
  EXPECT_EQ(synth.gain().current(), 1.0f);
  render_frames(synth, 1);
  EXPECT_GT(synth.gain().current(), 1.0f);
  render_frames(synth, 48000 / 4);  // more than 15 time constants
  EXPECT_NEAR(synth.gain().current(), 2.0f, 1e-4f);
}

TEST(FmSynth, ResetReturnsToTheStateAfterConstruction) {
  FmPatch p = test::two_stack_patch();
  p.gain = 0.5f;
  FmSynth played(kRate, 3, test::two_stack_patch());
  for (std::uint8_t key : {60, 64, 67, 71}) played.note_on(key, 0.0f, 0.9f);
  played.apply_event(InstrumentEvent::make(InstrumentEventKind::Fm, p));
  render_frames(played, 1000);
  played.reset();
  EXPECT_TRUE(played.is_silent());
  EXPECT_EQ(played.gain().current(), 0.5f);
  EXPECT_EQ(played.pool().start_counter(), 0u);

  FmSynth fresh(kRate, 3, p);
  for (FmSynth* s : {&played, &fresh}) s->note_on(62, 10.0f, 0.6f);
  EXPECT_EQ(render_frames(played, 1024).left, render_frames(fresh, 1024).left);
}

// ---- rendering --------------------------------------------------------------------

TEST(ModelOutput, SubBlocksOfAtMost256Frames) {
  struct Case {
    std::size_t frames;
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
  };
  const Case cases[] = {
      {600, {{0, 256}, {256, 256}, {512, 88}}}, {256, {{0, 256}}}, {257, {{0, 256}, {256, 1}}}, {1, {{0, 1}}}, {0, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    for_each_sub_block(c.frames, [&](std::size_t offset, std::size_t count) { seen.emplace_back(offset, count); });
    EXPECT_EQ(seen, c.blocks) << c.frames;
  }
}

TEST(FmSynth, OutputDoesNotDependOnHowTheBlockIsCut) {
  FmSynth whole(kRate, 4, test::two_stack_patch());
  FmSynth pieces(kRate, 4, test::two_stack_patch());
  for (FmSynth* s : {&whole, &pieces}) {
    s->note_on(60, 0.0f, 0.9f);
    s->note_on(72, 0.0f, 0.5f);
  }
  std::vector<float> left(600, 0.0f), right(600, 0.0f);
  whole.render(left, right);  // one call of 600: 256 + 256 + 88 inside
  const test::Rendered cut = render_frames(pieces, 600, 7);
  EXPECT_EQ(left, cut.left);
  EXPECT_EQ(right, cut.right);
  EXPECT_EQ(left, right);
}

TEST(FmSynth, SilentRenderOnlyAdvancesTheGain) {
  FmSynth synth(kRate, 2, {});
  FmPatch louder;
  louder.gain = 3.0f;
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Fm, louder));
  std::vector<float> left(600, 0.5f), right(600, 0.5f);
  synth.render(left, right);
  EXPECT_EQ(left, std::vector<float>(600, 0.5f));
  EXPECT_EQ(right, std::vector<float>(600, 0.5f));
  GainSmoother expected(1.0f, kRate);
  expected.set_target(3.0f);
  expected.skip(600);
  EXPECT_EQ(synth.gain().current(), expected.current());
}

TEST(FmSynth, RendersOnlyTheShorterBufferAndAddsIntoIt) {
  FmSynth synth(kRate, 1, steady_patch(FmAlgorithm::Chain, only({0})));
  synth.note_on(69, 0.0f, 1.0f);
  std::vector<float> left(100, 1.0f), right(60, 1.0f);
  synth.render(left, right);
  for (std::size_t i = 0; i < 60; ++i) EXPECT_EQ(left[i], right[i]);
  EXPECT_NE(left[30], 1.0f);
  for (std::size_t i = 60; i < 100; ++i) EXPECT_EQ(left[i], 1.0f);
}

TEST(FmSynth, TwoStacksSoundAtThePlayedPitch) {
  for (std::uint8_t key : {57, 69, 76}) {
    FmSynth synth(kRate, test::kFixtureVoices, test::two_stack_patch());
    synth.note_on(key, 0.0f, 0.8f);
    const test::Rendered out = render_frames(synth, 24000);
    EXPECT_TRUE(test::all_finite(out.left));
    EXPECT_GT(peak_abs(out.left), 0.05f);
    EXPECT_LE(peak_abs(out.left), 1.0f);
    const std::span<const float> tail = std::span<const float>(out.left).subspan(8000, 8192);
    const double hz = test::peak_frequency(tail, kRate, 2000.0);
    EXPECT_NEAR(hz, test::key_frequency(key), test::key_frequency(key) * 0.005) << int(key);
    synth.note_off(key);
    render_frames(synth, 24000);  // the 280 ms release
    EXPECT_TRUE(synth.is_silent());
  }
}

TEST(FmSynth, NothingAllocatesWhilePlaying) {
  FmSynth synth(kRate, test::kFixtureVoices, test::two_stack_patch());
  const InstrumentEvent event = InstrumentEvent::make(InstrumentEventKind::Fm, test::two_stack_patch());
  EXPECT_EQ(test::heap_traffic_while_playing(synth, event, 40), 0u);
}

}  // namespace
}  // namespace tambrelo
