#pragma once
// The chorus node (up to four voices read from one ring with Catmull-Rom
// interpolation, per channel) and the phaser node (a swept cascade of
// second-order all-passes, per channel). Audio thread only.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/effects/effect_kind.hpp"
#include "tambrelo/effects/kernel_block.hpp"
#include "tambrelo/effects/lfo_sine.hpp"

namespace tambrelo {

inline constexpr float kTwoPi = 6.2831855f;

// Into 0 .. 2 pi from either side. One turn past 2 pi is taken off exactly,
// as fmod would; anything further (a rate beyond the sample rate, or
// negative) goes through fmod.
inline float wrap_phase(float phase) noexcept {
  if (phase >= kTwoPi) phase -= kTwoPi;
  if (phase >= 0.0f && phase < kTwoPi) return phase;
  phase = std::fmod(phase, kTwoPi);
  return phase < 0.0f ? phase + kTwoPi : phase;
}

struct ChorusChannel {
  std::span<float> ring;
  std::size_t write = 0;
  std::uint64_t voices = 1;
  float rate = 0.8f;  // Hz
  float depth = 0.5f;
  float spread = 0.7f;
  float mix = 0.35f;
  float base_ms = 14.0f;
  float modulation_ms = 6.0f;
  float phase = 0.0f;  // radians
  float sample_rate = 48000.0f;
  float current_depth = 0.5f;
  float target_depth = 0.5f;
  float depth_coefficient = 1.0f;
  float current_mix = 0.35f;
  float target_mix = 0.35f;
  float mix_coefficient = 1.0f;

  // The voices' LFO values at this frame's phase.
  void lfo(std::array<float, 4>& out) const noexcept {
    const auto n = static_cast<float>(voices);
    for (std::uint64_t i = 0; i < voices; ++i) out[i] = lfo_sine(phase + static_cast<float>(i) * spread * kTwoPi / n);
  }
  bool same_lfo(const ChorusChannel& o) const noexcept {
    return phase == o.phase && voices == o.voices && spread == o.spread;
  }

  // Where each voice reads: J frames back and the fraction f beyond.
  struct Tap {
    std::size_t j = 2;
    float f = 0.0f;
  };
  using Taps = std::array<Tap, 4>;

  void glide_depth() noexcept { current_depth += (target_depth - current_depth) * depth_coefficient; }

  void taps(const std::array<float, 4>& lfo, Taps& out) const noexcept {
    const float c = modulation_ms * current_depth;
    const float frames_per_ms = sample_rate / 1000.0f;
    const float longest = static_cast<float>(ring.size() - 4);
    for (std::uint64_t i = 0; i < voices; ++i) {
      const float base = (1.0f + 0.27f * static_cast<float>(i)) * base_ms;
      const float delay = std::min(std::max((lfo[i] * c + base) * frames_per_ms, 2.0f), longest);
      const float whole = std::floor(delay);
      out[i] = {static_cast<std::size_t>(whole), delay - whole};
    }
  }
  // Reads the taps alike whenever the channels' delays are equal.
  bool same_taps(const ChorusChannel& o) const noexcept {
    return same_lfo(o) && current_depth == o.current_depth && modulation_ms == o.modulation_ms &&
           base_ms == o.base_ms && sample_rate == o.sample_rate && ring.size() == o.ring.size();
  }

  // Writes x, reads the voices with Catmull-Rom interpolation, advances.
  float process(float x, const Taps& taps) noexcept {
    ring[write] = x;
    const std::size_t length = ring.size();
    float sum = 0.0f;
    for (std::uint64_t i = 0; i < voices; ++i) {
      const std::size_t j = taps[i].j;
      const float f = taps[i].f;
      const std::size_t i1 = write >= j ? write - j : write + length - j;
      const float y0 = ring[i1 + 1 == length ? 0 : i1 + 1];
      const float y1 = ring[i1];
      const float y2 = ring[i1 == 0 ? length - 1 : i1 - 1];
      const float y3 = ring[i1 >= 2 ? i1 - 2 : i1 + length - 2];
      const float c1 = 0.5f * (y2 - y0);
      const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
      const float c3 = 1.5f * (y1 - y2) + 0.5f * (y3 - y0);
      sum += y1 + f * (c1 + f * (c2 + f * c3));
    }
    write = write + 1 == length ? 0 : write + 1;
    const float wet = sum / static_cast<float>(voices);
    phase = wrap_phase(phase + kTwoPi * rate / sample_rate);
    current_mix += (target_mix - current_mix) * mix_coefficient;
    return wet * current_mix + x * (1.0f - current_mix);
  }
};

struct ChorusKernel {
  static constexpr EffectKind kind = EffectKind::Chorus;

  std::array<ChorusChannel, 2> channels;
  std::array<float, 7> applied{};

  static ChorusKernel* carve(BlockCarver& carver, std::size_t ring_length, float sample_rate) noexcept;

  void step_slots(const SlotValues& slots) noexcept;
  void reset() noexcept;

  // Both channels share their LFO values and taps while they run alike, as
  // they do unless built otherwise.
  EffectFrame process(float in_left, float in_right) noexcept {
    ChorusChannel& l = channels[0];
    ChorusChannel& r = channels[1];
    std::array<float, 4> lfo{};
    l.lfo(lfo);
    l.glide_depth();
    r.glide_depth();
    ChorusChannel::Taps left_taps;
    l.taps(lfo, left_taps);
    if (l.same_taps(r)) return {l.process(in_left, left_taps), r.process(in_right, left_taps)};
    if (!l.same_lfo(r)) r.lfo(lfo);
    ChorusChannel::Taps right_taps;
    r.taps(lfo, right_taps);
    return {l.process(in_left, left_taps), r.process(in_right, right_taps)};
  }
};

struct PhaserChannel {
  // Per stage: previous input, the one before, previous output, the one before.
  std::span<float> x1, x2, y1, y2;
  std::uint32_t stages = 0;
  float phase = 0.0f;  // radians
  float rate = 0.0f;   // Hz, as given
  float depth = 1.0f;
  float blend = 0.0f;
  float mix = 0.5f;
  float sample_rate = 48000.0f;

  // This frame's all-pass coefficients: k0 = a (1 - alpha), k1 = 2 cos(w0) a.
  struct Sweep {
    float k0, k1;
  };
  Sweep sweep() const noexcept {
    const float f = ((std::sin(phase) * 0.5f + 0.5f) * depth + (1.0f - depth) * 0.5f) * 1800.0f + 200.0f;
    const float w0 = kTwoPi * f / sample_rate;
    const float alpha = std::sin(w0) / 2.0f;
    const float a = 1.0f / (1.0f + alpha);
    return {a * (1.0f - alpha), 2.0f * std::cos(w0) * a};
  }
  bool same_sweep(const PhaserChannel& o) const noexcept {
    return phase == o.phase && depth == o.depth && sample_rate == o.sample_rate;
  }

  // One all-pass stage s of channel c with input u; its output.
  static float stage(PhaserChannel& c, std::uint32_t s, float u, Sweep sweep) noexcept {
    const float y = flush_tiny(sweep.k0 * (u - c.y2[s]) - sweep.k1 * (c.x1[s] - c.y1[s]) + c.x2[s]);
    c.x2[s] = c.x1[s];
    c.x1[s] = u;
    c.y2[s] = c.y1[s];
    c.y1[s] = y;
    return y;
  }
  // Advances the LFO and blends the cascade's output with the input x.
  float finish(float x, float chain) noexcept {
    phase = wrap_phase(phase + kTwoPi * rate / sample_rate);
    return (blend * x * 0.3f + chain) * mix + (1.0f - mix) * x;
  }
  float process(float x, Sweep sweep) noexcept {
    float u = x;
    for (std::uint32_t s = 0; s < stages; ++s) u = stage(*this, s, u, sweep);
    return finish(x, u);
  }
};

struct PhaserKernel {
  static constexpr EffectKind kind = EffectKind::Phaser;

  std::array<PhaserChannel, 2> channels;
  std::array<float, 4> applied{};

  static PhaserKernel* carve(BlockCarver& carver, std::uint32_t stages, float sample_rate) noexcept;

  void step_slots(const SlotValues& slots) noexcept;
  void reset() noexcept;

  // Both channels share their sweep while they run alike, and then run their
  // cascades side by side.
  EffectFrame process(float in_left, float in_right) noexcept {
    PhaserChannel& l = channels[0];
    PhaserChannel& r = channels[1];
    const PhaserChannel::Sweep sweep = l.sweep();
    if (!l.same_sweep(r) || l.stages != r.stages) return {l.process(in_left, sweep), r.process(in_right, r.sweep())};
    float ul = in_left;
    float ur = in_right;
    for (std::uint32_t s = 0; s < l.stages; ++s) {
      ul = PhaserChannel::stage(l, s, ul, sweep);
      ur = PhaserChannel::stage(r, s, ur, sweep);
    }
    return {l.finish(in_left, ul), r.finish(in_right, ur)};
  }
};

}  // namespace tambrelo
