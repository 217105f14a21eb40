#include "tambrelo/audio-device/stop_fade.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace tambrelo {

bool StopFadeSignal::fade_and_wait(std::chrono::milliseconds limit) {
  requested_.store(true, std::memory_order_release);
  // The callback never waits, so the owner polls; a millisecond is a tenth of the fade.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!quiet()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

StopFade::StopFade(std::uint32_t sample_rate) noexcept
    : length_(std::max<std::uint32_t>(
          1, static_cast<std::uint32_t>(std::uint64_t{sample_rate} * kStopFadeLength.count() / 1000))) {}

void StopFade::apply(std::span<float> left, std::span<float> right) noexcept {
  if (!started_) return;
  const std::size_t frames = std::min(left.size(), right.size());
  std::size_t i = 0;
  for (; i < frames && done_ < length_; ++i, ++done_) {
    // g = ((1 + cos(pi x)) / 2)^2 for x from the first frame after 0 to 1.
    const double x = static_cast<double>(done_ + 1) / static_cast<double>(length_);
    const double raised = 0.5 * (1.0 + std::cos(std::numbers::pi * x));
    const float gain = static_cast<float>(raised * raised);
    left[i] *= gain;
    right[i] *= gain;
  }
  std::fill(left.begin() + static_cast<std::ptrdiff_t>(i), left.begin() + static_cast<std::ptrdiff_t>(frames), 0.0f);
  std::fill(right.begin() + static_cast<std::ptrdiff_t>(i), right.begin() + static_cast<std::ptrdiff_t>(frames), 0.0f);
}

}  // namespace tambrelo
