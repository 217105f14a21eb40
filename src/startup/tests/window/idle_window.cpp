// The program at rest: its window open on each back end, nothing played,
// nothing moved, once with the built-in piano and once with the fixture
// bank loaded (its decode workers then wait for work too). Over 10 s its
// threads, the audio callback's aside, wake fewer than 200 times and use
// under 2 % of a core, as the kernel counts them for each thread (context
// switches in /proc/PID/task/TID/status, time on a processor in
// .../schedstat). A thread that starts inside the window counts from zero;
// one that starts and ends between two readings (they are 100 ms apart) is
// not seen by its wake-ups, but its time is in the process's own total,
// which the limit holds instead of the threads' sum when it is larger.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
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
// The piano bank's decode workers, by the 15 bytes of their name that the
// kernel keeps.
const std::string kDecodeThread = "tonewell-piano-";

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

// The process's time on a processor, its ended threads' included, in ns
// (utime and stime of /proc/PID/stat, in clock ticks).
std::uint64_t process_cpu_ns(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text;
  std::getline(stat, text);
  // The name in parentheses may hold spaces: the fields follow its ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return (utime + stime) * 1'000'000'000ull / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
}

bool has_thread(pid_t pid, const std::string& name) {
  for (const auto& [id, counts] : thread_counts(pid)) {
    if (counts.name == name) return true;
  }
  return false;
}

bool sink_has_a_stream() {
  FILE* pipe = ::popen("pactl list short sink-inputs 2>/dev/null", "r");
  if (!pipe) return false;
  char line[512];
  const bool any = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return any;
}

struct IdleCase {
  const char* backend;
  bool bank;  // the fixture program with the fixture bank
};

void PrintTo(const IdleCase& idle, std::ostream* out) {
  *out << idle.backend << (idle.bank ? " with the fixture bank" : "");
}

class IdleWindow : public ::testing::TestWithParam<IdleCase> {};

INSTANTIATE_TEST_SUITE_P(Backends, IdleWindow,
                         ::testing::Values(IdleCase{"opengl", false}, IdleCase{"software", false},
                                           IdleCase{"vulkan", false}, IdleCase{"software", true}),
                         [](const auto& info) {
                           return std::string(info.param.backend) + (info.param.bank ? "_with_bank" : "");
                         });

TEST_P(IdleWindow, SleepsBesideTheAudioCallback) {
  const IdleCase& idle = GetParam();
  const test::TempDir temp;
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr) << "no X server: is the Xvfb of scripts/test.sh running?";
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  test::EnvironmentChanges environment = test::first_start_environment(temp.path());
  if (idle.bank) environment.push_back({"TAMBRELO_RESOURCE_DIR", TAMBRELO_SMOKE_BANK_DIR});
  test::Program program(
      temp.path(), environment,
      {idle.bank ? TAMBRELO_FIXTURE_PROGRAM : TAMBRELO_PROGRAM, fmt::format("--graphics-backend={}", idle.backend)});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(test::wait_for_window(dpy, "Tambrelo", 60s)) << program.err();
  ASSERT_TRUE(test::eventually(sink_has_a_stream, 20s)) << "the program's output stream never reached the sink\n"
                                                        << program.err();
  if (idle.bank) {
    ASSERT_TRUE(test::eventually([&] { return has_thread(program.pid(), kDecodeThread); }, 60s))
        << "the bank's decode workers never started\n"
        << program.err();
  }
  // The first frames, the font atlas and the opening of the output settle.
  std::this_thread::sleep_for(3s);

  const auto before = thread_counts(program.pid());
  const std::uint64_t process_before = process_cpu_ns(program.pid());
  const auto start = std::chrono::steady_clock::now();
  // Each thread's last reading, so that one that ends inside the window
  // still counts what it did until then.
  auto after = before;
  while (std::chrono::steady_clock::now() - start < 10s) {
    std::this_thread::sleep_for(100ms);
    for (auto& [id, now] : thread_counts(program.pid())) after[id] = std::move(now);
  }
  const std::uint64_t process_after = process_cpu_ns(program.pid());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  XCloseDisplay(dpy);

  std::uint64_t wakes = 0, cpu_ns = 0, audio_wakes = 0, audio_ns = 0, appeared = 0;
  std::string table;
  bool audio_seen = false, decode_seen = false;
  for (const auto& [id, now] : after) {
    const auto was = before.find(id);
    appeared += was == before.end() ? 1 : 0;
    const ThreadCounts then = was != before.end() ? was->second : ThreadCounts{};
    const std::uint64_t thread_wakes = now.wakes - std::min(now.wakes, then.wakes);
    const std::uint64_t thread_ns = now.cpu_ns - std::min(now.cpu_ns, then.cpu_ns);
    table += fmt::format("  {:>7} {:<16} {:>6} wakes {:>8.3f} ms{}\n", id, now.name, thread_wakes, thread_ns / 1e6,
                         was == before.end() ? " (started inside the window)" : "");
    decode_seen = decode_seen || now.name == kDecodeThread;
    if (now.name == kAudioThread) {
      audio_seen = true;
      audio_wakes += thread_wakes;
      audio_ns += thread_ns;
      continue;
    }
    wakes += thread_wakes;
    cpu_ns += thread_ns;
  }
  // The process's total, less the audio callback, holds the threads that
  // came and went unseen too; its clock ticks round it down.
  const std::uint64_t process_ns = process_after - std::min(process_after, process_before);
  const std::uint64_t beside_ns = std::max(cpu_ns, process_ns - std::min(process_ns, audio_ns));
  const double core_share = static_cast<double>(beside_ns) / (seconds * 1e9);
  std::printf(
      "%s%s: %llu wakes, %.2f %% of a core beside the audio callback (threads seen %.3f ms, process less audio %.3f "
      "ms; %llu threads started inside the window); audio callback %llu wakes, %.3f ms over %.1f s\n%s",
      idle.backend, idle.bank ? " with the bank" : "", static_cast<unsigned long long>(wakes), core_share * 100.0,
      cpu_ns / 1e6, (process_ns - std::min(process_ns, audio_ns)) / 1e6, static_cast<unsigned long long>(appeared),
      static_cast<unsigned long long>(audio_wakes), audio_ns / 1e6, seconds, table.c_str());
  EXPECT_TRUE(audio_seen) << "no audio callback thread: is the sound server of scripts/test.sh running?\n" << table;
  if (idle.bank) {
    EXPECT_TRUE(decode_seen) << table;
  }
  EXPECT_LT(wakes, 200u) << table;
  EXPECT_LT(core_share, 0.02) << table;
  program.stop();
}

}  // namespace
}  // namespace tambrelo
