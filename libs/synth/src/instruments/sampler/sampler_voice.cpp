/*
 * Plays a recorded sample as one voice, resampled to the played pitch, shaped by an envelope and a
 * velocity gain, and added onto what the output buffers already hold. A note begins by rewinding
 * the position and starting the envelope; rendering then goes in sub-blocks, whole runs normally
 * and single frames during a fade. Both paths take their audio from the same reader, which moves
 * the position and marks a one-shot as ended. The lane methods copy this state out to a block and
 * back.
 */
#include "tambrelo/synth/instruments/sampler/sampler_voice.hpp"

#include "instruments/piano/catmull_rom_4.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/instruments/piano/resident_voice.hpp"
#include "tambrelo/synth/voice/adsr_lanes.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

// The sample must not be null. The ratio reads it before the move empties the parameter, so
// base_ratio_ has to be declared ahead of sample_.
SamplerVoice::SamplerVoice(float sample_rate, std::shared_ptr<const SamplerSample> sample, const SamplerSpec& spec)
    : base_ratio_(static_cast<double>(sample->sample_rate) / static_cast<double>(sample_rate)),
      sample_(std::move(sample)),
      envelope_(std::max(sample_rate, 8000.0f), spec.envelope),
      pitch_(static_cast<float>(spec.root_key)),
      fade_coefficient_(fade_coefficient_3ms(sample_rate)),
      spec_(spec) {
  update_increment();
}

// Sample frames per output frame. A 44100 Hz sample at 48000 Hz has a ratio of 0.91875; played 12
// keys above the root with no tuning, it steps by 1.8375. Clamping bounds the exponent and leaves
// pitch_ as it is.
void SamplerVoice::update_increment() noexcept {
  const float p = std::clamp(pitch_, -150.0f, 150.0f);
  const float c = sanitize(spec_.tune_cents, 0.0f, -9600.0f, 9600.0f);
  increment_ = base_ratio_ * std::exp2(static_cast<double>(p - static_cast<float>(spec_.root_key)) / 12.0) *
               std::exp2(static_cast<double>(c) / 1200.0);
}

// A sounding note keeps its position, pitch and velocity gain, so a new root key or tuning changes
// its speed from the next read on.
void SamplerVoice::apply_spec(const SamplerSpec& spec) noexcept {
  spec_ = spec;
  envelope_.set_settings(spec_.envelope);
  update_increment();
}

void SamplerVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
  // 1. A fade is cut short.
  if (fading_) {
    // The level goes to 0 because fade_ returns to 1 below: the old level would otherwise come
    // back at full strength.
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

// Returns the frames read, including the one whose step passes the end. n may be at most
// kModelSubBlockFrames, the size of the index arrays; render keeps to that.
std::size_t SamplerVoice::read_run(float* left, float* right, std::size_t n, bool& reached_end) noexcept {
  // The position in a local, so that it stays in a register.
  const SamplerSample& sample = *sample_;
  const float* sample_left = sample.left.data();
  const float* sample_right = sample.right.data();
  const std::size_t left_count = sample.left.size();
  const std::size_t right_count = sample.right.size();
  // From 1 up to this position all four neighbours exist in both channels.
  const std::size_t shortest = std::min(left_count, right_count);
  // With 10 frames this is 8, so the highest index is 7 and its neighbours are 6 to 9. Under 3
  // frames the subtraction is skipped, as it could wrap below zero.
  const double inner_end = shortest >= 3 ? static_cast<double>(shortest - 2) : 0.0;
  const bool looping = spec_.looping;
  const double start = static_cast<double>(spec_.loop_start);
  const double end = looping ? static_cast<double>(spec_.loop_end) : static_cast<double>(left_count);
  const double increment = increment_;
  double position = position_;
  reached_end = false;
  // The next position: looped back, or past a one-shot's end.
  const auto advance = [&] {
    position += increment;
    if (position < end) return;
    if (looping) {
      // The remainder copes with steps longer than the loop: from 100 to 200, position 250.5
      // becomes 150.5.
      position = std::fmod(position - start, end - start) + start;
    } else {
      reached_end = true;
    }
  };
  std::size_t j = 0;
  while (j < n && !reached_end) {
    if (!(position >= 1.0 && position < inner_end)) {
      left[j] = catmull_rom_read(sample_left, left_count, position);
      right[j] = catmull_rom_read(sample_right, right_count, position);
      advance();
      ++j;
      continue;
    }
    // A run of frames inside: their indices and fractions first, then four
    // frames at a time.
    std::array<std::size_t, kModelSubBlockFrames> index;
    std::array<float, kModelSubBlockFrames> t;
    std::size_t m = 0;
    while (j + m < n && !reached_end && position >= 1.0 && position < inner_end) {
      const auto i = static_cast<std::size_t>(position);
      index[m] = i;
      t[m] = static_cast<float>(position - static_cast<double>(i));
      advance();
      ++m;
    }
    catmull_rom_frames(sample_left, sample_right, index.data(), t.data(), m, left + j, right + j);
    j += m;
  }
  if (reached_end) ended_ = true;
  position_ = position;
  return j;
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
  bool reached_end = false;
  const std::size_t reads = ended_ ? 0 : read_run(read_left.data(), read_right.data(), n, reached_end);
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
    bool reached_end = false;
    if (!ended_ && read_run(&l, &r, 1, reached_end) == 1 && reached_end) envelope_.release();
    // 3.
    const float level = envelope_.tick() * velocity_gain_;
    l *= level;
    r *= level;
    // 4.
    l *= fade_;
    // The left channel is scaled first because go_idle puts fade_ back to 1, which would let its
    // last sample through unfaded.
    r = fade_sample(r, fade_, fade_coefficient_, [this] { go_idle(); });
    // 5.
    left[j] += l;
    right[j] += r;
  }
  return j;
}

void SamplerVoice::load_lane(SamplerLaneBlock& block, std::size_t lane) const noexcept {
  block.position[lane] = position_;
  block.increment[lane] = increment_;
  load_adsr_lane(block.envelope, lane, envelope_);
  block.velocity_gain[lane] = velocity_gain_;
  block.fade[lane] = fade_;
  block.fade_step[lane] = fading_ ? fade_coefficient_ : 1.0f;
  block.fading[lane] = fading_ ? 1.0f : 0.0f;
  block.ended[lane] = ended_ ? 1.0f : 0.0f;
}

// The increment and velocity gain are not taken back, so the voice keeps its own.
void SamplerVoice::store_lane(const SamplerLaneBlock& block, std::size_t lane) noexcept {
  position_ = block.position[lane];
  store_adsr_lane(block.envelope, lane, envelope_);
  fade_ = block.fade[lane];
  fading_ = block.fading[lane] != 0.0f;
  ended_ = block.ended[lane] != 0.0f;
}

void SamplerVoice::reset() noexcept {
  go_idle();
  // Must precede update_increment, which then leaves only the rate ratio and the tuning.
  pitch_ = static_cast<float>(spec_.root_key);
  velocity_gain_ = 0.0f;
  update_increment();
}

}  // namespace tambrelo
