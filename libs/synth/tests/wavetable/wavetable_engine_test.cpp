// The point read played through the real engine: a voice per key on the
// builder's saw bank, gliding three octaves; at level 0.4 the limiter passes
// the samples as they are, so every frame is the read's own sample.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "support/realtime_guard.hpp"
#include "support/wavetable_instrument.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "wavetable_fixtures.hpp"

namespace tambrelo::reconstruction {
namespace {

constexpr float kRate = 48000.0f;
constexpr double kGlide = 0.25;
constexpr std::size_t kFrames = 24000;

TEST(WavetableThroughTheEngine, EveryFrameIsTheReadsSampleAndNothingAllocates) {
  const auto saw = test_tables::build(test_tables::saw());
  EngineConfig config;
  config.tracks.resize(1);
  EngineOptions options;
  options.instrument_builder = [&saw](float rate, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                      bool) -> InstrumentResult {
    return std::make_unique<tambrelo::test::WavetableInstrument>(rate, saw.bank, kGlide);
  };
  auto engine = build_engine(kRate, std::move(config), nullptr, std::move(options));
  ASSERT_TRUE(engine);
  // Key 45 (110 Hz) at velocity 0.4 glides to 880 Hz across four of the bank's levels.
  const TimedCommand start{EngineCommand::track_event(0, TrackEvent::note_on(45, 0.0f, 0.4f)), 0};
  std::vector<float> left(kFrames), right(kFrames);
  tambrelo::test::RealtimeGuard guard;
  for (std::size_t at = 0; at < kFrames; at += 256) {
    const std::size_t n = std::min<std::size_t>(256, kFrames - at);
    const SegmentOutcome outcome =
        engine->render_segment(std::span(left).subspan(at, n), std::span(right).subspan(at, n),
                               at == 0 ? std::span(&start, 1) : std::span<const TimedCommand>{});
    (void)outcome;
  }
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  // The read's samples, by the same phase and glide.
  const double f0 = tambrelo::test::WavetableInstrument::key_frequency(45, 0.0f);
  EXPECT_NEAR(f0, 110.0, 1e-12);
  double phase = 0.0;
  float peak = 0.0f;
  for (std::size_t n = 0; n < kFrames; ++n) {
    const double hz = tambrelo::test::WavetableInstrument::glide_frequency(f0, static_cast<double>(n) / kRate, kGlide);
    const float want = 0.4f * WavetableBank::read_band_limited(*saw.bank, phase, 0.0f, static_cast<float>(hz), kRate);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(left[n]), std::bit_cast<std::uint32_t>(want)) << n;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(right[n]), std::bit_cast<std::uint32_t>(want)) << n;
    peak = std::max(peak, std::fabs(want));
    phase += hz / kRate;
    phase -= std::floor(phase);
  }
  // Loud enough to mean something, below the limiter's knee at 0.5.
  EXPECT_GT(peak, 0.35f);
  EXPECT_LE(peak, 0.5f);
}

}  // namespace
}  // namespace tambrelo::reconstruction
