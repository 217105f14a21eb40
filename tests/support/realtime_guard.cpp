/*
 * Replaces the global operator new and delete so that heap calls made through them reach a few
 * shared helpers, which keep running totals for the calling thread. The totals grow only while
 * that thread is armed and are never reset. A guard therefore stores the totals at its start and
 * reports differences. Nested guards must be disarmed in reverse order of construction, because
 * each one restores the armed state it found.
 */
#include "support/realtime_guard.hpp"

#include <cstdlib>
#include <new>

namespace tambrelo::test {
namespace {

thread_local bool t_armed = false;
thread_local std::uint64_t t_allocations = 0;
thread_local std::uint64_t t_frees = 0;
thread_local std::uint64_t t_bytes = 0;
thread_local FreeObserver t_free_observer = nullptr;
thread_local void* t_free_observer_context = nullptr;

void* allocate(std::size_t size) {
  if (t_armed) {
    ++t_allocations;
    t_bytes += size;
  }
  // Raised after counting, so an empty request adds an allocation but no bytes. malloc(0) may
  // return null, which would be taken for exhaustion below.
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  if (t_armed) {
    ++t_allocations;
    t_bytes += size;
  }
  std::size_t a = static_cast<std::size_t>(align);
  if (size == 0) size = a;
  // Rounds up to a multiple of the alignment for aligned_alloc: 100 bytes at alignment 64 become
  // 163 / 64 * 64 = 128, while the byte total gains 100.
  size = (size + a - 1) / a * a;
  void* p = std::aligned_alloc(a, size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Serves plain and aligned blocks alike, since free accepts both. An observer that deletes a
// non-null pointer re-enters this function.
void release(void* p) noexcept {
  if (p == nullptr) return;
  if (t_armed) ++t_frees;
  if (t_free_observer != nullptr) t_free_observer(t_free_observer_context);
  std::free(p);
}

}  // namespace

RealtimeGuard::RealtimeGuard() noexcept
    : allocations_at_start_(t_allocations), frees_at_start_(t_frees), bytes_at_start_(t_bytes), was_armed_(t_armed) {
  t_armed = true;
}

RealtimeGuard::~RealtimeGuard() {
  if (armed_) disarm();
}

// Freezes the totals once; without the early return, a later call would overwrite them and could
// rearm or disarm the thread wrongly. Ending an inner guard leaves an outer one counting.
void RealtimeGuard::disarm() noexcept {
  if (!armed_) return;
  allocations_at_end_ = t_allocations;
  frees_at_end_ = t_frees;
  bytes_at_end_ = t_bytes;
  armed_ = false;
  t_armed = was_armed_;
}

// Reads the calling thread's total while armed, so query the guard on the thread that built it. A
// start of 5 and a total of 8 give 3.
std::uint64_t RealtimeGuard::allocations() const noexcept {
  return (armed_ ? t_allocations : allocations_at_end_) - allocations_at_start_;
}

std::uint64_t RealtimeGuard::frees() const noexcept { return (armed_ ? t_frees : frees_at_end_) - frees_at_start_; }

std::uint64_t RealtimeGuard::bytes() const noexcept { return (armed_ ? t_bytes : bytes_at_end_) - bytes_at_start_; }

std::uint64_t thread_allocation_count() noexcept { return t_allocations; }
std::uint64_t thread_free_count() noexcept { return t_frees; }

void set_free_observer(FreeObserver observer, void* context) noexcept {
  t_free_observer = observer;
  t_free_observer_context = context;
}

}  // namespace tambrelo::test

using tambrelo::test::allocate;
using tambrelo::test::allocate_aligned;
using tambrelo::test::release;

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Turns the helper's exception into null; the failed attempt still counts when armed.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, align);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
