#pragma once
// The SIMD levels the tests compare, and seeded random pixels for them.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "tambrelo/raster/surface/buffer.hpp"

namespace tambrelo::raster::test {

inline constexpr std::array<SimdLevel, 3> kAllLevels{SimdLevel::Scalar, SimdLevel::Sse41, SimdLevel::Avx2};

// True when this processor runs the level; otherwise the test fails, naming
// the level, so that a comparison never passes on the scalar level alone.
inline bool runs_level(SimdLevel level) {
  if (simd_level_supported(level)) return true;
  ADD_FAILURE() << "this processor cannot run the " << simd_level_name(level)
                << " level, so its members were not compared with the scalar level";
  return false;
}

// Pixels whose alpha is 0, 255 or anything, with colours not bound by the
// alpha (a colour above its alpha adds light and must saturate).
inline std::vector<std::uint32_t> random_pixels(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<std::uint32_t> byte(0, 255);
  std::uniform_int_distribution<int> kind(0, 3);
  std::vector<std::uint32_t> out(n);
  for (auto& p : out) {
    const int k = kind(rng);
    const std::uint32_t alpha = k == 0 ? 0 : k == 1 ? 255 : byte(rng);
    p = pack_pixel(static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
                   static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(alpha));
  }
  return out;
}

}  // namespace tambrelo::raster::test
