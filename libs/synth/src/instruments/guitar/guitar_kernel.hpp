#pragma once
// GuitarVoice::render across lanes, one voice per lane; included only by the
// per-tier kernel files. Every lane runs the scalar voice's steps in the
// scalar voice's order: the string's tick (while it sounds), the pick ramp,
// the body's five filters, the output follower, the fade and the end of the
// voice. A lane whose voice ends keeps computing, but adds -0 from then on,
// which leaves every sum unchanged, and its state is thrown away (the voice
// ends when it takes it back).

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "simd/lane_mix_kernel.hpp"
#include "simd/lanes.hpp"
#include "tambrelo/filters/svf.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_lanes.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_voice.hpp"
#include "tambrelo/synth/instruments/waveguide/waveguide_string.hpp"

namespace tambrelo::simd {
namespace {

// Frames whose string reads are copied side by side at most at a time.
constexpr std::size_t kGuitarRun = 64;

// One Svf across lanes: svf_step's operations in svf_step's order.
template <class F>
struct SvfLane {
  F a1, a2, a3, k, s1, s2;

  TAMBRELO_LANE void load(const GuitarLaneSettings& s, const GuitarLaneBlock& b, std::size_t n) {
    a1 = F::splat(s.a1[n]);
    a2 = F::splat(s.a2[n]);
    a3 = F::splat(s.a3[n]);
    k = F::splat(s.k[n]);
    s1 = F::load(b.s1[n]);
    s2 = F::load(b.s2[n]);
  }
  TAMBRELO_LANE void store(GuitarLaneBlock& b, std::size_t n) const {
    s1.store(b.s1[n]);
    s2.store(b.s2[n]);
  }
  // One step; the outputs a caller leaves unused are never computed.
  TAMBRELO_LANE SvfOutputsOf<F> step(F x) {
    const F w3 = x - s2;
    const F w1 = a1 * s1 + a2 * w3;
    const F w2 = s2 + a2 * s1 + a3 * w3;
    s1 = F::splat(2.0f) * w1 - s1;
    s2 = F::splat(2.0f) * w2 - s2;
    return {w2, w1, x - k * w1 - w2};
  }
};

// Lane `lane`'s ring from slot `from` on: n slots into out, or from values.
TAMBRELO_LANE void ring_read(const GuitarLaneBlock& b, std::size_t lane, std::size_t from, float* out, std::size_t n,
                             std::size_t stride) {
  const float* line = b.line[lane];
  const std::size_t first = std::min(n, b.size[lane] - from);
  for (std::size_t j = 0; j < first; ++j) out[j * stride] = line[from + j];
  for (std::size_t j = first; j < n; ++j) out[j * stride] = line[j - first];
}
TAMBRELO_LANE void ring_write(GuitarLaneBlock& b, std::size_t lane, const float* values, std::size_t n,
                              std::size_t stride) {
  float* line = b.line[lane];
  const std::size_t size = b.size[lane];
  const std::size_t w = b.write[lane];
  const std::size_t first = std::min(n, size - w);
  for (std::size_t j = 0; j < first; ++j) line[w + j] = values[j * stride];
  for (std::size_t j = first; j < n; ++j) line[j - first] = values[j * stride];
  b.write[lane] = static_cast<std::uint32_t>(w + n >= size ? w + n - size : w + n);
}

// The next n ticks' reads of the lanes in `reading` (each the slot written
// `delay` ticks before) into the rows, one column a lane: W frames of W lanes
// at a time loaded lane by lane and transposed, the frames after the last
// whole tile one by one.
template <class F>
TAMBRELO_LANE void copy_reads(const GuitarLaneBlock& b, std::size_t voices, int reading, float* rows, std::size_t n) {
  constexpr std::size_t kWidth = static_cast<std::size_t>(F::kLanes);
  std::size_t from[kMaxSimdLanes] = {};
  for (std::size_t l = 0; l < voices; ++l) {
    from[l] = b.write[l] >= b.delay[l] ? b.write[l] - b.delay[l] : b.write[l] + b.size[l] - b.delay[l];
  }
  std::size_t j = 0;
  for (; j + kWidth <= n; j += kWidth) {
    F tile[kWidth];
#pragma GCC unroll 16
    for (std::size_t l = 0; l < kWidth; ++l) {
      if (l >= voices || (reading >> l & 1) == 0) {
        tile[l] = F::splat(0.0f);
        continue;
      }
      if (from[l] + kWidth <= b.size[l]) {
        tile[l] = load_unaligned(F{}, b.line[l] + from[l]);
        from[l] += kWidth;
      } else {
        alignas(64) float stretch[kWidth];
        ring_read(b, l, from[l], stretch, kWidth, 1);
        tile[l] = F::load(stretch);
        from[l] = from[l] + kWidth - b.size[l];
      }
    }
    transpose(tile);
#pragma GCC unroll 16
    for (std::size_t k = 0; k < kWidth; ++k) tile[k].store(rows + (j + k) * kLaneRow);
  }
  if (j == n) return;
  for (std::size_t l = 0; l < voices; ++l) {
    if ((reading >> l & 1) != 0) ring_read(b, l, from[l], rows + j * kLaneRow + l, n - j, kLaneRow);
  }
}

// Each lane's first ticks[lane] written samples (column `lane` of the rows)
// into its ring at its write slot, which moves on past them: whole tiles
// transposed and stored lane by lane, the rest one by one.
template <class F>
TAMBRELO_LANE void copy_writes(GuitarLaneBlock& b, std::size_t voices, const std::size_t* ticks, const float* rows) {
  constexpr std::size_t kWidth = static_cast<std::size_t>(F::kLanes);
  std::size_t most = 0;
  for (std::size_t l = 0; l < voices; ++l) most = std::max(most, ticks[l]);
  std::size_t j = 0;
  for (; j + kWidth <= most; j += kWidth) {
    alignas(64) F tile[kWidth];
#pragma GCC unroll 16
    for (std::size_t k = 0; k < kWidth; ++k) tile[k] = F::load(rows + (j + k) * kLaneRow);
    transpose(tile);
    for (std::size_t l = 0; l < voices; ++l) {
      if (ticks[l] <= j) continue;
      const std::size_t count = std::min(ticks[l] - j, kWidth);
      if (count == kWidth && b.write[l] + kWidth <= b.size[l]) {
        store_unaligned(tile[l], b.line[l] + b.write[l]);
        b.write[l] = b.write[l] + static_cast<std::uint32_t>(kWidth) == b.size[l] ? 0 : b.write[l] + kWidth;
      } else {
        alignas(64) float stretch[kWidth];
        tile[l].store(stretch);
        ring_write(b, l, stretch, count, 1);
      }
    }
  }
  for (std::size_t l = 0; l < voices; ++l) {
    if (ticks[l] > j) ring_write(b, l, rows + j * kLaneRow + l, ticks[l] - j, kLaneRow);
  }
}

template <class F>
void render_guitar_block(GuitarLaneBlock& b, const GuitarLaneSettings& s, std::size_t frames) {
  using M = typename F::Mask;
  constexpr std::size_t kWidth = static_cast<std::size_t>(F::kLanes);
  const std::size_t voices = std::min<std::size_t>(b.voices, kWidth);
  const int voice_bits = static_cast<int>((1u << voices) - 1u);
  const F zero = F::splat(0.0f);
  const F one = F::splat(1.0f);

  // The strings
  const F damping = F::load(b.damping);
  const F dc_pole = F::load(b.dc_pole), dc_gain = F::load(b.dc_gain);
  const F allpass = F::load(b.allpass), loop_gain = F::load(b.loop_gain);
  const F string_follower = F::splat(s.string_follower);
  const F silent_string = F::splat(kWaveguideSilentEnergy);
  F lowpass = F::load(b.lowpass), lowpass_previous = F::load(b.lowpass_previous), dc = F::load(b.dc);
  F allpass_input = F::load(b.allpass_input), allpass_output = F::load(b.allpass_output);
  F string_energy = F::load(b.string_energy);
  F ramp = F::load(b.pick_ramp);
  const F ramp_step = F::load(b.pick_ramp_step);
  // The bodies
  SvfLane<F> body[kGuitarBodyFilters];
  for (std::size_t n = 0; n < kGuitarBodyFilters; ++n) body[n].load(s, b, n);
  const F mix = F::splat(s.body_mix);
  const F output_follower = F::splat(s.output_follower);
  const F silent_output = F::splat(kGuitarSilentOutput);
  F output_energy = F::load(b.output_energy);
  F fade = F::load(b.fade);
  const F fade_step = F::load(b.fade_step);
  const M fading = F::load(b.fading) != zero;
  const bool any_fading = any(fading);
  const F fade_floor = F::splat(0.001f);

  M alive = mask_from_bits(F{}, voice_bits);
  int ended = 0;
  // Row j holds each lane's read for frame j of a run, then its written sample.
  alignas(64) float rows[kGuitarRun * kLaneRow] = {};
  std::size_t ticks[kMaxSimdLanes] = {};
  std::size_t done = 0;
  while (done < frames && ended != voice_bits) {
    std::size_t n = std::min(frames - done, kGuitarRun);
    for (std::size_t l = 0; l < voices; ++l) n = std::min<std::size_t>(n, b.delay[l]);
    M ticking = silent_string < string_energy;
    const int ticking_bits = bits(ticking);
    copy_reads<F>(b, voices, ticking_bits, rows, n);
    for (std::size_t l = 0; l < voices; ++l) ticks[l] = (ticking_bits >> l & 1) != 0 ? n : 0;
    const bool ramping = bits(ramp < one) != 0;
    std::size_t j = 0;
    for (; j < n && ended != voice_bits; ++j) {
      // 1. The string, where it still sounds (0 where it is silent).
      const F x = F::load(rows + j * kLaneRow);
      const F l = damping * lowpass + (one - damping) * x;
      const F h = dc_pole * dc + dc_gain * (l - lowpass_previous);
      const F y = allpass * (h - allpass_output) + allpass_input;
      const F o = y * loop_gain;
      const F e = string_energy + string_follower * (o * o - string_energy);
      o.store(rows + j * kLaneRow);
      lowpass = select(ticking, l, lowpass);
      lowpass_previous = select(ticking, l, lowpass_previous);
      dc = select(ticking, h, dc);
      allpass_input = select(ticking, h, allpass_input);
      allpass_output = select(ticking, y, allpass_output);
      string_energy = select(ticking, e, string_energy);
      F v = select(ticking, o, zero);
      // A string that falls silent stops after this tick.
      const M sounding = silent_string < string_energy;
      if (__builtin_expect(bits(ticking) != bits(sounding), 0)) {
        const int stopped = bits(ticking) & ~bits(sounding);
        for (std::size_t lane = 0; lane < voices; ++lane) {
          if ((stopped >> lane & 1) != 0) ticks[lane] = j + 1;
        }
        ticking = sounding;
      }
      // 2. Pick ramp
      if (ramping) {
        const F r = ramp;
        v = (F::splat(3.0f) - F::splat(2.0f) * r) * r * r * v;
        ramp = min_of(r + ramp_step, one);
      }
      // 3. Body
      const F resonances = F::splat(GuitarBody::kWeight1) * body[0].step(v).band +
                           F::splat(GuitarBody::kWeight2) * body[1].step(v).band +
                           F::splat(GuitarBody::kWeight3) * body[2].step(v).band;
      const F mixed = F::splat(0.72f) * v + mix * resonances;
      F out = body[4].step(body[3].step(mixed).high).low;
      // 4. Output follower
      output_energy = output_energy + output_follower * (out * out - output_energy);
      // 5. Fade (a lane that is not fading holds 1 and steps by 1); then the
      // end of the voice: its fade run out, or its string and output silent.
      if (any_fading) {
        out = out * fade;
        fade = fade * fade_step;
      }
      const M quiet =
          (fading & (fade < fade_floor)) | and_not(and_not(output_energy < silent_output, fading), sounding);
      // 6. This sample still counts.
      select(alive, out, F::splat(-0.0f)).store(b.out + (done + j) * kLaneRow);
      const int ending = bits(alive & quiet);
      if (__builtin_expect(ending != 0, 0)) {
        ended |= ending;
        alive = mask_from_bits(F{}, voice_bits & ~ended);
      }
    }
    for (std::size_t l = 0; l < voices; ++l) ticks[l] = std::min(ticks[l], j);
    copy_writes<F>(b, voices, ticks, rows);
    done += j;
  }
  for (std::size_t j = done; j < frames; ++j) F::splat(-0.0f).store(b.out + j * kLaneRow);

  lowpass.store(b.lowpass);
  lowpass_previous.store(b.lowpass_previous);
  dc.store(b.dc);
  allpass_input.store(b.allpass_input);
  allpass_output.store(b.allpass_output);
  string_energy.store(b.string_energy);
  ramp.store(b.pick_ramp);
  for (std::size_t n = 0; n < kGuitarBodyFilters; ++n) body[n].store(b, n);
  output_energy.store(b.output_energy);
  fade.store(b.fade);
  for (std::size_t l = 0; l < kWidth; ++l) b.ended[l] = (ended >> l & 1) != 0 ? 1.0f : 0.0f;
}

template <class F>
void render_guitar_lanes(GuitarLaneBlock* blocks, std::size_t count, const GuitarLaneSettings& settings,
                         std::size_t frames) {
  for (std::size_t i = 0; i < count; ++i) render_guitar_block<F>(blocks[i], settings, frames);
}

}  // namespace
}  // namespace tambrelo::simd
