#pragma once
// The point read of a wavetable: mip levels of binary32 frames, the richest
// level that stays under 0.45 of the sample rate, Catmull-Rom between
// samples, linear between frames and a crossfade towards the next, poorer
// level near the level's limit. Everything but the phase is binary32. The
// bank is immutable; reads keep no state and allocate nothing (audio thread).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tambrelo::reconstruction {

struct WavetableLevel {
  // One contiguous block of samples; each frame a power-of-two slice of it.
  std::unique_ptr<float[]> samples;
  std::vector<std::span<const float>> frames;
  std::uint64_t harmonics = 0;

  // One level at phase (turns) and position (0 = first frame, 1 = last).
  static float read(std::span<const std::span<const float>> frames, double phase, float position) noexcept;
};

struct WavetableBank {
  std::vector<WavetableLevel> levels;  // richest first

  static float read_band_limited(const WavetableBank& bank, double phase, float position, float frequency,
                                 float sample_rate) noexcept;
};

}  // namespace tambrelo::reconstruction
