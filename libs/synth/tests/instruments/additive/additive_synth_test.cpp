#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "../fixture_patches.hpp"
#include "support/instrument_probe.hpp"
#include "tambrelo/synth/instruments/additive/additive_synth.hpp"

namespace tambrelo {
namespace {

using test::peak_abs;
using test::render_frames;

constexpr float kRate = 48000.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Fast attack, full sustain, flat and harmonic unless a test says otherwise.
AdditiveSpec steady(std::uint8_t partials) {
  AdditiveSpec s;
  s.attack_ms = 0.5f;
  s.decay_ms = 1.0f;
  s.sustain = 1.0f;
  s.tilt_db_per_octave = 0.0f;
  s.even_balance = 0.0f;
  s.inharmonicity = 0.0f;
  s.partial_damping = 0.0f;
  s.partials = partials;
  return s;
}

// A voice with the spec, started on the key.
AdditiveVoice started(const AdditiveSpec& spec, std::uint8_t key, float rate = kRate, float velocity = 1.0f) {
  AdditiveVoice voice(rate, AdditiveSpec::sanitize(spec));
  voice.start(key, 0.0f, velocity);
  return voice;
}

float amplitude_sum(const AdditiveVoice& voice) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < kMaxAdditivePartials; ++i) sum += voice.amplitude(i);
  return sum;
}

TEST(AdditiveSpec, SanitisingRules) {
  struct Case {
    float AdditiveSpec::*field;
    float input;
    float expected;
  };
  const Case cases[] = {
      {&AdditiveSpec::attack_ms, 0.1f, 0.5f},
      {&AdditiveSpec::attack_ms, kNaN, 5.0f},
      {&AdditiveSpec::decay_ms, 0.0f, 1.0f},
      {&AdditiveSpec::decay_ms, kInf, 150.0f},
      {&AdditiveSpec::sustain, kNaN, 0.7f},
      {&AdditiveSpec::sustain, 3.0f, 1.0f},
      {&AdditiveSpec::release_ms, 1.0f, 2.0f},
      {&AdditiveSpec::release_ms, 1e6f, 30000.0f},
      {&AdditiveSpec::tilt_db_per_octave, 3.0f, 0.0f},
      {&AdditiveSpec::tilt_db_per_octave, -30.0f, -24.0f},
      {&AdditiveSpec::tilt_db_per_octave, kNaN, -9.0f},
      {&AdditiveSpec::even_balance, 2.0f, 1.0f},
      {&AdditiveSpec::even_balance, -2.0f, -1.0f},
      {&AdditiveSpec::even_balance, -kInf, 0.0f},
      {&AdditiveSpec::inharmonicity, 0.5f, 0.02f},
      {&AdditiveSpec::inharmonicity, -1.0f, 0.0f},
      {&AdditiveSpec::inharmonicity, kNaN, 0.0006f},
      {&AdditiveSpec::partial_damping, 2.0f, 1.0f},
      {&AdditiveSpec::partial_damping, kNaN, 0.5f},
      {&AdditiveSpec::gain, 9.0f, 4.0f},
      {&AdditiveSpec::gain, -1.0f, 0.0f},
      {&AdditiveSpec::gain, kNaN, 1.0f},
  };
  for (const Case& c : cases) {
    AdditiveSpec s = test::stretched_series();
    s.*c.field = c.input;
    AdditiveSpec expected = test::stretched_series();
    expected.*c.field = c.expected;
    EXPECT_EQ(AdditiveSpec::sanitize(s), expected) << "input " << c.input;
  }
  for (auto [in, out] : {std::pair<int, int>{0, 1}, {1, 1}, {12, 12}, {32, 32}, {33, 32}, {255, 32}}) {
    AdditiveSpec s;
    s.partials = static_cast<std::uint8_t>(in);
    EXPECT_EQ(AdditiveSpec::sanitize(s).partials, out) << in;
  }
  EXPECT_EQ(AdditiveSpec::sanitize(test::stretched_series()), test::stretched_series());
}

TEST(AdditiveVoice, ZeroPartialsGiveAUnitSineAtTheFundamental) {
  AdditiveSpec s = steady(0);
  s.tilt_db_per_octave = -24.0f;
  s.even_balance = 1.0f;
  AdditiveSynth synth(kRate, 1, s);
  synth.note_on(69, 0.0f, 1.0f);
  const AdditiveVoice& voice = synth.pool().voice(0);
  EXPECT_EQ(voice.partial_count(), 1u);
  EXPECT_EQ(voice.amplitude(0), 1.0f);
  EXPECT_EQ(amplitude_sum(voice), 1.0f);
  const test::Rendered out = render_frames(synth, 8192 + 480);
  const std::span<const float> tail = std::span<const float>(out.left).subspan(480);
  EXPECT_NEAR(peak_abs(tail), 1.0f, 2e-3f);
  EXPECT_NEAR(test::peak_frequency(tail, kRate, 2000.0), 440.0, 0.5);
}

TEST(AdditiveVoice, PartialsAtOrAboveTheLimitAreSilent) {
  // C7 at 48 kHz: partials 1..10 lie below 21600 Hz, 11..32 above.
  const AdditiveVoice voice = started(steady(32), 96);
  const double f0 = test::key_frequency(96);
  for (std::size_t i = 0; i < kMaxAdditivePartials; ++i) {
    const bool audible = f0 * static_cast<double>(i + 1) < 21600.0;
    EXPECT_EQ(voice.amplitude(i) > 0.0f, audible) << "partial " << i + 1;
    if (!audible) {
      EXPECT_EQ(voice.increment(i), 0.0f);
    }
  }
  EXPECT_NEAR(amplitude_sum(voice), 1.0f, 1e-6f);
  EXPECT_NEAR(voice.amplitude(0), 0.1f, 1e-6f);  // ten flat partials share the sum

  // A fundamental above the limit: nothing audible, nothing normalised, yet
  // the envelope runs and the voice counts.
  AdditiveSynth synth(8000.0f, 1, steady(12));
  synth.note_on(120, 0.0f, 1.0f);
  EXPECT_EQ(amplitude_sum(synth.pool().voice(0)), 0.0f);
  const test::Rendered out = render_frames(synth, 512);
  EXPECT_EQ(peak_abs(out.left), 0.0f);
  EXPECT_FALSE(synth.is_silent());
  EXPECT_EQ(synth.active_voice_count(), 1u);
  EXPECT_EQ(synth.pool().voice(0).envelope().stage(), AdsrStage::Sustain);
}

TEST(AdditiveVoice, InharmonicityStretchesTheSeries) {
  const double f0 = test::key_frequency(48);
  AdditiveSpec s = steady(12);
  const AdditiveVoice harmonic = started(s, 48);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(harmonic.increment(i) * kRate, f0 * static_cast<double>(i + 1), 1e-3 * static_cast<double>(i + 1));
  }
  s.inharmonicity = 0.008f;
  const AdditiveVoice stretched = started(s, 48);
  EXPECT_NEAR(stretched.increment(11) * kRate / f0, 12.0 * std::sqrt(1.0 + 0.008 * 144.0), 1e-4);
  EXPECT_NEAR(stretched.increment(11) * kRate / f0, 17.6, 0.01);
  EXPECT_NEAR(stretched.increment(0) * kRate / f0, std::sqrt(1.008), 1e-6);
}

TEST(AdditiveVoice, TiltAndEvenOddBalanceWeighThePartials) {
  struct Case {
    float tilt;
    float balance;
    std::vector<float> weights;  // partials 1..8 before normalising
  };
  const float third = std::pow(10.0f, -6.0f * std::log2(3.0f) / 20.0f);
  const Case cases[] = {
      {0.0f, 0.3f, {0.85f, 1.3f, 0.85f, 1.3f, 0.85f, 1.3f, 0.85f, 1.3f}},
      {0.0f, -1.0f, {1, 0, 1, 0, 1, 0, 1, 0}},
      {0.0f, 1.0f, {0.5f, 2.0f, 0.5f, 2.0f, 0.5f, 2.0f, 0.5f, 2.0f}},
      {-6.0f, 0.0f, {1.0f, std::pow(10.0f, -0.3f), third, std::pow(10.0f, -0.6f), 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    AdditiveSpec s = steady(c.tilt == 0.0f ? 8 : 4);
    s.tilt_db_per_octave = c.tilt;
    s.even_balance = c.balance;
    const AdditiveVoice voice = started(s, 36);
    const float sum = std::accumulate(c.weights.begin(), c.weights.end(), 0.0f);
    for (std::size_t i = 0; i < c.weights.size(); ++i) {
      EXPECT_NEAR(voice.amplitude(i), c.weights[i] / sum, 1e-6f)
          << "tilt " << c.tilt << " balance " << c.balance << " partial " << i + 1;
    }
  }
}

TEST(AdditiveVoice, UpperPartialsDieAwayFaster) {
  AdditiveSpec s = steady(4);
  s.partial_damping = 1.0f;
  AdditiveSynth synth(kRate, 1, s);
  synth.note_on(48, 0.0f, 1.0f);
  const AdditiveVoice& voice = synth.pool().voice(0);
  EXPECT_EQ(voice.partial_decay(0), 1.0f);
  EXPECT_FLOAT_EQ(voice.partial_decay(2), std::exp(-6.0f / kRate));
  render_frames(synth, 48000);
  EXPECT_EQ(voice.partial_level(0), 1.0f);
  EXPECT_NEAR(voice.partial_level(1), std::exp(-3.0f), 1e-3f);
  EXPECT_NEAR(voice.partial_level(3), std::exp(-9.0f), 1e-5f);

  // A new note starts every partial at full level again.
  synth.note_on(48, 0.0f, 1.0f);
  EXPECT_EQ(voice.partial_level(3), 1.0f);
}

TEST(AdditiveVoice, VelocityGainIsTheSquare) {
  EXPECT_EQ(started(steady(1), 60, kRate, 0.5f).velocity_gain(), 0.25f);
  EXPECT_EQ(started(steady(1), 60, kRate, 7.0f).velocity_gain(), 1.0f);
  AdditiveSynth synth(kRate, 1, steady(3));
  synth.note_on(60, 0.0f, kNaN);
  EXPECT_EQ(synth.pool().voice(0).velocity_gain(), 0.0f);
  EXPECT_EQ(peak_abs(render_frames(synth, 1024).left), 0.0f);
  EXPECT_EQ(synth.active_voice_count(), 1u);
}

TEST(AdditiveSynth, ConstructionSanitisesRateVoicesAndSpec) {
  EXPECT_EQ(AdditiveSynth(kRate, 0, {}).voice_count(), 1u);
  EXPECT_EQ(AdditiveSynth(kRate, 24, {}).voice_count(), 24u);
  EXPECT_EQ(AdditiveSynth(kRate, 65, {}).voice_count(), 64u);
  EXPECT_EQ(AdditiveSynth(kInf, 1, {}).pool().voice(0).sample_rate(), 48000.0f);
  EXPECT_EQ(AdditiveSynth(1.0f, 1, {}).pool().voice(0).sample_rate(), 8000.0f);
  AdditiveSpec s;
  s.gain = kNaN;
  s.partials = 0;
  const AdditiveSynth synth(kRate, 2, s);
  EXPECT_EQ(synth.spec().gain, 1.0f);
  EXPECT_EQ(synth.spec().partials, 1);
  EXPECT_EQ(synth.gain().current(), 1.0f);
  EXPECT_TRUE(synth.is_silent());
  EXPECT_FALSE(synth.handles_sustain());
}

TEST(AdditiveSynth, AllSoundOffFadesWithin3msAndFadingVoicesStillCount) {
  AdditiveSynth synth(kRate, 4, steady(6));
  for (std::uint8_t key : {48, 55, 60}) synth.note_on(key, 0.0f, 1.0f);
  const float before = peak_abs(render_frames(synth, 960).left);
  synth.all_sound_off();
  const test::Rendered fade = render_frames(synth, 120);
  EXPECT_EQ(synth.active_voice_count(), 3u);
  EXPECT_LT(peak_abs(std::span<const float>(fade.left).subspan(110)), 0.01f * before);
  render_frames(synth, 40);
  EXPECT_TRUE(synth.is_silent());
  EXPECT_EQ(synth.active_voice_count(), 0u);

  // A fading voice taken by a new note is cut short and attacks from silence.
  synth.note_on(60, 0.0f, 1.0f);
  render_frames(synth, 960);
  synth.all_sound_off();
  render_frames(synth, 30);
  synth.note_on(60, 0.0f, 1.0f);  // same key: the same voice
  EXPECT_EQ(synth.active_voice_count(), 1u);
  std::size_t latest = 0;
  for (std::size_t i = 0; i < synth.voice_count(); ++i) {
    if (synth.pool().stamp(i) > synth.pool().stamp(latest)) latest = i;
  }
  const AdditiveVoice& voice = synth.pool().voice(latest);
  EXPECT_FALSE(voice.fading());
  EXPECT_EQ(voice.envelope().level(), 0.0f);
  EXPECT_EQ(voice.envelope().stage(), AdsrStage::Attack);
}

TEST(AdditiveSynth, SettingsEventReachesSoundingVoices) {
  AdditiveSynth synth(kRate, 2, steady(4));
  synth.note_on(60, 0.0f, 0.8f);
  render_frames(synth, 2000);
  const AdditiveVoice& voice = synth.pool().voice(0);
  const float phase = voice.phase(0);
  ASSERT_EQ(voice.envelope().stage(), AdsrStage::Sustain);

  AdditiveSpec next = steady(8);
  next.sustain = 0.5f;
  next.gain = kNaN;  // the target becomes the default 1
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Additive, next));
  EXPECT_EQ(voice.partial_count(), 8u);
  EXPECT_NEAR(voice.amplitude(0), 0.125f, 1e-7f);
  EXPECT_EQ(voice.envelope().settings().sustain, 0.5f);
  EXPECT_EQ(voice.envelope().stage(), AdsrStage::Sustain);
  EXPECT_EQ(voice.phase(0), phase);
  EXPECT_EQ(synth.pool().voice(1).partial_count(), 8u);  // idle voices too
  EXPECT_EQ(synth.gain().target(), 1.0f);
  EXPECT_EQ(synth.spec().partials, 8);

  next.gain = 2.5f;
  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Additive, next));
  EXPECT_EQ(synth.gain().target(), 2.5f);
  EXPECT_EQ(synth.gain().current(), 1.0f);
  render_frames(synth, 9600);
  EXPECT_NEAR(synth.gain().current(), 2.5f, 1e-4f);

  synth.apply_event(InstrumentEvent::make(InstrumentEventKind::Fm, steady(2)));
  EXPECT_EQ(voice.partial_count(), 8u);
  EXPECT_EQ(synth.gain().target(), 2.5f);
}

TEST(AdditiveSynth, RendersOnlyTheShorterBufferAndCutsBlocksFreely) {
  AdditiveSynth synth(kRate, 2, steady(5));
  synth.note_on(57, 0.0f, 1.0f);
  std::vector<float> left(80, 0.0f), right(200, 0.0f);
  synth.render(left, right);
  EXPECT_EQ(std::vector<float>(right.begin(), right.begin() + 80), left);
  EXPECT_EQ(peak_abs(std::span<const float>(right).subspan(80)), 0.0f);

  AdditiveSynth whole(kRate, 3, test::stretched_series());
  AdditiveSynth cut(kRate, 3, test::stretched_series());
  for (AdditiveSynth* s : {&whole, &cut}) {
    s->note_on(60, 0.0f, 0.9f);
    s->note_on(64, 0.0f, 0.6f);
  }
  EXPECT_EQ(render_frames(whole, 1200, 600).left, render_frames(cut, 1200, 13).left);
}

TEST(AdditiveSynth, AStretchedSeriesSoundsAtThePlayedPitchAndHoldsAtSustainZero) {
  for (std::uint8_t key : {48, 69, 84}) {
    AdditiveSynth synth(kRate, test::kFixtureVoices, test::stretched_series());
    synth.note_on(key, 0.0f, 0.8f);
    const test::Rendered out = render_frames(synth, 24000);
    EXPECT_TRUE(test::all_finite(out.left));
    EXPECT_GT(peak_abs(out.left), 0.1f);
    EXPECT_LE(peak_abs(out.left), 1.0f);
    // The stretched series puts even the fundamental at f0 x sqrt(1 + B).
    const double f1 = test::key_frequency(key) * std::sqrt(1.0 + test::kStretchedInharmonicity);
    const std::span<const float> tail = std::span<const float>(out.left).subspan(12000, 8192);
    EXPECT_NEAR(test::peak_frequency(tail, kRate, 3000.0), f1, f1 * 0.002) << int(key);
  }

  // Sustain 0: the voice reaches its sustain stage silent and still counted,
  // until its note-off ends it at once.
  AdditiveSynth synth(kRate, test::kFixtureVoices, test::stretched_series());
  synth.note_on(60, 0.0f, 0.8f);
  render_frames(synth, 150000);  // about 3.1 s of a 2.5 s decay
  ASSERT_EQ(synth.pool().voice(0).envelope().stage(), AdsrStage::Sustain);
  EXPECT_EQ(synth.active_voice_count(), 1u);
  EXPECT_LT(peak_abs(render_frames(synth, 256).left), 1e-6f);
  synth.note_off(60);
  render_frames(synth, 1);
  EXPECT_TRUE(synth.is_silent());
}

TEST(AdditiveSynth, ResetReturnsToTheStateAfterConstruction) {
  AdditiveSynth played(kRate, 3, test::stretched_series());
  for (std::uint8_t key : {60, 64, 67, 71}) played.note_on(key, 0.0f, 0.9f);
  render_frames(played, 1000);
  played.reset();
  EXPECT_TRUE(played.is_silent());
  EXPECT_EQ(played.pool().voice(0).pitch(), 60.0f);
  EXPECT_EQ(played.pool().voice(0).phase(3), 0.0f);
  AdditiveSynth fresh(kRate, 3, test::stretched_series());
  for (AdditiveSynth* s : {&played, &fresh}) s->note_on(62, -20.0f, 0.6f);
  EXPECT_EQ(render_frames(played, 1024).left, render_frames(fresh, 1024).left);
}

TEST(AdditiveSynth, NothingAllocatesWhilePlaying) {
  AdditiveSynth synth(kRate, test::kFixtureVoices, test::stretched_series());
  const InstrumentEvent event = InstrumentEvent::make(InstrumentEventKind::Additive, steady(32));
  EXPECT_EQ(test::heap_traffic_while_playing(synth, event, 30), 0u);
}

}  // namespace
}  // namespace tambrelo
