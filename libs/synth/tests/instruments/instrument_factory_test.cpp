/*
 * Checks how an InstrumentSpec is turned into an instrument: its kind number, its voice count, its
 * sample rate, and whether build_instrument accepts it. Given a resource pool, the builder must
 * refuse the listed kinds with an error and leave the pool and the threads untouched. Without a
 * pool the three piano sources must come back as a bare StreamedPiano with sanitised rate and
 * polyphony. The counting and rate rules are also tested directly, so a failure there explains one
 * in the building tests.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "piano/piano_test_support.hpp"
#include "tambrelo/synth/engine/sample_rate.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"
#include "tambrelo/synth/instruments/piano/streamed_piano.hpp"

namespace tambrelo {
namespace {

using S = InstrumentSpec;

// The source is taken by value and moved into the spec, so callers can pass a temporary or keep
// their own copy. The polyphony is stored as asked; defaults and the cap are applied later.
InstrumentSpec piano(PianoSource source, std::uint64_t polyphony) {
  return {S::Piano{std::move(source), polyphony, {}}};
}

// A bank that is never played: its file is opened only when a note starts.
PianoSource streamed_source() {
  auto bank = piano_test::bank_of({piano_test::scripted_asset("/nonexistent/a.ogg", {48000, 48000, 2})});
  return {PianoSource::Streamed{std::make_shared<const PianoBank>(std::move(bank))}};
}

PianoSource resident_source() {
  auto layers = std::make_shared<const std::vector<ResidentLayer>>(std::vector<ResidentLayer>{
      {std::make_shared<const ResidentSample>(ResidentSample{std::vector<float>(4800, 0.25f), {}, 48000}), 0, 1, 60}});
  // The result is dereferenced without a check, so the layer and the table must form a source that
  // make_resident_source accepts.
  return {*make_resident_source(layers, std::make_shared<const std::vector<std::uint16_t>>(16384, 0))};
}

TEST(InstrumentSpec, KindNumbers) {
  // A piano has three numbers, chosen by its source, while the other kinds have one each. The
  // sequence jumps from 9 to 11.
  const std::pair<InstrumentSpec, int> cases[] = {
      {piano({PianoSource::Modal{}}, 0), 0},
      {piano({PianoSource::Resident{}}, 0), 1},
      {piano({PianoSource::Streamed{}}, 0), 2},
      {{S::Modular{SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>())}}, 3},
      {{S::Subtractive{}}, 4},
      {{S::Additive{}}, 5},
      {{S::Fm{}}, 6},
      {{S::Pluck{}}, 7},
      {{S::Guitar{}}, 8},
      {{S::Sampler{}}, 9},
      {{S::SingleString{}}, 11},
  };
  for (const auto& [spec, kind] : cases) EXPECT_EQ(spec.kind(), kind);
  // A spec built from nothing is the modal piano, which needs no files.
  EXPECT_EQ(InstrumentSpec{}.kind(), 0);
}

TEST(BuildInstrument, InsideAPoolOnlyTheModularKindIsBuilt) {
  auto pool = ResourcePool::create({1 << 20, 64});
  const InstrumentSpec refused[] = {
      piano({PianoSource::Modal{}}, 48),
      piano({PianoSource::Resident{}}, 0),
      piano({PianoSource::Streamed{}}, 0),
      {S::Subtractive{}},
      {S::Additive{}},
      {S::Fm{32, {}}},
      {S::Pluck{}},
      {S::Guitar{}},
      {S::Sampler{}},
      {S::SingleString{}},
  };
  for (const auto& spec : refused) {
    // A refusal comes back as an error value, not as a null instrument or a stopped program.
    auto built = build_instrument(48000.0f, spec, pool, false);
    ASSERT_FALSE(built) << int(spec.kind());
    EXPECT_EQ(built.error(), AdmissionError{UnsupportedInstrument{}}) << int(spec.kind());
  }
  // The pool is compared once after all the attempts, so a refused build that kept even one
  // reservation would be seen.
  EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
}

TEST(BuildInstrument, InsideAPoolNoDecodeWorkerStarts) {
  auto pool = ResourcePool::create({1 << 20, 64});
  // The count covers the whole process, so it is compared with its value before the build and not
  // with zero. The source has a real bank here, so a missing bank cannot be the reason for the
  // refusal.
  const int before = piano_test::decode_worker_threads();
  auto built = build_instrument(48000.0f, piano(streamed_source(), 48), pool, false);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), AdmissionError{UnsupportedInstrument{}});
  EXPECT_EQ(piano_test::decode_worker_threads(), before);
}

TEST(BuildInstrument, PianoKindsAreBuiltUnwrappedWithTheSanitisedRateAndVoices) {
  // The rate is rounded to a whole number and held between 8000 and 384000, so 8000.5 gives 8001
  // and -3 gives 8000. A polyphony of 0 means 32 voices, and 65 or 1000 is cut to 64.
  struct Case {
    std::uint8_t kind;
    float rate;
    std::uint64_t polyphony;
    float built_rate;
    std::size_t voices;
  } cases[] = {
      {0, 48000.0f, 0, 48000.0f, 32},  {0, NAN, 48, 48000.0f, 48},     {0, 44100.4f, 1000, 44100.0f, 64},
      {1, 500000.0f, 1, 384000.0f, 1}, {1, 1000.0f, 0, 8000.0f, 32},   {1, 8000.5f, 64, 8001.0f, 64},
      {2, INFINITY, 48, 48000.0f, 48}, {2, 96000.0f, 0, 96000.0f, 32}, {2, -3.0f, 65, 8000.0f, 64},
  };
  for (const Case& c : cases) {
    PianoSource source = c.kind == 0   ? PianoSource{PianoSource::Modal{}}
                         : c.kind == 1 ? resident_source()
                                       : streamed_source();
    // Counted anew in each round, before the build, so that the difference is due to this
    // instrument.
    const int workers = piano_test::decode_worker_threads();
    auto built = build_instrument(c.rate, piano(source, c.polyphony), nullptr, false);
    ASSERT_TRUE(built);
    const auto* instrument = dynamic_cast<const StreamedPiano*>(built->get());
    ASSERT_NE(instrument, nullptr) << int(c.kind);  // not inside the note adapter
    EXPECT_EQ(instrument->source().kind(), c.kind);
    EXPECT_EQ(instrument->rate(), c.built_rate) << int(c.kind) << " " << c.rate;
    EXPECT_EQ(instrument->pool().size(), c.voices) << int(c.kind) << " " << c.polyphony;
    // The streaming runtime exists for kind 2 alone, the one that reads its samples from files
    // while playing.
    EXPECT_EQ(instrument->runtime() != nullptr, c.kind == 2);
    EXPECT_FALSE((*built)->handles_sustain());
    // The worker names itself once it runs.
    EXPECT_TRUE(
        piano_test::eventually([&] { return piano_test::decode_worker_threads() == workers + (c.kind == 2 ? 1 : 0); }));
  }
}

TEST(BuildInstrument, ModalPianoSoundsWithoutAnyFiles) {
  auto built = build_instrument(48000.0f, piano({PianoSource::Modal{}}, 0), nullptr, false);
  ASSERT_TRUE(built);
  Instrument& instrument = **built;
  EXPECT_TRUE(instrument.is_silent());
  instrument.note_on(69, 0.0f, 0.8f);
  std::vector<float> left(256, 0.0f), right(256, 0.0f);
  float peak = 0.0f;
  bool finite = true;
  for (int block = 0; block < 40; ++block) {
    // The buffers are cleared before each render. If the instrument adds to what it finds,
    // leftovers from earlier blocks would pile up and push the peak over its limit.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    instrument.render(left, right);
    for (std::size_t i = 0; i < 256; ++i) {
      // Finiteness is tracked on its own because a NaN sample can slip through std::max:
      // comparisons with NaN are false, so the old peak would stay.
      finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
      peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
  }
  EXPECT_TRUE(finite);
  EXPECT_GT(peak, 0.05f);
  EXPECT_LT(peak, 2.0f);
  // The 40 blocks of 256 frames are about 0.21 s, and the held note must still be sounding after
  // them.
  EXPECT_EQ(instrument.active_voice_count(), 1u);
  EXPECT_TRUE(instrument.is_key_sounding(69));
}

TEST(BuildPianoInstrument, AnUnplayableSourceStopsTheProgram) {
  // EXPECT_DEATH runs the call in a child process, so the test itself goes on. The message is
  // matched as well, so that a crash for another reason does not pass; both kinds of source stop
  // with the same text.
  EXPECT_DEATH((void)build_piano_instrument(48000.0f, 4, {PianoSource::Streamed{}}, {}),
               "validated piano bank and streaming runtime");
  EXPECT_DEATH((void)build_piano_instrument(48000.0f, 4, {PianoSource::Resident{}}, {}),
               "validated piano bank and streaming runtime");
}

TEST(InstrumentVoiceCount, KindDefaultsAndTheCap) {
  struct Case {
    InstrumentSpec spec;
    std::optional<std::uint64_t> voices;
  };
  // A count of 0 selects the kind's default: 32 for pianos, 8 for additive, 16 for the other kinds
  // tested with 0. Larger requests stop at 64, so 65 gives 64. A single string has no voice count
  // at all, which differs from a count of 1.
  const Case cases[] = {
      {piano({PianoSource::Modal{}}, 0), 32},
      {piano({PianoSource::Streamed{}}, 48), 48},
      {piano({PianoSource::Resident{}}, 100), 64},
      {{S::Fm{0, {}}}, 16},
      {{S::Fm{32, {}}}, 32},
      {{S::Fm{1000, {}}}, 64},
      {{S::Additive{{}, 0}}, 8},
      {{S::Additive{{}, 24}}, 24},
      {{S::Subtractive{0, {}}}, 16},
      {{S::Pluck{0, {}}}, 16},
      {{S::Guitar{65, {}}}, 64},
      {{S::Sampler{nullptr, 0, {}}}, 16},
      {{S::Sampler{nullptr, 1, {}}}, 1},
      {{S::SingleString{}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(instrument_voice_count(c.spec), c.voices) << int(c.spec.kind());
}

TEST(InstrumentVoiceCount, ModularRule) {
  // With the flag set, the answer is one voice whatever was asked for: 48 gives 1. Without it the
  // usual rule applies, with 16 for 0 and a cap of 64.
  EXPECT_EQ(modular_voice_count(true, 0), 1u);
  EXPECT_EQ(modular_voice_count(true, 48), 1u);
  EXPECT_EQ(modular_voice_count(false, 0), 16u);
  EXPECT_EQ(modular_voice_count(false, 5), 5u);
  EXPECT_EQ(modular_voice_count(false, 1000), 64u);
}

TEST(SampleRate, NonFiniteBecomes48000OtherwiseClampedAndRounded) {
  // Infinity must be caught before the clamp, or it would become 384000 instead of 48000. Finite
  // values outside the range go to the nearer limit, so -5 gives 8000.
  const std::pair<float, float> cases[] = {
      {NAN, 48000.0f},    {INFINITY, 48000.0f},   {-INFINITY, 48000.0f}, {44100.4f, 44100.0f},
      {8000.5f, 8001.0f}, {500000.0f, 384000.0f}, {1000.0f, 8000.0f},    {-5.0f, 8000.0f},
  };
  for (auto [given, sanitized] : cases) EXPECT_EQ(sanitize_sample_rate(given), sanitized) << given;
}

}  // namespace
}  // namespace tambrelo
