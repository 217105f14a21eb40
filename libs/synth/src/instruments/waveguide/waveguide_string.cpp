/*
 * Simulates a plucked string as a delay line in a feedback loop with a low-pass, a DC blocker and
 * an allpass. An excitation sets the pitch, has design split the period among those parts, and
 * adds a shaped noise burst to the line. Ticks then copy the loop state out, advance it and write
 * it back. Buffers are sized once for the lowest frequency, so every later pitch must stay at or
 * above it.
 */
#include "tambrelo/synth/instruments/waveguide/waveguide_string.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"

namespace tambrelo {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.14159265f;

float clean_rate(float rate) noexcept { return std::clamp(finite_or(rate, 48000.0f), 8000.0f, 384000.0f); }

float clean_lowest(float lowest, float rate) noexcept {
  // The cleaned rate is at least 8000, so the upper limit is at least 1000 and the clamp bounds
  // stay in order.
  return std::clamp(finite_or(lowest, 20.0f), 5.0f, rate / 8.0f);
}

std::size_t line_length(float rate, float lowest) noexcept {
  // At 48000 Hz and a lowest note of 20 Hz this is 2432 slots: the period of 2400, one percent
  // more, and 8 spare.
  return static_cast<std::size_t>(std::ceil(1.01f * rate / lowest)) + 8;
}

}  // namespace

// A zero seed would leave the noise generator stuck at zero, so it is replaced. The seed kept for
// clear is the replaced value.
WaveguideString::WaveguideString(float sample_rate, float lowest_frequency, std::uint32_t seed)
    : sample_rate_(clean_rate(sample_rate)),
      lowest_frequency_(clean_lowest(lowest_frequency, sample_rate_)),
      frequency_(std::min(std::max(lowest_frequency_, 220.0f), sample_rate_ / 8.0f)),
      energy_coefficient_(1.0f - std::exp(-1.0f / (0.02f * sample_rate_))),
      noise_state_(seed == 0 ? kWaveguideDefaultSeed : seed),
      seed_(noise_state_) {
  const std::size_t n = line_length(sample_rate_, lowest_frequency_);
  delay_line_.assign(n, 0.0f);
  burst_.assign(n, 0.0f);
  design();
}

// Derives delay, filter and gain values from the current frequency, damping and decay. It must run
// after any change of frequency_, since the ticks use only its results.
void WaveguideString::design() noexcept {
  const float w = kTwoPi * frequency_ / sample_rate_;
  const float period = sample_rate_ / frequency_;
  const float c = damping_;
  const float sin_half = std::sin(0.5f * w);
  const float s = sin_half * sin_half;
  const float sin_w = std::sin(w);
  const float cos_w = std::cos(w);

  // The pole moves closer to 1 for lower notes; 220 Hz at 48000 gives about 0.99971.
  const float p = 1.0f - 0.01f * w;
  dc_pole_ = p;
  dc_gain_ = (1.0f + p) / 2.0f;

  // Phase delay of the damping low-pass at the fundamental, in samples. The division by w turns an
  // angle into samples.
  const float tau = c > 1e-6f ? std::atan2(c * sin_w, 1.0f - c * cos_w) / w : 0.0f;
  // Phase lead of the DC blocker. Writing 1 - p * cos(w) through sin^2(w/2) avoids subtracting two
  // nearly equal numbers at low pitches.
  const float phi = (kPi - w) / 2.0f - std::atan2(p * sin_w, 2.0f * p * s + (1.0f - p));
  const float remaining = period - tau + phi / w;
  // Subtracting 0.2 before the floor keeps the allpass fraction between 0.2 and 1.2 when no clamp
  // acts: 217.9 splits into 217 and 0.9, 217.1 into 216 and 1.1.
  delay_ = std::max(std::floor(remaining - 0.2f), 2.0f);
  const float fraction = std::clamp(remaining - delay_, 0.05f, 1.95f);
  allpass_fraction_ = fraction;

  const float denominator = std::sin(w * (1.0f + fraction) / 2.0f);
  // Gives the allpass a phase delay of exactly the fraction at the fundamental. The first form is
  // the limit as w goes to zero, where the sine ratio would be 0 / 0.
  allpass_coefficient_ = std::fabs(denominator) <= 1e-9f ? (1.0f - fraction) / (1.0f + fraction)
                                                         : std::sin(w * (1.0f - fraction) / 2.0f) / denominator;

  // Magnitude of low-pass times DC blocker where sin^2(w/2) = x.
  const auto magnitude = [c, p](float x) noexcept {
    return (1.0f - c) / std::sqrt((1.0f - c) * (1.0f - c) + 4.0f * c * x) * (1.0f + p) * std::sqrt(x) /
           std::sqrt((1.0f - p) * (1.0f - p) + 4.0f * p * x);
  };
  // The x at which magnitude peaks, held at or above the fundamental. With almost no damping the
  // magnitude keeps rising with x, so its peak is at 1.
  stability_peak_ = c > 1e-6f ? std::clamp((1.0f - c) * (1.0f - p) / (4.0f * std::sqrt(c * p)), s, 1.0f) : 1.0f;
  // The first gain makes the fundamental fall by 60 dB in decay_seconds_: 220 Hz over 2 s needs
  // about 0.984 per period. The second keeps the strongest frequency just below unity around the
  // loop. The smallest wins, and the floor of 0.25 limits how much filter loss is made up.
  const float candidates[] = {
      std::pow(10.0f, -3.0f / (frequency_ * decay_seconds_)) / std::max(magnitude(s), 0.25f),
      0.999999f / std::max(magnitude(stability_peak_), 0.25f),
      0.999999f * std::sqrt(1.0f + 0.01f * w * period),
  };
  // Starting from NaN lets the first usable candidate be taken as it is; NaN candidates are
  // skipped.
  float gain = NAN;
  for (float candidate : candidates) {
    if (std::isnan(candidate)) continue;
    if (std::isnan(gain) || candidate < gain) gain = candidate;
  }
  loop_gain_ = gain;
}

std::uint32_t WaveguideString::next_noise() noexcept {
  std::uint32_t x = noise_state_;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  noise_state_ = x;
  return x;
}

void WaveguideString::excite(float frequency, float amplitude, float brightness, float position) noexcept {
  frequency_ = std::clamp(finite_or(frequency, 220.0f), lowest_frequency_, sample_rate_ / 8.0f);
  amplitude = sanitize(amplitude, 1.0f, 0.0f, 1.0f);
  brightness = sanitize(brightness, 0.8f, 0.0f, 1.0f);
  position = sanitize(position, 0.2f, 0.0f, 1.0f);
  // The burst length below is the new delay_, so the design has to come first.
  design();

  const std::size_t d = static_cast<std::size_t>(delay_);
  float* b = burst_.data();
  // Two samples from each noise step; an odd count's last takes a step of its own.
  for (std::size_t j = 0; j < d; j += 2) {
    const std::uint32_t x = next_noise();
    // Sixteen bits scaled by 2^-15 span -1 to about 0.99997.
    b[j] = static_cast<float>(x & 0xFFFFu) * 3.0517578e-5f - 1.0f;
    if (j + 1 < d) b[j + 1] = static_cast<float>(x >> 16) * 3.0517578e-5f - 1.0f;
  }
  float mean = 0.0f;
  for (std::size_t j = 0; j < d; ++j) mean += b[j];
  // Removing the mean keeps a constant offset out of the loop; delay_ is at least 2, so d is never
  // zero.
  mean /= static_cast<float>(d);
  for (std::size_t j = 0; j < d; ++j) b[j] -= mean;

  // Brightness moves the cutoff on a logarithmic scale from 200 Hz to 0.45 of the rate; at 48000,
  // 0.5 gives about 2078 Hz.
  const float cutoff = 200.0f * std::pow(0.45f * sample_rate_ / 200.0f, brightness);
  const float q = std::exp(-kTwoPi * cutoff / sample_rate_);
  float previous = 0.0f;
  for (std::size_t j = 0; j < d; ++j) {
    previous = (1.0f - q) * b[j] + q * previous;
    b[j] = previous;
  }

  const float period = sample_rate_ / frequency_;
  // Subtracting a copy k samples late thins out harmonics as the pluck point does. A period of 200
  // at position 0.2 gives k = 40, which weakens every fifth harmonic.
  const std::size_t k =
      static_cast<std::size_t>(std::max(1.0f, std::min(std::round(period * position), static_cast<float>(d - 1))));
  // Backwards, so b[j - k] is still the low-passed burst when it is read.
  for (std::size_t j = d; j-- > 0;) {
    b[j] = amplitude * (b[j] - (j >= k ? b[j - k] : 0.0f));
  }

  const std::size_t n = delay_line_.size();
  // Adding n first keeps the unsigned subtraction from wrapping. The burst fills the d slots
  // behind the write index and is added, so a string still ringing keeps its sound.
  const std::size_t start = (write_index_ + n - d) % n;
  float power = 0.0f;
  for (std::size_t j = 0; j < d; ++j) {
    delay_line_[(start + j) % n] += b[j];
    power += b[j] * b[j];
  }
  const float burst_energy = power / static_cast<float>(d);
  // A softer pluck never lowers the energy of a string that is already louder.
  if (!std::isnan(burst_energy)) energy_ = std::max(energy_, burst_energy);
}

namespace {

// Step 1 of a tick: the Catmull-Rom read at fraction t between the slot
// written `delay` ticks before and the one before it (t is 0 after every
// design, which reads that slot alone).
[[gnu::always_inline]] inline float fractional_read(const WaveguideRun& run, float t) noexcept {
  const float* line = run.line;
  const std::size_t n = run.size;
  const std::size_t w = run.write_index;
  const std::size_t r = w >= run.delay ? w - run.delay : w + n - run.delay;
  const float y0 = line[r];
  if (t == 0.0f) return y0;
  const float y1 = line[r + 1 == n ? 0 : r + 1];
  const float ym = line[r == 0 ? n - 1 : r - 1];
  // With r = 1 and n = 100 this reads slot 99.
  const float ym2 = line[r >= 2 ? r - 2 : r + n - 2];
  const float c1 = 0.5f * (ym - y1);
  const float c2 = y1 - 2.5f * y0 + 2.0f * ym - 0.5f * ym2;
  const float c3 = 1.5f * (y0 - ym) + 0.5f * (ym2 - y1);
  // Gives y0 at t = 0 and ym, the older sample, at t = 1.
  return y0 + t * (c1 + t * (c2 + t * c3));
}

}  // namespace

float WaveguideString::tick() noexcept {
  WaveguideRun loop = run();
  const float out = loop.loop(fractional_read(loop, delay_ - static_cast<float>(loop.delay)));
  resume(loop);
  return out;
}

std::size_t WaveguideString::tick_run(float* out, std::size_t frames) noexcept {
  // The loop's state in locals, so that it stays in registers.
  WaveguideRun loop = run();
  const float t = delay_ - static_cast<float>(loop.delay);
  std::size_t j = 0;
  for (; j < frames && !loop.silent(); ++j) out[j] = loop.loop(fractional_read(loop, t));
  // The frame on which the loop falls silent is not counted: silence after the tenth frame returns
  // 9. A string silent from the start returns 0 and a zeroed buffer.
  const std::size_t sounding = !loop.silent() ? j : (j == 0 ? 0 : j - 1);
  for (std::size_t k = j; k < frames; ++k) out[k] = 0.0f;
  resume(loop);
  return sounding;
}

// Pitch, damping and gain stay as designed; restoring the seed makes the next pluck repeat the
// first burst.
void WaveguideString::clear() noexcept {
  std::fill(delay_line_.begin(), delay_line_.end(), 0.0f);
  std::fill(burst_.begin(), burst_.end(), 0.0f);
  write_index_ = 0;
  lowpass_state_ = 0.0f;
  lowpass_previous_ = 0.0f;
  dc_state_ = 0.0f;
  allpass_input_ = 0.0f;
  allpass_output_ = 0.0f;
  energy_ = 0.0f;
  noise_state_ = seed_;
}

}  // namespace tambrelo
