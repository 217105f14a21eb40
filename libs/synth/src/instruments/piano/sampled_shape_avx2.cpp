// The eight-voice shaping of the sampled voices for the avx2 tier; this file
// is compiled for that tier. Lane by lane the operations of shape_four, in
// its order (the build forbids contracting them into fused multiply-adds).
#include <immintrin.h>

#include "tambrelo/synth/instruments/piano/piano_voice_laws.hpp"

namespace tambrelo {
namespace {

// std::clamp(v, 0, 1) in lanes, NaN and -0 included.
inline __m256 clamp_unit(__m256 v) noexcept {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  // Both compares are ordered, so a NaN lane gives false twice and passes through as NaN. -0 < 0
  // is false too, so -0 keeps its sign.
  const __m256 high = _mm256_cmp_ps(one, v, _CMP_LT_OS);
  const __m256 r = _mm256_blendv_ps(v, one, high);
  return _mm256_blendv_ps(r, zero, _mm256_cmp_ps(v, zero, _CMP_LT_OS));
}

// Frames i..i+3 of one buffer of the eight runs, one vector of eight voices
// per frame.
struct FourFrames {
  // Lane v of f[k] is voice v at frame i + k, so one vector goes straight into one step of the
  // shaping.
  __m256 f[4];
};
// Reads four frames from each run, so i + 4 may not pass the end of a run. Voices 0 to 3 go
// through lo and 4 to 7 through hi; after the transposes lo[f] and hi[f] hold frame f. Lane 5 of
// t.f[2], for example, is frame i + 2 of runs[5].
template <class Buffer>
inline FourFrames transpose_in(const SampledRun* const* runs, Buffer buffer, std::size_t i) noexcept {
  __m128 lo[4], hi[4];
  for (std::size_t v = 0; v < 4; ++v) {
    lo[v] = _mm_loadu_ps(buffer(*runs[v]) + i);
    hi[v] = _mm_loadu_ps(buffer(*runs[v + 4]) + i);
  }
  _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
  _MM_TRANSPOSE4_PS(hi[0], hi[1], hi[2], hi[3]);
  FourFrames t;
  for (std::size_t f = 0; f < 4; ++f) t.f[f] = _mm256_set_m128(hi[f], lo[f]);
  return t;
}

}  // namespace

// Adds n shaped frames of eight voices into left and right, so the buffers must already hold the
// mix so far. Each run needs n frames in all three of its buffers. Filter and level state comes
// from lanes and goes back there at the end.
void shape_eight_avx2(const SampledRun* const* runs, SampledShapeLanes& lanes, std::size_t n, float* left,
                      float* right) noexcept {
  __m256 fl = _mm256_loadu_ps(lanes.filter_left);
  __m256 fr = _mm256_loadu_ps(lanes.filter_right);
  const __m256 a = _mm256_loadu_ps(lanes.coefficient);
  const __m256 width = _mm256_loadu_ps(lanes.width);
  const __m256 pan_left = _mm256_loadu_ps(lanes.pan_left);
  const __m256 pan_right = _mm256_loadu_ps(lanes.pan_right);
  const __m256 note_gain = _mm256_loadu_ps(lanes.note_gain);
  __m256 level = _mm256_loadu_ps(lanes.level);
  const __m256 sustain = _mm256_loadu_ps(lanes.sustain);
  const __m256 decay = _mm256_loadu_ps(lanes.decay);
  // The blend looks only at the top bit of each lane, so a sustained entry must have that bit set
  // to choose the tracked level.
  const __m256 sustained = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.sustained)));
  // x / 2 and x * 0.5 round the same real number.
  const __m256 half = _mm256_set1_ps(0.5f);
  // With a = 0.25 and a constant input of 1, fl goes from 0 to 0.25, then 0.4375.
  auto frame = [&](__m256 in_l, __m256 in_r, __m256 run_level, __m256& out_l, __m256& out_r) {
    fl = _mm256_add_ps(fl, _mm256_mul_ps(_mm256_sub_ps(in_l, fl), a));
    fr = _mm256_add_ps(fr, _mm256_mul_ps(_mm256_sub_ps(in_r, fr), a));
    const __m256 mid = _mm256_mul_ps(_mm256_add_ps(fl, fr), half);
    // Width 1 gives the filtered pair back and width 0 gives mono. For fl 0.8, fr 0.4 and width
    // 0.5, mid is 0.6 and side 0.1, so the outputs before gain and pan are 0.7 and 0.5.
    const __m256 side = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(fl, fr), half), width);
    // The level steps before it is used, and in all lanes, also those that take their level from
    // the run. Only the copy in e is clamped.
    level = _mm256_add_ps(level, _mm256_mul_ps(_mm256_sub_ps(sustain, level), decay));
    const __m256 e = _mm256_blendv_ps(run_level, clamp_unit(level), sustained);
    const __m256 gain = _mm256_mul_ps(note_gain, e);
    out_l = _mm256_mul_ps(_mm256_mul_ps(gain, _mm256_add_ps(mid, side)), pan_left);
    out_r = _mm256_mul_ps(_mm256_mul_ps(gain, _mm256_sub_ps(mid, side)), pan_right);
  };
  const auto in_left = [](const SampledRun& r) { return r.in_left; };
  const auto in_right = [](const SampledRun& r) { return r.in_right; };
  const auto levels = [](const SampledRun& r) { return r.levels; };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const FourFrames in_l = transpose_in(runs, in_left, i);
    const FourFrames in_r = transpose_in(runs, in_right, i);
    const FourFrames lv = transpose_in(runs, levels, i);
    FourFrames out_l, out_r;
    // Frames must go in order, since each one starts from the filter and level state of the one
    // before.
    for (std::size_t f = 0; f < 4; ++f) frame(in_l.f[f], in_r.f[f], lv.f[f], out_l.f[f], out_r.f[f]);
    // Back to one vector of four frames per voice, added in the voices' order.
    const auto add_voices = [](const FourFrames& out, float* into) {
      __m128 lo[4], hi[4];
      for (std::size_t f = 0; f < 4; ++f) {
        lo[f] = _mm256_castps256_ps128(out.f[f]);
        hi[f] = _mm256_extractf128_ps(out.f[f], 1);
      }
      _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
      _MM_TRANSPOSE4_PS(hi[0], hi[1], hi[2], hi[3]);
      __m128 sum = _mm_loadu_ps(into);
      // Float sums depend on their order: voices 0 to 3, then 4 to 7, one at a time onto the mix,
      // round as eight separate passes would.
      for (std::size_t v = 0; v < 4; ++v) sum = _mm_add_ps(sum, lo[v]);
      for (std::size_t v = 0; v < 4; ++v) sum = _mm_add_ps(sum, hi[v]);
      _mm_storeu_ps(into, sum);
    };
    add_voices(out_l, left + i);
    add_voices(out_r, right + i);
  }
  // The last one to three frames go through the same step, one by one; for n = 10 these are frames
  // 8 and 9.
  for (; i < n; ++i) {
    float il[8], ir[8], lv[8];
    for (std::size_t v = 0; v < 8; ++v) {
      il[v] = runs[v]->in_left[i];
      ir[v] = runs[v]->in_right[i];
      lv[v] = runs[v]->levels[i];
    }
    __m256 out_l, out_r;
    frame(_mm256_loadu_ps(il), _mm256_loadu_ps(ir), _mm256_loadu_ps(lv), out_l, out_r);
    float ol[8], orr[8];
    _mm256_storeu_ps(ol, out_l);
    _mm256_storeu_ps(orr, out_r);
    for (std::size_t v = 0; v < 8; ++v) {
      left[i] += ol[v];
      right[i] += orr[v];
    }
  }
  _mm256_storeu_ps(lanes.filter_left, fl);
  _mm256_storeu_ps(lanes.filter_right, fr);
  _mm256_storeu_ps(lanes.level, level);
}

}  // namespace tambrelo
