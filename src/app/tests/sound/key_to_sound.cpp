// From a key press to its sound at the null sink's input, as a player would
// time it: the press goes through the action path to the actor, and the sink's
// monitor, recorded with every sample dated, tells when the note arrived.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "actor_sound_support.hpp"
#include "support/timed_monitor.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

constexpr std::uint32_t kBufferFrames = 256;
constexpr microseconds kPeriod{kBufferFrames * 1'000'000LL / 48000};

TEST(KeyToSound, ANoteReachesTheSinkWithinTwoBuffersOfTheKey) {
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
  test::TimedMonitor monitor;
  ASSERT_TRUE(monitor.open("ci.monitor")) << "no null sink monitor: is the sound server of scripts/test.sh running?";

  const AppSettings settings;
  auto handle = PerformanceActorHandle::spawn_headless(settings.selected_patch, settings.master_gain,
                                                       ActorStartConfig{std::nullopt, std::nullopt, kBufferFrames});
  ASSERT_TRUE(test::eventually(
      [&] {
        handle.refresh_status();
        return test::ready_output(handle.status()) != nullptr;
      },
      15s))
      << "the output did not become ready: " << test::output_state_text(handle.status());
  EXPECT_EQ(test::ready_output(handle.status())->buffer_frames, kBufferFrames);

  ComputerKeyboardState keys;
  std::vector<microseconds> delays;
  std::vector<microseconds> bounds;
  for (int note = 0; note < 5; ++note) {
    SCOPED_TRACE(note);
    // Silence before the press.
    std::this_thread::sleep_for(400ms);
    const auto sink = monitor.sink_latency("ci");
    ASSERT_TRUE(sink.has_value());
    const PerformanceAction press = test::key_action(keys, Key::Z, true, settings);
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(handle.send_action(press));
    std::optional<test::TimedMonitor::Instant> heard;
    ASSERT_TRUE(test::eventually([&] { return (heard = monitor.first_sound_after(pressed, 1e-4f)).has_value(); }, 2s))
        << "nothing was heard after the key press";
    const auto delay = std::chrono::duration_cast<microseconds>(*heard - pressed);
    std::printf("key to sound %lld us (sink %lld us, monitor %lld us)\n", static_cast<long long>(delay.count()),
                static_cast<long long>(sink->count()), static_cast<long long>(monitor.source_latency().count()));
    bounds.push_back(2 * kPeriod + 2ms + *sink);
    delays.push_back(delay);
    // Released and given time to fade before the next press.
    ASSERT_TRUE(handle.send_action(test::key_action(keys, Key::Z, false, settings)));
    std::this_thread::sleep_for(1500ms);
  }
  EXPECT_TRUE(handle.shutdown(5s));

  // Two buffers, the engine's 2 ms block and the sink's own latency; a note
  // that a busy machine scheduled late may take one buffer more.
  ASSERT_EQ(delays.size(), bounds.size());
  std::vector<microseconds> sorted = delays;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_LE(sorted[sorted.size() / 2], *std::max_element(bounds.begin(), bounds.end()));
  for (std::size_t i = 0; i < delays.size(); ++i) EXPECT_LE(delays[i], bounds[i] + kPeriod) << i;
}

}  // namespace
}  // namespace tambrelo
