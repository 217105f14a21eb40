#pragma once
// Statistics counters saturate at their largest value instead of wrapping.

#include <atomic>
#include <cmath>
#include <concepts>
#include <limits>

namespace tambrelo {

template <std::unsigned_integral T>
constexpr T saturating_add(T a, T b) noexcept {
  T sum = static_cast<T>(a + b);
  return sum < a ? std::numeric_limits<T>::max() : sum;
}

template <std::unsigned_integral T>
constexpr T saturating_sub(T a, T b) noexcept {
  return a > b ? static_cast<T>(a - b) : T{0};
}

template <std::unsigned_integral T>
constexpr T saturating_mul(T a, T b) noexcept {
  T product{};
  if (__builtin_mul_overflow(a, b, &product)) {
    return std::numeric_limits<T>::max();
  }
  return product;
}

template <std::unsigned_integral T>
constexpr void saturating_increment(T& counter, T by = T{1}) noexcept {
  counter = saturating_add(counter, by);
}

// For counters with one writer and any number of readers: a relaxed load and
// store, no read-modify-write.
template <std::unsigned_integral T>
inline void saturating_increment(std::atomic<T>& counter, T by = T{1}) noexcept {
  counter.store(saturating_add(counter.load(std::memory_order_relaxed), by), std::memory_order_relaxed);
}

// For counters written by several threads: a compare-exchange loop (lock-free).
template <std::unsigned_integral T>
inline void saturating_increment_shared(std::atomic<T>& counter, T by = T{1}) noexcept {
  T current = counter.load(std::memory_order_relaxed);
  while (!counter.compare_exchange_weak(current, saturating_add(current, by), std::memory_order_relaxed)) {
  }
}

// A floating-point value as an integer, truncated toward zero; out of range
// gives the nearest limit and NaN gives 0 (a plain cast would be undefined).
template <std::integral T, std::floating_point F>
constexpr T saturating_cast(F value) noexcept {
  if (std::isnan(value)) {
    return T{0};
  }
  // Both limits as F: the lower one is exact (0 or a negated power of two),
  // the upper one rounds up to a power of two, so ">=" catches every value
  // that does not fit.
  constexpr F lower = static_cast<F>(std::numeric_limits<T>::min());
  constexpr F upper = static_cast<F>(std::numeric_limits<T>::max());
  if (value <= lower) {
    return std::numeric_limits<T>::min();
  }
  if (value >= upper) {
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(value);
}

}  // namespace tambrelo
