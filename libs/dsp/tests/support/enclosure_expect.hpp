#pragma once
// Bit-for-bit comparison of enclosures for the interval tests.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp::test {

// Same bits in both bounds; any NaN matches any NaN.
inline bool same_bound(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline ::testing::AssertionResult same_bits(const Enclosure& got, const Enclosure& want) {
  if (same_bound(got.lower, want.lower) && same_bound(got.upper, want.upper)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << std::hexfloat << "got [" << got.lower << ", " << got.upper << "], want ["
                                       << want.lower << ", " << want.upper << "]";
}

}  // namespace tambrelo::dsp::test
