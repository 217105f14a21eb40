#pragma once
// An order that ThreadSanitizer cannot see, stated where it can. Work handed
// to a thread pool of an uninstrumented library (oneTBB's task queues) is
// ordered after the hand-off inside that library; the sanitizer, blind to
// it, reports every read of the handed-over data as a race. handoff_release
// where the data is published and handoff_acquire where it is taken, on the
// same address, tell it what the library already guarantees; in other
// builds they do nothing.

#if defined(__SANITIZE_THREAD__)
#define TAMBRELO_HANDOFF_ANNOTATED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAMBRELO_HANDOFF_ANNOTATED 1
#endif
#endif

#if defined(TAMBRELO_HANDOFF_ANNOTATED)
#include <sanitizer/tsan_interface.h>
#endif

namespace tambrelo {

inline void handoff_release([[maybe_unused]] const void* at) noexcept {
#if defined(TAMBRELO_HANDOFF_ANNOTATED)
  __tsan_release(const_cast<void*>(at));
#endif
}

inline void handoff_acquire([[maybe_unused]] const void* at) noexcept {
#if defined(TAMBRELO_HANDOFF_ANNOTATED)
  __tsan_acquire(const_cast<void*>(at));
#endif
}

}  // namespace tambrelo
