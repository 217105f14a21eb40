// The sampled voices shaped eight at a time on the wider tiers must give the
// output and state of the scalar tier bit for bit (which shapes four at a
// time, or one by one).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../tier_ceiling.hpp"
#include "../lane_script.hpp"
#include "support/ogg_fixture.hpp"
#include "tambrelo/synth/instruments/piano/resident_voice.hpp"
#include "tambrelo/synth/instruments/piano/streamed_piano.hpp"

namespace tambrelo {
namespace {

// Two noisy layers, soft and loud, long enough to outlast the script.
PianoSource::Resident noisy_source() {
  const auto sample = [](std::uint32_t seed, std::uint32_t rate) {
    const std::vector<float> noise = test::noise_samples(60000, 2, 0.5, seed);
    ResidentSample s{{}, {}, rate};
    for (std::size_t i = 0; i + 1 < noise.size(); i += 2) {
      s.left.push_back(noise[i]);
      s.right.push_back(noise[i + 1]);
    }
    return std::make_shared<const ResidentSample>(std::move(s));
  };
  auto layers = std::make_shared<const std::vector<ResidentLayer>>(
      std::vector<ResidentLayer>{{sample(3, 44100), 0, 1, 60}, {sample(5, 48000), 2.5f, 2, 64}});
  auto routing = std::make_shared<std::vector<std::uint16_t>>(16384, 0);
  for (std::size_t key = 0; key < 128; ++key) {
    for (std::size_t v = 64; v < 128; ++v) (*routing)[key * 128 + v] = 1;
  }
  return *make_resident_source(layers, routing);
}

std::unique_ptr<StreamedPiano> piano_at(SimdTier tier, const PianoSource::Resident& source, const PianoTone& tone,
                                        std::uint64_t voices) {
  test::TierCeiling ceiling(tier);
  auto piano = start_piano_streaming(48000.0f, voices, {source}, tone);
  if (!piano) ADD_FAILURE() << display(piano.error());
  return piano ? std::move(*piano) : nullptr;
}

void same_sampled_state(const StreamedPiano& a, const StreamedPiano& b) {
  ASSERT_EQ(a.active_voice_count(), b.active_voice_count());
  for (std::size_t v = 0; v < a.pool().size(); ++v) {
    const ResidentVoice& p = *a.pool().voice(v).as<ResidentVoice>();
    const ResidentVoice& q = *b.pool().voice(v).as<ResidentVoice>();
    ASSERT_EQ(p.active(), q.active()) << v;
    ASSERT_EQ(p.position(), q.position()) << v;
    ASSERT_EQ(p.shape().envelope().stage(), q.shape().envelope().stage()) << v;
    ASSERT_EQ(p.shape().envelope().level(), q.shape().envelope().level()) << v;
  }
}

TEST(SampledShapeTiers, EveryTierMatchesTheScalarTierExactly) {
  const PianoSource::Resident source = noisy_source();
  PianoTone short_release;
  short_release.release_ms = 20.0f;
  PianoTone wide = short_release;
  wide.width = 1.0f;
  wide.brightness = 0.2f;
  wide.detune_cents = 7.0f;
  // 12 voices: a group of eight beside one of four; 24: all notes sound,
  // groups of eight broken by fading voices and short runs.
  for (SimdTier tier : test::lane_tiers()) {
    for (std::uint64_t voices : {8, 12, 24}) {
      auto lanes = piano_at(tier, source, short_release, voices);
      auto scalar = piano_at(SimdTier::Scalar, source, short_release, voices);
      ASSERT_TRUE(lanes && scalar);
      ASSERT_EQ(lanes->simd_tier(), tier);
      SCOPED_TRACE(std::string(simd_tier_name(tier)) + ", " + std::to_string(voices) + " voices");
      test::play_side_by_side<StreamedPiano>(
          *lanes, *scalar,
          test::lane_script(InstrumentEvent::make(InstrumentEventKind::Piano, wide),
                            InstrumentEvent::make(InstrumentEventKind::Piano, short_release)),
          0.0f, same_sampled_state);
    }
  }
}

}  // namespace
}  // namespace tambrelo
