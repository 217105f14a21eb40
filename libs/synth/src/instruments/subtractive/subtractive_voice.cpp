/*
 * Plays one note: two oscillators and noise are mixed, filtered, and scaled by the amplitude
 * envelope and velocity. An LFO bends the oscillator pitch, and the filter envelope, key and
 * velocity move the cutoff. The same state can advance in two ways, by the scalar render or by a
 * lane kernel between load_lane and store_lane. Both paths must therefore agree on every value
 * carried across.
 */
#include "tambrelo/synth/instruments/subtractive/subtractive_voice.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

SubtractiveVoice::SubtractiveVoice(float sample_rate, const SubtractiveSpec& spec, std::uint32_t seed) noexcept
    : filter_env_(model_sample_rate(sample_rate)),
      amp_env_(model_sample_rate(sample_rate)),
      filter_(model_sample_rate(sample_rate)),
      seed_(seed),
      noise_state_(seed),
      sample_rate_(model_sample_rate(sample_rate)),
      fade_coefficient_(fade_coefficient_3ms(sample_rate_)),
      spec_(spec) {
  for (OscillatorCore& osc : osc_) {
    osc = OscillatorCore(sample_rate_, Waveform::Saw);
    osc.retune(440.0f, 0.5f);
    // Matches the triangle formula in apply_spec at phase 0: 1 - 4 * 0.5 = -1.
    osc.triangle = -1.0f;
  }
  apply_spec(spec);
}

// Oscillator phases, the LFO phase and the noise state are left alone, so a held note carries on
// from where it stands under the new patch.
void SubtractiveVoice::apply_spec(const SubtractiveSpec& spec) noexcept {
  spec_ = spec;
  for (std::size_t n = 0; n < 2; ++n) {
    OscillatorCore& osc = osc_[n];
    const SubtractiveOscillator& settings = spec_.oscillators[n];
    // The integrator starts from the triangle's value where the phase stands.
    if (settings.waveform == Waveform::Triangle && osc.waveform != Waveform::Triangle) {
      // Phase 0.25 gives 0 and phase 0.5 gives 1. An oscillator already on the triangle keeps its
      // running value, as reseeding could make it jump.
      osc.triangle = 1.0f - 4.0f * std::fabs(osc.phase - 0.5f);
    }
    osc.waveform = settings.waveform;
    osc.pulse_width = sanitize(settings.pulse_width, 0.5f, 0.05f, 0.95f);
  }
  filter_env_.set_settings(spec_.filter_envelope);
  amp_env_.set_settings(spec_.amp_envelope);
  // Cycles per frame: 12 Hz at 48000 is 0.00025. The value must stay below 1, because render wraps
  // the phase with a single subtraction.
  lfo_increment_ = std::clamp(spec_.lfo_rate_hz, 0.0f, 40.0f) / sample_rate_;
}

// Returns envelopes, filter memory and fade level to rest. Oscillator phases keep running; reset
// clears those itself.
void SubtractiveVoice::end_fade() noexcept {
  filter_env_.reset();
  amp_env_.reset();
  filter_.ic1eq = 0.0f;
  filter_.ic2eq = 0.0f;
  fading_ = false;
  fade_ = 1.0f;
}

void SubtractiveVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
  // A voice reused in the middle of a fade must drop it first, or the new note would go on fading
  // out.
  if (fading_) end_fade();
  // Key 69 with 50 cents becomes 69.5 semitones; non-finite cents count as none.
  pitch_ = static_cast<float>(key) + finite_or(cents, 0.0f) / 100.0f;
  velocity_ = sanitize(velocity, 0.0f, 0.0f, 1.0f);
  // Squaring makes soft notes quieter than a linear scale would: velocity 0.5 gives a gain of
  // 0.25.
  velocity_gain_ = velocity_ * velocity_;
  filter_env_.start();
  amp_env_.start();
}

// A 32-bit xorshift step, whose state must never be zero. The top 24 bits fit a float exactly;
// scaled by 2^-23 and shifted, they span -1 up to just below 1.
float SubtractiveVoice::noise() noexcept {
  std::uint32_t x = noise_state_;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  noise_state_ = x;
  return static_cast<float>(x >> 8) * 1.1920929e-7f - 1.0f;
}

// Adds to both outputs rather than overwriting them, so voices can be summed. Once the voice stops
// being active, the remaining frames are left as they were.
void SubtractiveVoice::render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept {
  frames = std::min({frames, left.size(), right.size()});
  // Tracking is measured from key 60: at 0.5, key 72 raises the cutoff by half an octave.
  const float key_octaves = spec_.key_tracking * (pitch_ - 60.0f) / 12.0f;
  const float velocity_octaves = 2.0f * spec_.velocity_to_cutoff * velocity_;
  for (std::size_t n = 0; n < frames && active(); ++n) {
    const float lfo = std::sin(6.2831855f * lfo_phase_);
    lfo_phase_ += lfo_increment_;
    if (lfo_phase_ >= 1.0f) lfo_phase_ -= 1.0f;
    float mix = 0.0f;
    for (std::size_t k = 0; k < 2; ++k) {
      const SubtractiveOscillator& settings = spec_.oscillators[k];
      const float p = pitch_ + 12.0f * static_cast<float>(settings.octave) +
                      (settings.detune_cents + spec_.vibrato_cents * lfo) / 100.0f;
      // Vibrato moves the pitch every frame, so the increment is recomputed every frame; the pulse
      // width is passed back unchanged.
      osc_[k].retune(note_frequency(p), osc_[k].pulse_width);
      mix += osc_[k].tick() * settings.level;
    }
    mix += spec_.noise_level * noise();
    const float envelope = std::clamp(filter_env_.tick(), 0.0f, 1.0f);
    const float octaves = spec_.filter_env_octaves * envelope + key_octaves + velocity_octaves;
    // Modulation adds up in octaves, so a 1000 Hz cutoff with a sum of 2 becomes 4000 Hz.
    filter_.set_cutoff_resonance(spec_.cutoff_hz * std::exp2(octaves), spec_.resonance);
    const float low = filter_.tick(mix).low;
    float value = std::clamp(amp_env_.tick(), 0.0f, 1.0f) * low * velocity_gain_;
    if (fading_) value = fade_sample(value, fade_, fade_coefficient_, [this] { end_fade(); });
    left[n] += value;
    right[n] += value;
  }
}

void SubtractiveVoice::load_lane(SubtractiveLaneBlock& block, std::size_t lane) const noexcept {
  for (std::size_t n = 0; n < 2; ++n) {
    const OscillatorCore& osc = osc_[n];
    block.phase[n][lane] = osc.phase;
    block.increment[n][lane] = osc.increment;
    block.leak[n][lane] = osc.leak;
    block.triangle[n][lane] = osc.triangle;
    block.pulse_width[n][lane] = osc.pulse_width;
    // The octave is folded into the lane's pitch here; detune and vibrato depth reach the kernel
    // through the shared settings.
    block.pitch[n][lane] = pitch_ + 12.0f * static_cast<float>(spec_.oscillators[n].octave);
  }
  block.lfo_phase[lane] = lfo_phase_;
  block.lfo_increment[lane] = lfo_increment_;
  block.noise[lane] = noise_state_;
  load_adsr_lane(block.filter_envelope, lane, filter_env_);
  load_adsr_lane(block.amp_envelope, lane, amp_env_);
  // As render computes them for its whole run.
  block.key_octaves[lane] = spec_.key_tracking * (pitch_ - 60.0f) / 12.0f;
  block.velocity_octaves[lane] = 2.0f * spec_.velocity_to_cutoff * velocity_;
  block.cutoff[lane] = filter_.cutoff;
  block.g[lane] = filter_.g;
  block.k[lane] = filter_.k;
  block.a1[lane] = filter_.a1;
  block.a2[lane] = filter_.a2;
  block.a3[lane] = filter_.a3;
  block.s1[lane] = filter_.ic1eq;
  block.s2[lane] = filter_.ic2eq;
  block.gain[lane] = velocity_gain_;
  block.fade[lane] = fade_;
  block.fade_step[lane] = fading_ ? fade_coefficient_ : 1.0f;
  block.fading[lane] = fading_ ? 1.0f : 0.0f;
}

// Copies back what a render run advances. Pulse width, pitch, LFO increment, velocity gain and the
// key and velocity octaves are inputs to the run, so the voice's own copies still hold.
void SubtractiveVoice::store_lane(const SubtractiveLaneBlock& block, std::size_t lane) noexcept {
  for (std::size_t n = 0; n < 2; ++n) {
    OscillatorCore& osc = osc_[n];
    osc.phase = block.phase[n][lane];
    osc.increment = block.increment[n][lane];
    osc.leak = block.leak[n][lane];
    osc.triangle = block.triangle[n][lane];
  }
  lfo_phase_ = block.lfo_phase[lane];
  noise_state_ = block.noise[lane];
  store_adsr_lane(block.filter_envelope, lane, filter_env_);
  store_adsr_lane(block.amp_envelope, lane, amp_env_);
  filter_.cutoff = block.cutoff[lane];
  filter_.g = block.g[lane];
  filter_.k = block.k[lane];
  filter_.a1 = block.a1[lane];
  filter_.a2 = block.a2[lane];
  filter_.a3 = block.a3[lane];
  filter_.ic1eq = block.s1[lane];
  filter_.ic2eq = block.s2[lane];
  fade_ = block.fade[lane];
  fading_ = block.fading[lane] != 0.0f;
}

// Restoring the seed and phases makes the next note repeat the same noise and waveform start; the
// patch itself is kept.
void SubtractiveVoice::reset() noexcept {
  end_fade();
  for (OscillatorCore& osc : osc_) {
    osc.phase = 0.0f;
    osc.triangle = -1.0f;
  }
  lfo_phase_ = 0.0f;
  noise_state_ = seed_;
  pitch_ = 60.0f;
  velocity_ = 0.0f;
  velocity_gain_ = 0.0f;
}

}  // namespace tambrelo
