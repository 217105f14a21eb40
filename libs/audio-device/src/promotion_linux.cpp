// Linux real-time promotion of the calling thread.
#include <pthread.h>
#include <sched.h>

#include <algorithm>

#include "tambrelo/audio-device/promotion.hpp"

namespace tambrelo {

namespace {
constexpr int kAudioPriority = 70;
}

// The frames and rate have no use here: the policy carries no period.
bool promote_thread_fifo(const PromotionRequest&) noexcept {
  const int maximum = sched_get_priority_max(SCHED_FIFO);
  if (maximum < 0) return false;
  sched_param param{};
  param.sched_priority = std::min(kAudioPriority, maximum);
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace tambrelo
