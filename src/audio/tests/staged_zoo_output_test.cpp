// The staged zoo (every built kind and a Moment20 wavetable) played by the
// output worker on a virtual device: its callback thread renders the staged
// frames in the default floating-point state, so none fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/actor_audio/output_worker.hpp"
#include "support/eventually.hpp"
#include "support/program_builder.hpp"
#include "support/virtual_audio_host.hpp"

namespace tambrelo {
namespace {

// Opens a worker on a virtual device, lets it run silent, plays two notes and then inspects the
// buffers the device kept.
TEST(StagedZooOutput, TheCallbackThreadRendersEveryStagedFrame) {
  test::VirtualDeviceSpec device;
  device.kept_buffers = 200;
  test::VirtualHostSpec spec;
  spec.devices.push_back(device);
  spec.default_device = 0;
  auto host = std::make_shared<test::VirtualAudioHost>(std::move(spec));

  OutputOpenRequest request;
  TrackSpec track;
  track.instrument = InstrumentSpec{InstrumentSpec::Modular{
      SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(test::staged_zoo_program(0))), 4}};
  request.engine.tracks.push_back(std::move(track));
  request.stream.buffer_frames = 256;
  request.command_capacity = 256;
  OutputWorkerOptions options;
  options.host = host;
  auto output = spawn_output_worker(std::move(request), options);
  // Fatal, because everything below goes through the worker.
  ASSERT_TRUE(output.has_value()) << display(output.error());

  const auto streams = host->streams(0);
  ASSERT_EQ(streams.size(), 1u);
  // Waits until the callback is running, so the notes arrive as commands to a live stream.
  ASSERT_TRUE(streams[0]->wait_for_callbacks(4, test::kPatience));
  ASSERT_TRUE(output->send_command(EngineCommand::track_event(0, TrackEvent::note_on(57, 0.0f, 0.8f))));
  ASSERT_TRUE(output->send_command(EngineCommand::track_event(0, TrackEvent::note_on(64, 0.0f, 0.8f))));
  ASSERT_TRUE(streams[0]->wait_for_callbacks(16, test::kPatience));
  float loudest = 0.0f;
  for (std::size_t b = 0; b < streams[0]->kept_buffers(); ++b) {
    for (const float v : streams[0]->samples<float>(b)) {
      // Checked sample by sample, because std::max(loudest, NaN) returns loudest and would hide a
      // NaN from the level check.
      ASSERT_TRUE(std::isfinite(v));
      loudest = std::max(loudest, std::fabs(v));
    }
  }
  // Without a lower limit on the level, a stream of pure silence would pass the other checks.
  EXPECT_GT(loudest, 0.01f);
  EXPECT_EQ(output->engine().shared()->staged_faults(), 0u);
  // The callback thread must neither allocate nor free, since either can block it past its
  // deadline.
  EXPECT_EQ(streams[0]->callback_allocations(), 0u);
  EXPECT_EQ(streams[0]->callback_frees(), 0u);
  output->stop();
}

}  // namespace
}  // namespace tambrelo
