#pragma once
// A running stream goes quiet before its owner stops it, so that a stop never
// cuts the waveform where it stands: the owner asks, the data callback fades
// its output to silence over a few milliseconds, plays silence until the
// faded samples have been heard, and says so; only then is the stream
// stopped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

namespace tambrelo {

// Long enough that the fade's last millisecond lies below -60 dBFS even from
// full scale, short enough to go unnoticed as a delay.
inline constexpr std::chrono::milliseconds kStopFadeLength{10};
// How long an owner waits for a stream to go quiet; a stream that stopped
// calling back (its device gone) is stopped after this.
inline constexpr std::chrono::milliseconds kStopQuietLimit{250};

// Shared by a stream's owner and its data callback: two flags, no lock.
class StopFadeSignal {
 public:
  // owner thread: asks for the fade, then waits until the callback says the
  // stream is quiet, at most `limit`. True when it did.
  bool fade_and_wait(std::chrono::milliseconds limit = kStopQuietLimit);
  bool quiet() const noexcept { return quiet_.load(std::memory_order_acquire); }

  // audio thread
  bool requested() const noexcept { return requested_.load(std::memory_order_acquire); }
  void mark_quiet() noexcept { quiet_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> requested_{false};
  std::atomic<bool> quiet_{false};
};

// The data callback's own progress through a fade: the gain falls as the
// square of a raised cosine, so it leaves 1 and reaches 0 without a kink, and
// stays 0 after the fade. audio thread.
class StopFade {
 public:
  explicit StopFade(std::uint32_t sample_rate) noexcept;

  void start() noexcept { started_ = true; }
  bool started() const noexcept { return started_; }
  // Every frame of the fade has been played: from now on only silence.
  bool silent() const noexcept { return started_ && done_ >= length_; }
  std::uint32_t length() const noexcept { return length_; }

  // Scales both slices (equal lengths) by the fade from where it stands;
  // untouched before start().
  void apply(std::span<float> left, std::span<float> right) noexcept;

 private:
  std::uint32_t length_;
  std::uint32_t done_ = 0;
  bool started_ = false;
};

}  // namespace tambrelo
