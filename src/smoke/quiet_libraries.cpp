#include "smoke/quiet_libraries.hpp"

#include <alsa/asoundlib.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "tambrelo/base/logging.hpp"

namespace tambrelo {
namespace {

class Discard final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// What the audio libraries write to std::cerr: the first line that says
// something is logged, the rest is dropped. Owner and library threads.
class FirstLineToLog final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (logged_.load(std::memory_order_acquire) || c == traits_type::eof()) return traits_type::not_eof(c);
    std::lock_guard lock(mutex_);
    if (c != '\n') {
      if (line_.size() < 512) line_.push_back(static_cast<char>(c));
    } else if (line_.find_first_not_of(" \t") != std::string::npos && !logged_.exchange(true)) {
      log_target("tambrelo::audio::output")->warn("{} (further messages of the audio libraries are not shown)", line_);
    } else {
      line_.clear();
    }
    return c;
  }

 private:
  std::mutex mutex_;
  std::string line_;
  std::atomic<bool> logged_{false};
};

std::atomic<bool> g_alsa_logged{false};

// Any thread that opens an ALSA device.
void log_first_alsa_error(const char*, int, const char* function, int, const char* format, ...) {
  if (g_alsa_logged.exchange(true)) return;
  std::array<char, 512> text{};
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  log_target("tambrelo::audio::output")
      ->warn("ALSA: {}: {} (further ALSA messages are not shown)", function != nullptr ? function : "", text.data());
}

}  // namespace

void silence_audio_library_chatter() noexcept {
  // Never destroyed: threads of the mode may outlive main's return.
  static Discard* const discard = new Discard();
  std::cerr.rdbuf(discard);
  snd_lib_error_set_handler(&ignore_alsa_error);
}

void route_audio_library_messages_to_log() noexcept {
  // Never destroyed, like the stream it replaces.
  static FirstLineToLog* const first_line = new FirstLineToLog();
  std::cerr.rdbuf(first_line);
  snd_lib_error_set_handler(&log_first_alsa_error);
}

}  // namespace tambrelo
