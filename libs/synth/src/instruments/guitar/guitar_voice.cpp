/*
 * Produces one guitar note: a waveguide string, eased in by a pick ramp, runs through the body
 * filters and is added equally to both channels. A start plucks the string, a release gives it a
 * shorter or otherwise different decay, and the voice goes idle once the sound has died away or a
 * fade is done. The same note can also advance in a SIMD lane: its state is loaded into a block
 * and stored back afterwards, so what render keeps between calls must also travel through the
 * block.
 */
#include "tambrelo/synth/instruments/guitar/guitar_voice.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

// The string's loop damping at the spec's full damping.
constexpr float kDampingScale = 0.6f;
constexpr float kLowestFrequency = 20.0f;

}  // namespace

float pick_ramp_step_for(float sample_rate, float pick_attack_ms, float multiplier) noexcept {
  // The ramp needs about this many samples to reach 1: 0.6 ms at 48000 Hz with a multiplier of 1
  // is 28.8 samples, a step of about 0.035. The floor of one sample keeps the step from exceeding
  // 1.
  return 1.0f / std::max(multiplier * sample_rate * pick_attack_ms / 1000.0f, 1.0f);
}

// One-pole smoothing with a time constant of 20 ms; at 48000 Hz that is 960 samples and a
// coefficient of about 0.00104.
float output_follower_coefficient(float sample_rate) noexcept { return 1.0f - std::exp(-1.0f / (0.02f * sample_rate)); }

GuitarVoice::GuitarVoice(float sample_rate, std::uint32_t index, const GuitarSpec& spec)
    : string_(sample_rate, kLowestFrequency, guitar_string_seed(index, spec.seed)),
      body_(sample_rate, spec.body_scale),
      spec_(spec),
      index_(index),
      sample_rate_(sample_rate),
      output_energy_coefficient_(output_follower_coefficient(sample_rate)),
      pick_ramp_step_(pick_ramp_step_for(sample_rate, spec.pick_attack_ms)),
      fade_coefficient_(fade_coefficient_3ms(sample_rate)) {
  string_.set_damping(kDampingScale * spec_.damping);
  string_.set_decay_seconds(spec_.decay_seconds);
  string_.design();
}

void GuitarVoice::apply_spec(const GuitarSpec& spec) noexcept {
  // 1. Seed
  if (spec.seed != spec_.seed) string_.set_seed(guitar_string_seed(index_, spec.seed));
  // 2. String
  spec_ = spec;
  string_.set_damping(kDampingScale * spec_.damping);
  // A released note keeps its release decay here. The new held decay reaches the string at the
  // next start.
  if (!released_) string_.set_decay_seconds(spec_.decay_seconds);
  string_.design();
  // 3. Pick ramp and body
  pick_ramp_step_ = pick_ramp_step_for(sample_rate_, spec_.pick_attack_ms);
  body_.retune(spec_.body_scale);
}

void GuitarVoice::start(std::uint8_t key, float cents, float velocity) noexcept {
  // 1. Re-strike or a fresh string
  if (fading_) end();
  // Striking the key that already sounds keeps the string's motion and the ramp where it stands. A
  // different key, or a voice that was idle or fading, begins with an empty string and a ramp of
  // 0; end() has cleared struck_ in the fading case.
  if (!(active_ && struck_ && key_ == key)) {
    string_.clear();
    pick_ramp_ = 0.0f;
  }
  // 2. Held decay
  string_.set_decay_seconds(spec_.decay_seconds);
  struck_ = true;
  key_ = key;
  released_ = false;
  // 3. Velocity and brightness
  const float v = sanitize(velocity, 0.0f, 0.0f, 1.0f);
  // Harder notes are brighter: with a spec brightness of 0.72, velocity 1 gives 0.792 and velocity
  // 0 gives 0.468. The clamp matters near the top, where 1.1 times a brightness of 1 would pass 1.
  const float brightness = std::clamp((0.45f * v + 0.65f) * spec_.brightness, 0.0f, 1.0f);
  // 4., 5. Pitch and pluck; excite designs the string for the new frequency.
  const float frequency = note_frequency(static_cast<float>(key) + finite_or(cents, 0.0f) / 100.0f);
  // The squared velocity sets the strength of the pluck, so half velocity gives a quarter.
  string_.excite(frequency, v * v, brightness, spec_.pick_position);
  // If the string is still silent after the pluck, the voice stays inactive and render adds
  // nothing.
  active_ = !string_.silent();
}

void GuitarVoice::release() noexcept {
  string_.set_decay_seconds(guitar_release_seconds(spec_));
  string_.design();
  // The note rings on with the new decay; the flag keeps apply_spec from putting the held decay
  // back.
  released_ = true;
}

void GuitarVoice::render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept {
  frames = std::min({frames, left.size(), right.size()});
  for (std::size_t done = 0; done < frames && active_;) {
    const std::size_t n = std::min(frames - done, kModelSubBlockFrames);
    // 1., 2. The string under the pick ramp first (0 once the string is
    // silent); what runs past the voice's end is wiped when it ends.
    std::array<float, kModelSubBlockFrames> x;
    const std::size_t sounding = string_run(x.data(), 1, n);
    // The rest of the voice in locals, so that it stays in registers.
    GuitarBody body = body_;
    const float mix = spec_.body_mix;
    float energy = output_energy_, fade = fade_;
    bool ended = false;
    std::size_t j = 0;
    for (; j < n && !ended; ++j) {
      // 3., 4. Body and output follower
      float out = body.process(x[j], mix);
      energy += output_energy_coefficient_ * (out * out - energy);
      // 5. The end of the voice; this sample still counts.
      if (fading_) {
        // The callback only sets the flag, so the last faded sample is still added before the loop
        // stops.
        out = fade_sample(out, fade, fade_coefficient_, [&ended] { ended = true; });
      } else {
        // Both conditions are needed. The output energy is 0 when a fresh note begins, so it alone
        // would end the note at once, and the string alone would cut off the ringing of the body.
        ended = energy < kGuitarSilentOutput && j >= sounding;
      }
      // 6.
      left[done + j] += out;
      right[done + j] += out;
    }
    // j already counts the sample that ended the voice, since ++j runs before the loop condition:
    // an end at index 9 gives 10.
    done += j;
    if (ended) {
      // The locals are dropped here, because writing them back would undo the clearing.
      end();
    } else {
      body_ = body;
      output_energy_ = energy;
      fade_ = fade;
    }
  }
}

std::size_t GuitarVoice::string_run(float* x, std::size_t stride, std::size_t n) noexcept {
  // n must not exceed kModelSubBlockFrames, the size of this buffer.
  std::array<float, kModelSubBlockFrames> string_out;
  const std::size_t sounding = string_.tick_run(string_out.data(), n);
  float pick_ramp = pick_ramp_;
  for (std::size_t j = 0; j < n; ++j) {
    const float r = pick_ramp;
    // The weight uses the ramp before it is stepped, so a fresh note's first sample is weighted
    // for ramp 0.
    x[j * stride] = pick_ramp_weight(r) * string_out[j];
    pick_ramp = std::min(r + pick_ramp_step_, 1.0f);
  }
  pick_ramp_ = pick_ramp;
  return sounding;
}

void GuitarVoice::load_lane(GuitarLaneBlock& block, std::size_t lane) noexcept {
  const WaveguideRun run = string_.run();
  // Only the pointer goes into the block, not the samples, so the string's delay line must stay in
  // place while the lane is in use.
  block.line[lane] = run.line;
  block.size[lane] = static_cast<std::uint32_t>(run.size);
  block.write[lane] = static_cast<std::uint32_t>(run.write_index);
  block.delay[lane] = static_cast<std::uint32_t>(run.delay);
  block.damping[lane] = run.damping;
  block.dc_pole[lane] = run.dc_pole;
  block.dc_gain[lane] = run.dc_gain;
  block.allpass[lane] = run.allpass_coefficient;
  block.loop_gain[lane] = run.loop_gain;
  block.lowpass[lane] = run.lowpass;
  block.lowpass_previous[lane] = run.lowpass_previous;
  block.dc[lane] = run.dc;
  block.allpass_input[lane] = run.allpass_input;
  block.allpass_output[lane] = run.allpass_output;
  block.string_energy[lane] = run.energy;
  block.pick_ramp[lane] = pick_ramp_;
  block.pick_ramp_step[lane] = pick_ramp_step_;
  for (std::size_t n = 0; n < kGuitarBodyFilters; ++n) {
    const Svf& filter = body_.stage(static_cast<int>(n));
    block.s1[n][lane] = filter.ic1eq;
    block.s2[n][lane] = filter.ic2eq;
  }
  block.output_energy[lane] = output_energy_;
  block.fade[lane] = fade_;
  block.fade_step[lane] = fading_ ? fade_coefficient_ : 1.0f;
  block.fading[lane] = fading_ ? 1.0f : 0.0f;
  block.ended[lane] = 0.0f;
}

void GuitarVoice::store_lane(const GuitarLaneBlock& block, std::size_t lane) noexcept {
  // A note that ended in the lane needs nothing from the block; end() resets the whole voice.
  if (block.ended[lane] != 0.0f) {
    end();
    return;
  }
  // Starting from the string's current run keeps the fields that are not taken from the block,
  // such as size, delay and loop gain.
  WaveguideRun run = string_.run();
  run.write_index = block.write[lane];
  run.lowpass = block.lowpass[lane];
  run.lowpass_previous = block.lowpass_previous[lane];
  run.dc = block.dc[lane];
  run.allpass_input = block.allpass_input[lane];
  run.allpass_output = block.allpass_output[lane];
  run.energy = block.string_energy[lane];
  string_.resume(run);
  pick_ramp_ = block.pick_ramp[lane];
  for (std::size_t n = 0; n < kGuitarBodyFilters; ++n) {
    Svf& filter = body_.stage(static_cast<int>(n));
    filter.ic1eq = block.s1[n][lane];
    filter.ic2eq = block.s2[n][lane];
  }
  output_energy_ = block.output_energy[lane];
  fade_ = block.fade[lane];
}

// Leaves nothing of the old note for the next one: string and body are emptied, the follower and
// ramp go to 0 and the fade returns to full level. The spec is kept, and so is the string's decay
// setting, which start sets anew.
void GuitarVoice::end() noexcept {
  string_.clear();
  body_.clear();
  struck_ = false;
  released_ = false;
  active_ = false;
  fading_ = false;
  output_energy_ = 0.0f;
  fade_ = 1.0f;
  pick_ramp_ = 0.0f;
}

}  // namespace tambrelo
