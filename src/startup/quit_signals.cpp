#include "startup/quit_signals.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

#include "tambrelo/base/logging.hpp"

namespace tambrelo {
namespace {

int g_quit_pipe[2] = {-1, -1};
// Monotonic nanoseconds of the first signal; 0 before it.
std::atomic<std::int64_t> g_first_signal_ns{0};
// `timeout` sends its signal to the program and then to its whole process
// group, so one request can arrive twice within microseconds: a repeat this
// soon after the first is the same request, not a second one.
constexpr std::int64_t kSameRequestNs = 1'000'000'000;

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Any thread, in signal context: async-signal-safe calls only.
void on_quit_signal(int signal) {
  const std::int64_t now = std::max<std::int64_t>(monotonic_ns(), 1);
  std::int64_t first = 0;
  if (!g_first_signal_ns.compare_exchange_strong(first, now)) {
    if (now - first >= kSameRequestNs) _exit(128 + signal);
    return;
  }
  const auto byte = static_cast<unsigned char>(signal);
  const int saved = errno;
  (void)!::write(g_quit_pipe[1], &byte, 1);
  errno = saved;
}

void watch() noexcept {
  pthread_setname_np(pthread_self(), "tambrelo quit");
  unsigned char signal = 0;
  while (::read(g_quit_pipe[0], &signal, 1) != 1) {
    if (errno != EINTR) return;
  }
  log_target("tambrelo::startup::launch")->info("signal {} received: closing the window", int{signal});
  // SDL's queue takes events only while its event subsystem runs: a signal
  // that comes before the window's loop exists waits for it.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  while (SDL_PushEvent(&quit) != 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

void route_quit_signals_to_window() noexcept {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (::pipe2(g_quit_pipe, O_CLOEXEC) != 0) return;
  try {
    std::thread(watch).detach();
  } catch (const std::system_error&) {
    // Without the watcher the signals keep their default: they end the
    // program at once.
    return;
  }
  struct sigaction action {};
  action.sa_handler = &on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tambrelo
