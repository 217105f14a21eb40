/*
 * Fixed-width integer arithmetic in value style: every operation leaves its operands alone and
 * returns a new number. Sums, differences and products run from limb 0 upwards, handing a carry or
 * borrow to the next limb, and drop whatever leaves limb 3, so results are modulo 2^256. Shifts
 * split their distance into whole limbs and leftover bits.
 */
#pragma once
// An unsigned 256-bit integer of four 64-bit limbs (least significant first),
// with just the operations the exact delay arithmetic needs. Values never
// exceed 2^256 there, so nothing reports an overflow.

#include <array>
#include <compare>
#include <cstdint>

namespace tambrelo {

struct U256 {
  std::array<std::uint64_t, 4> limb{};

  static constexpr U256 from(std::uint64_t x) noexcept { return U256{{x, 0, 0, 0}}; }

  // The highest limb that differs decides, hence the walk down from limb 3.
  friend constexpr std::strong_ordering operator<=>(const U256& a, const U256& b) noexcept {
    for (int i = 3; i >= 0; --i) {
      const auto at = static_cast<std::size_t>(i);
      if (a.limb[at] != b.limb[at]) return a.limb[at] <=> b.limb[at];
    }
    return std::strong_ordering::equal;
  }
  // Needed beside the hand-written <=>, which does not supply == or !=.
  friend constexpr bool operator==(const U256&, const U256&) = default;

  constexpr bool is_zero() const noexcept { return (limb[0] | limb[1] | limb[2] | limb[3]) == 0; }

  friend constexpr U256 operator+(const U256& a, const U256& b) noexcept {
    U256 r;
    unsigned carry = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint64_t s = a.limb[i] + b.limb[i];
      const unsigned c1 = s < a.limb[i] ? 1u : 0u;
      r.limb[i] = s + carry;
      // At most one of the two terms is 1: a sum that wrapped is at most 2^64 - 2, so adding the
      // carry cannot wrap it again.
      carry = c1 + (r.limb[i] < s ? 1u : 0u);
    }
    return r;
  }
  // a - b for a >= b.
  friend constexpr U256 operator-(const U256& a, const U256& b) noexcept {
    U256 r;
    unsigned borrow = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint64_t d = a.limb[i] - b.limb[i];
      const unsigned b1 = a.limb[i] < b.limb[i] ? 1u : 0u;
      r.limb[i] = d - borrow;
      borrow = b1 + (d < borrow ? 1u : 0u);
    }
    return r;
  }
  constexpr U256 times(std::uint64_t m) const noexcept {
    __extension__ using u128 = unsigned __int128;
    U256 r;
    u128 carry = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // Cannot overflow 128 bits: (2^64 - 1)^2 + (2^64 - 1) is below 2^128.
      const u128 p = static_cast<u128>(limb[i]) * m + carry;
      r.limb[i] = static_cast<std::uint64_t>(p);
      carry = p >> 64;
    }
    return r;
  }
  constexpr U256 shifted_left(unsigned n) const noexcept {
    U256 r;
    const unsigned words = n / 64;
    const unsigned bits = n % 64;
    // The index is unsigned, so the loop leaves through the break at 0; a test for i >= 0 would
    // always hold.
    for (unsigned i = 3;; --i) {
      std::uint64_t v = 0;
      if (i >= words) {
        v = limb[i - words] << bits;
        // With bits at 0 the opposite shift would be by 64, which is undefined. For n = 160, words
        // is 2 and bits 32, so limb 3 becomes limb[1] << 32 | limb[0] >> 32.
        if (bits != 0 && i > words) v |= limb[i - words - 1] >> (64 - bits);
      }
      r.limb[i] = v;
      if (i == 0) break;
    }
    return r;
  }
  constexpr U256 shifted_right(unsigned n) const noexcept {
    U256 r;
    const unsigned words = n / 64;
    const unsigned bits = n % 64;
    for (unsigned i = 0; i < 4; ++i) {
      std::uint64_t v = 0;
      // Limbs from beyond the top read as 0, so n of 256 or more gives 0.
      if (i + words < 4) {
        v = limb[i + words] >> bits;
        if (bits != 0 && i + words + 1 < 4) v |= limb[i + words + 1] << (64 - bits);
      }
      r.limb[i] = v;
    }
    return r;
  }
  // Whether any of the lowest n bits is set.
  constexpr bool any_low_bits(unsigned n) const noexcept { return shifted_left(256 - n) != U256{}; }
};

}  // namespace tambrelo
