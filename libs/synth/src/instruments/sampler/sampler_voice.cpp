#include "tambrelo/synth/instruments/sampler/sampler_voice.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/instruments/piano/resident_voice.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

SamplerVoice::SamplerVoice(float sample_rate, std::shared_ptr<const SamplerSample> sample, const SamplerSpec& spec)
    : base_ratio_(static_cast<double>(sample->sample_rate) / static_cast<double>(sample_rate)),
      sample_(std::move(sample)),
      envelope_(std::max(sample_rate, 8000.0f), spec.envelope),
      pitch_(static_cast<float>(spec.root_key)),
      fade_coefficient_(fade_coefficient_3ms(sample_rate)),
      spec_(spec) {
  update_increment();
}

void SamplerVoice::update_increment() noexcept {
  const float p = std::clamp(pitch_, -150.0f, 150.0f);
  const float c = sanitize(spec_.tune_cents, 0.0f, -9600.0f, 9600.0f);
  increment_ = base_ratio_ * std::exp2(static_cast<double>(p - static_cast<float>(spec_.root_key)) / 12.0) *
               std::exp2(static_cast<double>(c) / 1200.0);
}

void SamplerVoice::apply_spec(const SamplerSpec& spec) noexcept {
  spec_ = spec;
  envelope_.set_settings(spec_.envelope);
  update_increment();
}

void SamplerVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
  // 1. A fade is cut short.
  if (fading_) {
    envelope_.restore(envelope_.stage(), 0.0f);
    fading_ = false;
    fade_ = 1.0f;
  }
  // 2. Pitch and velocity
  pitch_ = static_cast<float>(key) + finite_or(cents, 0.0f) / 100.0f;
  const float v = sanitize(velocity, 0.0f, 0.0f, 1.0f);
  velocity_gain_ = v * v;
  // 3. From the first frame
  update_increment();
  position_ = 0.0;
  ended_ = false;
  envelope_.start();
}

void SamplerVoice::go_idle() noexcept {
  envelope_.reset();
  position_ = 0.0;
  ended_ = false;
  fading_ = false;
  fade_ = 1.0f;
}

void SamplerVoice::render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept {
  frames = std::min({frames, left.size(), right.size()});
  const SamplerSample& sample = *sample_;
  const float* sample_left = sample.left.data();
  const float* sample_right = sample.right.data();
  const std::size_t left_count = sample.left.size();
  const std::size_t right_count = sample.right.size();
  const double frame_count = static_cast<double>(left_count);
  const double loop_start = static_cast<double>(spec_.loop_start);
  const double loop_end = static_cast<double>(spec_.loop_end);
  for (std::size_t n = 0; n < frames && active(); ++n) {
    // 1. Read
    float l = 0.0f, r = 0.0f;
    if (!ended_) {
      l = catmull_rom_read(sample_left, left_count, position_);
      r = catmull_rom_read(sample_right, right_count, position_);
      position_ += increment_;
    }
    // 2. Loop, or the one-shot's end (the values just read still count)
    if (spec_.looping) {
      if (position_ >= loop_end) position_ = std::fmod(position_ - loop_start, loop_end - loop_start) + loop_start;
    } else if (!ended_ && position_ >= frame_count) {
      ended_ = true;
      envelope_.release();
    }
    // 3. Envelope and velocity
    const float level = std::clamp(envelope_.tick(), 0.0f, 1.0f) * velocity_gain_;
    l *= level;
    r *= level;
    // 4. All-sound-off fade
    if (fading_) {
      l *= fade_;
      r = fade_sample(r, fade_, fade_coefficient_, [this] { go_idle(); });
    }
    // 5.
    left[n] += l;
    right[n] += r;
  }
}

void SamplerVoice::reset() noexcept {
  go_idle();
  pitch_ = static_cast<float>(spec_.root_key);
  velocity_gain_ = 0.0f;
  update_increment();
}

}  // namespace tambrelo
