#pragma once
// The state of the coloured and physical noise nodes: a xoshiro256++
// generator and the shaping cascade. A note start may reseed it, so that a
// note with the same seed sounds the same every time. Audio thread.

#include <array>
#include <cstdint>

#include "tambrelo/synth/noise/noise_spectrum.hpp"

namespace tambrelo {

// The published splitmix64 finaliser.
constexpr std::uint64_t splitmix64_mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

struct NoiseNode {
  std::array<std::uint64_t, 4> generator{};  // s0..s3
  NoiseSpectrum spectrum;
  std::uint32_t seed_salt = 0;  // the high half of every 64-bit seed
  bool trigger_high = false;

  // Generator words = splitmix64 outputs 1..4 from the seed; every section's
  // history cleared, coefficients kept.
  void reseed(std::uint64_t seed) noexcept;
};

}  // namespace tambrelo
