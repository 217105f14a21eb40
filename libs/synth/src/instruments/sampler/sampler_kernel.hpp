#pragma once
// The sampler's lane kernel, four (SSE4.1) or eight (AVX2) voices to a block;
// included only by the per-tier kernel files. Every lane does what
// SamplerVoice::render does, in its order: the read (positions binary64, the
// Catmull-Rom operations of catmull_rom), the step of the position with its
// loop or one-shot end, the envelope tick, velocity and fade.

#include <cmath>
#include <cstdint>
#include <limits>

#include <immintrin.h>

#include "simd/adsr_kernel.hpp"
#include "simd/fade_kernel.hpp"
#include "simd/lanes.hpp"
#include "tambrelo/synth/instruments/piano/resident_voice.hpp"
#include "tambrelo/synth/instruments/sampler/sampler_lanes.hpp"

namespace tambrelo::simd {
namespace {

// The catmull_rom operations in its order, on lanes of neighbours.
template <class F>
TAMBRELO_LANE F catmull_rom_of(F q0, F q1, F q2, F q3, F x) {
  const auto k = [](float c) { return F::splat(c); };
  const F a = k(1.5f) * q1 - k(0.5f) * q0 - k(1.5f) * q2 + k(0.5f) * q3;
  const F b = q0 - k(2.5f) * q1 + k(2.0f) * q2 - k(0.5f) * q3;
  const F c = k(0.5f) * q2 - k(0.5f) * q0;
  return ((a * x + b) * x + c) * x + q1;
}

// Per lane type: the binary64 positions as two halves of doubles, their
// indices, and the four neighbours of every lane gathered from
// samples[index[k] - 1 .. index[k] + 2].
template <class F>
struct SamplerLaneType;

template <>
struct SamplerLaneType<F4> {
  using D = D2;
  // The truncated positions of one half (two indices in the low 64 bits).
  static TAMBRELO_LANE __m128i truncate(D p) { return _mm_cvttpd_epi32(p.v); }
  static TAMBRELO_LANE D widen(__m128i i) { return {_mm_cvtepi32_pd(i)}; }
  // Both halves' indices, clamped to lo..hi, into index[0..3].
  static TAMBRELO_LANE void store_indices(std::int32_t* index, __m128i low, __m128i high, std::int32_t lo,
                                          std::int32_t hi) {
    const __m128i i = _mm_unpacklo_epi64(low, high);
    _mm_store_si128(reinterpret_cast<__m128i*>(index),
                    _mm_max_epi32(_mm_min_epi32(i, _mm_set1_epi32(hi)), _mm_set1_epi32(lo)));
  }
  static TAMBRELO_LANE F4 read(const float* samples, const std::int32_t* index, F4 x) {
    __m128 p0 = _mm_loadu_ps(samples + index[0] - 1);
    __m128 p1 = _mm_loadu_ps(samples + index[1] - 1);
    __m128 p2 = _mm_loadu_ps(samples + index[2] - 1);
    __m128 p3 = _mm_loadu_ps(samples + index[3] - 1);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);  // now p0 holds each lane's first neighbour, and so on
    return catmull_rom_of(F4{p0}, F4{p1}, F4{p2}, F4{p3}, x);
  }
};

#if defined(__AVX2__)
template <>
struct SamplerLaneType<F8> {
  using D = D4;
  static TAMBRELO_LANE __m128i truncate(D p) { return _mm256_cvttpd_epi32(p.v); }
  static TAMBRELO_LANE D widen(__m128i i) { return {_mm256_cvtepi32_pd(i)}; }
  static TAMBRELO_LANE void store_indices(std::int32_t* index, __m128i low, __m128i high, std::int32_t lo,
                                          std::int32_t hi) {
    const __m256i i = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(index),
                       _mm256_max_epi32(_mm256_min_epi32(i, _mm256_set1_epi32(hi)), _mm256_set1_epi32(lo)));
  }
  // Lane k's neighbours in the low half of row k, lane k + 4's in its high
  // half: the 4 x 4 transposes of both halves at once.
  static TAMBRELO_LANE F8 read(const float* samples, const std::int32_t* index, F8 x) {
    const auto row = [&](int k) {
      return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(samples + index[k] - 1)),
                                  _mm_loadu_ps(samples + index[k + 4] - 1), 1);
    };
    const __m256 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    const F8 p0{_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0))};
    const F8 p1{_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2))};
    const F8 p2{_mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0))};
    const F8 p3{_mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2))};
    return catmull_rom_of(p0, p1, p2, p3, x);
  }
};
#endif

// A one-shot's end: the lanes' envelopes go to their release stage, as
// LegacyAdsr::release does (every such lane is sounding).
template <class F>
TAMBRELO_LANE void release_lanes(AdsrKernel<F>& e, typename F::Mask lanes) {
  e.stage = select(lanes, F::splat(4.0f), e.stage);
  e.target = select(lanes, F::splat(-0.0001f), e.target);
  e.coefficient = select(lanes, e.release, e.coefficient);
  e.rise = select(lanes, F::splat(std::numeric_limits<float>::infinity()), e.rise);
  e.fall = select(lanes, F::splat(0.0001f), e.fall);
}

template <class F>
void render_sampler_block(SamplerLaneBlock& b, const SamplerLaneSettings& s, std::size_t frames) {
  using L = SamplerLaneType<F>;
  using D = typename L::D;
  using M = typename F::Mask;
  constexpr int kHalf = D::kLanes;
  constexpr int kHalfBits = (1 << kHalf) - 1;
  const F zero = F::splat(0.0f);
  const F minus_zero = F::splat(-0.0f);
  const D first = D::splat(1.0), inner_end = D::splat(s.inner_end), end = D::splat(s.end);
  // Inside, indices run from 1 to inner_end - 1 (no lane is inside when
  // inner_end is at most 1); lanes outside read somewhere harmless there.
  const std::int32_t last_inner = s.inner_end > 1.0 ? static_cast<std::int32_t>(s.inner_end) - 1 : 1;
  D position[2] = {D::load(b.position), D::load(b.position + kHalf)};
  const D increment[2] = {D::load(b.increment), D::load(b.increment + kHalf)};
  AdsrKernel<F> envelope;
  envelope.load(b.envelope, 0);
  FadeKernel<F> fader;
  fader.load(b.fade, b.fade_step, b.fading);
  const F velocity_gain = F::load(b.velocity_gain);
  int alive = static_cast<int>((1u << b.voices) - 1u);
  int ended = bits(F::load(b.ended) != zero) & alive;
  alignas(32) std::int32_t index[F::kLanes];
  alignas(32) double at[F::kLanes];
  alignas(32) float read[2][F::kLanes];
  const auto both_bits = [](auto low, auto high) { return bits(low) | bits(high) << kHalf; };
  const auto store_positions = [&] {
    position[0].store(at);
    position[1].store(at + kHalf);
  };

  std::size_t i = 0;
  for (; i < frames && alive != 0; ++i) {
    // 1. Reads of the lanes still inside the sample; lanes that read nothing
    // add nothing, even to -0.
    const int reading = alive & ~ended;
    F left = minus_zero, right = minus_zero;
    if (reading != 0) {
      const __m128i i0 = L::truncate(position[0]);
      const __m128i i1 = L::truncate(position[1]);
      const int inside = (bits(position[0] >= first) & bits(position[0] < inner_end)) |
                         (bits(position[1] >= first) & bits(position[1] < inner_end)) << kHalf;
      L::store_indices(index, i0, i1, 1, last_inner);
      const F t = join(position[0] - L::widen(i0), position[1] - L::widen(i1));
      if (__builtin_expect((inside & reading) != reading, 0)) {
        // Near an end of a channel: those lanes read through the scalar form.
        store_positions();
        (inside != 0 ? L::read(s.left, index, t) : zero).store(read[0]);
        (inside != 0 ? L::read(s.right, index, t) : zero).store(read[1]);
        for (int k = 0; k < F::kLanes; ++k) {
          if ((reading >> k & 1) == 0 || (inside >> k & 1) != 0) continue;
          read[0][k] = catmull_rom_read(s.left, s.left_count, at[k]);
          read[1][k] = catmull_rom_read(s.right, s.right_count, at[k]);
        }
        left = F::load(read[0]);
        right = F::load(read[1]);
      } else {
        left = L::read(s.left, index, t);
        right = L::read(s.right, index, t);
      }
      const M read_lanes = mask_from_bits(F{}, reading);
      left = select(read_lanes, left, minus_zero);
      right = select(read_lanes, right, minus_zero);
      // 2. The positions step on; past the end they loop or end the one-shot.
      position[0] = select(mask_from_bits(D{}, reading & kHalfBits), position[0] + increment[0], position[0]);
      position[1] = select(mask_from_bits(D{}, reading >> kHalf), position[1] + increment[1], position[1]);
      const int passed = both_bits(position[0] >= end, position[1] >= end) & reading;
      if (__builtin_expect(passed != 0, 0)) {
        if (s.looping) {
          store_positions();
          for (int k = 0; k < F::kLanes; ++k) {
            if ((passed >> k & 1) != 0) at[k] = std::fmod(at[k] - s.loop_start, s.end - s.loop_start) + s.loop_start;
          }
          position[0] = D::load(at);
          position[1] = D::load(at + kHalf);
        } else {
          ended |= passed;
          release_lanes(envelope, mask_from_bits(F{}, passed));
        }
      }
    }
    // 3.-4. Envelope, velocity and fade; the faded frame still counts.
    bool released = false;
    const F level = envelope.tick(released) * velocity_gain;
    left = left * level * fader.fade;
    right = right * level * fader.fade;
    const M faded = fader.advance();
    // 5.
    const M sounding = mask_from_bits(F{}, alive);
    select(sounding, left, minus_zero).store(b.left + i * kLaneRow);
    select(sounding, right, minus_zero).store(b.right + i * kLaneRow);
    // A fade that ends leaves its voice idle at the sample's start.
    const int done_fading = bits(faded) & alive;
    if (__builtin_expect(done_fading != 0, 0)) {
      const M lanes = mask_from_bits(F{}, done_fading);
      envelope.silence(lanes);
      fader.end(lanes);
      position[0] = select(mask_from_bits(D{}, done_fading & kHalfBits), D::splat(0.0), position[0]);
      position[1] = select(mask_from_bits(D{}, done_fading >> kHalf), D::splat(0.0), position[1]);
      ended &= ~done_fading;
      alive &= ~done_fading;
    }
    // A release that ends leaves its voice idle where it is.
    if (__builtin_expect(released, 0)) {
      const int idle = bits(envelope.idle()) & alive;
      if (idle != 0) {
        const M lanes = mask_from_bits(F{}, idle);
        envelope.freeze(lanes);
        fader.freeze(lanes);
        alive &= ~idle;
      }
    }
  }
  // Lanes that hold nothing add nothing.
  for (; i < frames; ++i) {
    minus_zero.store(b.left + i * kLaneRow);
    minus_zero.store(b.right + i * kLaneRow);
  }

  position[0].store(b.position);
  position[1].store(b.position + kHalf);
  envelope.store(b.envelope, 0);
  fader.store(b.fade, b.fading);
  for (int k = 0; k < F::kLanes; ++k) b.ended[k] = (ended >> k & 1) != 0 ? 1.0f : 0.0f;
}

}  // namespace
}  // namespace tambrelo::simd
