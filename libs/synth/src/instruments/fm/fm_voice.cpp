/*
 * Renders one four-operator FM voice a frame at a time and derives the per-operator values it runs
 * on. set_patch() and start() store what they are given and then call retune(), which turns pitch,
 * velocity and patch into phase increments and amplitudes. Carriers alone decide whether the voice
 * is active or held. A fade that runs out ends the voice through silence().
 */
#include "tambrelo/synth/instruments/fm/fm_voice.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

constexpr double kTwoPi = 6.283185307179586;

AdsrSettings operator_adsr(const FmOperator& op) noexcept {
  return {op.attack_ms, op.decay_ms, op.sustain, op.release_ms};
}

bool attacking_to_sustain(const LegacyAdsr& envelope) noexcept {
  const AdsrStage s = envelope.stage();
  return s == AdsrStage::Attack || s == AdsrStage::Decay || s == AdsrStage::Sustain;
}

}  // namespace

FmVoice::FmVoice(float sample_rate, const FmPatch& patch) noexcept
    : fade_coefficient_(fade_coefficient_3ms(model_sample_rate(sample_rate))),
      sample_rate_(model_sample_rate(sample_rate)),
      patch_(patch) {
  // The envelopes get their sample rate here; set_patch() passes them settings alone.
  for (std::size_t k = 0; k < envelopes_.size(); ++k) {
    envelopes_[k] = LegacyAdsr(sample_rate_, operator_adsr(patch.operators[k]));
  }
  set_patch(patch);
}

void FmVoice::set_patch(const FmPatch& patch) noexcept {
  patch_ = patch;
  for (std::size_t k = 0; k < envelopes_.size(); ++k) {
    AdsrSettings settings = operator_adsr(patch_.operators[k]);
    envelopes_[k].set_settings(settings);
  }
  const FmWiring& wiring = fm_wiring(patch_.algorithm);
  // Bit j of modulators_[k] means that operator j modulates operator k: a mask of 0b0110 feeds
  // operators 1 and 2 into k.
  modulators_ = wiring.modulators;
  carriers_ = wiring.carriers;
  int carrier_count = 0;
  for (std::uint8_t c : carriers_) carrier_count += c != 0 ? 1 : 0;
  // Averages the carriers, so two of them count 0.5 each. The wiring must name at least one, or
  // this divides by zero.
  carrier_gain_ = 1.0f / static_cast<float>(carrier_count);
  // Full feedback of 1 becomes pi radians of phase.
  feedback_amount_ = patch_.feedback * 3.1415927f;
  retune();
}

void FmVoice::retune() noexcept {
  const float note_hz = note_frequency(pitch_);
  // At 48000 Hz the limit is 21600 Hz. It holds each increment to 0.45 cycles a frame, which is
  // why render() can wrap a phase with a single subtraction.
  const float limit = 0.45f * sample_rate_;
  for (std::size_t k = 0; k < 4; ++k) {
    const FmOperator& op = patch_.operators[k];
    const float detune = std::clamp(finite_or(op.detune_cents, 0.0f), -9600.0f, 9600.0f);
    const float f = note_hz * op.ratio * std::exp2(detune / 1200.0f);
    // NaN is tested first because std::min(f, limit) would hand it back.
    const float capped = std::isnan(f) ? limit : std::min(f, limit);
    increment_[k] = static_cast<double>(capped) / static_cast<double>(sample_rate_);
    const float vs = op.velocity_sensitivity;
    // Sensitivity blends between a fixed level and one that follows velocity: velocity 0.5 with
    // sensitivity 0.5 gives 0.75 of the level.
    amplitude_[k] = op.level * (velocity_ * vs + (1.0f - vs));
  }
}

// Stops the voice without touching its phases, which reset() clears. The fade goes back to 1 so
// that the next note starts at full gain.
void FmVoice::silence() noexcept {
  for (LegacyAdsr& envelope : envelopes_) envelope.reset();
  feedback_history_ = {};
  fading_ = false;
  fade_ = 1.0f;
}

void FmVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
  // A voice still fading out is cleared first, or the new note would go on fading.
  if (fading_) silence();
  pitch_ = static_cast<float>(key) + finite_or(cents, 0.0f) / 100.0f;
  velocity_ = sanitize(velocity, 0.0f, 0.0f, 1.0f);
  velocity_gain_ = velocity_ * velocity_;
  // Must follow the pitch and velocity assignments, since retune() reads both.
  retune();
  for (LegacyAdsr& envelope : envelopes_) envelope.start();
}

void FmVoice::release() noexcept {
  for (LegacyAdsr& envelope : envelopes_) envelope.release();
}

// A modulator that still sounds does not count, because it is heard only through a carrier.
bool FmVoice::active() const noexcept {
  for (std::size_t k = 0; k < 4; ++k) {
    if (carriers_[k] != 0 && !envelopes_[k].idle()) return true;
  }
  return false;
}

bool FmVoice::held() const noexcept {
  for (std::size_t k = 0; k < 4; ++k) {
    if (carriers_[k] != 0 && attacking_to_sustain(envelopes_[k])) return true;
  }
  return false;
}

// Adds to both outputs rather than replacing them, and leaves the remaining frames untouched once
// no carrier is active.
void FmVoice::render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept {
  frames = std::min({frames, left.size(), right.size()});
  for (std::size_t i = 0; i < frames && active(); ++i) {
    // Modulators carry higher numbers than what they modulate, so stepping
    // from 3 down to 0 has each modulator's output of this frame ready.
    std::array<float, 4> o{};
    for (std::size_t k = 4; k-- > 0;) {
      float sum = 0.0f;
      for (std::size_t j = k + 1; j < 4; ++j) {
        if ((modulators_[k] >> j) & 1u) sum += o[j];
      }
      float m = 8.0f * sum;
      const float e = envelopes_[k].tick();
      // Operator 3 modulates itself with the mean of its last two outputs; averaging them damps
      // the frame-to-frame alternation that strong feedback can cause.
      if (k == 3) m += feedback_amount_ * 0.5f * (feedback_history_[0] + feedback_history_[1]);
      const double argument = static_cast<double>(m) + kTwoPi * phase_[k];
      o[k] = static_cast<float>(std::sin(argument)) * e * amplitude_[k];
      if (k == 3) feedback_history_ = {o[3], feedback_history_[0]};
      phase_[k] += increment_[k];
      if (phase_[k] >= 1.0) phase_[k] -= 1.0;
    }
    float s = 0.0f;
    for (std::size_t k = 0; k < 4; ++k) {
      if (carriers_[k] != 0) s += o[k];
    }
    float out = carrier_gain_ * velocity_gain_ * s;
    if (fading_) {
      out *= fade_;
      fade_ *= fade_coefficient_;
      // Below 0.001, about -60 dB, the voice is cut; the current sample is already computed and is
      // still added.
      if (fade_ < 0.001f) silence();
    }
    left[i] += out;
    right[i] += out;
  }
}

void FmVoice::reset() noexcept {
  phase_ = {};
  silence();
  pitch_ = 60.0f;
  velocity_ = 0.0f;
  velocity_gain_ = 0.0f;
  retune();
}

}  // namespace tambrelo
