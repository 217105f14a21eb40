#pragma once
// The coloured and physical noise nodes: white noise from a xoshiro256++
// generator seeded from the node's salt and its "Note-start seed", so that a
// note can restart the same sequence, shaped by a tilt cascade of either law.
// Inputs: 0 reseed trigger, 1 slope offset (dB/oct), 2..4 range start, range
// end and unity offsets (semitones), 5 output amplitude. Taps: 0 output, 1
// shaped, 2 white. Boxed in the node row; the tick allocates nothing.

#include <array>
#include <cstdint>
#include <span>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"
#include "tambrelo/synth/noise/noise_spectrum.hpp"

namespace tambrelo {

inline constexpr std::size_t kNoiseInputs = 6;
inline constexpr std::size_t kNoiseControls = 8;
inline constexpr std::size_t kNoiseTaps = 3;

// The published splitmix64 finaliser.
constexpr std::uint64_t splitmix64_mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// A control as u32: negative or NaN 0, 4294967040 or more 4294967295.
std::uint32_t saturating_u32(float x) noexcept;

// The three exponential factors of the range and unity offsets, computed
// again only when an offset's bits change; a fresh cache holds NaN keys.
struct NoiseOffsetFactors {
  std::array<std::uint32_t, 3> keys{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  std::array<float, 3> factors{};
};

struct NoiseNode final : BoxedNodeState {
  std::array<std::uint64_t, 4> generator{};  // s0..s3
  NoiseSpectrum spectrum;
  std::uint32_t seed_salt = 0;  // the high half of every 64-bit seed
  bool trigger_high = false;
  NoiseOffsetFactors offsets;

  NoiseNode() = default;
  NoiseNode(const std::array<std::uint64_t, 4>& words, NoiseSpectrum shaping, std::uint32_t salt, bool high) noexcept
      : generator(words), spectrum(shaping), seed_salt(salt), trigger_high(high) {}
  // The spectrum for the controls with zero inputs (sections 0 -> 1, above 32
  // -> 32), the generator seeded from the salt and control 5.
  static NoiseNode make(double sample_rate, std::size_t sections, NoiseSpectrumLaw law, std::uint32_t seed_salt,
                        std::span<const float> controls) noexcept;

  // slope = c1 + in1; start = c2 f(in2); end = c3 f(in3); unity = c4
  // 2^(clamp(in4, -192, 192) / 12); f(s) = 2^(max(s, -192) / 12), 65536
  // above 192.
  static NoiseSpectrumSettings effective_settings(std::span<const float> controls,
                                                  std::span<const float> inputs) noexcept;
  // The same through the factors' cache.
  static NoiseSpectrumSettings effective_settings(std::span<const float> controls, std::span<const float> inputs,
                                                  NoiseOffsetFactors& cache) noexcept;
  // (salt << 32) | u32(control 5).
  std::uint64_t note_seed(std::span<const float> controls) const noexcept;
  // Generator words = splitmix64 outputs 1..4 from the seed; every section's
  // history cleared, coefficients kept.
  void reseed(std::uint64_t seed) noexcept;
  // One xoshiro256++ step as a white value in [-1, 1 - 2^-23].
  float next_white() noexcept;
  void tick(std::span<const float> inputs, std::span<const float> controls, std::span<float> taps) noexcept;
  // The note start: with "Restart history on note" on, reseeded and the
  // trigger memory cleared.
  void start_note(std::span<const float> controls, bool restart) noexcept;
  // Redesigned from the controls with zero inputs, reseeded, trigger low.
  void reset(std::span<const float> controls) noexcept;
  void copy_state_from(const NoiseNode& twin) noexcept;

  static constexpr StorageSize storage() noexcept { return {sizeof(NoiseNode), 1}; }
};

}  // namespace tambrelo
