// The FM and additive kinds as the engine builds them: through the factory,
// inside the note adapter.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "fixture_patches.hpp"
#include "support/instrument_probe.hpp"
#include "tambrelo/synth/instruments/additive/additive_synth.hpp"
#include "tambrelo/synth/instruments/fm/fm_synth.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_synth.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"
#include "tambrelo/synth/instruments/sampler/sampler_synth.hpp"
#include "tambrelo/synth/instruments/string/string_synth.hpp"
#include "tambrelo/synth/voice/hold_adapter.hpp"

namespace tambrelo {
namespace {

using S = InstrumentSpec;

// A refused spec is recorded with EXPECT, because ASSERT needs a function returning void, and then
// comes back as null. The unique_ptr is moved out of the result, so the caller becomes its owner.
std::unique_ptr<Instrument> build(float rate, const InstrumentSpec& spec) {
  auto built = build_instrument(rate, spec, nullptr, false);
  EXPECT_TRUE(built.has_value());
  return built ? std::move(*built) : nullptr;
}

// Zero voices is a valid argument: it asks for the kind's default, which
// VoiceCountsAndRatesReachTheModels pins at 16 here and at 8 for additive().
InstrumentSpec fm(std::uint64_t voices = test::kFixtureVoices) { return {S::Fm{voices, test::two_stack_patch()}}; }
InstrumentSpec additive(std::uint64_t voices = test::kFixtureVoices) {
  return {S::Additive{test::stretched_series(), voices}};
}

// The model inside the adapter.
template <class Model>
const Model* model_in(const Instrument& instrument) {
  // Null means either that the instrument is not a HoldAdapter or that the model inside is of
  // another type, so one null check in a test covers both. The pointer returned does not own the
  // model.
  const auto* adapter = dynamic_cast<const HoldAdapter*>(&instrument);
  return adapter == nullptr ? nullptr : dynamic_cast<const Model*>(&adapter->inner());
}

TEST(ModelFactory, ModelsBuildInsideTheNoteAdapter) {
  const auto ep = build(48000.0f, fm(32));
  ASSERT_NE(model_in<FmSynth>(*ep), nullptr);
  EXPECT_EQ(model_in<FmSynth>(*ep)->voice_count(), 32u);
  EXPECT_EQ(model_in<FmSynth>(*ep)->patch(), test::two_stack_patch());
  EXPECT_FALSE(ep->handles_sustain());

  const auto glass = build(48000.0f, additive(24));
  ASSERT_NE(model_in<AdditiveSynth>(*glass), nullptr);
  EXPECT_EQ(model_in<AdditiveSynth>(*glass)->voice_count(), 24u);
  EXPECT_EQ(model_in<AdditiveSynth>(*glass)->spec(), test::stretched_series());
  EXPECT_FALSE(glass->handles_sustain());
}

TEST(ModelFactory, VoiceCountsAndRatesReachTheModels) {
  struct Case {
    InstrumentSpec spec;
    float rate;
    std::size_t voices;
    float model_rate;
  };
  // Zero voices selects the default of 16 or 8, while 1000 and 65 are both cut to 64. Rates land
  // on whole hertz: 44100.4 goes down to 44100, 8000.5 goes up to 8001, and a NaN rate falls back
  // to 48000.
  const Case cases[] = {
      {fm(0), 48000.0f, 16, 48000.0f},
      {fm(1000), 44100.4f, 64, 44100.0f},
      {additive(0), std::numeric_limits<float>::quiet_NaN(), 8, 48000.0f},
      {additive(65), 8000.5f, 64, 8001.0f},
  };
  for (const Case& c : cases) {
    const auto instrument = build(c.rate, c.spec);
    // The type found picks the branch, so a row need not say which kind it holds. A build that
    // gives neither model ends in the else branch and stops at its ASSERT.
    if (const auto* fm = model_in<FmSynth>(*instrument)) {
      EXPECT_EQ(fm->voice_count(), c.voices);
      EXPECT_EQ(fm->pool().voice(0).sample_rate(), c.model_rate);
    } else {
      const auto* additive = model_in<AdditiveSynth>(*instrument);
      ASSERT_NE(additive, nullptr);
      EXPECT_EQ(additive->voice_count(), c.voices);
      EXPECT_EQ(additive->pool().voice(0).sample_rate(), c.model_rate);
    }
  }
}

TEST(ModelFactory, BuiltModelsSoundAtThePlayedPitch) {
  struct Case {
    InstrumentSpec spec;
    std::uint8_t key;
    double expected_hz;
  };
  const Case cases[] = {
      {fm(), 69, 440.0},
      {fm(), 60, test::key_frequency(60)},
      {additive(), 69, 440.0 * std::sqrt(1.0 + test::kStretchedInharmonicity)},  // the stretched fundamental
      {additive(), 55, test::key_frequency(55) * std::sqrt(1.0 + test::kStretchedInharmonicity)},
  };
  for (const Case& c : cases) {
    const auto instrument = build(48000.0f, c.spec);
    EXPECT_TRUE(instrument->is_silent());
    instrument->note_on(c.key, 0.0f, 0.8f);
    EXPECT_FALSE(instrument->is_silent());
    // 20480 frames are 12288 to let the attack pass plus the 8192 measured, so the pitch is read
    // from about 0.256 s to 0.427 s. Changing one of these lengths means changing the others.
    const test::Rendered out = test::render_frames(*instrument, 20480);
    EXPECT_TRUE(test::all_finite(out.left));
    EXPECT_TRUE(test::all_finite(out.right));
    EXPECT_EQ(out.left, out.right);
    EXPECT_GT(test::peak_abs(out.left), 0.05f);
    const std::span<const float> tail = std::span<const float>(out.left).subspan(12288, 8192);
    // 0.3 percent is 1.32 Hz at 440 Hz, about 5 cents, where the next semitone is 6 percent away.
    EXPECT_NEAR(test::peak_frequency(tail, 48000.0, 2500.0), c.expected_hz, c.expected_hz * 0.003)
        << int(c.spec.kind()) << " key " << int(c.key);
  }
}

TEST(ModelFactory, ThePedalHoldsBuiltModels) {
  for (const InstrumentSpec& spec : {fm(), additive()}) {
    const auto instrument = build(48000.0f, spec);
    // The pedal has to go down before the note-off, or the key would simply release. One second
    // later the key must still sound, and two seconds after the pedal lifts the instrument must be
    // silent.
    instrument->set_sustain(true);
    instrument->note_on(64, 0.0f, 0.8f);
    instrument->note_on(64, 0.0f, 0.0f);  // byte 0: a note-off, held by the pedal
    test::render_frames(*instrument, 48000);
    EXPECT_TRUE(instrument->is_key_sounding(64)) << int(spec.kind());
    instrument->set_sustain(false);
    test::render_frames(*instrument, 96000);  // past either release
    EXPECT_TRUE(instrument->is_silent()) << int(spec.kind());
  }
}

TEST(ModelFactory, NothingAllocatesInBuiltModels) {
  const auto ep = build(48000.0f, fm());
  EXPECT_EQ(test::heap_traffic_while_playing(
                *ep, InstrumentEvent::make(InstrumentEventKind::Fm, test::two_stack_patch()), 40),
            0u);
  const auto glass = build(48000.0f, additive());
  EXPECT_EQ(test::heap_traffic_while_playing(
                *glass, InstrumentEvent::make(InstrumentEventKind::Additive, test::stretched_series()), 30),
            0u);
}

std::shared_ptr<const SamplerSample> short_noise() {
  auto sample = std::make_shared<SamplerSample>();
  sample->sample_rate = 44100;
  // The step 7919 is 119 modulo 200, which shares no factor with 200, so the samples visit all 200
  // levels from -1.00 to 0.99 before repeating: -1.00, 0.19, -0.62 and so on. The largest product,
  // 4409 * 7919, is about 34.9 million and fits an int.
  for (int i = 0; i < 4410; ++i) sample->left.push_back(static_cast<float>((i * 7919) % 200 - 100) / 100.0f);
  sample->right = sample->left;
  return sample;
}

TEST(ModelFactory, StringModelsAndTheSamplerBuildInsideTheNoteAdapter) {
  GuitarSpec guitar;
  guitar.pan = 2.0f;  // sanitised by the model
  const auto strings = build(44100.4f, {S::Guitar{0, guitar}});
  ASSERT_NE(model_in<GuitarSynth>(*strings), nullptr);
  EXPECT_EQ(model_in<GuitarSynth>(*strings)->voice_count(), 16u);
  EXPECT_EQ(model_in<GuitarSynth>(*strings)->sample_rate(), 44100.0f);
  EXPECT_EQ(model_in<GuitarSynth>(*strings)->spec().pan, 1.0f);
  EXPECT_FALSE(strings->handles_sustain());

  const auto sample = short_noise();
  const auto sampler = build(48000.0f, {S::Sampler{sample, 100, {}}});
  ASSERT_NE(model_in<SamplerSynth>(*sampler), nullptr);
  // The 100 voices asked for become 64, the same ceiling as for the FM and additive kinds. With a
  // default spec, loop_end comes out as the sample's length of 4410 frames.
  EXPECT_EQ(model_in<SamplerSynth>(*sampler)->voice_count(), 64u);
  EXPECT_EQ(model_in<SamplerSynth>(*sampler)->sample(), sample);  // shared, not copied
  EXPECT_EQ(model_in<SamplerSynth>(*sampler)->spec().loop_end, 4410u);
  EXPECT_FALSE(sampler->handles_sustain());

  StringSpec single;
  single.open_note = 40;
  const auto string = build(std::numeric_limits<float>::infinity(), {S::SingleString{single}});
  ASSERT_NE(model_in<StringSynth>(*string), nullptr);
  EXPECT_EQ(model_in<StringSynth>(*string)->sample_rate(), 48000.0f);
  // The single string reports that it takes the pedal itself, where the other four kinds report
  // false, although it too is found inside the adapter.
  EXPECT_TRUE(string->handles_sustain());
}

TEST(ModelFactory, NothingAllocatesInTheBuiltStringModelsAndSampler) {
  StringSpec single;
  single.open_note = 28;
  struct Case {
    InstrumentSpec spec;
    InstrumentEvent event;
  };
  const Case cases[] = {
      {{S::Guitar{4, {}}}, InstrumentEvent::make(InstrumentEventKind::Guitar, GuitarSpec{})},
      {{S::Sampler{short_noise(), 4, {}}}, InstrumentEvent::make(InstrumentEventKind::Sampler, SamplerSpec{})},
      {{S::SingleString{single}}, InstrumentEvent::make(InstrumentEventKind::SingleString, single)},
  };
  for (const Case& c : cases) {
    const auto instrument = build(48000.0f, c.spec);
    // The pedal goes down ahead of the count, so this first press is not measured and playing
    // starts with the pedal held.
    instrument->set_sustain(true);
    EXPECT_EQ(test::heap_traffic_while_playing(*instrument, c.event, 12), 0u) << int(c.spec.kind());
  }
}

}  // namespace
}  // namespace tambrelo
