#include "tambrelo/synth/instruments/sampler/sampler_voice.hpp"

#include <algorithm>
#include <array>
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

namespace {

// catmull_rom_read with the four taps read directly where they all lie inside
// the channel: the same value, without the clamping.
inline float read_channel(const float* samples, std::size_t count, double x) noexcept {
  const auto i = static_cast<std::size_t>(x);  // x >= 0: truncation is the floor
  if (i >= 1 && i + 2 < count) {
    const float t = static_cast<float>(x - static_cast<double>(i));
    return catmull_rom(samples[i - 1], samples[i], samples[i + 1], samples[i + 2], t);
  }
  return catmull_rom_read(samples, count, x);
}

}  // namespace

bool SamplerVoice::read(float& left, float& right) noexcept {
  const SamplerSample& sample = *sample_;
  left = read_channel(sample.left.data(), sample.left.size(), position_);
  right = read_channel(sample.right.data(), sample.right.size(), position_);
  position_ += increment_;
  if (spec_.looping) {
    const double end = static_cast<double>(spec_.loop_end);
    if (position_ >= end) {
      const double start = static_cast<double>(spec_.loop_start);
      position_ = std::fmod(position_ - start, end - start) + start;
    }
    return false;
  }
  if (position_ >= static_cast<double>(sample.left.size())) {
    ended_ = true;
    return true;
  }
  return false;
}

void SamplerVoice::render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept {
  frames = std::min({frames, left.size(), right.size()});
  std::size_t done = 0;
  while (done < frames && active()) {
    const std::size_t n = std::min(frames - done, kModelSubBlockFrames);
    done += fading_ ? render_fading(left.data() + done, right.data() + done, n)
                    : render_run(left.data() + done, right.data() + done, n);
  }
}

// The reads first, then the envelope's levels in runs, then the mix: the
// same values as frame by frame.
std::size_t SamplerVoice::render_run(float* left, float* right, std::size_t n) noexcept {
  std::array<float, kModelSubBlockFrames> read_left, read_right, levels;
  // 1., 2. Reads, up to and including the one that passes a one-shot's end
  std::size_t reads = 0;
  bool reached_end = false;
  while (!ended_ && reads < n) {
    reached_end = read(read_left[reads], read_right[reads]);
    ++reads;
    if (reached_end) break;
  }
  // 3. The envelope; a one-shot's end releases it from that frame on.
  const std::size_t before = reached_end ? reads - 1 : reads;
  std::size_t steps = envelope_.tick_run(levels.data(), before);
  if (steps == before) {
    if (reached_end) envelope_.release();
    if (active()) steps += envelope_.tick_run(levels.data() + before, n - before);
  }
  // 5. Frames past the end read nothing.
  const std::size_t sounding = std::min(steps, reads);
  for (std::size_t j = 0; j < sounding; ++j) {
    const float level = levels[j] * velocity_gain_;
    left[j] += read_left[j] * level;
    right[j] += read_right[j] * level;
  }
  return steps;
}

// Frame by frame under the all-sound-off fade.
std::size_t SamplerVoice::render_fading(float* left, float* right, std::size_t n) noexcept {
  std::size_t j = 0;
  for (; j < n && active(); ++j) {
    // 1., 2.
    float l = 0.0f, r = 0.0f;
    if (!ended_ && read(l, r)) envelope_.release();
    // 3.
    const float level = envelope_.tick() * velocity_gain_;
    l *= level;
    r *= level;
    // 4.
    l *= fade_;
    r = fade_sample(r, fade_, fade_coefficient_, [this] { go_idle(); });
    // 5.
    left[j] += l;
    right[j] += r;
  }
  return j;
}

void SamplerVoice::reset() noexcept {
  go_idle();
  pitch_ = static_cast<float>(spec_.root_key);
  velocity_gain_ = 0.0f;
  update_increment();
}

}  // namespace tambrelo
