// The callback as a device runs it: streams of the virtual host call it from
// their clock thread, under the allocation guard, and record what it wrote.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "callback_test_support.hpp"
#include "support/virtual_audio_host.hpp"
#include "tambrelo/audio-device/buffer_policy.hpp"
#include "tambrelo/audio-device/device_callback.hpp"
#include "tambrelo/audio-device/output_devices.hpp"
#include "tambrelo/audio-device/promotion.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using test::kUnwrittenByte;
using test::make_runtime;
using test::RenderLog;
using test::TestRenderer;
using test::VirtualAudioHost;
using test::VirtualDeviceSpec;
using test::VirtualStreamLog;
using Promotions = test::RecordingPromoter;

// Promotions::calls is a counter shared by the streams of a test, so the tests that loop over the
// formats clear it with exchange(0) in each round.
class VirtualStream : public test::WithRecordingPromoter {
 protected:
  static VirtualDeviceSpec fast_device(SampleFormat format, std::uint16_t channels) {
    VirtualDeviceSpec spec;
    spec.default_format = {channels, 48000, std::nullopt, format};
    spec.clock_speed = 20.0;
    return spec;
  }
};

// The log must already hold this many buffers, so wait for that many callbacks before calling it.
// For I16, frame 1 is 1/65536, which scales to 0.5 and gives 0; frame 2 gives 1 on the left and -1
// on the right.
template <class T>
void expect_counting_signal(const VirtualStreamLog& log, std::size_t buffers, std::size_t channels) {
  // The renderer counts frames: left = n / 65536, right = -left; the device
  // sees them in order across callbacks, with channels past the second silent.
  std::uint64_t frame = 0;
  // The frame count runs on across buffers, so a frame lost or repeated at a buffer edge shifts
  // the later values and fails.
  for (std::size_t b = 0; b < buffers; ++b) {
    const auto samples = log.samples<T>(b);
    for (std::size_t i = 0; i + channels <= samples.size(); i += channels, ++frame) {
      // Exact in float: the frame counts here stay far below 2^24 and the divisor is a power of
      // two, so equality can be tested.
      const float left = static_cast<float>(frame) / 65536.0f;
      ASSERT_EQ(samples[i], convert_sample<T>(left)) << "buffer " << b << " sample " << i;
      if (channels >= 2) {
        ASSERT_EQ(samples[i + 1], convert_sample<T>(-left)) << "buffer " << b;
      }
      for (std::size_t j = 2; j < channels; ++j) {
        ASSERT_EQ(samples[i + j], silence_value<T>());
      }
    }
  }
}

TEST_F(VirtualStream, EveryFormatPlaysTheRendererWithoutAllocatingOnTheCallbackThread) {
  for (SampleFormat format : kSampleFormats) {
    SCOPED_TRACE(sample_format_name(format));
    VirtualAudioHost host({{fast_device(format, 2)}, 0, std::nullopt});
    auto device = select_output_device(host, std::nullopt);
    ASSERT_TRUE(device.has_value());
    auto stream_format = output_stream_format(**device, std::nullopt);
    ASSERT_TRUE(stream_format.has_value());

    auto log = std::make_shared<RenderLog>();
    auto handoff = std::make_shared<RendererHandoff>(
        make_runtime(std::make_unique<TestRenderer>(log, 0.0f, 0.0f, TestRenderer::Mode::Counting), 2, 256,
                     stream_format->sample_rate, PromotionState::pending_for(256, stream_format->sample_rate)));
    auto status = std::make_shared<StreamStatusCell>();
    // The device calls back with 1000 frames; the engine renders at most 256.
    StreamConfig config{stream_format->channels, stream_format->sample_rate, 1000};
    auto stream = (*device)->build_output_stream(
        config, stream_format->sample_format,
        make_device_data_callback(stream_format->sample_format, handoff, stream_format->sample_rate), status);
    ASSERT_TRUE(stream.has_value());
    handoff.reset();  // the callback keeps its share
    ASSERT_TRUE((*stream)->start().has_value());

    auto streams = host.streams(0);
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_TRUE(streams[0]->wait_for_callbacks(4, 5s));
    stream->reset();  // stops the clock, then drops the callback and its runtime

    // Read after the stream is gone, so its clock thread can no longer change the counts.
    EXPECT_EQ(streams[0]->callback_allocations(), 0u);
    EXPECT_EQ(streams[0]->callback_frees(), 0u);
    // One promotion for the whole stream, not one per callback. exchange(0) also clears the
    // counter for the next format.
    EXPECT_EQ(Promotions::calls.exchange(0), 1);
    EXPECT_EQ(status->code(), 0);
    ASSERT_GE(log->size(), 16u);
    // 1000 frames are split as 256 + 256 + 256 + 232, so each fourth render is the short one, and
    // four callbacks make the 16 renders checked. There may be more, as the device can run on
    // before it is stopped.
    for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(log->calls[k].frames, k % 4 == 3 ? 232u : 256u) << k;
    visit_sample_format(format, [&](auto sample) { expect_counting_signal<decltype(sample)>(*streams[0], 4, 2); });
  }
}

TEST_F(VirtualStream, ASecondStreamThatLosesTheSlotStaysSilent) {
  for (SampleFormat format : kSampleFormats) {
    SCOPED_TRACE(sample_format_name(format));
    // Six channels, so the signal check also covers the channels past the second, which must hold
    // the silence value.
    VirtualAudioHost host({{fast_device(format, 6)}, 0, std::nullopt});
    auto device = *select_output_device(host, std::nullopt);
    auto log = std::make_shared<RenderLog>();
    auto handoff = std::make_shared<RendererHandoff>(
        make_runtime(std::make_unique<TestRenderer>(log, 0.0f, 0.0f, TestRenderer::Mode::Counting), 6, 480, 48000,
                     PromotionState::pending_for(480, 48000)));
    auto status = std::make_shared<StreamStatusCell>();
    const StreamConfig config{6, 48000, 480};

    auto first = device->build_output_stream(config, format, make_device_data_callback(format, handoff, 48000), status);
    auto second =
        device->build_output_stream(config, format, make_device_data_callback(format, handoff, 48000), status);
    ASSERT_TRUE(first.has_value() && second.has_value());
    handoff.reset();
    ASSERT_TRUE((*first)->start().has_value());
    auto streams = host.streams(0);
    // Lets the first stream take the runtime before the second one runs. Without this wait the
    // winner would depend on thread timing.
    ASSERT_TRUE(streams[0]->wait_for_callbacks(1, 5s));
    ASSERT_TRUE((*second)->start().has_value());
    // Both logs need three buffers, because three of each are compared after the streams are gone.
    ASSERT_TRUE(streams[1]->wait_for_callbacks(3, 5s));
    ASSERT_TRUE(streams[0]->wait_for_callbacks(3, 5s));
    first->reset();
    second->reset();

    visit_sample_format(format, [&](auto sample) {
      using T = decltype(sample);
      expect_counting_signal<T>(*streams[0], 3, 6);
      for (std::size_t b = 0; b < 3; ++b) {
        // The loser writes the silence value of its format. For the unsigned formats that is the
        // midpoint, so a buffer filled with zeros would fail.
        for (T v : streams[1]->template samples<T>(b)) ASSERT_EQ(v, silence_value<T>()) << "buffer " << b;
      }
    });
    EXPECT_EQ(streams[0]->callback_allocations() + streams[1]->callback_allocations(), 0u);
    // Only the winner's thread was promoted.
    EXPECT_EQ(Promotions::calls.exchange(0), 1);
  }
}

TEST_F(VirtualStream, ADeviceReportingA0To0BufferRangePlaysInBounds) {
  VirtualDeviceSpec spec = fast_device(SampleFormat::I16, 2);
  // A range of 0 to 0 names no real size. resolve_buffer_frames must still return at least 16 for
  // the requests 0, 8 and 256, so the runtime is not built for zero frames.
  spec.default_format.buffer_range = BufferSizeRange{0, 0};
  spec.callback_frames = 700;  // whatever the device asks for
  VirtualAudioHost host({{spec}, 0, std::nullopt});
  auto device = *select_output_device(host, std::nullopt);
  auto format = *output_stream_format(*device, std::nullopt);
  for (std::uint32_t requested : {0u, 8u, 256u}) {
    const std::uint32_t frames = resolve_buffer_frames(requested, format.buffer_range);
    ASSERT_GE(frames, 16u) << requested;
    auto log = std::make_shared<RenderLog>();
    auto handoff = std::make_shared<RendererHandoff>(
        make_runtime(std::make_unique<TestRenderer>(log, 0.0f, 0.0f, TestRenderer::Mode::Counting), 2, frames, 48000));
    auto stream = device->build_output_stream({2, 48000, frames}, SampleFormat::I16,
                                              make_device_data_callback(SampleFormat::I16, handoff, 48000),
                                              std::make_shared<StreamStatusCell>());
    ASSERT_TRUE(stream.has_value());
    handoff.reset();
    ASSERT_TRUE((*stream)->start().has_value());
    // The host keeps the logs of earlier rounds, so the newest stream is the last one.
    auto streams = host.streams(0);
    ASSERT_TRUE(streams.back()->wait_for_callbacks(3, 5s));
    stream->reset();
    // The device asks for 700 frames whatever was configured; the runtime has to split that so
    // that no render exceeds the size it was built for.
    for (std::size_t k = 0; k < log->size(); ++k) ASSERT_LE(log->calls[k].frames, frames);
    expect_counting_signal<std::int16_t>(*streams.back(), 3, 2);
  }
}

TEST_F(VirtualStream, UnsignedSilenceIsTheMidpointNotZero) {
  VirtualAudioHost host({{fast_device(SampleFormat::U8, 2)}, 0, std::nullopt});
  auto device = *select_output_device(host, std::nullopt);
  // Without a runtime in the handoff there is nothing to render, so what the device receives is
  // the silence written by the callback itself.
  auto handoff = std::make_shared<RendererHandoff>(std::nullopt);
  auto stream = device->build_output_stream({2, 48000, 64}, SampleFormat::U8,
                                            make_device_data_callback(SampleFormat::U8, handoff, 48000),
                                            std::make_shared<StreamStatusCell>());
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE((*stream)->start().has_value());
  auto log = host.streams(0)[0];
  ASSERT_TRUE(log->wait_for_callbacks(2, 5s));
  stream->reset();
  for (std::size_t b = 0; b < 2; ++b) {
    const auto samples = log->samples<std::uint8_t>(b);
    // 64 frames times 2 channels make 128 samples. The 128 in the next check is the U8 midpoint,
    // an unrelated number.
    ASSERT_EQ(samples.size(), 128u);
    for (std::uint8_t v : samples) ASSERT_EQ(v, 128);
  }
  // An empty handoff has no runtime to take, so no thread is promoted.
  EXPECT_EQ(Promotions::calls.load(), 0);
}

TEST_F(VirtualStream, ADeviceThatGoesAwaySetsTheDeviceGoneCode) {
  VirtualAudioHost host({{fast_device(SampleFormat::F32, 2)}, 0, std::nullopt});
  auto device = *select_output_device(host, std::nullopt);
  auto handoff = std::make_shared<RendererHandoff>(std::nullopt);
  auto status = std::make_shared<StreamStatusCell>();
  auto stream = device->build_output_stream({2, 48000, 64}, SampleFormat::F32,
                                            make_device_data_callback(SampleFormat::F32, handoff, 48000), status);
  ASSERT_TRUE((*stream)->start().has_value());
  ASSERT_TRUE(host.streams(0)[0]->wait_for_callbacks(1, 5s));
  host.remove_device(0);
  // The code may be set some time after remove_device returns, so the test polls: up to 500 waits
  // of 2 ms, about one second, ending early once the code changes.
  for (int i = 0; i < 500 && status->code() == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(status->code(), 1);
  EXPECT_EQ(stream_status_message(status->code()), "audio output device is no longer available");
  // The removed device must also vanish from a new enumeration, which succeeds with an empty list
  // instead of failing.
  auto list = list_output_devices(host);
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());
}

}  // namespace
}  // namespace tambrelo
