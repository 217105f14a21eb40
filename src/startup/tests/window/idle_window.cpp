// The program at rest: its window open on each back end, nothing played,
// nothing moved. Over 10 s its threads, the audio callback's aside, wake
// fewer than 200 times and use under 2 % of a core, as the kernel counts
// them for each thread (context switches in /proc/PID/task/TID/status, time
// on a processor in .../schedstat).

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "program_support.hpp"
#include "support/ogg_fixture.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;

// The stream's thread of the sound server's output runs the audio callback.
constexpr const char* kAudioThread = "tambrelo audio";

struct ThreadCounts {
  std::string name;
  std::uint64_t wakes = 0;   // voluntary and involuntary context switches
  std::uint64_t cpu_ns = 0;  // time on a processor
};

// Every thread of the process by its id.
std::map<std::string, ThreadCounts> thread_counts(pid_t pid) {
  std::map<std::string, ThreadCounts> threads;
  const std::filesystem::path tasks = fmt::format("/proc/{}/task", pid);
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    ThreadCounts counts;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      std::istringstream words(line);
      std::string key;
      words >> key;
      if (key == "Name:") {
        std::getline(words >> std::ws, counts.name);
      } else if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        std::uint64_t n = 0;
        words >> n;
        counts.wakes += n;
      }
    }
    std::ifstream schedstat(task.path() / "schedstat");
    schedstat >> counts.cpu_ns;
    if (!counts.name.empty()) threads[task.path().filename().string()] = counts;
  }
  return threads;
}

bool sink_has_a_stream() {
  FILE* pipe = ::popen("pactl list short sink-inputs 2>/dev/null", "r");
  if (!pipe) return false;
  char line[512];
  const bool any = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return any;
}

class IdleWindow : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Backends, IdleWindow, ::testing::Values("opengl", "software", "vulkan"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(IdleWindow, SleepsBesideTheAudioCallback) {
  const test::TempDir temp;
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr) << "no X server: is the Xvfb of scripts/test.sh running?";
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  test::Program program(temp.path(), test::first_start_environment(temp.path()),
                        {TAMBRELO_PROGRAM, fmt::format("--graphics-backend={}", GetParam())});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(test::wait_for_window(dpy, "Tambrelo", 60s)) << program.err();
  ASSERT_TRUE(test::eventually(sink_has_a_stream, 20s)) << "the program's output stream never reached the sink\n"
                                                        << program.err();
  // The first frames, the font atlas and the opening of the output settle.
  std::this_thread::sleep_for(3s);

  const auto before = thread_counts(program.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(10s);
  const auto after = thread_counts(program.pid());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  XCloseDisplay(dpy);

  std::uint64_t wakes = 0, cpu_ns = 0, audio_wakes = 0;
  std::string table;
  bool audio_seen = false;
  for (const auto& [id, now] : after) {
    const auto was = before.find(id);
    const ThreadCounts then = was != before.end() ? was->second : ThreadCounts{};
    const std::uint64_t thread_wakes = now.wakes - std::min(now.wakes, then.wakes);
    const std::uint64_t thread_ns = now.cpu_ns - std::min(now.cpu_ns, then.cpu_ns);
    table += fmt::format("  {:>7} {:<16} {:>6} wakes {:>8.3f} ms\n", id, now.name, thread_wakes, thread_ns / 1e6);
    if (now.name == kAudioThread) {
      audio_seen = true;
      audio_wakes += thread_wakes;
      continue;
    }
    wakes += thread_wakes;
    cpu_ns += thread_ns;
  }
  const double core_share = static_cast<double>(cpu_ns) / (seconds * 1e9);
  std::printf("%s: %llu wakes, %.2f %% of a core beside the audio callback (%llu wakes) over %.1f s\n%s", GetParam(),
              static_cast<unsigned long long>(wakes), core_share * 100.0, static_cast<unsigned long long>(audio_wakes),
              seconds, table.c_str());
  EXPECT_TRUE(audio_seen) << "no audio callback thread: is the sound server of scripts/test.sh running?\n" << table;
  EXPECT_LT(wakes, 200u) << table;
  EXPECT_LT(core_share, 0.02) << table;
  program.stop();
}

}  // namespace
}  // namespace tambrelo
