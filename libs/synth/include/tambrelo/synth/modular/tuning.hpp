#pragma once
// The tuning law of the pitched binary32 node kernels: the frequency input
// times the frequency ratio, transposed by transpose + fine tune / 100 + the
// pitch input (semitones, within +-192), plus a linear offset in Hz. The power
// of two is computed again only when the semitone value changes bitwise, so a
// steady pitch costs a comparison. Audio thread.

#include <cstdint>
#include <span>

namespace tambrelo {

struct TuningCache {
  std::uint32_t semitone_bits = 0xFFFFFFFFu;  // a NaN: the first call computes
  float factor = 0.0f;                        // 2^(s / 12) for those bits
};

struct Tuning {
  // Inputs: 0 frequency (Hz), 1 pitch (semitones), 2 linear offset (Hz).
  // Controls: 0 frequency ratio, 1 transpose (semitones), 2 fine tune (cents).
  static float frequency_hz(TuningCache& cache, std::span<const float> inputs,
                            std::span<const float> controls) noexcept;
};

}  // namespace tambrelo
