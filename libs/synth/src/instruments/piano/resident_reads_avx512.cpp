// The resident voice's reads for the avx-512 tier; this file is compiled for
// that tier. Lane by lane the operations of catmull_rom in its order (the
// build forbids contracting them into fused multiply-adds), sixteen frames to
// a vector. Sixteen frames at a step below two span fewer than 32 samples, so
// their neighbours come from two loads and four permutes instead of a load
// per frame.
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics read a self-initialised "undefined" vector.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstdint>

#include "tambrelo/synth/instruments/piano/resident_voice.hpp"

namespace tambrelo {
namespace {

// Samples from a frame's floor less one to the widest span's last
// neighbour: the window two loads hold.
constexpr std::size_t kWindow = 32;

struct Neighbours {
  __m512 p0, p1, p2, p3;
};

// Each frame's four neighbours by permutes within the window that starts at
// the first frame's.
[[gnu::always_inline]] inline Neighbours windowed(const float* window, __m512i relative) noexcept {
  const __m512 low = _mm512_loadu_ps(window);
  const __m512 high = _mm512_loadu_ps(window + 16);
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i two = _mm512_add_epi32(relative, _mm512_add_epi32(one, one));
  return {_mm512_permutex2var_ps(low, relative, high),
          _mm512_permutex2var_ps(low, _mm512_add_epi32(relative, one), high), _mm512_permutex2var_ps(low, two, high),
          _mm512_permutex2var_ps(low, _mm512_add_epi32(two, one), high)};
}

// The same, gathered: for spans the window does not hold.
[[gnu::always_inline]] inline Neighbours gathered(const float* samples, __m512i floors) noexcept {
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i before = _mm512_sub_epi32(floors, one);
  const __m512i after = _mm512_add_epi32(floors, one);
  return {_mm512_i32gather_ps(before, samples, 4), _mm512_i32gather_ps(floors, samples, 4),
          _mm512_i32gather_ps(after, samples, 4), _mm512_i32gather_ps(_mm512_add_epi32(after, one), samples, 4)};
}

}  // namespace

void resident_reads_avx512(const float* sample_left, const float* sample_right, std::size_t frames, double position,
                           double increment, std::size_t m, float* left, float* right) noexcept {
  const __m512d start = _mm512_set1_pd(position);
  const __m512d by = _mm512_set1_pd(increment);
  const __m512d last = _mm512_set1_pd(static_cast<double>(m) - 1.0);
  const __m512d lanes = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7);
  for (std::size_t k = 0; k < m; k += 16) {
    // Frames k..k+15 at position + k * increment (as the SSE2 build takes
    // them), those past the last frame reading that one again.
    const auto kd = static_cast<double>(k);
    const __m512d lo =
        _mm512_add_pd(start, _mm512_mul_pd(_mm512_min_pd(_mm512_add_pd(lanes, _mm512_set1_pd(kd)), last), by));
    const __m512d hi =
        _mm512_add_pd(start, _mm512_mul_pd(_mm512_min_pd(_mm512_add_pd(lanes, _mm512_set1_pd(kd + 8)), last), by));
    const __m256i floor_lo = _mm512_cvttpd_epi32(lo);
    const __m256i floor_hi = _mm512_cvttpd_epi32(hi);
    const __m256 t_lo = _mm512_cvtpd_ps(_mm512_sub_pd(lo, _mm512_cvtepi32_pd(floor_lo)));
    const __m256 t_hi = _mm512_cvtpd_ps(_mm512_sub_pd(hi, _mm512_cvtepi32_pd(floor_hi)));
    const __m512 t =
        _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(t_lo)), _mm256_castps_pd(t_hi), 1));
    const __m512i floors = _mm512_inserti64x4(_mm512_castsi256_si512(floor_lo), floor_hi, 1);
    // The positions grow, so the first frame's floor is the least and the
    // last one's the greatest.
    const std::int32_t first = _mm_cvtsi128_si32(_mm256_castsi256_si128(floor_lo));
    const std::int32_t greatest = _mm256_extract_epi32(floor_hi, 7);
    // The window holds the last frame's neighbours and lies inside the sample.
    Neighbours l;
    Neighbours r;
    if (static_cast<std::size_t>(greatest - first) + 3 < kWindow &&
        static_cast<std::size_t>(first) - 1 + kWindow <= frames) {
      const __m512i relative = _mm512_sub_epi32(floors, _mm512_set1_epi32(first));
      l = windowed(sample_left + first - 1, relative);
      r = windowed(sample_right + first - 1, relative);
    } else {
      l = gathered(sample_left, floors);
      r = gathered(sample_right, floors);
    }
    const __m512 out_left = catmull_rom_lanes(l.p0, l.p1, l.p2, l.p3, t);
    const __m512 out_right = catmull_rom_lanes(r.p0, r.p1, r.p2, r.p3, t);
    const std::size_t count = m - k < 16 ? m - k : 16;
    const auto mask = static_cast<__mmask16>((1u << count) - 1u);
    _mm512_mask_storeu_ps(left + k, mask, out_left);
    _mm512_mask_storeu_ps(right + k, mask, out_right);
  }
}

}  // namespace tambrelo
