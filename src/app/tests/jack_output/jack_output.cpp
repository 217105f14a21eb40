// The actor's output on a JACK server that goes away while it plays and then
// comes back: the lost stream is a device no longer there, shown as the
// output's failure (the stage's notice with Retry audio), and the output
// lifecycle's retries open it again once the server is back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/tests/sound/actor_sound_support.hpp"
#include "tambrelo/audio-device/stream_status.hpp"

extern char** environ;

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

// A JACK server with the dummy driver under a name of the test's own, so that
// stopping it touches no other test's server.
class OwnJackServer {
 public:
  OwnJackServer() : name_("tambrelo-jack-output-" + std::to_string(::getpid())) {}
  ~OwnJackServer() { stop(); }
  OwnJackServer(const OwnJackServer&) = delete;
  OwnJackServer& operator=(const OwnJackServer&) = delete;

  const std::string& name() const { return name_; }

  bool start() {
    std::vector<std::string> args{"jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return false;
    }
    return std::system("jack_wait -w -t 10 >/dev/null 2>&1") == 0;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

// The JACK server's ports whose names hold the text.
std::string ports_with(const std::string& text) {
  std::string found;
  if (FILE* listing = ::popen("jack_lsp 2>/dev/null", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
      if (std::string(line).find(text) != std::string::npos) found += line;
    }
    ::pclose(listing);
  }
  return found;
}

class ActorOnItsOwnJackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // This process's JACK clients and the server share the one name.
    ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1), 0);
    ASSERT_EQ(unsetenv("TAMBRELO_AUDIO_DEVICE"), 0);
    ASSERT_TRUE(server.start()) << "could not start a JACK server of our own";
    // No MIDI intake: its JACK client would sit on the server the test stops,
    // and libjack faults when such a client is closed after its server went.
    ActorServices services = default_actor_services();
    services.make_midi_intake = nullptr;
    handle.emplace(PerformanceActorHandle::spawn_headless(PatchId::ClassicEp, 0.72f,
                                                          ActorStartConfig{"system", std::nullopt, 256}, services));
  }

  void TearDown() override {
    if (handle) {
      EXPECT_TRUE(handle->shutdown(5s));
    }
    server.stop();
  }

  bool eventually_status(const std::function<bool(const RuntimeStatus&)>& condition, Duration limit) {
    return test::eventually(
        [&] {
          handle->refresh_status();
          return condition(handle->status());
        },
        limit);
  }

  // Blocks rendered by the output's device callback while we wait.
  bool renders(Duration limit) {
    handle->refresh_status();
    const std::uint64_t before = handle->status().diagnostics.blocks_rendered;
    return eventually_status([&](const RuntimeStatus& s) { return s.diagnostics.blocks_rendered > before + 50; },
                             limit);
  }

  bool ready_on_system(Duration limit) {
    return eventually_status(
        [](const RuntimeStatus& s) {
          const auto* ready = test::ready_output(s);
          return ready != nullptr && ready->device == "system" && !ready->stream_error;
        },
        limit);
  }

  void play_a_note() {
    EXPECT_TRUE(handle->send_action(PerformanceAction::named(PerformanceActionKind::NoteOn, 60, 0.8f, "Z")));
    EXPECT_TRUE(handle->send_action(PerformanceAction::named(PerformanceActionKind::NoteOff, 60, 0.0f, "Z")));
  }

  OwnJackServer server;
  std::optional<PerformanceActorHandle> handle;
};

TEST_F(ActorOnItsOwnJackServer, AServerStoppedWhilePlayingIsALostDeviceAndItsReturnIsPlayedThroughAgain) {
  ASSERT_TRUE(ready_on_system(20s)) << test::output_state_text(handle->status());
  EXPECT_NE(ports_with("tambrelo:"), "");
  play_a_note();
  ASSERT_TRUE(renders(5s));
  const std::uint64_t opens = handle->status().diagnostics.opens_completed;

  // Gone: the output's failure is the device's, which the stage shows with
  // Retry audio.
  server.stop();
  const std::string lost = *stream_status_message(1);
  ASSERT_TRUE(eventually_status(
      [&](const RuntimeStatus& s) {
        const auto* failed = std::get_if<AudioOutputState::Failed>(&s.output.value);
        return failed != nullptr && failed->message == lost;
      },
      5s))
      << test::output_state_text(handle->status());
  play_a_note();

  // Back: a retry opens the output again and its callback renders.
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(ready_on_system(30s)) << test::output_state_text(handle->status());
  EXPECT_GT(handle->status().diagnostics.opens_completed, opens);
  EXPECT_NE(ports_with("tambrelo:"), "");
  play_a_note();
  EXPECT_TRUE(renders(5s));
}

}  // namespace
}  // namespace tambrelo
