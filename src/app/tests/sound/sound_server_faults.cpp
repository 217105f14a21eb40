// The actor's output when the sound server loses its sink or goes away while
// a note could be played: the stream's fault reaches the actor, the opening
// lifecycle retries, and the output comes back on whatever the server offers
// as its default, with the actor answering throughout.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>

#include "actor_sound_support.hpp"
#include "support/private_sound_server.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

class ActorOnItsOwnSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambrelo-no-such-server", 1), 0);
    ASSERT_TRUE(server.start()) << "could not start a sound server of our own";
    handle.emplace(PerformanceActorHandle::spawn_headless(PatchId::ClassicEp, 0.72f,
                                                          ActorStartConfig{std::nullopt, std::nullopt, 256}));
    ASSERT_TRUE(ready_on("Own", 15s)) << test::output_state_text(handle->status());
  }

  void TearDown() override {
    if (handle) {
      EXPECT_TRUE(handle->shutdown(5s));
    }
  }

  bool ready_on(const std::string& device, Duration limit) {
    return test::eventually(
        [&] {
          handle->refresh_status();
          const auto* ready = test::ready_output(handle->status());
          return ready != nullptr && ready->device == device;
        },
        limit);
  }

  bool no_longer_ready(Duration limit) {
    return test::eventually(
        [&] {
          handle->refresh_status();
          return test::ready_output(handle->status()) == nullptr;
        },
        limit);
  }

  // The actor takes notes at any time; they go nowhere until an output runs.
  void play_a_note() {
    EXPECT_TRUE(handle->send_action(PerformanceAction::named(PerformanceActionKind::NoteOn, 60, 0.8f, "Z")));
    EXPECT_TRUE(handle->send_action(PerformanceAction::named(PerformanceActionKind::NoteOff, 60, 0.0f, "Z")));
  }

  test::PrivateSoundServer server;
  std::optional<PerformanceActorHandle> handle;
};

TEST_F(ActorOnItsOwnSoundServer, ASinkRemovedWhilePlayingGivesWayToTheNewDefaultSink) {
  play_a_note();
  ASSERT_TRUE(server.remove_null_sink("own"));
  ASSERT_TRUE(no_longer_ready(5s)) << test::output_state_text(handle->status());
  play_a_note();

  ASSERT_GE(server.add_null_sink("spare", "Spare"), 0);
  ASSERT_TRUE(server.pactl({"set-default-sink", "spare"}));
  ASSERT_TRUE(ready_on("Spare", 20s)) << test::output_state_text(handle->status());
  EXPECT_GE(handle->status().diagnostics.opens_completed, 2u);
  play_a_note();
}

TEST_F(ActorOnItsOwnSoundServer, AServerStoppedAndStartedAgainIsPlayedThroughAgain) {
  play_a_note();
  server.stop();
  ASSERT_TRUE(no_longer_ready(5s)) << test::output_state_text(handle->status());
  play_a_note();

  ASSERT_TRUE(server.start());
  ASSERT_TRUE(ready_on("Own", 20s)) << test::output_state_text(handle->status());
  EXPECT_GE(handle->status().diagnostics.opens_completed, 2u);
  play_a_note();
}

}  // namespace
}  // namespace tambrelo
