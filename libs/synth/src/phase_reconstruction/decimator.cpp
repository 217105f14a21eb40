/*
 * Decimates blocks of 32 samples to one, using plain doubles. Four half-band stages leave two
 * samples, which enter a doubled ring, and a symmetric 129-tap low-pass over the newest entries
 * gives the output. The low-pass exists in portable, AVX and AVX-512 forms that split the taps
 * into the same eight partial sums and finish through one shared routine. State moves forward with
 * each block, so blocks must be passed in time order.
 */
#include "tambrelo/synth/phase_reconstruction/decimator.hpp"

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics read a self-initialised "undefined" vector.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cmath>
#include <optional>

#include "tambrelo/base/debug_text.hpp"

namespace tambrelo::reconstruction {

namespace {

// The eight partial sums in order, then the centre tap; every member ends so.
double finish_partials(const double* s, const std::array<double, 65>& g, const double* v) noexcept {
  // Floating-point addition depends on its order, so the partials are added strictly left to right
  // instead of by a vector reduction that would pair them differently.
  double y = s[0];
  for (std::size_t r = 1; r < 8; ++r) y = y + s[r];
  return y + g[64] * v[64];
}

double lowpass_portable(const std::array<double, 65>& g, const double* v) noexcept {
  double s[8];
  for (std::size_t r = 0; r < 8; ++r) {
    double acc = 0.0;
    // Partial r gathers taps r, r + 8 up to r + 56, just as a vector lane does. For r = 2 and m =
    // 1 this is tap 10 on v[10] + v[118]; the centre v[64] is left for the end.
    for (std::size_t m = 0; m < 8; ++m) acc = acc + g[r + 8 * m] * (v[r + 8 * m] + v[128 - r - 8 * m]);
    s[r] = acc;
  }
  return finish_partials(s, g, v);
}

__attribute__((target("avx"))) double lowpass_avx(const std::array<double, 65>& g, const double* v) noexcept {
  __m256d lo = _mm256_setzero_pd();
  __m256d hi = _mm256_setzero_pd();
  for (std::size_t m = 0; m < 8; ++m) {
    // v[128 − r − 8m] for r = 0..3 and 4..7, reversed into lane order.
    __m256d mirror_lo = _mm256_loadu_pd(v + 125 - 8 * m);
    __m256d mirror_hi = _mm256_loadu_pd(v + 121 - 8 * m);
    // Swapping the two halves and then the neighbours in each half reverses the order: for m = 0,
    // 125, 126, 127, 128 becomes 128, 127, 126, 125.
    mirror_lo = _mm256_permute_pd(_mm256_permute2f128_pd(mirror_lo, mirror_lo, 1), 0x5);
    mirror_hi = _mm256_permute_pd(_mm256_permute2f128_pd(mirror_hi, mirror_hi, 1), 0x5);
    const __m256d pair_lo = _mm256_add_pd(_mm256_loadu_pd(v + 8 * m), mirror_lo);
    const __m256d pair_hi = _mm256_add_pd(_mm256_loadu_pd(v + 8 * m + 4), mirror_hi);
    lo = _mm256_add_pd(lo, _mm256_mul_pd(_mm256_loadu_pd(g.data() + 8 * m), pair_lo));
    hi = _mm256_add_pd(hi, _mm256_mul_pd(_mm256_loadu_pd(g.data() + 8 * m + 4), pair_hi));
  }
  // The aligned stores below require this 32-byte alignment.
  alignas(32) double s[8];
  _mm256_store_pd(s, lo);
  _mm256_store_pd(s + 4, hi);
  return finish_partials(s, g, v);
}

__attribute__((target("avx512f"))) double lowpass_avx512(const std::array<double, 65>& g, const double* v) noexcept {
  // The arguments run from the highest lane to the lowest, so lane 0 takes element 7 and the
  // loaded run is reversed.
  const __m512i reverse = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  __m512d acc = _mm512_setzero_pd();
  for (std::size_t m = 0; m < 8; ++m) {
    const __m512d mirror = _mm512_permutexvar_pd(reverse, _mm512_loadu_pd(v + 121 - 8 * m));
    const __m512d pair = _mm512_add_pd(_mm512_loadu_pd(v + 8 * m), mirror);
    acc = _mm512_add_pd(acc, _mm512_mul_pd(_mm512_loadu_pd(g.data() + 8 * m), pair));
  }
  alignas(64) double s[8];
  _mm512_store_pd(s, acc);
  return finish_partials(s, g, v);
}

template <std::size_t N>
std::optional<std::uint64_t> first_nonfinite(const std::array<double, N>& values) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (!std::isfinite(values[i])) return i;
  }
  return std::nullopt;
}

tl::unexpected<PhaseReturnFailure> fail(PhaseReturnStage stage, std::uint64_t lane) noexcept {
  return tl::unexpected(PhaseReturnFailure{stage, lane});
}

}  // namespace

// The tier must be one the processor supports, as no test is made here. Any value other than
// Portable and Avx takes the AVX-512 route.
double lowpass129_dot(SimdTier tier, const std::array<double, 65>& taps, std::span<const double, 129> window) noexcept {
  switch (tier) {
    case SimdTier::Portable: return lowpass_portable(taps, window.data());
    case SimdTier::Avx: return lowpass_avx(taps, window.data());
    default: return lowpass_avx512(taps, window.data());
  }
}

// Valid only after both new samples are stored and final_index has moved on. For final_index 200
// it covers slots 72 to 200; a smaller index such as 10 runs on into the second copy, 138 to 266.
std::span<const double, 129> final_window(const DecimatorState& state) noexcept {
  return std::span<const double, 129>(state.final_ring.data() + (state.final_index + 256 - 128) % 256, 129);
}

tl::expected<double, PhaseReturnFailure> decimate32(DecimatorState& state, const DecimatorKernels& kernels,
                                                    std::span<const double, 32> values) noexcept {
  // 1. Inputs, before anything changes
  for (std::size_t i = 0; i < 32; ++i) {
    // A bad sample is refused before a stage has taken in any of the block, so the caller may go
    // on with the same state.
    if (!std::isfinite(values[i])) return fail(PhaseReturnStage::Input, i);
  }
  // 2., 3. The four stages, each checked
  const auto h1 = state.stages[0].process16(kernels, values);
  // Later failures come after the stages have advanced, and the samples already pushed stay in
  // their rings.
  if (auto lane = first_nonfinite(h1)) return fail(PhaseReturnStage::Halfband1, *lane);
  const auto h2 = state.stages[1].process8(kernels, h1);
  if (auto lane = first_nonfinite(h2)) return fail(PhaseReturnStage::Halfband2, *lane);
  const auto h3 = state.stages[2].process4(kernels, h2);
  if (auto lane = first_nonfinite(h3)) return fail(PhaseReturnStage::Halfband3, *lane);
  const auto h4 = state.stages[3].process2(kernels, h3);
  if (auto lane = first_nonfinite(h4)) return fail(PhaseReturnStage::Halfband4, *lane);
  // 4. The final ring
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t p = (state.final_index + 1 + i) % 256;
    // Both copies must be written together, as the window may read either one depending on where
    // it starts.
    state.final_ring[p] = h4[i];
    state.final_ring[p + 256] = h4[i];
  }
  state.final_index = (state.final_index + 2) % 256;
  // 5. The low-pass
  const double y = lowpass129_dot(kernels.tier, kernels.lowpass, final_window(state));
  if (!std::isfinite(y)) return fail(PhaseReturnStage::FinalReturn, 0);
  return y;
}

// A value outside the named stages is printed with its number, so a damaged stage still gives
// readable text.
std::string debug(PhaseReturnStage stage) {
  switch (stage) {
    case PhaseReturnStage::Input: return "Input";
    case PhaseReturnStage::Halfband1: return "Halfband1";
    case PhaseReturnStage::Halfband2: return "Halfband2";
    case PhaseReturnStage::Halfband3: return "Halfband3";
    case PhaseReturnStage::Halfband4: return "Halfband4";
    case PhaseReturnStage::FinalReturn: return "FinalReturn";
  }
  return "PhaseReturnStage(" + debug_number(static_cast<unsigned>(stage)) + ")";
}

std::string debug(const PhaseReturnFailure& failure) {
  return DebugStruct("PhaseReturnFailure").text("stage", debug(failure.stage)).field("lane", failure.lane).finish();
}

}  // namespace tambrelo::reconstruction
