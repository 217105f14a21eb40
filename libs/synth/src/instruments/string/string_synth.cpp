#include "tambrelo/synth/instruments/string/string_synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "instruments/string/string_block_kernel.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_synth.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_voice.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

constexpr float kDampingScale = 0.6f;
constexpr float kLowestFrequency = 20.0f;
constexpr std::uint8_t kLowestOpenNote = 24;
constexpr std::uint8_t kHighestOpenNote = 96;
constexpr std::uint8_t kHighestCapo = 12;
constexpr std::uint8_t kFrets = 24;

// Neck position, then the three factors.
constexpr std::array<std::array<float, 4>, 4> kNeck = {{
    {1.0f, 0.88f, 0.065f, 1.22f},
    {7.0f, 1.08f, -0.025f, 0.92f},
    {12.0f, 1.02f, 0.01f, 1.04f},
    {24.0f, 0.92f, 0.045f, 1.14f},
}};

// Each tick keeps at least 1 - c of the string's energy, c its follower's
// coefficient (each rounding takes at most a further 2^-23 of it, which the
// 1.001 covers from c = 6e-5 up, below the 1.3e-4 of the highest rate): at
// or above this energy a run of ticks ends with the string still sounding.
float held_string_energy(float coefficient) noexcept {
  const double keep = std::pow(1.0 - 1.001 * static_cast<double>(coefficient), double{kModelSubBlockFrames});
  return static_cast<float>(1.001 * static_cast<double>(kWaveguideSilentEnergy) / keep);
}

std::size_t samples_in_ms(float sample_rate, float ms) noexcept {
  return std::max<std::size_t>(static_cast<std::size_t>(std::ceil(sample_rate * ms / 1000.0f)), 1);
}

bool playable_tuning(const StringSpec& spec) noexcept {
  return spec.open_note >= kLowestOpenNote && spec.open_note <= kHighestOpenNote && spec.capo <= kHighestCapo;
}

}  // namespace

ArticulationFactors articulation_factors(StringArticulation articulation, float neck_position) noexcept {
  switch (articulation) {
    case StringArticulation::Open:
    case StringArticulation::Idle: return {1.0f, 0.0f, 1.0f};
    case StringArticulation::OpenAtCapo: return {1.04f, 0.025f, 1.08f};
    case StringArticulation::Fretted: break;
  }
  const float x = std::clamp(neck_position, kNeck.front()[0], kNeck.back()[0]);
  std::size_t i = 0;
  while (i + 2 < kNeck.size() && x > kNeck[i + 1][0]) ++i;
  const auto& a = kNeck[i];
  const auto& b = kNeck[i + 1];
  const float t = (x - a[0]) / (b[0] - a[0]);
  return {a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2]), a[3] + t * (b[3] - a[3])};
}

StringSynth::StringSynth(float sample_rate, const StringSpec& spec)
    : spec_(StringSpec::sanitize(spec)),
      tail_(samples_in_ms(string_model_sample_rate(sample_rate), 4.0f), 0.0f),
      string_(string_model_sample_rate(sample_rate), kLowestFrequency,
              guitar_string_seed(spec_.string_index, spec_.guitar.seed)),
      body_(string_model_sample_rate(sample_rate), spec_.guitar.body_scale),
      sample_rate_(string_model_sample_rate(sample_rate)),
      output_energy_coefficient_(output_follower_coefficient(sample_rate_)),
      gain_(spec_.guitar.gain, sample_rate_),
      pan_left_(pan_gains(spec_.guitar.pan).left, sample_rate_),
      pan_right_(pan_gains(spec_.guitar.pan).right, sample_rate_),
      body_mix_(spec_.guitar.body_mix, sample_rate_),
      tier_(tambrelo::simd_tier()),
      body_step_(guitar_body_block_step(tier_)),
      held_step_(string_held_step(tier_)),
      held_output_(string_held_output_step(tier_)),
      held_energy_(held_string_energy(string_.energy_coefficient())) {
  string_.set_decay_seconds(spec_.guitar.decay_seconds);
  string_.set_damping(kDampingScale * spec_.guitar.damping);
  string_.design();
}

// ---- notes ------------------------------------------------------------------

void StringSynth::note_on(std::uint8_t key, float cents, float velocity) noexcept {
  // 1. Velocity and cents
  if (!std::isfinite(velocity) || !std::isfinite(cents)) return;
  follow_outputs();
  if (velocity <= 0.0f) {
    note_off(key);
    return;
  }
  // 2. Tuning and fret range
  if (!playable_tuning(spec_)) return;
  const int fret = static_cast<int>(key) - (spec_.open_note + spec_.capo);
  if (fret < 0 || fret > kFrets - spec_.capo) return;
  // 3. Articulation
  const StringArticulation articulation = fret != 0         ? StringArticulation::Fretted
                                          : spec_.capo == 0 ? StringArticulation::Open
                                                            : StringArticulation::OpenAtCapo;
  // 4. Frequency
  const float frequency = note_frequency(static_cast<float>(key) + cents / 100.0f);
  if (!std::isfinite(frequency) || frequency < kLowestFrequency || frequency > sample_rate_ / 8.0f) return;
  // 5. Re-strike, or the old sound into the tail, or a fresh string
  if (active_) {
    if (!(sounding_ && key_ == key && cents_ == cents)) capture_tail();
  } else {
    string_.clear();
    pick_ramp_ = 0.0f;
  }
  // 6. The note
  sounding_ = true;
  key_ = key;
  cents_ = cents;
  articulation_ = articulation;
  fret_ = static_cast<std::uint8_t>(fret);
  released_ = false;
  release_pending_ = false;
  apply_articulation(articulation, fret_);
  // 7. Pluck
  const float v = std::min(velocity, 1.0f);
  const float brightness = std::clamp((0.45f * v + 0.65f) * spec_.guitar.brightness, 0.0f, 1.0f);
  string_.excite(frequency, v * v, brightness, spec_.guitar.pick_position);
  // 8. A mute under way ramps back up.
  if (mute_target_ == 0.0f) start_mute_ramp(1.0f);
  // 9.
  active_ = !string_.silent() || tail_remaining_ > 0 || output_energy_ >= kGuitarSilentOutput;
}

void StringSynth::note_off(std::uint8_t key) noexcept {
  if (!sounding_ || key_ != key) return;
  release_pending_ = true;
  if (!pedal_ && !released_) release();
}

void StringSynth::set_sustain(bool down) noexcept {
  pedal_ = down;
  if (!down && release_pending_ && sounding_ && !released_) release();
}

void StringSynth::all_notes_off() noexcept {
  pedal_ = false;
  release_pending_ = true;
  if (sounding_ && !released_) release();
}

void StringSynth::all_sound_off() noexcept {
  pedal_ = false;
  release_pending_ = true;
  if (active_ && mute_target_ != 0.0f) start_mute_ramp(0.0f);
}

// The ramp's remaining count is set as well, so a mute to 0 actually runs
// and ends the note.
void StringSynth::start_mute_ramp(float target) noexcept {
  const std::size_t count = samples_in_ms(sample_rate_, 3.0f);
  mute_target_ = target;
  mute_ramp_remaining_ = count;
  mute_step_ = (target - mute_) / static_cast<float>(count);
}

void StringSynth::release() noexcept {
  string_.set_decay_seconds(guitar_release_seconds(spec_.guitar));
  string_.design();
  released_ = true;
}

void StringSynth::apply_articulation(StringArticulation articulation, std::uint8_t fret) noexcept {
  const GuitarSpec& g = spec_.guitar;
  const ArticulationFactors f =
      articulation_factors(articulation, static_cast<float>(fret) + static_cast<float>(spec_.capo));
  string_.set_damping(kDampingScale * sanitize(g.damping + f.damping_offset, 0.35f, 0.0f, 1.0f));
  string_.design();
  const float decay = released_ ? g.release_ms / 1000.0f : f.decay_multiplier * g.decay_seconds;
  string_.set_decay_seconds(sanitize(decay, 2.5f, 0.05f, 20.0f));
  string_.design();
  pick_ramp_step_ = pick_ramp_step_for(sample_rate_, g.pick_attack_ms, f.pick_ramp_multiplier);
}

// ---- tail -------------------------------------------------------------------

float StringSynth::next_string_sample() noexcept {
  const float r = pick_ramp_;
  pick_ramp_ = std::min(r + pick_ramp_step_, 1.0f);
  return string_.silent() ? 0.0f : string_.tick() * pick_ramp_weight(r);
}

void StringSynth::capture_tail() noexcept {
  const std::size_t n = tail_.size();
  const float last = static_cast<float>(std::max<std::size_t>(n - 1, 1));
  for (std::size_t i = 0; i < n; ++i) {
    const float s = next_string_sample();
    const std::size_t slot = (tail_read_ + i) % n;
    const float t = static_cast<float>(i) / last;
    tail_[slot] = (tail_[slot] + s) * (1.0f - pick_ramp_weight(t));
  }
  tail_remaining_ = n;
  string_.clear();
  pick_ramp_ = 0.0f;
}

// ---- render -----------------------------------------------------------------

void StringSynth::render(std::span<float> left, std::span<float> right) noexcept {
  const std::size_t frames = std::min(left.size(), right.size());
  std::size_t done = 0;
  while (done < frames && active_) {
    const std::size_t n = std::min(frames - done, kModelSubBlockFrames);
    if (holds(n)) {
      render_held(left.data() + done, right.data() + done, n);
      done += n;
      continue;
    }
    follow_outputs();
    if (const std::optional<float> mix = body_mix_.hold()) {
      // The responses of a new tuning or mix, once, before they are used.
      if (!(body_block_.mix == *mix)) design_body(*mix);
      done += render_blocks(left.data() + done, right.data() + done, n, *mix);
    } else {
      done += render_frames(left.data() + done, right.data() + done, n);
    }
  }
  // Silent frames: the smoothers move on in one step.
  if (done < frames) {
    const std::size_t rest = frames - done;
    gain_.skip(rest);
    pan_left_.skip(rest);
    pan_right_.skip(rest);
    body_mix_.skip(rest);
  }
}

namespace {

// The output follower, the smoothed gain and pan, and the mute ramp of one
// frame, the values in locals while a run lasts.
struct OutputStage {
  GainSmoother& gain;
  GainSmoother& pan_left;
  GainSmoother& pan_right;
  const float follower, mute_target, mute_step;
  float energy, mute;
  std::size_t mute_ramp;

  // Settled smoothers stay where they are: their steps can be left out.
  // Unmuted: the mute sits at exactly 1 with no ramp (out x 1 is out).
  template <bool Unmuted = false>
  [[gnu::always_inline]] void frame(float out, bool settled, float& left, float& right) noexcept {
    energy += follower * (out * out - energy);
    const float g = settled ? gain.current() : gain.next();
    const float pl = settled ? pan_left.current() : pan_left.next();
    const float pr = settled ? pan_right.current() : pan_right.next();
    const float y = Unmuted ? out * g : out * mute * g;
    left += pl * y;
    right += pr * y;
    if (!Unmuted && mute_ramp > 0) {
      --mute_ramp;
      mute = mute_ramp == 0 ? mute_target : mute + mute_step;
    }
  }
};

}  // namespace

// Frame by frame, every step of a frame before the next.
std::size_t StringSynth::render_frames(float* left, float* right, std::size_t n) noexcept {
  std::array<float, kModelSubBlockFrames> string_out;
  // 1. The string's samples first (0 once it is silent); ticks past the
  // note's end are wiped when it ends.
  const std::size_t sounding = string_.tick_run(string_out.data(), n);
  // The rest in locals, so that it stays in registers; the body's three
  // resonances side by side in one vector.
  GuitarBody body = body_;
  SvfLanes resonances = body.resonance_lanes();
  GainSmoother gain = gain_, pan_left = pan_left_, pan_right = pan_right_, body_mix = body_mix_;
  // Settled smoothers stay where they are: their steps can be left out.
  const bool settled = gain.current() == gain.target() && pan_left.current() == pan_left.target() &&
                       pan_right.current() == pan_right.target() && body_mix.current() == body_mix.target();
  float pick_ramp = pick_ramp_;
  std::size_t tail_read = tail_read_, tail_remaining = tail_remaining_;
  OutputStage output{gain,       pan_left,       pan_right, output_energy_coefficient_, mute_target_,
                     mute_step_, output_energy_, mute_,     mute_ramp_remaining_};
  float& energy = output.energy;
  const float& mute = output.mute;
  float* tail = tail_.data();
  const std::size_t tail_size = tail_.size();
  bool ended = false;
  std::size_t j = 0;
  for (; j < n && !ended; ++j) {
    // 1. Pick ramp
    const float r = pick_ramp;
    pick_ramp = std::min(r + pick_ramp_step_, 1.0f);
    float s = string_out[j] * pick_ramp_weight(r);
    // 2. Tail
    if (tail_remaining > 0) {
      s += tail[tail_read];
      tail[tail_read] = 0.0f;
      tail_read = tail_read + 1 == tail_size ? 0 : tail_read + 1;
      --tail_remaining;
    }
    // 3. Body and output follower
    const float mix = settled ? body_mix.current() : body_mix.next();
    const float out = body.finish(s, mix, svf_lanes_step(resonances, FloatLanes4{} + s));
    // 4., 5. Output and mute ramp
    output.frame(out, settled, left[j], right[j]);
    // 6. The end of the note
    ended = mute == 0.0f || (energy < kGuitarSilentOutput && j >= sounding && tail_remaining == 0);
  }
  gain_ = gain;
  pan_left_ = pan_left;
  pan_right_ = pan_right;
  body_mix_ = body_mix;
  if (ended) {
    end_note();
  } else {
    body.store_resonance_lanes(resonances);
    body_ = body;
    pick_ramp_ = pick_ramp;
    output_energy_ = output.energy;
    mute_ = output.mute;
    mute_ramp_remaining_ = output.mute_ramp;
    tail_read_ = tail_read;
    tail_remaining_ = tail_remaining;
  }
  return j;
}

namespace {

// Each frame's out x g, panned, into the buffers: left[k] += pl (out g), then
// right[k] += pr (out g). Buffers that do not overlap take the sums in the
// tier's vectors (each element's one sum is the same); overlapping ones frame
// by frame, in that order.
void add_held_output(StringHeldOutputStep step, const float* out, std::size_t n, float g, float pl, float pr,
                     float* left, float* right) noexcept {
  const auto disjoint = [](const float* a, const float* b, std::size_t count) {
    return a + count <= b || b + count <= a;
  };
  if (disjoint(left, right, n) && disjoint(left, out, n) && disjoint(right, out, n)) {
    step(out, n, g, pl, pr, left, right);
    return;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const float v = out[k] * g;
    left[k] += pl * v;
    right[k] += pr * v;
  }
}

// The string's next block of ticks needs no decision: its energy cannot fall
// to silence within a block (each tick keeps more than 0.99 of it, at 8000 Hz
// 0.9937, so 16 ticks keep more than half), the pick ramp and the tail are
// done, and neither the reads nor the writes wrap around the ring.
bool steady(const WaveguideRun& string, float ramp, std::size_t tail_left) noexcept {
  constexpr std::size_t kBlock = GuitarBodyBlock::kFrames;
  const std::size_t w = string.write_index;
  const std::size_t read = w >= string.delay ? w - string.delay : w + string.size - string.delay;
  return string.energy > 2.0f * kWaveguideSilentEnergy && ramp == 1.0f && tail_left == 0 &&
         read + kBlock <= string.size && w + kBlock <= string.size;
}

}  // namespace

// The same steps as render_frames with the body's mix held still, the body
// a block of frames at a time from its responses (the frames after the last
// whole block frame by frame). The string, its pick ramp and the tail run two
// blocks ahead of the output and the body one: while a block's frames go out,
// the string makes the samples of the block after next, so that its loop and
// the output follower, each a chain of steps that waits on the frame before,
// overlap in the processor, and no block waits on its body. Steps past the
// note's end are wiped when it ends.
std::size_t StringSynth::render_blocks(float* left, float* right, std::size_t n, float mix) noexcept {
  constexpr std::size_t kBlock = GuitarBodyBlock::kFrames;
  alignas(64) std::array<float, kModelSubBlockFrames> x;
  // 1., 2. The string, the pick ramp and the tail.
  WaveguideRun string = string_.run();
  float ramp = pick_ramp_;
  const float ramp_step = pick_ramp_step_;
  float* tail = tail_.data();
  const std::size_t tail_size = tail_.size();
  std::size_t tail_read = tail_read_, tail_left = tail_remaining_;
  // From the frame after which the string is silent and the tail done on,
  // only the follower keeps the note alive (n: not within this run).
  std::size_t string_quiet = string.silent() ? 0 : n;
  const std::size_t tail_quiet = tail_left == 0 ? 0 : tail_left - 1;
  const auto make = [&](std::size_t first, std::size_t count) {
    if (count == kBlock && steady(string, ramp, tail_left)) {
      steady_string_ticks(string, x.data() + first, [](std::size_t) {});
      return;
    }
    for (std::size_t f = first; f < first + count; ++f) {
      float v = 0.0f;
      if (!string.silent()) {
        v = string.tick();
        if (string.silent()) string_quiet = f;
      }
      // Once the ramp is at 1 its weight is exactly 1.
      if (ramp < 1.0f) {
        v *= pick_ramp_weight(ramp);
        ramp = std::min(ramp + ramp_step, 1.0f);
      }
      if (tail_left > 0) {
        v += tail[tail_read];
        tail[tail_read] = 0.0f;
        tail_read = tail_read + 1 == tail_size ? 0 : tail_read + 1;
        --tail_left;
      }
      x[f] = v;
    }
  };

  // 3.-6. Body, follower, output, mute ramp and the end of the note.
  alignas(64) std::array<float, kBlock> states{};
  body_.save_states(states.data());
  float energy = output_energy_, mute = mute_;
  std::size_t mute_ramp = mute_ramp_remaining_;
  bool ended = false;
  std::size_t rendered = n;
  const auto run = [&](auto settled_smoothers, auto unmuted_run) {
    constexpr bool settled = decltype(settled_smoothers)::value;
    constexpr bool unmuted = decltype(unmuted_run)::value;
    GainSmoother gain = gain_, pan_left = pan_left_, pan_right = pan_right_;
    OutputStage output{gain,   pan_left, pan_right, output_energy_coefficient_, mute_target_, mute_step_,
                       energy, mute,     mute_ramp};
    const auto body_block = [&](std::size_t first, std::size_t count, float* out) {
      body_run(x.data() + first, states.data(), out, count, mix);
    };
    // A block's frames out; whether the note ended with one of them. With
    // the gains and the mute held and the string sounding through the block
    // (so that the note cannot end), each frame's sample is a product apart
    // from the follower: the products in one pass.
    const bool held = settled && unmuted;
    const auto products = [&](std::size_t first, const float* out) {
      add_held_output(held_output_, out, kBlock, gain.current(), pan_left.current(), pan_right.current(), left + first,
                      right + first);
    };
    const auto send = [&](std::size_t first, std::size_t count, const float* out) {
      if (held && count == kBlock && string_quiet == n) {
        products(first, out);
        float e = output.energy;
        for (std::size_t k = 0; k < kBlock; ++k) e += output.follower * (out[k] * out[k] - e);
        output.energy = e;
        return false;
      }
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t j = first + k;
        output.frame<unmuted>(out[k], settled, left[j], right[j]);
        if ((!unmuted && output.mute == 0.0f) ||
            (output.energy < kGuitarSilentOutput && j >= std::max(string_quiet, tail_quiet))) {
          rendered = j + 1;
          return true;
        }
      }
      return false;
    };

    // The body's outputs of the block going out and of the block after it.
    alignas(64) std::array<std::array<float, kBlock>, 2> y;
    make(0, std::min(n, kBlock));
    if (n > kBlock) make(kBlock, std::min(n - kBlock, kBlock));
    body_block(0, std::min(n, kBlock), y[0].data());
    for (std::size_t j = 0, b = 0; j < n && !ended; j += kBlock, b ^= 1) {
      const std::size_t m = std::min(kBlock, n - j);
      const float* out = y[b].data();
      const std::size_t next = j + 2 * kBlock;
      const std::size_t count = next < n ? std::min(kBlock, n - next) : 0;
      if (j + m < n) body_block(j + m, std::min(kBlock, n - j - m), y[b ^ 1].data());
      if (count > 0) make(next, count);
      ended = send(j, m, out);
    }
    energy = output.energy;
    mute = output.mute;
    mute_ramp = output.mute_ramp;
    gain_ = gain;
    pan_left_ = pan_left;
    pan_right_ = pan_right;
  };
  // Smoothers that hold one value take it once; a held note's mute sits at 1
  // with no ramp, and its steps can be left out.
  const bool settled = gain_.hold() && pan_left_.hold() && pan_right_.hold();
  const bool unmuted = mute_ == 1.0f && mute_ramp_remaining_ == 0;
  if (settled && unmuted) {
    run(std::true_type{}, std::true_type{});
  } else if (settled) {
    run(std::true_type{}, std::false_type{});
  } else if (unmuted) {
    run(std::false_type{}, std::true_type{});
  } else {
    run(std::false_type{}, std::false_type{});
  }
  if (ended) {
    end_note();
  } else {
    string_.resume(string);
    pick_ramp_ = ramp;
    tail_read_ = tail_read;
    tail_remaining_ = tail_left;
    body_.restore_states(states.data());
    output_energy_ = energy;
    mute_ = mute;
    mute_ramp_remaining_ = mute_ramp;
  }
  return rendered;
}

void StringSynth::body_run(const float* x, float* states, float* y, std::size_t count, float mix) noexcept {
  constexpr std::size_t kBlock = GuitarBodyBlock::kFrames;
  std::size_t k = 0;
  for (; k + kBlock <= count; k += kBlock) body_step_(body_block_, x + k, states, y + k);
  if (k == count) return;
  GuitarBody body = body_;
  body.restore_states(states);
  for (; k < count; ++k) y[k] = body.process(x[k], mix);
  body.save_states(states);
}

void StringSynth::follow_outputs() noexcept {
  float energy = output_energy_;
  const float follower = output_energy_coefficient_;
  for (std::size_t k = 0; k < unfollowed_count_; ++k) {
    const float out = unfollowed_[k];
    energy += follower * (out * out - energy);
  }
  output_energy_ = energy;
  unfollowed_count_ = 0;
}

bool StringSynth::holds(std::size_t n) noexcept {
  if (n == 0 || !(mute_ == 1.0f && mute_ramp_remaining_ == 0 && pick_ramp_ == 1.0f && tail_remaining_ == 0 &&
                  string_.energy() > held_energy_)) {
    return false;
  }
  // In the order render_blocks takes them (a smoother that holds has taken
  // its value; taking it again changes nothing).
  const std::optional<float> mix = body_mix_.hold();
  if (!mix || !(gain_.hold() && pan_left_.hold() && pan_right_.hold())) return false;
  if (!(body_block_.mix == *mix)) design_body(*mix);
  return true;
}

void StringSynth::design_body(float mix) noexcept {
  body_.design_block(body_block_, mix);
  lay_out_held_body(body_block_, held_body_);
}

// The string's ticks and the follower over the last run's outputs, each a
// chain of steps waiting only on its own last one, go side by side, and the
// body's blocks in their shadow (string_block.hpp); the products then go out
// in vectors. The same steps as render_blocks in another order.
void StringSynth::render_held(float* left, float* right, std::size_t n) noexcept {
  constexpr std::size_t kBlock = GuitarBodyBlock::kFrames;
  alignas(64) std::array<float, kModelSubBlockFrames> x;
  alignas(64) std::array<float, kBlock> states{};
  body_.save_states(states.data());
  WaveguideRun string = string_.run();
  StringHeldRun run{x.data(),
                    n,
                    unfollowed_.data(),
                    unfollowed_count_,
                    output_energy_coefficient_,
                    output_energy_,
                    states.data(),
                    unfollowed_.data()};
  held_step_(string, run, body_block_, held_body_);
  string_.resume(string);
  output_energy_ = run.energy;
  const std::size_t whole = n - n % kBlock;
  body_run(x.data() + whole, states.data(), unfollowed_.data() + whole, n - whole, body_block_.mix);
  body_.restore_states(states.data());
  unfollowed_count_ = n;
  add_held_output(held_output_, unfollowed_.data(), n, gain_.current(), pan_left_.current(), pan_right_.current(), left,
                  right);
}

void StringSynth::end_note() noexcept {
  unfollowed_count_ = 0;
  string_.clear();
  body_.clear();
  std::fill(tail_.begin(), tail_.end(), 0.0f);
  sounding_ = false;
  tail_read_ = 0;
  tail_remaining_ = 0;
  articulation_ = StringArticulation::Idle;
  active_ = false;
  released_ = false;
  release_pending_ = false;
  cents_ = 0.0f;
  pick_ramp_ = 0.0f;
  output_energy_ = 0.0f;
  mute_ = 1.0f;
  mute_target_ = 1.0f;
  mute_step_ = 0.0f;
  mute_ramp_remaining_ = 0;
}

// ---- settings -----------------------------------------------------------------

void StringSynth::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::SingleString)) return;
  // 1.
  const StringSpec s = StringSpec::sanitize(event.read<StringSpec>());
  // 2. Another string or tuning drops the note; what rings goes to the tail.
  if (s.open_note != spec_.open_note || s.capo != spec_.capo || s.string_index != spec_.string_index) {
    if (active_) capture_tail();
    sounding_ = false;
    articulation_ = StringArticulation::Idle;
    released_ = false;
    release_pending_ = false;
  }
  // 3. Seed
  if (s.guitar.seed != spec_.guitar.seed || s.string_index != spec_.string_index) {
    string_.set_seed(guitar_string_seed(s.string_index, s.guitar.seed));
  }
  // 4. A note still articulated takes the new values.
  spec_ = s;
  if (articulation_ != StringArticulation::Idle) apply_articulation(articulation_, fret_);
  // 5. Body and smoothed targets; the body's responses are worked out again
  // before the next block.
  body_.retune(spec_.guitar.body_scale);
  body_block_.mix = std::numeric_limits<float>::quiet_NaN();
  const PanGains pan = pan_gains(spec_.guitar.pan);
  body_mix_.set_target(spec_.guitar.body_mix);
  gain_.set_target(spec_.guitar.gain);
  pan_left_.set_target(pan.left);
  pan_right_.set_target(pan.right);
}

void StringSynth::jump_smoothers() noexcept {
  const PanGains pan = pan_gains(spec_.guitar.pan);
  gain_.jump_to(spec_.guitar.gain);
  pan_left_.jump_to(pan.left);
  pan_right_.jump_to(pan.right);
  body_mix_.jump_to(spec_.guitar.body_mix);
}

void StringSynth::reset() noexcept {
  end_note();
  pedal_ = false;
  string_.set_seed(guitar_string_seed(spec_.string_index, spec_.guitar.seed));
  jump_smoothers();
}

}  // namespace tambrelo
