/*
 * Models one plucked string: start excites it at the note's pitch, and render adds its single
 * output to both channels while it is active. A release does not cut the string but gives it a
 * shorter decay, and a fade scales the output and clears the string at its end. Outside start, new
 * damping or decay values are followed by design.
 */
#include "tambrelo/synth/instruments/pluck/pluck_voice.hpp"

#include <algorithm>
#include <array>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

// The string's loop damping at the spec's full damping.
constexpr float kDampingScale = 0.6f;
constexpr float kLowestFrequency = 20.0f;

}  // namespace

PluckVoice::PluckVoice(float sample_rate, const PluckSpec& spec)
    : string_(sample_rate, kLowestFrequency, kWaveguideDefaultSeed),
      spec_(spec),
      fade_coefficient_(fade_coefficient_3ms(std::max(sample_rate, 8000.0f))) {
  string_.set_damping(kDampingScale * spec_.damping);
  string_.set_decay_seconds(spec_.decay_seconds);
  string_.design();
}

void PluckVoice::apply_settings(const PluckSpec& spec) noexcept {
  spec_ = spec;
  string_.set_damping(kDampingScale * spec_.damping);
  // A released string keeps its release decay; the new one waits in spec_ for the next start.
  if (!released_) string_.set_decay_seconds(spec_.decay_seconds);
  string_.design();
}

void PluckVoice::end_fade() noexcept {
  string_.clear();
  released_ = false;
  fading_ = false;
  fade_ = 1.0f;
}

void PluckVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
  // A note that arrives during a fade drops the rest of it and begins at a fade gain of 1.
  if (fading_) end_fade();
  // Cents are hundredths of a key: key 60 with 50 cents gives 60.5. A cents value that is not
  // finite counts as 0.
  const float pitch = static_cast<float>(key) + finite_or(cents, 0.0f) / 100.0f;
  const float frequency = note_frequency(pitch);
  string_.set_decay_seconds(spec_.decay_seconds);
  released_ = false;
  // The string is excited with the square of this, so a velocity of 0.5 gives 0.25.
  const float v = sanitize(velocity, 0.0f, 0.0f, 1.0f);
  // excite designs the string for the new frequency and decay.
  string_.excite(frequency, v * v, spec_.brightness, spec_.pick_position);
}

void PluckVoice::release() noexcept {
  released_ = true;
  string_.set_decay_seconds(kPluckReleaseSeconds);
  string_.design();
}

void PluckVoice::render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept {
  frames = std::min({frames, left.size(), right.size()});
  // Without a fade the string ticks a run at a time with its state in
  // registers; the tick that makes it silent still counts.
  while (!fading_ && frames > 0 && active()) {
    std::array<float, kModelSubBlockFrames> run;
    const std::size_t n = std::min(frames, run.size());
    std::size_t made = string_.tick_run(run.data(), n);
    // The count from tick_run leaves out the silencing tick: if the string falls silent on its
    // tenth tick, 9 becomes 10 and that sample is still mixed.
    if (!active()) ++made;
    for (std::size_t j = 0; j < made; ++j) {
      left[j] += run[j];
      right[j] += run[j];
    }
    left = left.subspan(n);
    right = right.subspan(n);
    frames -= n;
  }
  // Does the work while a fade is on. Without one, the loop above has left either no frames or an
  // inactive voice, and this adds nothing.
  for (std::size_t n = 0; n < frames && active(); ++n) {
    float value = string_.tick();
    if (fading_) value = fade_sample(value, fade_, fade_coefficient_, [this] { end_fade(); });
    left[n] += value;
    right[n] += value;
  }
}

// Besides ending any fade, this puts back the spec's decay, which release may have replaced.
void PluckVoice::reset() noexcept {
  end_fade();
  const PluckSpec spec = PluckSpec::sanitize(spec_);
  string_.set_damping(kDampingScale * spec.damping);
  string_.set_decay_seconds(spec.decay_seconds);
  string_.design();
}

}  // namespace tambrelo
