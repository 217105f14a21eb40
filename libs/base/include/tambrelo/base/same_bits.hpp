#pragma once
// Bitwise equality of floating-point values: +0 and -0 differ, a NaN equals a
// NaN of the same bits. Caches and change tests key on it.

#include <bit>
#include <concepts>
#include <cstdint>

namespace tambrelo {

template <std::floating_point T>
constexpr bool same_bits(T a, T b) noexcept {
  if constexpr (sizeof(T) == 4) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  } else {
    static_assert(sizeof(T) == 8);
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  }
}

}  // namespace tambrelo
