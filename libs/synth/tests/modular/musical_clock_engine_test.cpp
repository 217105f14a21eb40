#include <array>
#include <cmath>

#include <gtest/gtest.h>

#include "../engine/engine_rig.hpp"
#include "../engine/runtime_rig.hpp"
#include "tambrelo/synth/modular/musical_clock.hpp"

namespace tambrelo {
namespace {

// The distance of two phases on the circle of one turn.
double turn_distance(double a, double b) {
  const double d = std::abs(a - b);
  return std::min(d, 1.0 - d);
}

TEST(MusicalClockInEngine, ThePhaseFollowsTheEnginesBeatTimesItsRatio) {
  auto rig = test::make_engine({test::always_rendering()});
  test::ScriptedInstrument& instrument = rig.track(0);
  test::Runtime rt = test::make_runtime(std::move(*rig.engine));
  constexpr float kRatio = 3.0f;
  constexpr float kOffset = 0.25f;
  const std::array<float, 3> values{kRatio, kOffset, 0.5f};
  MusicalClockNode clock(true);
  std::array<float, 6> out{};
  test::Stereo block(256);
  double published = rt.shared().beat_position();
  int stopped_blocks = 0;
  for (int b = 0; b < 48; ++b) {
    // A tempo change, a stop and a restart, sent as the product sends them.
    if (b == 12) {
      ASSERT_TRUE(rt.owner().try_send(EngineCommand::transport(TransportChange::keep(1).with_tempo(90.0))));
    }
    if (b == 24) {
      ASSERT_TRUE(rt.owner().try_send(EngineCommand::transport(TransportChange::keep(0))));
    }
    if (b == 36) {
      ASSERT_TRUE(rt.owner().try_send(EngineCommand::transport(TransportChange::keep(1))));
    }
    rt.audio().render_stereo(block.left, block.right);
    // The voice's transport for this block, as the voice runtime writes it.
    const Transport t = *instrument.last_transport();
    const VoiceTransport voice{t.frames(), t.anchor_beat, t.tempo_bpm, t.sample_rate, t.running};
    clock.tick(voice, values, out);
    // The block started where the engine's last block ended.
    EXPECT_NEAR(t.beat_position(), published, 1e-9) << "block " << b;
    const double want = std::fmod(t.beat_position() * kRatio + kOffset, 1.0);
    EXPECT_LT(turn_distance(clock.phase(), want), 1e-9) << "block " << b;
    EXPECT_EQ(out[0], static_cast<float>(clock.phase()));
    EXPECT_EQ(out[4], static_cast<float>(t.tempo_bpm / 60.0));
    if (t.running == 0) {
      ++stopped_blocks;
      EXPECT_EQ(out[1], 0.0f) << "block " << b;
      EXPECT_EQ(out[5], 0.0f) << "block " << b;
    } else {
      EXPECT_EQ(out[5], 1.0f);
      EXPECT_EQ(out[1], clock.phase() < 0.5 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(t.tempo_bpm, b < 12 ? 120.0 : 90.0);
    published = rt.shared().beat_position();
  }
  EXPECT_EQ(stopped_blocks, 12);
  // 12 blocks at 120 BPM, then 12 and 12 more at 90: the clock's beat.
  const double beats = 12 * 256 * 2.0 / 48000.0 + 24 * 256 * 1.5 / 48000.0;
  EXPECT_NEAR(published, beats, 1e-9);
}

}  // namespace
}  // namespace tambrelo
