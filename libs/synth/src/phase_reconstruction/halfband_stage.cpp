// Every member forms output j as 0.5 × centre[j] + (((s0 + s1) + s2) + s3),
// with s_r the taps r, r + 4, r + 8, r + 12 on their mirror pairs in that
// order; lane j of a vector is output j. No fused multiply-add.
#include "tambrelo/synth/phase_reconstruction/halfband_stage.hpp"

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics read a self-initialised "undefined" vector.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::reconstruction {

namespace {

// The pushed inputs, the centres and the window of one call.
template <std::size_t N>
struct StageView {
  // The centres are copied out of the odd ring, so they are contiguous and can be loaded as
  // vectors.
  std::array<double, N> centre{};
  // Points into the stage's own even buffer, so a view must be used before the next push
  // overwrites those slots.
  const double* window = nullptr;  // 31 + N even values, oldest first
};

// Stores N even/odd pairs in the histories and returns what is needed for N outputs. The index
// names the newest slot modulo 64, so writing starts one past it: from index 63, the first new
// even value goes to slot 0.
template <std::size_t N>
StageView<N> push(HalfbandStage& s, std::span<const double, 2 * N> x) noexcept {
  const std::uint64_t a = s.index;
  for (std::size_t i = 0; i < N; ++i) {
    const double e = x[2 * i];
    const double o = x[2 * i + 1];
    const std::size_t pe = (a + 1 + i) % 64;
    // A NaN or infinity is stored as zero; otherwise it would spoil every output whose window
    // still covers it.
    s.even[pe] = std::isfinite(e) ? e : 0.0;
    // The second copy, 64 slots on, lets a window run past the ring's end without wrapping. The
    // largest window has 31 + 16 = 47 values and starts at slot 63 at the latest, so it ends at
    // slot 109.
    s.even[pe + 64] = s.even[pe];
    // This ring has 32 slots. As 64 is a multiple of 32, wrapping the index at 64 does not disturb
    // its positions.
    s.odd[(a + 1 + i) % 32] = std::isfinite(o) ? o : 0.0;
  }
  const std::uint64_t now = (a + N) % 64;
  s.index = now;
  StageView<N> view;
  // Output N − 1 is centred on the odd value 16 positions behind the newest.
  for (std::size_t j = 0; j < N; ++j) view.centre[j] = s.odd[(now + 64 - 16 - (N - 1) + j) % 32];
  // The window starts 30 + N slots before the newest value, and adding 64 first keeps the unsigned
  // subtraction from wrapping. With now = 5 and N = 16 it starts at slot 23 and ends at slot 69,
  // the second copy of slot 5.
  view.window = s.even.data() + (now + 64 - 30 - N) % 64;
  return view;
}

// The scalar form, which fixes the order of additions. The vector forms must keep this order,
// because regrouping the sums would change the rounding and make results depend on the tier.
template <std::size_t N>
std::array<double, N> portable(const DecimatorKernels& k, const StageView<N>& v) noexcept {
  std::array<double, N> out{};
  const double* w = v.window;
  const auto& h = k.halfband;
  for (std::size_t j = 0; j < N; ++j) {
    TAMBRELO_INVARIANT(j + 31 < 31 + N, "half-band window in bounds");
    double s[4];
    for (std::size_t r = 0; r < 4; ++r) {
      double acc = 0.0;
      for (std::size_t q = 0; q < 4; ++q) {
        const std::size_t t = r + 4 * q;
        // Tap t serves both values at equal distance from the centre: t = 0 pairs w[j] with w[j +
        // 31], and t = 15 pairs the two neighbours w[j + 15] and w[j + 16].
        acc = acc + h[t] * (w[j + t] + w[j + 31 - t]);
      }
      s[r] = acc;
    }
    out[j] = 0.5 * v.centre[j] + (((s[0] + s[1]) + s[2]) + s[3]);
  }
  return out;
}

// Outputs j0 .. j0 + 3 with 4-lane AVX.
template <std::size_t N>
__attribute__((target("avx"))) void avx4(const DecimatorKernels& k, const StageView<N>& v, std::size_t j0,
                                         double* out) noexcept {
  const double* w = v.window + j0;
  __m256d s[4];
  for (std::size_t r = 0; r < 4; ++r) {
    __m256d acc = _mm256_setzero_pd();
    for (std::size_t q = 0; q < 4; ++q) {
      const std::size_t t = r + 4 * q;
      // Both loads run forwards, because a lane stands for an output and not for a tap; the
      // mirrored side needs no reversal. For the last group, j0 = N − 4, the highest index read is
      // N + 30, the window's last value.
      const __m256d pair = _mm256_add_pd(_mm256_loadu_pd(w + t), _mm256_loadu_pd(w + 31 - t));
      acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_set1_pd(k.halfband[t]), pair));
    }
    s[r] = acc;
  }
  const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(s[0], s[1]), s[2]), s[3]);
  const __m256d centre = _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_loadu_pd(v.centre.data() + j0));
  _mm256_storeu_pd(out + j0, _mm256_add_pd(centre, sum));
}

// Outputs j0 .. j0 + 7 with 8-lane AVX-512.
template <std::size_t N>
__attribute__((target("avx512f"))) void avx8(const DecimatorKernels& k, const StageView<N>& v, std::size_t j0,
                                             double* out) noexcept {
  const double* w = v.window + j0;
  __m512d s[4];
  for (std::size_t r = 0; r < 4; ++r) {
    __m512d acc = _mm512_setzero_pd();
    for (std::size_t q = 0; q < 4; ++q) {
      const std::size_t t = r + 4 * q;
      // With eight lanes the last group starts at j0 = N − 8, so the reads again end at N + 30.
      const __m512d pair = _mm512_add_pd(_mm512_loadu_pd(w + t), _mm512_loadu_pd(w + 31 - t));
      acc = _mm512_add_pd(acc, _mm512_mul_pd(_mm512_set1_pd(k.halfband[t]), pair));
    }
    s[r] = acc;
  }
  const __m512d sum = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(s[0], s[1]), s[2]), s[3]);
  const __m512d centre = _mm512_mul_pd(_mm512_set1_pd(0.5), _mm512_loadu_pd(v.centre.data() + j0));
  _mm512_storeu_pd(out + j0, _mm512_add_pd(centre, sum));
}

}  // namespace

// Advances the history before filtering, so each block of input must be passed once and in order.
// The tier in the kernels must be one the processor supports, since it alone selects the vector
// code.
std::array<double, 16> HalfbandStage::process16(const DecimatorKernels& k, std::span<const double, 32> x) noexcept {
  const auto v = push<16>(*this, x);
  std::array<double, 16> out{};
  switch (k.tier) {
    case SimdTier::Portable: return portable<16>(k, v);
    case SimdTier::Avx:
      for (std::size_t j = 0; j < 16; j += 4) avx4<16>(k, v, j, out.data());
      return out;
    default:
      avx8<16>(k, v, 0, out.data());
      avx8<16>(k, v, 8, out.data());
      return out;
  }
}

std::array<double, 8> HalfbandStage::process8(const DecimatorKernels& k, std::span<const double, 16> x) noexcept {
  const auto v = push<8>(*this, x);
  std::array<double, 8> out{};
  switch (k.tier) {
    case SimdTier::Portable: return portable<8>(k, v);
    case SimdTier::Avx:
      avx4<8>(k, v, 0, out.data());
      avx4<8>(k, v, 4, out.data());
      return out;
    default: avx8<8>(k, v, 0, out.data()); return out;
  }
}

std::array<double, 4> HalfbandStage::process4(const DecimatorKernels& k, std::span<const double, 8> x) noexcept {
  const auto v = push<4>(*this, x);
  // Four outputs do not fill an eight-lane vector, so every tier above Portable uses the four-lane
  // code here.
  if (k.tier == SimdTier::Portable) return portable<4>(k, v);
  std::array<double, 4> out{};
  avx4<4>(k, v, 0, out.data());
  return out;
}

std::array<double, 2> HalfbandStage::process2(const DecimatorKernels& k, std::span<const double, 4> x) noexcept {
  // Two outputs are too few for either vector width, so the tier is not consulted.
  return portable<2>(k, push<2>(*this, x));
}

}  // namespace tambrelo::reconstruction
