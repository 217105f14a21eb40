#pragma once
// The plucked-string element of the string models: a recirculating delay line
// with a damping low-pass, a DC blocker and an all-pass tuner in the loop, so
// that the whole loop delays by exactly one period of the string's frequency.
// A pluck adds a filtered noise burst into the line; a 20 ms mean-square
// follower of the output says when the string has fallen silent.
//
// Construction on the owner thread; everything else on the audio thread,
// allocating nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tambrelo {

inline constexpr std::uint32_t kWaveguideDefaultSeed = 0x2F6E2B1D;
// At or below this energy the string counts as silent.
inline constexpr float kWaveguideSilentEnergy = 1e-9f;

// A string's loop as plain values, for kernels that run several strings side
// by side or tick a string inside a loop of their own: its coefficients, its
// running state and its own delay line (a ring of `size` slots; the design
// keeps the delay whole, so each tick reads the slot written `delay` ticks
// before).
struct WaveguideRun {
  float* line;
  std::size_t size;
  std::size_t write_index;
  std::size_t delay;
  float damping, dc_pole, dc_gain, allpass_coefficient, loop_gain, energy_coefficient;
  float lowpass, lowpass_previous, dc, allpass_input, allpass_output, energy;

  // Steps 2 to 5 of a tick on x, the sample read, with x's share of the
  // low-pass, (1 - damping) x, already taken: the sample to write; the
  // energy is left to the caller.
  [[gnu::always_inline]] float filter_share(float share) noexcept {
    const float l = damping * lowpass + share;
    lowpass = l;
    const float h = dc_pole * dc + dc_gain * (l - lowpass_previous);
    lowpass_previous = l;
    dc = h;
    const float y = allpass_coefficient * (h - allpass_output) + allpass_input;
    allpass_input = h;
    allpass_output = y;
    return y * loop_gain;
  }
  // Step 6, the energy follower's step over the output.
  [[gnu::always_inline]] void follow(float out) noexcept { energy += energy_coefficient * (out * out - energy); }
  // Steps 2 to 6 of a tick on x, the sample read, but the write itself:
  // the sample to write.
  [[gnu::always_inline]] float step(float x) noexcept {
    const float out = filter_share((1.0f - damping) * x);
    follow(out);
    return out;
  }
  // Steps 2 to 6 with the write: the sample written.
  [[gnu::always_inline]] float loop(float x) noexcept {
    const float out = step(x);
    line[write_index] = out;
    write_index = write_index + 1 == size ? 0 : write_index + 1;
    return out;
  }
  // A whole tick: the slot written `delay` ticks before through the loop.
  [[gnu::always_inline]] float tick() noexcept {
    return loop(line[write_index >= delay ? write_index - delay : write_index + size - delay]);
  }
  bool silent() const noexcept { return !(energy > kWaveguideSilentEnergy); }
};

class WaveguideString {
 public:
  // Rate 48000 when not finite, then 8000..384000; lowest frequency 20 when
  // not finite, then 5..rate/8; seed 0 becomes the default seed.
  WaveguideString(float sample_rate, float lowest_frequency, std::uint32_t seed);

  // Delay, DC blocker, all-pass and loop gain from rate, frequency, decay and
  // damping. Several transcendental calls: never per sample.
  void design() noexcept;
  // Plucks at `frequency` (clamped to lowest..rate/8); the burst adds to
  // whatever still rings.
  void excite(float frequency, float amplitude, float brightness, float position) noexcept;
  float tick() noexcept;
  // `frames` samples into out, each a tick while the string sounds and 0 once
  // it is silent (which it then stays): the same as that many ticks. Returns
  // how many leading frames left the string still sounding after them.
  std::size_t tick_run(float* out, std::size_t frames) noexcept;
  // Silence, with the noise sequence started over; the design stays.
  void clear() noexcept;

  // The loop handed to a kernel, and its state taken back after the kernel
  // ticked it (the coefficients stay as designed). Inline, so that a loop
  // over a run keeps its values in registers.
  WaveguideRun run() noexcept {
    return {delay_line_.data(), delay_line_.size(),
            write_index_,       static_cast<std::size_t>(delay_),
            damping_,           dc_pole_,
            dc_gain_,           allpass_coefficient_,
            loop_gain_,         energy_coefficient_,
            lowpass_state_,     lowpass_previous_,
            dc_state_,          allpass_input_,
            allpass_output_,    energy_};
  }
  void resume(const WaveguideRun& run) noexcept {
    write_index_ = run.write_index;
    lowpass_state_ = run.lowpass;
    lowpass_previous_ = run.lowpass_previous;
    dc_state_ = run.dc;
    allpass_input_ = run.allpass_input;
    allpass_output_ = run.allpass_output;
    energy_ = run.energy;
  }

  // A new noise seed (0 becomes the default seed), the sequence started over
  // from it; what rings keeps ringing.
  void set_seed(std::uint32_t seed) noexcept {
    seed_ = seed == 0 ? kWaveguideDefaultSeed : seed;
    noise_state_ = seed_;
  }
  void set_decay_seconds(float seconds) noexcept { decay_seconds_ = seconds; }
  void set_damping(float damping) noexcept { damping_ = damping; }

  bool silent() const noexcept { return !(energy_ > kWaveguideSilentEnergy); }
  std::size_t size() const noexcept { return delay_line_.size(); }
  float sample_rate() const noexcept { return sample_rate_; }
  float lowest_frequency() const noexcept { return lowest_frequency_; }
  float delay() const noexcept { return delay_; }
  float frequency() const noexcept { return frequency_; }
  float decay_seconds() const noexcept { return decay_seconds_; }
  float damping() const noexcept { return damping_; }
  float dc_pole() const noexcept { return dc_pole_; }
  float dc_gain() const noexcept { return dc_gain_; }
  float allpass_coefficient() const noexcept { return allpass_coefficient_; }
  float loop_gain() const noexcept { return loop_gain_; }
  float energy_coefficient() const noexcept { return energy_coefficient_; }
  float energy() const noexcept { return energy_; }
  std::uint32_t seed() const noexcept { return seed_; }
  std::uint32_t noise_state() const noexcept { return noise_state_; }
  std::size_t write_index() const noexcept { return write_index_; }
  float slot(std::size_t index) const noexcept { return delay_line_[index % delay_line_.size()]; }
  // The all-pass fraction the last design asked for, before the coefficient.
  float allpass_fraction() const noexcept { return allpass_fraction_; }
  // Where the last design took the loop's magnitude peak, as sin^2(w/2).
  float stability_peak() const noexcept { return stability_peak_; }

 private:
  std::uint32_t next_noise() noexcept;

  std::vector<float> delay_line_;
  std::vector<float> burst_;
  std::size_t write_index_ = 0;
  float sample_rate_;
  float lowest_frequency_;
  float delay_ = 2.0f;
  float frequency_;
  float decay_seconds_ = 2.5f;
  float damping_ = 0.21f;
  float lowpass_state_ = 0.0f;
  float dc_pole_ = 0.0f;
  float dc_gain_ = 1.0f;
  float lowpass_previous_ = 0.0f;
  float dc_state_ = 0.0f;
  float allpass_coefficient_ = 0.0f;
  float allpass_input_ = 0.0f;
  float allpass_output_ = 0.0f;
  float loop_gain_ = 0.0f;
  float energy_coefficient_;
  float energy_ = 0.0f;
  std::uint32_t noise_state_;
  std::uint32_t seed_;
  float allpass_fraction_ = 0.05f;
  float stability_peak_ = 1.0f;
};

}  // namespace tambrelo
