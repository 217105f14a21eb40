#pragma once
// The per-pixel arithmetic every member shares. Internal linkage on purpose:
// each member's file is compiled for its own instruction set, and a shared
// inline definition could let the linker hand an AVX2 copy to scalar callers.

#include <cstddef>
#include <cstdint>

#include "tambrelo/raster/color/blend.hpp"

namespace tambrelo::raster::detail {

[[gnu::always_inline]] static inline std::uint32_t mul_div255_lane(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t t = x * y + 128;
  return (t + (t >> 8)) >> 8;
}

[[gnu::always_inline]] static inline std::uint32_t saturated_byte(std::uint32_t sum) { return sum > 255 ? 255 : sum; }

[[gnu::always_inline]] static inline float fraction(std::uint8_t b) { return static_cast<float>(b) / 255.0f; }

// Above 1 gives 255; otherwise max(0, c) * 255 + 0.5 truncated (NaN gives 0).
[[gnu::always_inline]] static inline std::uint32_t byte_of(float c) {
  float x = c > 0.0f ? c : 0.0f;
  x = x < 1.0f ? x : 1.0f;
  return static_cast<std::uint32_t>(x * 255.0f + 0.5f);  // NOLINT(bugprone-incorrect-roundings): x is in [0, 1]
}

[[gnu::always_inline]] static inline std::uint32_t tint_pixel(std::uint32_t p, std::uint32_t q) {
  std::uint32_t out = 0;
  for (unsigned shift = 0; shift < 32; shift += 8) {
    out |= mul_div255_lane((p >> shift) & 0xFF, (q >> shift) & 0xFF) << shift;
  }
  return out;
}

// blend_over with the two shortcuts the formula allows.
[[gnu::always_inline]] static inline std::uint32_t blend_pixel(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t alpha = src >> 24;
  if (alpha == 255) return src;
  std::uint32_t out = 0;
  if (alpha == 0) {
    for (unsigned shift = 0; shift < 32; shift += 8) {
      out |= saturated_byte(((src >> shift) & 0xFF) + ((dst >> shift) & 0xFF)) << shift;
    }
    return out;
  }
  const std::uint32_t keep = 255 - alpha;
  for (unsigned shift = 0; shift < 32; shift += 8) {
    out |= saturated_byte(((src >> shift) & 0xFF) + mul_div255_lane((dst >> shift) & 0xFF, keep)) << shift;
  }
  return out;
}

// One pixel of a gouraud span, then the running colour's step.
[[gnu::always_inline]] static inline void gouraud_pixel(std::uint32_t texel, FractionColor& running,
                                                        const FractionColor& step, std::uint32_t& dst) {
  const std::uint32_t colour =
      byte_of(running[0]) | byte_of(running[1]) << 8 | byte_of(running[2]) << 16 | byte_of(running[3]) << 24;
  dst = blend_pixel(tint_pixel(texel, colour), dst);
  for (std::size_t c = 0; c < 4; ++c) running[c] += step[c];
}

// The scalar members' four-lane form of one pixel: each channel a 16-bit lane
// of a 64-bit word, so that baseline integer instructions blend a whole pixel.

inline constexpr std::uint64_t kLaneLow = 0x00FF00FF00FF00FFull;
inline constexpr std::uint64_t kLaneCarry = 0x0100010001000100ull;
inline constexpr std::uint64_t kLaneHalf = 0x0080008000800080ull;

// Bytes c0..c3 of a pixel as 16-bit lanes 0..3, and back.
[[gnu::always_inline]] static inline std::uint64_t widen(std::uint32_t p) {
  std::uint64_t x = p;
  x = (x | x << 16) & 0x0000FFFF0000FFFFull;
  return (x | x << 8) & kLaneLow;
}

[[gnu::always_inline]] static inline std::uint32_t narrow(std::uint64_t x) {
  x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
  return static_cast<std::uint32_t>(x | x >> 16);
}

// blend_over on one pixel's lanes: dst * (255 - alpha) stays below 2^16 per
// lane, so one 64-bit multiply scales all four channels.
[[gnu::always_inline]] static inline std::uint32_t blend_lanes(std::uint32_t src, std::uint32_t dst) {
  const std::uint64_t t = widen(dst) * (255 - (src >> 24)) + kLaneHalf;
  const std::uint64_t scaled = ((t + ((t >> 8) & kLaneLow)) >> 8) & kLaneLow;
  std::uint64_t sum = widen(src) + scaled;
  const std::uint64_t carry = sum & kLaneCarry;
  sum = (sum | (carry - (carry >> 8))) & kLaneLow;
  return narrow(sum);
}

}  // namespace tambrelo::raster::detail
