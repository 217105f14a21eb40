#pragma once
// Real-time promotion of the thread that runs the device callback. Tried on
// the first rendered buffer of a stream; a thread that was promoted once keeps
// it for life and is never promoted again. Failure is silent.

#include <cstdint>

namespace tambrelo {

struct PromotionRequest {
  std::uint32_t buffer_frames = 0;
  std::uint32_t sample_rate = 0;  // at least 8000
  friend bool operator==(const PromotionRequest&, const PromotionRequest&) = default;
};

// The platform's promotion of the calling thread; true on success.
using ThreadPromoter = bool (*)(const PromotionRequest& request) noexcept;

// Audio thread: asks for a buffer of `buffer_frames` at max(rate, 8000) Hz.
void promote_audio_thread(std::uint32_t buffer_frames, std::uint32_t sample_rate) noexcept;

// True when the calling thread's promotion record holds a promotion.
bool audio_thread_promoted() noexcept;

// Linux: SCHED_FIFO at priority 70, capped at the scheduler's maximum. Fails
// without RLIMIT_RTPRIO or CAP_SYS_NICE (containers, CI).
bool promote_thread_fifo(const PromotionRequest& request) noexcept;

// Test hook: the promoter promote_audio_thread uses; null restores the platform's.
void set_thread_promoter_for_test(ThreadPromoter promoter) noexcept;

}  // namespace tambrelo
