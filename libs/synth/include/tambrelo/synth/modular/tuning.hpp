#pragma once
// The tuning law of the pitched binary32 node kernels: the frequency input
// times the frequency ratio, transposed by transpose + fine tune / 100 + the
// pitch input (semitones, within +-192), plus a linear offset in Hz. The power
// of two is computed again only when the semitone value changes bitwise, so a
// steady pitch costs a comparison. Audio thread.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

struct TuningCache {
  std::uint32_t semitone_bits = 0xFFFFFFFFu;  // a NaN: the first call computes
  float factor = 0.0f;                        // 2^(s / 12) for those bits
};

struct Tuning {
  // Inputs: 0 frequency (Hz), 1 pitch (semitones), 2 linear offset (Hz).
  // Controls: 0 frequency ratio, 1 transpose (semitones), 2 fine tune (cents).
  // Inline: every pitched node calls it per sample.
  static float frequency_hz(TuningCache& cache, std::span<const float> inputs,
                            std::span<const float> controls) noexcept {
    TAMBRELO_INVARIANT(inputs.size() >= 3 && controls.size() >= 3, "index out of bounds");
    // 1.
    const float s = std::clamp((controls[2] / 100.0f + controls[1]) + inputs[1], -192.0f, 192.0f);
    // 2.
    if (std::bit_cast<std::uint32_t>(s) != cache.semitone_bits) refresh(cache, s);
    // 3.
    return inputs[2] + (inputs[0] * controls[0]) * cache.factor;
  }

  // The cache for new semitones s.
  static void refresh(TuningCache& cache, float s) noexcept;
};

}  // namespace tambrelo
