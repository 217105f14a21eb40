// The actor on the sound server's null sink with a render that is late now
// and then, as on a machine too busy for the audio thread: the server runs
// dry, and its underruns reach the actor's diagnostics while the output plays
// on. Only a count above zero is judged, never a time.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "actor_sound_support.hpp"
#include "app/controller_io/output_lifecycle.hpp"
#include "audio/actor_audio/audio_opener.hpp"
#include "support/wrapped_host.hpp"
#include "tambrelo/audio-device/backend_pulse.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

// The engine's buffer, with every 16th one 30 ms late: longer than the
// server's two periods of 256 frames.
class LateCallback final : public OutputCallback {
 public:
  explicit LateCallback(std::unique_ptr<OutputCallback> inner) : inner_(std::move(inner)) {}
  void on_buffer(DeviceBuffer buffer, const CallbackInfo& info) noexcept override {
    inner_->on_buffer(buffer, info);
    if (++calls_ % 16 == 0) std::this_thread::sleep_for(30ms);
  }

 private:
  std::unique_ptr<OutputCallback> inner_;
  std::uint64_t calls_ = 0;
};

TEST(ActorDeviceUnderruns, AServerRunDryByALateRenderIsCountedInTheDiagnosticsWhileItPlaysOn) {
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
  ASSERT_TRUE(pulse_server_answers()) << "no sound server: is the one of scripts/test.sh running?";
  ActorServices services = default_actor_services();
  services.make_output_lifecycle = [] {
    // The sound server's sinks, each rendered late.
    auto host = std::make_shared<test::WrappedHost>(
        std::make_shared<PulseAudioHost>(), [](std::unique_ptr<OutputCallback> inner, const StreamConfig&) {
          return std::unique_ptr<OutputCallback>(std::make_unique<LateCallback>(std::move(inner)));
        });
    return std::make_unique<OutputLifecycle>(std::make_shared<WorkerOutputOpener>(OutputWorkerOptions{.host = host}),
                                             std::make_shared<HostDeviceLister>(host));
  };
  auto handle = PerformanceActorHandle::spawn_headless(PatchId::StudioGrand, 0.72f,
                                                       ActorStartConfig{std::nullopt, std::nullopt, 256}, services);
  ASSERT_TRUE(test::eventually(
      [&] {
        handle.refresh_status();
        return test::ready_output(handle.status()) != nullptr;
      },
      15s))
      << test::output_state_text(handle.status());
  EXPECT_EQ(test::ready_output(handle.status())->device, "CI");

  EXPECT_TRUE(test::eventually([&] {
    handle.refresh_status();
    return handle.status().diagnostics.output_device_underruns > 0;
  })) << "no underrun reached the diagnostics";
  // Underruns are no fault: the output stays ready and renders on.
  const std::uint64_t blocks = handle.status().diagnostics.blocks_rendered;
  EXPECT_TRUE(test::eventually([&] {
    handle.refresh_status();
    return handle.status().diagnostics.blocks_rendered > blocks + 32;
  }));
  EXPECT_NE(test::ready_output(handle.status()), nullptr) << test::output_state_text(handle.status());
  std::printf("%llu device underruns counted over %llu blocks\n",
              static_cast<unsigned long long>(handle.status().diagnostics.output_device_underruns),
              static_cast<unsigned long long>(handle.status().diagnostics.blocks_rendered));
  EXPECT_TRUE(handle.shutdown(5s));
}

}  // namespace
}  // namespace tambrelo
