#include "tambrelo/audio-device/promotion.hpp"

#include <algorithm>
#include <atomic>

namespace tambrelo {
namespace {

std::atomic<ThreadPromoter> g_promoter{nullptr};

// The thread's promotion record. On Linux the scheduling policy itself is the
// handle: it stays with the thread, so the record only remembers success.
thread_local bool t_promoted = false;

}  // namespace

void promote_audio_thread(std::uint32_t buffer_frames, std::uint32_t sample_rate) noexcept {
  if (t_promoted) return;
  ThreadPromoter promoter = g_promoter.load(std::memory_order_acquire);
  if (promoter == nullptr) promoter = &promote_thread_fifo;
  // A failure is dropped: the thread keeps its normal priority.
  if (promoter(PromotionRequest{buffer_frames, std::max<std::uint32_t>(sample_rate, 8000)})) t_promoted = true;
}

bool audio_thread_promoted() noexcept { return t_promoted; }

void set_thread_promoter_for_test(ThreadPromoter promoter) noexcept {
  g_promoter.store(promoter, std::memory_order_release);
}

}  // namespace tambrelo
