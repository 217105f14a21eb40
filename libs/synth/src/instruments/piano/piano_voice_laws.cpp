#include "tambrelo/synth/instruments/piano/piano_voice_laws.hpp"

#include <cmath>

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

float piano_voice_rate(float rate) noexcept { return std::isfinite(rate) ? std::max(rate, 8000.0f) : 48000.0f; }

float pan_gain(float x) noexcept { return std::sqrt(std::isfinite(x) ? std::max(0.1f, x) : 0.1f); }

// ln(1000) over 3 ms of frames.
VoiceFade::VoiceFade(float rate) noexcept
    : multiplier_(std::exp(-6.9077554f / (std::max(finite_or(rate, 48000.0f), 8000.0f) * 0.003f))) {}

SampledVoiceShape::SampledVoiceShape(float rate, const PianoTone& tone) noexcept
    : rate_(piano_voice_rate(rate)), envelope_(rate_) {
  apply_tone(tone);
}

void SampledVoiceShape::apply_tone(const PianoTone& tone) noexcept {
  brightness_ = tone.brightness;
  width_ = tone.width;
  detune_cents_ = tone.detune_cents;
  AdsrSettings settings{0.5f, 1.0f, 1.0f, sanitize(tone.release_ms, 250.0f, 2.0f, 30000.0f)};
  envelope_.set_settings(settings);
  update_coefficients();
}

void SampledVoiceShape::begin_note(std::uint8_t key, float velocity_gain) noexcept {
  key_ = key;
  velocity_gain_ = velocity_gain;
  filter_left_ = filter_right_ = 0.0f;
  update_coefficients();
  envelope_.start();
}

void SampledVoiceShape::clear() noexcept {
  envelope_.reset();
  key_ = 60;
  velocity_gain_ = 0.0f;
  filter_left_ = filter_right_ = 0.0f;
  update_coefficients();
}

// The cutoff and pan depend only on the note and the tone, so they are worked
// out here rather than per frame.
void SampledVoiceShape::update_coefficients() noexcept {
  const float opening = std::clamp((velocity_gain_ * 0.28f + 0.72f) * brightness_, 0.0f, 1.0f);
  const float cutoff = opening * 18000.0f + 1200.0f;
  filter_coefficient_ = 1.0f - std::exp(-6.2831855f * cutoff / rate_);
  const float lean = (static_cast<float>(key_) - 64.0f) / 64.0f * 0.28f * width_;
  pan_left_ = pan_gain(1.0f - lean);
  pan_right_ = pan_gain(1.0f + lean);
}

void SampledVoiceBase::set_step(std::uint8_t root_key, float tune, std::uint32_t source_rate) noexcept {
  float cents = (static_cast<float>(shape_.key()) - static_cast<float>(root_key)) * 100.0f + note_cents_ +
                shape_.detune_cents() + tune;
  cents = sanitize(cents, 0.0f, -9600.0f, 9600.0f);
  step_ = static_cast<double>(source_rate) / static_cast<double>(shape_.rate()) *
          std::exp2(static_cast<double>(cents) / 1200.0);
}

}  // namespace tambrelo
