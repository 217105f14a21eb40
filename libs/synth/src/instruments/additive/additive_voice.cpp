/*
 * Plays one note as a sum of decaying sine partials under a shared envelope and velocity gain.
 * compute_partials() turns pitch and spec into amplitudes, steps and decays, so it runs again
 * whenever either changes. The running state then advances either sample by sample in render(), or
 * in a block between load_lane() and store_lane(), which must use the same lane.
 */
#include "tambrelo/synth/instruments/additive/additive_voice.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

AdditiveVoice::AdditiveVoice(float sample_rate, const AdditiveSpec& spec) noexcept
    : envelope_(model_sample_rate(sample_rate), spec.adsr()),
      spec_(spec),
      sample_rate_(model_sample_rate(sample_rate)),
      fade_coefficient_(fade_coefficient_3ms(sample_rate_)) {
  partial_level_.fill(1.0f);
  partial_decay_.fill(1.0f);
  compute_partials();
}

void AdditiveVoice::compute_partials() noexcept {
  const float f0 = note_frequency(pitch_);
  // At 48000 Hz this is 21600 Hz, under the Nyquist frequency; it also keeps every step below 0.45
  // of a cycle.
  const float limit = 0.45f * sample_rate_;
  partial_count_ = std::min<std::size_t>(spec_.partials, kMaxAdditivePartials);
  float sum = 0.0f;
  for (std::size_t i = 0; i < kMaxAdditivePartials; ++i) {
    const float k = static_cast<float>(i + 1);
    amplitude_[i] = 0.0f;
    increment_[i] = 0.0f;
    partial_decay_[i] = 1.0f;
    if (i >= partial_count_) continue;
    // The fundamental never decays on its own.
    partial_decay_[i] = std::exp(-3.0f * spec_.partial_damping * (k - 1.0f) / sample_rate_);
    // Upper partials are stretched sharp: with inharmonicity 0.0006, partial 10 sits at 10 x
    // sqrt(1.06), about 10.3 times f0.
    const float frequency = f0 * k * std::sqrt(1.0f + spec_.inharmonicity * k * k);
    if (frequency >= limit) continue;
    const bool even = (i + 1) % 2 == 0;
    // A balance of 0.5 gives even partials 1.5 and odd ones 0.75; -0.5 gives 0.5 and 1.
    const float weight = even ? 1.0f + spec_.even_balance : 1.0f - 0.5f * std::max(spec_.even_balance, 0.0f);
    amplitude_[i] = std::pow(10.0f, spec_.tilt_db_per_octave * std::log2(k) / 20.0f) * weight;
    increment_[i] = frequency / sample_rate_;
    sum += amplitude_[i];
  }
  // Scales the amplitudes to sum to 1, whatever the partial count; with every partial over the
  // limit the sum is 0 and must not divide.
  if (sum > 1.1920929e-7f) {
    for (float& amplitude : amplitude_) amplitude /= sum;
  }
}

void AdditiveVoice::apply_settings(const AdditiveSpec& spec) noexcept {
  spec_ = spec;
  AdsrSettings adsr = spec_.adsr();
  envelope_.set_settings(adsr);
  compute_partials();
}

void AdditiveVoice::end_fade() noexcept {
  envelope_.reset();
  fading_ = false;
  fade_ = 1.0f;
}

void AdditiveVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
  // A leftover fade would otherwise go on into the new note.
  if (fading_) end_fade();
  pitch_ = static_cast<float>(key) + finite_or(cents, 0.0f) / 100.0f;
  const float v = sanitize(velocity, 0.0f, 0.0f, 1.0f);
  velocity_gain_ = v * v;
  compute_partials();
  // Phases are not rewound; only the partial levels start afresh.
  partial_level_.fill(1.0f);
  envelope_.start();
}

void AdditiveVoice::render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept {
  frames = std::min({frames, left.size(), right.size()});
  for (std::size_t n = 0; n < frames && active(); ++n) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < partial_count_; ++i) {
      if (amplitude_[i] == 0.0f) continue;
      sum += std::sin(6.2831855f * phase_[i]) * amplitude_[i] * partial_level_[i];
      phase_[i] += increment_[i];
      // Steps stay below 0.45, so one subtraction is enough to wrap.
      if (phase_[i] >= 1.0f) phase_[i] -= 1.0f;
      partial_level_[i] *= partial_decay_[i];
      if (partial_level_[i] < 1e-9f) partial_level_[i] = 0.0f;
    }
    float value = sum * envelope_.tick() * velocity_gain_;
    if (fading_) value = fade_sample(value, fade_, fade_coefficient_, [this] { end_fade(); });
    left[n] += value;
    right[n] += value;
  }
}

void AdditiveVoice::load_lane(AdditiveLaneBlock& block, std::size_t lane, std::size_t rows) const noexcept {
  for (std::size_t i = 0; i < rows; ++i) {
    // Partials the sample loop skips keep their phase and level.
    const bool skipped = i >= partial_count_ || amplitude_[i] == 0.0f;
    block.phase[i][lane] = phase_[i];
    block.increment[i][lane] = skipped ? 0.0f : increment_[i];
    block.amplitude[i][lane] = skipped ? 0.0f : amplitude_[i];
    block.level[i][lane] = partial_level_[i];
    block.decay[i][lane] = skipped ? 1.0f : partial_decay_[i];
  }
  load_adsr_lane(block.envelope, lane, envelope_);
  block.gain[lane] = velocity_gain_;
  block.fade[lane] = fade_;
  block.fade_step[lane] = fading_ ? fade_coefficient_ : 1.0f;
  block.fading[lane] = fading_ ? 1.0f : 0.0f;
}

void AdditiveVoice::store_lane(const AdditiveLaneBlock& block, std::size_t lane) noexcept {
  // Rows past this voice's own count are padding for larger voices; steps, amplitudes and decays
  // belong to the settings and pitch, so they are not copied back.
  for (std::size_t i = 0; i < partial_count_; ++i) {
    phase_[i] = block.phase[i][lane];
    partial_level_[i] = block.level[i][lane];
  }
  store_adsr_lane(block.envelope, lane, envelope_);
  fade_ = block.fade[lane];
  fading_ = block.fading[lane] != 0.0f;
}

void AdditiveVoice::reset() noexcept {
  end_fade();
  phase_.fill(0.0f);
  partial_level_.fill(1.0f);
  // Pitch must be set before compute_partials() reads it.
  pitch_ = 60.0f;
  velocity_gain_ = 0.0f;
  compute_partials();
}

}  // namespace tambrelo
