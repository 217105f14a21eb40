/*
 * Synthesizes a piano note from decaying partials, each a pair of slightly detuned rotors, plus a
 * short burst of hammer noise. start sets the note, has tune derive rotation angles, decays and
 * pan, then adds the strike to the amplitudes. render steps this state frame by frame until the
 * sound has died away or the fade ends. load_lane and store_lane carry the same state to and from
 * a ModalLaneBlock, so the lane kernel can render in place of render; the two must keep the same
 * arithmetic.
 */
#include "tambrelo/synth/instruments/piano/modal_voice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kHundredDb = 11.512925f;  // ln(10^5)

// 2^(c / 1200), with the lower end held at -9600 cents and 256 above 9600.
float cents_ratio(float c) noexcept {
  if (c > 9600.0f) return 256.0f;
  return std::exp2(std::max(c, -9600.0f) / 1200.0f);
}

}  // namespace

// Sine 0 and cosine 1 are the identity rotation: the rotor's point stays where it is.
void ModalVoice::Rotors::rest(std::size_t k) noexcept {
  sin[k] = 0.0f;
  cos[k] = 1.0f;
}

// smoothing_ is computed from rate_, so rate_ must be declared before it in the class. At 48000 Hz
// the time constant of 0.00065 s is 31.2 frames, which gives a coefficient of about 0.0315.
ModalVoice::ModalVoice(float rate, const PianoTone& tone) noexcept
    : rate_(piano_voice_rate(rate)), tone_(tone), smoothing_(1.0f - std::exp(-1.0f / (0.00065f * rate_))) {
  for (std::size_t k = 0; k < kModalPartials; ++k) {
    a_.rest(k);
    b_.rest(k);
    a_.restart(k);
    b_.restart(k);
  }
}

// Needs key_, note_cents_ and tone_ to be set. It changes angles, decays and pan but leaves the
// rotors' positions alone, so a sounding voice is retuned without a jump in phase.
void ModalVoice::tune() noexcept {
  // 1. Pitch
  float pitch = static_cast<float>(key_) + tone_.detune_cents / 100.0f + note_cents_ / 100.0f;
  // The fallback comes before the clamp because a NaN would pass through std::clamp.
  pitch = std::clamp(finite_or(pitch, 69.0f), -150.0f, 150.0f);
  const float f0 = 440.0f * std::exp2((pitch - 69.0f) / 12.0f);
  // 2. Key scaling of stretch, decay, damping and detune
  const float kn = std::min(static_cast<float>(key_) / 127.0f, 1.0f);
  const float stretch = 0.00042f * kn * kn + 0.000035f;
  const float decay_seconds = (tone_.body * 1.25f + 0.45f) * (9.5f - 6.3f * kn);
  const float damper = 1.35f - 0.45f * kn;
  // 3. Pan
  const float lean = (static_cast<float>(key_) - 64.0f) / 64.0f * 0.38f * tone_.width;
  // Keys above 64 lean right and keys below lean left. Key 96 at width 1 has a lean of 0.19, so
  // the gains are taken at 0.81 and 1.19.
  pan_left_ = pan_gain(1.0f - lean);
  pan_right_ = pan_gain(1.0f + lean);
  // 4. Partials
  for (std::size_t k = 0; k < kModalPartials; ++k) {
    const float n = static_cast<float>(k + 1);
    const float f = f0 * n * std::sqrt(1.0f + stretch * n * n);
    // A partial this close to half the sample rate is switched off, at 48000 Hz from 22560 Hz up.
    // start reads the flag and adds no strike to it.
    if (f >= 0.47f * rate_) {
      silenced_[k] = true;
      a_.rest(k);
      b_.rest(k);
      amplitude_[k] = 0.0f;
      smoothed_[k] = 0.0f;
      continue;
    }
    silenced_[k] = false;
    const float detune = finite_or((0.025f * n + 0.18f + 0.22f * kn) * tone_.width, 0.0f);
    // The two rotors are detuned by the same number of cents in opposite directions, so they beat
    // against each other around the partial's pitch.
    const float angle_a = kTwoPi * f * cents_ratio(-detune) / rate_;
    const float angle_b = kTwoPi * f * cents_ratio(detune) / rate_;
    a_.sin[k] = std::sin(angle_a);
    a_.cos[k] = std::cos(angle_a);
    b_.sin[k] = std::sin(angle_b);
    b_.cos[k] = std::cos(angle_b);
    // Higher partials die sooner: the eighth lasts about half as long as the first. The floor
    // keeps the division below away from zero.
    const float held_time = std::max(decay_seconds / std::max(std::pow(n, 0.34f), 1.0f), 0.001f);
    // The per-frame factor that brings the amplitude down by 100 dB, to 0.00001 of its value, over
    // held_time.
    held_decay_[k] = std::exp(-kHundredDb / (held_time * rate_));
    const float damper_time = std::max(tone_.release_ms / 1000.0f * damper / (1.0f + 0.055f * (n - 1.0f)), 0.001f);
    released_decay_[k] = std::exp(-kHundredDb / (damper_time * rate_));
  }
}

void ModalVoice::start(std::uint8_t key, float note_cents, float velocity) noexcept {
  // 2. A zero velocity only lets an active voice go.
  const float v = sanitize(velocity, 0.0f, 0.0f, 1.0f);
  // Velocity 0.5 gives a power of 0.25. A velocity so small that its square underflows is treated
  // as zero too.
  const float power = v * v;
  if (power == 0.0f) {
    release();
    return;
  }
  // 3. A fresh voice starts from rest; a re-strike carries on.
  if (!active_) {
    amplitude_.fill(0.0f);
    smoothed_.fill(0.0f);
    for (std::size_t k = 0; k < kModalPartials; ++k) {
      a_.restart(k);
      b_.restart(k);
    }
  }
  // 4. Note; a re-strike of the same note keeps its tuning, which only key,
  //    cents and tone decide (a tone change retunes a sounding voice at once).
  const std::uint8_t clamped = std::min<std::uint8_t>(key, 127);
  const float cents = sanitize(note_cents, 0.0f, -1200.0f, 1200.0f);
  // Must be worked out before the fields below are overwritten. An idle voice never counts as the
  // same note, because apply_tone does not retune it and its angles may be stale.
  const bool same_note =
      active_ && clamped == key_ && std::bit_cast<std::uint32_t>(cents) == std::bit_cast<std::uint32_t>(note_cents_);
  key_ = clamped;
  velocity_power_ = power;
  active_ = true;
  released_ = false;
  note_cents_ = cents;
  // Comes before the strike, which depends on the silenced flags that tune sets.
  if (!same_note) tune();
  // 5. Strike, capped per partial
  const float opening = std::clamp((0.45f * v + 0.55f) * tone_.brightness, 0.0f, 1.0f);
  const float slope = 2.05f - 0.95f * opening;
  for (std::size_t k = 0; k < kModalPartials; ++k) {
    if (silenced_[k]) {
      amplitude_[k] = 0.0f;
      continue;
    }
    const float n = static_cast<float>(k + 1);
    const float cap = 1.35f / std::pow(n, 1.05f);
    // A re-strike adds to what still sounds. For the first partial, 0.8 left over plus a full
    // strike of 1.0 is held at the cap of 1.35.
    const float sum = amplitude_[k] + (1.0f + (n - 1.0f) * tone_.hammer * v * 0.065f) * power / std::pow(n, slope);
    amplitude_[k] = std::isnan(sum) ? cap : std::min(cap, sum);
  }
  // 6. Hammer noise, seeded by the strike count and the key
  strike_counter_ += 1;
  // reset leaves the strike counter alone, so repeated strikes of one key get different noise.
  noise_state_ = (strike_counter_ * 0xC2B2AE35u) ^ (static_cast<std::uint32_t>(key_) * 0x85EBCA6Bu) ^ 0x9E3779B9u;
  noise_counter_ = 0;
  // With hammer at 1 and a rate of 48000 Hz the burst lasts 288 frames.
  const float length = std::round((tone_.hammer * 0.0035f + 0.0025f) * rate_);
  noise_length_ =
      length >= 4294967295.0f ? 4294967295u : std::max<std::uint32_t>(static_cast<std::uint32_t>(length), 1);
  noise_previous_ = 0.0f;
  noise_filtered_ = 0.0f;
}

// Mixes up to the given number of frames and stops early once the voice goes idle, leaving the
// remaining frames untouched.
void ModalVoice::render(std::span<float> left, std::span<float> right, std::size_t frames, VoiceFade& fade) noexcept {
  const Lanes& decay = released_ ? released_decay_ : held_decay_;
  const float noise_level = tone_.hammer * 0.065f + 0.012f;
  for (std::size_t i = 0; i < frames && active_; ++i) {
    // 1. Partials: decay, smoothing, two rotations each
    float left_sum = 0.0f;
    float right_sum = 0.0f;
    float peak = 0.0f;
    for (std::size_t k = 0; k < kModalPartials; ++k) {
      amplitude_[k] *= decay[k];
      smoothed_[k] += (amplitude_[k] - smoothed_[k]) * smoothing_;
      // The old x is needed twice more, for the new y and for this frame's output, so it is saved
      // before the rotation overwrites it.
      const float xa = a_.x[k];
      const float xb = b_.x[k];
      a_.x[k] = a_.y[k] * a_.sin[k] + xa * a_.cos[k];
      a_.y[k] = a_.y[k] * a_.cos[k] - xa * a_.sin[k];
      b_.x[k] = b_.y[k] * b_.sin[k] + xb * b_.cos[k];
      b_.y[k] = b_.y[k] * b_.cos[k] - xb * b_.sin[k];
      left_sum += smoothed_[k] * (0.62f * xa + 0.38f * xb);
      right_sum += smoothed_[k] * (0.38f * xa + 0.62f * xb);
      peak = std::max({peak, std::fabs(amplitude_[k]), std::fabs(smoothed_[k])});
    }
    // 2. Hammer noise
    float noise = 0.0f;
    if (noise_counter_ < noise_length_) {
      noise_state_ = noise_state_ * 1664525u + 1013904223u;
      // The top 24 bits fit a float exactly; 0 maps to -1 and 16777215 to 1.
      const float white = static_cast<float>(noise_state_ >> 8) / 8388607.5f - 1.0f;
      noise_filtered_ = noise_filtered_ * 0.72f + (white - noise_previous_);
      noise_previous_ = white;
      const float c = static_cast<float>(noise_counter_);
      // The envelope falls as a cube, to 0.125 halfway through, while c / 16 ramps the burst in
      // from zero over its first 16 frames.
      const float t = std::max(1.0f - c / static_cast<float>(noise_length_), 0.0f);
      noise = noise_level * t * t * t * std::min(c / 16.0f, 1.0f) * noise_filtered_ * velocity_power_;
      noise_counter_ += 1;
    }
    // 3. Done once the burst is over and every partial has died away
    if (noise_counter_ >= noise_length_ && peak < 0.00001f) {
      reset();
      break;
    }
    // 4., 5. Pan, fade, mix
    const float l = pan_left_ * (noise + 0.52f * left_sum);
    const float r = pan_right_ * (noise + 0.52f * right_sum);
    // A true result means the fade has finished; reset then clears active_, which ends the loop.
    if (mix_through_fade(left, right, i, l, r, fade)) {
      reset();
      fade.end();
    }
  }
}

// A voice that is not fading gets a fade step of 1, which holds its gain. The decay set follows
// released_, and the noise level repeats render's formula so that both paths give the same burst.
void ModalVoice::load_lane(ModalLaneBlock& block, std::size_t lane, const VoiceFade& fade) const noexcept {
  const Lanes& decay = released_ ? released_decay_ : held_decay_;
  for (std::size_t k = 0; k < kModalPartials; ++k) {
    ModalLaneBlock::Partial& p = block.partial[k];
    p.amplitude[lane] = amplitude_[k];
    p.smoothed[lane] = smoothed_[k];
    p.decay[lane] = decay[k];
    p.ax[lane] = a_.x[k];
    p.ay[lane] = a_.y[k];
    p.a_sin[lane] = a_.sin[k];
    p.a_cos[lane] = a_.cos[k];
    p.bx[lane] = b_.x[k];
    p.by[lane] = b_.y[k];
    p.b_sin[lane] = b_.sin[k];
    p.b_cos[lane] = b_.cos[k];
  }
  block.smoothing[lane] = smoothing_;
  block.pan_left[lane] = pan_left_;
  block.pan_right[lane] = pan_right_;
  block.noise_level[lane] = tone_.hammer * 0.065f + 0.012f;
  block.velocity_power[lane] = velocity_power_;
  block.noise_state[lane] = noise_state_;
  block.noise_counter[lane] = static_cast<float>(noise_counter_);
  block.noise_length[lane] = static_cast<float>(noise_length_);
  block.noise_previous[lane] = noise_previous_;
  block.noise_filtered[lane] = noise_filtered_;
  block.fade[lane] = fade.gain();
  block.fade_step[lane] = fade.fading() ? fade.multiplier() : 1.0f;
  block.fading[lane] = fade.fading() ? 1.0f : 0.0f;
}

void ModalVoice::store_lane(const ModalLaneBlock& block, std::size_t lane, VoiceFade& fade) noexcept {
  fade.restore(block.fading[lane] != 0.0f, block.fade[lane]);
  // The kernel goes on turning the rotors of a stopped lane, so their positions at the stop are
  // read from the kept copies instead.
  const bool stopped = ((block.ended >> lane) & 1u) != 0;
  for (std::size_t k = 0; k < kModalPartials; ++k) {
    const ModalLaneBlock::Partial& p = block.partial[k];
    a_.x[k] = stopped ? block.kept_ax[k][lane] : p.ax[lane];
    a_.y[k] = stopped ? block.kept_ay[k][lane] : p.ay[lane];
    b_.x[k] = stopped ? block.kept_bx[k][lane] : p.bx[lane];
    b_.y[k] = stopped ? block.kept_by[k][lane] : p.by[lane];
    amplitude_[k] = p.amplitude[lane];
    smoothed_[k] = p.smoothed[lane];
  }
  // Copied before the early return because reset does not touch the noise state.
  noise_state_ = block.noise_state[lane];
  if (stopped) {
    reset();
    return;
  }
  noise_counter_ = static_cast<std::uint32_t>(block.noise_counter[lane]);
  noise_previous_ = block.noise_previous[lane];
  noise_filtered_ = block.noise_filtered[lane];
}

// Tuning, rotor positions and the strike counter survive; start restarts the rotors when it finds
// the voice inactive.
void ModalVoice::reset() noexcept {
  active_ = false;
  released_ = false;
  velocity_power_ = 0.0f;
  noise_counter_ = 0;
  noise_length_ = 0;
  noise_previous_ = 0.0f;
  noise_filtered_ = 0.0f;
  amplitude_.fill(0.0f);
  smoothed_.fill(0.0f);
}

// An idle voice only stores the tone, since its next start always tunes.
void ModalVoice::apply_tone(const PianoTone& tone) noexcept {
  tone_ = tone;
  if (active_) tune();
}

// Recovers the rotation per frame in radians. Partials count from 1, so n must be at least 1; a
// silenced partial gives 0.
float ModalVoice::angle_a(std::size_t n) const noexcept { return std::atan2(a_.sin[n - 1], a_.cos[n - 1]); }
float ModalVoice::angle_b(std::size_t n) const noexcept { return std::atan2(b_.sin[n - 1], b_.cos[n - 1]); }

}  // namespace tambrelo
