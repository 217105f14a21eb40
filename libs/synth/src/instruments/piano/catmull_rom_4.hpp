#pragma once
// Four Catmull-Rom reads at once (SSE2) for the sample voices: the same
// arithmetic as catmull_rom, frame by frame in the lanes.

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>

#include "tambrelo/synth/instruments/piano/resident_voice.hpp"

namespace tambrelo {

// catmull_rom at four frames at once, each lane doing the scalar form's
// operations in its order (SSE2, which every x86-64 processor has): frame k
// reads samples[index[k] - 1 .. index[k] + 2] at fraction t[k].
inline __m128 catmull_rom_4(const float* samples, const std::size_t* index, const float* t) noexcept {
  __m128 p0 = _mm_loadu_ps(samples + index[0] - 1);
  __m128 p1 = _mm_loadu_ps(samples + index[1] - 1);
  __m128 p2 = _mm_loadu_ps(samples + index[2] - 1);
  __m128 p3 = _mm_loadu_ps(samples + index[3] - 1);
  _MM_TRANSPOSE4_PS(p0, p1, p2, p3);  // now p0 holds each frame's first neighbour, and so on
  return catmull_rom_lanes(p0, p1, p2, p3, _mm_loadu_ps(t));
}

// Frames 0..m-1 of both channels at their indices and fractions (every index
// at least 1 and two short of either channel's end), four at a time.
inline void catmull_rom_frames(const float* sample_left, const float* sample_right, const std::size_t* index,
                               const float* t, std::size_t m, float* left, float* right) noexcept {
  std::size_t f = 0;
  for (; f + 4 <= m; f += 4) {
    _mm_storeu_ps(left + f, catmull_rom_4(sample_left, index + f, t + f));
    _mm_storeu_ps(right + f, catmull_rom_4(sample_right, index + f, t + f));
  }
  for (; f < m; ++f) {
    const float* l = sample_left + index[f] - 1;
    const float* r = sample_right + index[f] - 1;
    left[f] = catmull_rom(l[0], l[1], l[2], l[3], t[f]);
    right[f] = catmull_rom(r[0], r[1], r[2], r[3], t[f]);
  }
}

}  // namespace tambrelo
