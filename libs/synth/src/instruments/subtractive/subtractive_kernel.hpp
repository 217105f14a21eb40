#pragma once
// SubtractiveVoice::render across lanes, one voice per lane; included only by
// the per-tier kernel files. Every lane runs the scalar voice's ten steps in
// the scalar voice's order. A lane whose voice becomes idle keeps computing,
// but its state is set aside as it stood when the voice ended (and written
// back as that), and it adds -0 from then on, which leaves every sum
// unchanged.

#include <cstddef>
#include <limits>
#include <numbers>

#include "simd/adsr_kernel.hpp"
#include "simd/divide.hpp"
#include "simd/exp2_tan.hpp"
#include "simd/fade_kernel.hpp"
#include "simd/lanes.hpp"
#include "simd/sine.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_lanes.hpp"

namespace tambrelo::simd {
namespace {

template <class F>
TAMBRELO_LANE F clamp_to(F v, float lo, float hi) {
  return min_of(max_of(v, F::splat(lo)), F::splat(hi));
}

template <class F>
TAMBRELO_LANE typename F::Mask finite_lanes(F v) {
  return abs_of(v) < F::splat(std::numeric_limits<float>::infinity());
}

// blep(t, dt): its two divisions only when some lane is near an edge.
template <class F>
TAMBRELO_LANE F blep_lanes(F t, F dt) {
  const F one = F::splat(1.0f);
  const F two = F::splat(2.0f);
  const auto rising = t < dt;
  const auto falling = (one - dt) < t;
  if (__builtin_expect(!any(rising | falling), 1)) return F::splat(0.0f);
  const F x = t / dt;
  const F y = (t - one) / dt;
  return select(rising, (two * x - x * x) - one, select(falling, (y * y + two * y) + one, F::splat(0.0f)));
}

// One oscillator of every lane.
template <class F>
struct OscillatorLanes {
  F phase, increment, leak, triangle, pulse_width, pitch;
  F tuned;  // the pitch the increment and leak were computed for

  TAMBRELO_LANE void load(const SubtractiveLaneBlock& b, int n) {
    phase = F::load(b.phase[n]);
    increment = F::load(b.increment[n]);
    leak = F::load(b.leak[n]);
    triangle = F::load(b.triangle[n]);
    pulse_width = F::load(b.pulse_width[n]);
    pitch = F::load(b.pitch[n]);
    tuned = F::splat(std::numeric_limits<float>::quiet_NaN());
  }
  // The lanes' phase, tuning and integrator (where `lanes` is set; the rest
  // keep what the block holds).
  TAMBRELO_LANE void store(SubtractiveLaneBlock& b, int n, typename F::Mask lanes) const {
    select(lanes, phase, F::load(b.phase[n])).store(b.phase[n]);
    select(lanes, increment, F::load(b.increment[n])).store(b.increment[n]);
    select(lanes, leak, F::load(b.leak[n])).store(b.leak[n]);
    select(lanes, triangle, F::load(b.triangle[n])).store(b.triangle[n]);
  }

  // OscillatorCore::retune to the note frequency of pitch p, when p changed.
  TAMBRELO_LANE void retune(F p, const F& max_frequency, const F& rate, const F& leak_floor) {
    p = clamp_pitch(p);
    if (__builtin_expect(!any(p != tuned), 1)) return;
    tuned = p;
    tuning(exp2_f32_lanes(note_octaves(p)), max_frequency, rate, leak_floor, increment, leak);
  }
  // The increment and leak for 2^((p - 69) / 12); the clamped pitch keeps the
  // frequency finite and positive.
  static TAMBRELO_LANE void tuning(F power, const F& max_frequency, const F& rate, const F& leak_floor, F& increment,
                                   F& leak) {
    set_leak(min_of(F::splat(440.0f) * power, max_frequency) / rate, leak_floor, increment, leak);
  }
  static TAMBRELO_LANE F tuned_increment(F power, const F& max_frequency, const LaneDivisor<F>& rate) {
    return divided(min_of(F::splat(440.0f) * power, max_frequency), rate);
  }
  static TAMBRELO_LANE void set_leak(F tuned_increment, const F& leak_floor, F& increment, F& leak) {
    increment = tuned_increment;
    leak = leak_of(increment, leak_floor);
  }
  // x / 4 and x x 0.25 are the same float.
  static TAMBRELO_LANE F leak_of(F increment, const F& leak_floor) {
    return F::splat(1.0f) - max_of(increment * F::splat(0.25f), leak_floor);
  }

  static TAMBRELO_LANE F clamp_pitch(F p) {
    return clamp_to(select(finite_lanes(p), p, F::splat(69.0f)), -150.0f, 150.0f);
  }
  // clamp_pitch of a pitch known to be finite.
  static TAMBRELO_LANE F clamp_finite_pitch(F p) { return clamp_to(p, -150.0f, 150.0f); }
  // (p - 69) / 12: the octaves from A4.
  static TAMBRELO_LANE F note_octaves(F p) { return (p - F::splat(69.0f)) / F::splat(12.0f); }
  static TAMBRELO_LANE F note_octaves(F p, const LaneDivisor<F>& twelve) {
    return divided(p - F::splat(69.0f), twelve);
  }

  // OscillatorCore::tick.
  TAMBRELO_LANE F tick(Waveform waveform) {
    const F one = F::splat(1.0f);
    const F zero = F::splat(0.0f);
    const F half = F::splat(0.5f);
    const F p = phase;
    const F dt = increment;
    F out = zero;
    switch (waveform) {
      case Waveform::Sine: out = sin_f32_lanes(F::splat(6.2831855f) * p); break;
      case Waveform::Saw: out = (F::splat(2.0f) * p - one) - blep_lanes(p, dt); break;
      case Waveform::Pulse: {
        F t = p - pulse_width;
        t = select(t < zero, t + one, t);
        out = (select(p < pulse_width, one, zero - one) + blep_lanes(p, dt)) - blep_lanes(t, dt);
        break;
      }
      case Waveform::Triangle: {
        F t = p - half;
        t = select(t < zero, t + one, t);
        const F square = (select(p < half, one, zero - one) + blep_lanes(p, dt)) - blep_lanes(t, dt);
        triangle = clamp_to(F::splat(4.0f) * dt * square + leak * triangle, -2.0f, 2.0f);
        out = triangle;
        break;
      }
    }
    F next = p + dt;
    next = select(next >= one, next - one, next);
    phase = next;
    return clamp_to(out, -1.0f, 1.0f);
  }
};

// The filter of every lane: cutoff, coefficients and states.
template <class F>
struct FilterLanes {
  F cutoff, g, k, a1, a2, a3, s1, s2;
  F shifted;  // the octaves the cutoff was computed for
  bool damping_changed = false;

  TAMBRELO_LANE void load(const SubtractiveLaneBlock& b) {
    cutoff = F::load(b.cutoff);
    g = F::load(b.g);
    k = F::load(b.k);
    a1 = F::load(b.a1);
    a2 = F::load(b.a2);
    a3 = F::load(b.a3);
    s1 = F::load(b.s1);
    s2 = F::load(b.s2);
    shifted = F::splat(std::numeric_limits<float>::quiet_NaN());
  }
  TAMBRELO_LANE void store(SubtractiveLaneBlock& b, typename F::Mask lanes) const {
    const auto keep = [lanes](F v, float* to) { select(lanes, v, F::load(to)).store(to); };
    keep(cutoff, b.cutoff);
    keep(g, b.g);
    keep(k, b.k);
    keep(a1, b.a1);
    keep(a2, b.a2);
    keep(a3, b.a3);
    keep(s1, b.s1);
    keep(s2, b.s2);
  }

  // Before a block: whether the damping differs from the block's.
  TAMBRELO_LANE void prepare(const F& new_k) { damping_changed = any(new_k != k); }

  // The cutoff for the octave shift, then Svf::set_cutoff_resonance: when it
  // or the damping changed, the coefficients (tan only where the cutoff did).
  // The cutoff's power of two needs only float accuracy: a coefficient's last
  // bits do not add up over frames as an oscillator's phase would.
  TAMBRELO_LANE bool follow(F octaves, const F& base, const F& new_k, const F& max_cutoff, const F& rate) {
    if (__builtin_expect(!any(octaves != shifted), 1)) return false;
    shifted = octaves;
    F fc = base * exp2_float_lanes(octaves);
    fc = select(finite_lanes(fc), fc, F::splat(1000.0f));
    fc = min_of(max_of(fc, F::splat(20.0f)), max_cutoff);
    const auto moved = fc != cutoff;
    if (!any(moved) && !damping_changed) return false;
    damping_changed = false;
    // The clamped cutoff keeps pi x fc / rate within 0 .. 1.5.
    g = select(moved, tan_filter_lanes<false>(fc * F::splat(std::numbers::pi_v<float>) / rate), g);
    cutoff = fc;
    k = new_k;
    a1 = F::splat(1.0f) / (F::splat(1.0f) + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
    return true;
  }

  // One trapezoidal step; the low-pass output.
  TAMBRELO_LANE F step(F x) {
    const F u = x - s2;
    const F band = a1 * s1 + a2 * u;
    const F low = s2 + a2 * s1 + a3 * u;
    s1 = F::splat(2.0f) * band - s1;
    s2 = F::splat(2.0f) * low - s2;
    return low;
  }
};

template <class F, bool kVibrato>
void render_subtractive_block(SubtractiveLaneBlock& b, const SubtractiveLaneSettings& s, std::size_t frames) {
  using M = typename F::Mask;
  const F zero = F::splat(0.0f);
  const F one = F::splat(1.0f);
  const F max_frequency = F::splat(0.45f * s.sample_rate);
  const F sample_rate = F::splat(s.sample_rate);
  const F leak_floor = F::splat(1.0f / (0.15f * s.sample_rate));
  const F level[2] = {F::splat(s.level[0]), F::splat(s.level[1])};
  const F detune[2] = {F::splat(s.detune_cents[0]), F::splat(s.detune_cents[1])};
  const F vibrato = F::splat(s.vibrato_cents);
  const F noise_level = F::splat(s.noise_level);
  const F envelope_octaves = F::splat(s.filter_env_octaves);
  const F base_cutoff = F::splat(s.cutoff_hz);
  const F new_k = F::splat(s.k);

  OscillatorLanes<F> osc[2];
  osc[0].load(b, 0);
  osc[1].load(b, 1);
  F lfo_phase = F::load(b.lfo_phase);
  const F lfo_increment = F::load(b.lfo_increment);
  AdsrKernel<F> filter_envelope, amp_envelope;
  filter_envelope.load(b.filter_envelope, 0);
  amp_envelope.load(b.amp_envelope, 0);
  const F key_octaves = F::load(b.key_octaves);
  const F velocity_octaves = F::load(b.velocity_octaves);
  FilterLanes<F> filter;
  filter.load(b);
  filter.prepare(new_k);
  const F gain = F::load(b.gain);
  FadeKernel<F> fader;
  fader.load(b.fade, b.fade_step, b.fading);
  M alive = mask_from_bits(F{}, static_cast<int>((1u << b.voices) - 1u));

  // What does not depend on the sound is worked out a stretch of frames
  // ahead, frame after frame, so that many frames' long computations overlap:
  // under vibrato the oscillators' tunings, from a copy of the LFO's phase and
  // near each oscillator's pitch without vibrato (at most 100 cents away); and
  // the filter's design, from a copy of the filter envelope (the envelope
  // itself still steps with the frames, so that a voice that ends keeps its
  // state as it stood).
  constexpr std::size_t kAhead = kVibrato ? 32 : 1;
  constexpr std::size_t kFilterAhead = 16;
  F increments[2][kAhead], leaks[2][kAhead];
  Exp2Centre<F> unmodulated[2];
  F ahead_phase = lfo_phase;
  if (kVibrato) {
    for (int n = 0; n < 2; ++n) {
      const F p = OscillatorLanes<F>::clamp_pitch(osc[n].pitch + detune[n] / F::splat(100.0f));
      unmodulated[n] = Exp2Centre<F>::at(OscillatorLanes<F>::note_octaves(p));
    }
  }
  // An envelope whose every level stays where it is (a held sustain) would
  // change nothing by its steps, so it takes none. Resting, the filter
  // envelope leaves the cutoff where it is: it is followed once, here, as the
  // first frame would; and the amplitude envelope cannot end a voice.
  const auto at_rest = [](const AdsrKernel<F>& envelope) {
    const F next = envelope.level + (envelope.target - envelope.level) * envelope.coefficient;
    return !any((next != envelope.level) | (envelope.level >= envelope.rise) | (envelope.level <= envelope.fall));
  };
  const bool designing = !at_rest(filter_envelope);
  const bool amp_resting = at_rest(amp_envelope);
  const F resting_amp = clamp_unit(amp_envelope.level);
  if (!designing) {
    filter.follow(envelope_octaves * clamp_unit(filter_envelope.level) + key_octaves + velocity_octaves, base_cutoff,
                  new_k, max_frequency, sample_rate);
  }
  // Without a fading lane the fade stays 1 and ends nowhere.
  const bool fading = any(F::load(b.fading) != zero);
  // Each frame's design, from the first frame of the stretch where it changed.
  F cutoffs[kFilterAhead], gs[kFilterAhead], ks[kFilterAhead], a1s[kFilterAhead], a2s[kFilterAhead], a3s[kFilterAhead];
  std::size_t redesigned = kFilterAhead;
  AdsrKernel<F> ahead_envelope = filter_envelope;
  FilterLanes<F> ahead_filter = filter;
  const auto design_ahead = [&](std::size_t count) {
    redesigned = kFilterAhead;
    for (std::size_t j = 0; j < count; ++j) {
      // 4.-6. Filter envelope, cutoff, coefficients.
      bool ended = false;
      const F e = ahead_envelope.tick(ended);
      if (ahead_filter.follow(envelope_octaves * e + key_octaves + velocity_octaves, base_cutoff, new_k, max_frequency,
                              sample_rate) &&
          redesigned == kFilterAhead) {
        redesigned = j;
      }
      if (j >= redesigned) {
        cutoffs[j] = ahead_filter.cutoff;
        gs[j] = ahead_filter.g;
        ks[j] = ahead_filter.k;
        a1s[j] = ahead_filter.a1;
        a2s[j] = ahead_filter.a2;
        a3s[j] = ahead_filter.a3;
      }
    }
  };
  // The three divisions of every frame's tunings, without dividing.
  const auto hundred = LaneDivisor<F>::of(100.0f, true);
  const auto twelve = LaneDivisor<F>::of(12.0f, true);
  const auto per_rate = LaneDivisor<F>::of(s.sample_rate, false);
  const auto tune_ahead = [&](std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
      // 1.-2. LFO, the oscillators' pitches and tunings.
      const F lfo = sin_f32_lanes(F::splat(6.2831855f) * ahead_phase);
      ahead_phase = ahead_phase + lfo_increment;
      ahead_phase = select(ahead_phase >= one, ahead_phase - one, ahead_phase);
      for (int n = 0; n < 2; ++n) {
        // The note's pitch, the detune and the vibrato are finite (their
        // sum too), so only the clamp is left of clamp_pitch. The quotient
        // is exact but where it is too small to be normal, and there p - 69
        // rounds it away.
        const F p = OscillatorLanes<F>::clamp_finite_pitch(osc[n].pitch + divided(detune[n] + vibrato * lfo, hundred));
        increments[n][j] = OscillatorLanes<F>::tuned_increment(
            exp2_near_lanes(OscillatorLanes<F>::note_octaves(p, twelve), unmodulated[n]), max_frequency, per_rate);
        // Only the triangle's integrator takes the leak every frame; the
        // others' is worked out from the increment where it is stored.
        if (s.waveform[n] == Waveform::Triangle)
          leaks[n][j] = OscillatorLanes<F>::leak_of(increments[n][j], leak_floor);
      }
    }
  };

  const auto settle_leaks = [&] {
    for (int n = 0; n < 2; ++n) {
      if (s.waveform[n] != Waveform::Triangle) osc[n].leak = OscillatorLanes<F>::leak_of(osc[n].increment, leak_floor);
    }
  };

  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t ahead = i % kAhead;
    if (kVibrato && ahead == 0) tune_ahead(frames - i < kAhead ? frames - i : kAhead);
    const std::size_t designed = i % kFilterAhead;
    if (designing && designed == 0) design_ahead(frames - i < kFilterAhead ? frames - i : kFilterAhead);
    // 1. The LFO's phase (its sine went into the tunings).
    lfo_phase = lfo_phase + lfo_increment;
    lfo_phase = select(lfo_phase >= one, lfo_phase - one, lfo_phase);
    // 2.-3. Oscillators retuned, the mix with the noise.
    F mix = zero;
    for (int n = 0; n < 2; ++n) {
      if (kVibrato) {
        osc[n].increment = increments[n][ahead];
        if (s.waveform[n] == Waveform::Triangle) osc[n].leak = leaks[n][ahead];
      } else {
        osc[n].retune(osc[n].pitch + detune[n] / F::splat(100.0f), max_frequency, sample_rate, leak_floor);
      }
      mix = mix + osc[n].tick(s.waveform[n]) * level[n];
    }
    xorshift_step(alive, b.noise);
    mix = mix + noise_level * (top_24_bits(F{}, b.noise) * F::splat(1.1920929e-7f) - one);
    // 4.-7. Filter envelope, cutoff, filter.
    if (designing) {
      bool filter_ended = false;
      filter_envelope.tick(filter_ended);
      if (designed >= redesigned) {
        filter.cutoff = cutoffs[designed];
        filter.g = gs[designed];
        filter.k = ks[designed];
        filter.a1 = a1s[designed];
        filter.a2 = a2s[designed];
        filter.a3 = a3s[designed];
      }
    }
    const F low = filter.step(mix);
    // 8.-9. Amplitude envelope, velocity, fade; the faded sample still counts.
    bool ended = false;
    const F value = (amp_resting ? resting_amp : amp_envelope.tick(ended)) * low * gain * fader.fade;
    const M faded = fading ? fader.advance() : and_not(alive, alive);
    if (__builtin_expect(any(faded), 0)) {
      filter_envelope.silence(faded);
      amp_envelope.silence(faded);
      filter.s1 = select(faded, zero, filter.s1);
      filter.s2 = select(faded, zero, filter.s2);
      fader.end(faded);
      ended = true;
    }
    // 10.
    select(alive, value, F::splat(-0.0f)).store(b.out + i * kLaneRow);

    // A voice is done once its amplitude envelope is idle: its state is set aside.
    if (__builtin_expect(ended, 0)) {
      const M done = alive & amp_envelope.idle();
      if (any(done)) {
        if (kVibrato) settle_leaks();
        osc[0].store(b, 0, done);
        osc[1].store(b, 1, done);
        filter.store(b, done);
        select(done, lfo_phase, F::load(b.lfo_phase)).store(b.lfo_phase);
        filter_envelope.freeze(done);
        amp_envelope.freeze(done);
        fader.freeze(done);
        alive = and_not(alive, done);
      }
    }
  }

  if (kVibrato) settle_leaks();
  osc[0].store(b, 0, alive);
  osc[1].store(b, 1, alive);
  filter.store(b, alive);
  select(alive, lfo_phase, F::load(b.lfo_phase)).store(b.lfo_phase);
  filter_envelope.store(b.filter_envelope, 0);
  amp_envelope.store(b.amp_envelope, 0);
  fader.store(b.fade, b.fading);
}

// Each block on the narrowest of the lane types (widest first) that holds its voices.
template <class... Widths>
void render_subtractive_blocks(SubtractiveLaneBlock* blocks, std::size_t count, const SubtractiveLaneSettings& settings,
                               std::size_t frames) {
  for (std::size_t g = 0; g < count; ++g) {
    with_lanes_for<Widths...>(blocks[g].voices, [&]<class F>() {
      if (settings.vibrato_cents != 0.0f) {
        render_subtractive_block<F, true>(blocks[g], settings, frames);
      } else {
        render_subtractive_block<F, false>(blocks[g], settings, frames);
      }
    });
  }
}

}  // namespace
}  // namespace tambrelo::simd
