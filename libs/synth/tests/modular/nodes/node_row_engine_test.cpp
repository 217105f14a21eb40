#include <cmath>

#include <gtest/gtest.h>

#include "../../engine/engine_rig.hpp"
#include "../../engine/runtime_rig.hpp"
#include "support/node_row_instrument.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

// Noise and a filtered saw rendered by the node dispatch inside the engine's
// render: sound comes out, every frame ticks every row, and the audio thread
// neither allocates nor frees.
TEST(NodeRowsInEngine, RenderWithoutAllocating) {
  test::NodeRowInstrument* instrument = nullptr;
  EngineConfig config;
  config.tracks.resize(1);
  EngineOptions options;
  options.instrument_builder = [&](float rate, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                   bool) -> InstrumentResult {
    auto built = std::make_unique<test::NodeRowInstrument>(rate);
    instrument = built.get();
    return built;
  };
  auto engine = build_engine(48000.0f, std::move(config), nullptr, std::move(options));
  ASSERT_TRUE(engine);
  ASSERT_NE(instrument, nullptr);
  test::Runtime rt = test::make_runtime(std::move(*engine));
  ASSERT_TRUE(rt.owner().try_send(EngineCommand::track_event(0, TrackEvent::note_on(57, 0.0f, 0.8f))));
  test::Stereo block(256);
  double energy = 0.0;
  test::RealtimeGuard guard;
  for (int b = 0; b < 16; ++b) {
    rt.audio().render_stereo(block.left, block.right);
    for (float x : block.left) {
      ASSERT_TRUE(std::isfinite(x));
      energy += static_cast<double>(x) * x;
    }
  }
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  EXPECT_GT(energy, 1.0);
  EXPECT_EQ(instrument->ticks() % 3, 0u);
  EXPECT_GE(instrument->ticks(), 3u * 15u * 256u);
  EXPECT_NE(instrument->signals()[0], 0.0f);  // the noise moved
}

}  // namespace
}  // namespace tambrelo
