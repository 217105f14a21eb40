#include <cmath>

#include <gtest/gtest.h>

#include "tambrelo/synth/engine/sample_rate.hpp"
#include "tambrelo/synth/instruments/instrument_factory.hpp"

namespace tambrelo {
namespace {

using S = InstrumentSpec;

InstrumentSpec piano(PianoSource source, std::uint64_t polyphony) {
  return {S::Piano{std::move(source), polyphony, {}}};
}

TEST(InstrumentSpec, KindNumbers) {
  const std::pair<InstrumentSpec, int> cases[] = {
      {piano({PianoSource::Modal{}}, 0), 0},
      {piano({PianoSource::Resident{}}, 0), 1},
      {piano({PianoSource::Streamed{}}, 0), 2},
      {{S::Modular{}}, 3},
      {{S::Subtractive{}}, 4},
      {{S::Additive{}}, 5},
      {{S::Fm{}}, 6},
      {{S::Pluck{}}, 7},
      {{S::Guitar{}}, 8},
      {{S::Sampler{}}, 9},
      {{S::SingleString{}}, 11},
  };
  for (const auto& [spec, kind] : cases) EXPECT_EQ(spec.kind(), kind);
  EXPECT_EQ(InstrumentSpec{}.kind(), 0);
}

TEST(BuildInstrument, InsideAPoolOnlyTheModularKindIsBuilt) {
  auto pool = ResourcePool::create({1 << 20, 64});
  const InstrumentSpec refused[] = {
      piano({PianoSource::Modal{}}, 48), piano({PianoSource::Resident{}}, 0), piano({PianoSource::Streamed{}}, 0),
      {S::Subtractive{}}, {S::Additive{}}, {S::Fm{32, {}}}, {S::Pluck{}}, {S::Guitar{}}, {S::Sampler{}},
      {S::SingleString{}},
  };
  for (const auto& spec : refused) {
    auto built = build_instrument(48000.0f, spec, pool, false);
    ASSERT_FALSE(built) << int(spec.kind());
    EXPECT_EQ(built.error(), AdmissionError{UnsupportedInstrument{}}) << int(spec.kind());
  }
  EXPECT_EQ(pool->used(), (StorageSize{0, 0}));
}

TEST(InstrumentVoiceCount, KindDefaultsAndTheCap) {
  struct Case {
    InstrumentSpec spec;
    std::optional<std::uint64_t> voices;
  };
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
  EXPECT_EQ(modular_voice_count(true, 0), 1u);
  EXPECT_EQ(modular_voice_count(true, 48), 1u);
  EXPECT_EQ(modular_voice_count(false, 0), 16u);
  EXPECT_EQ(modular_voice_count(false, 5), 5u);
  EXPECT_EQ(modular_voice_count(false, 1000), 64u);
}

TEST(SampleRate, NonFiniteBecomes48000OtherwiseClampedAndRounded) {
  const std::pair<float, float> cases[] = {
      {NAN, 48000.0f},    {INFINITY, 48000.0f}, {-INFINITY, 48000.0f}, {44100.4f, 44100.0f},
      {8000.5f, 8001.0f}, {500000.0f, 384000.0f}, {1000.0f, 8000.0f},   {-5.0f, 8000.0f},
  };
  for (auto [given, sanitized] : cases) EXPECT_EQ(sanitize_sample_rate(given), sanitized) << given;
}

}  // namespace
}  // namespace tambrelo
