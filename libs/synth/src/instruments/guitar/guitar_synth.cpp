#include "tambrelo/synth/instruments/guitar/guitar_synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

constexpr std::size_t kLanes = 4;
using V4 = FloatLanes4;
using I4 = IntLanes4;

std::vector<GuitarVoice> make_voices(float sample_rate, std::uint64_t voices, const GuitarSpec& spec) {
  std::vector<GuitarVoice> out;
  const std::size_t count = model_voice_count(voices);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(sample_rate, static_cast<std::uint32_t>(i), spec);
  return out;
}

}  // namespace

float string_model_sample_rate(float sample_rate) noexcept {
  return sanitize(sample_rate, 48000.0f, 8000.0f, 384000.0f);
}

PanGains pan_gains(float pan) noexcept { return {std::sqrt(1.0f - pan), std::sqrt(1.0f + pan)}; }

GuitarSynth::GuitarSynth(float sample_rate, std::uint64_t voices, const GuitarSpec& spec)
    : PolyphonicModel(make_voices(string_model_sample_rate(sample_rate), voices, GuitarSpec::sanitize(spec)),
                      string_model_sample_rate(sample_rate), GuitarSpec::sanitize(spec).gain),
      scratch_left_(kModelSubBlockFrames, 0.0f),
      scratch_right_(kModelSubBlockFrames, 0.0f),
      sample_rate_(string_model_sample_rate(sample_rate)),
      spec_(GuitarSpec::sanitize(spec)),
      pan_left_(pan_gains(spec_.pan).left, sample_rate_),
      pan_right_(pan_gains(spec_.pan).right, sample_rate_),
      tier_(tambrelo::simd_tier()) {}

void GuitarSynth::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::Guitar)) return;
  spec_ = GuitarSpec::sanitize(event.read<GuitarSpec>());
  output_.gain().set_target(spec_.gain);
  const PanGains pan = pan_gains(spec_.pan);
  pan_left_.set_target(pan.left);
  pan_right_.set_target(pan.right);
  for (GuitarVoice& voice : pool_.voices()) voice.apply_spec(spec_);
}

void GuitarSynth::render(std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  GainSmoother& gain = output_.gain();
  // Silent: the smoothers move on in one step and the buffers stay untouched.
  if (!pool_.any_active()) {
    gain.skip(n);
    pan_left_.skip(n);
    pan_right_.skip(n);
    return;
  }
  for_each_sub_block(n, [&](std::size_t offset, std::size_t count) {
    const std::span<float> mono(scratch_left_.data(), count);
    const std::span<float> copy(scratch_right_.data(), count);
    std::fill(mono.begin(), mono.end(), 0.0f);
    std::fill(copy.begin(), copy.end(), 0.0f);
    if (tier_ == SimdTier::Scalar) {
      for (GuitarVoice& voice : pool_.voices()) {
        if (voice.active()) voice.render(mono, copy, count);
      }
    } else {
      std::array<std::size_t, kLanes> group{};
      std::size_t filled = 0;
      for (std::size_t v = 0; v < pool_.size(); ++v) {
        if (!pool_.voice(v).active()) continue;
        group[filled++] = v;
        if (filled == kLanes) {
          render_body_lanes(group.data(), filled, mono, count);
          filled = 0;
        }
      }
      if (filled > 0) render_body_lanes(group.data(), filled, mono, count);
    }
    for (std::size_t j = 0; j < count; ++j) {
      const float g = gain.next();
      const float pl = pan_left_.next();
      const float pr = pan_right_.next();
      left[offset + j] += mono[j] * g * pl;
      right[offset + j] += mono[j] * g * pr;
    }
  });
}

void GuitarSynth::render_body_lanes(const std::size_t* voices, std::size_t filled, std::span<float> mono,
                                    std::size_t count) noexcept {
  // 1., 2. Each voice's string under its pick ramp, interleaved by lane;
  // lanes without a voice get silence.
  alignas(16) std::array<float, kModelSubBlockFrames * kLanes> x{};
  std::array<std::size_t, kLanes> sounding{};
  for (std::size_t l = 0; l < filled; ++l) {
    sounding[l] = pool_.voice(voices[l]).string_run(x.data() + l, kLanes, count);
  }
  // Every voice's body has the same coefficients; states, followers and fades by lane.
  GuitarVoice& first = pool_.voice(voices[0]);
  std::array<SvfLanes, 5> filters{};
  V4 energy{1.0f, 1.0f, 1.0f, 1.0f}, fade{1.0f, 1.0f, 1.0f, 1.0f}, fade_step{1.0f, 1.0f, 1.0f, 1.0f};
  I4 alive{};
  bool fading = false;
  for (int n = 0; n < 5; ++n) {
    const Svf& c = first.body_.stage(n);
    filters[n] = {V4{} + c.a1, V4{} + c.a2, V4{} + c.a3, V4{} + c.k, V4{}, V4{}};
    for (std::size_t l = 0; l < filled; ++l) {
      const Svf& f = pool_.voice(voices[l]).body_.stage(n);
      filters[n].ic1eq[l] = f.ic1eq;
      filters[n].ic2eq[l] = f.ic2eq;
    }
  }
  for (std::size_t l = 0; l < filled; ++l) {
    const GuitarVoice& voice = pool_.voice(voices[l]);
    energy[l] = voice.output_energy_;
    fade[l] = voice.fade_;
    fade_step[l] = voice.fading_ ? voice.fade_coefficient_ : 1.0f;
    alive[l] = -1;
    fading = fading || voice.fading_;
  }
  const V4 mix = V4{} + first.spec_.body_mix;
  const float follower = first.output_energy_coefficient_;
  std::array<std::size_t, kLanes> ended{};
  std::size_t live = filled;

  for (std::size_t j = 0; j < count && live > 0; ++j) {
    // 3. Body
    const V4 in{x[j * kLanes], x[j * kLanes + 1], x[j * kLanes + 2], x[j * kLanes + 3]};
    const V4 body = GuitarBody::kWeight1 * svf_lanes_step(filters[0], in).band +
                    GuitarBody::kWeight2 * svf_lanes_step(filters[1], in).band +
                    GuitarBody::kWeight3 * svf_lanes_step(filters[2], in).band;
    const V4 y = 0.72f * in + mix * body;
    V4 out = svf_lanes_step(filters[4], svf_lanes_step(filters[3], y).high).low;
    // 4. Output follower
    energy += follower * (out * out - energy);
    // 5. Fades (a voice that is not fading steps by 1); this sample still counts.
    if (fading) {
      out = out * fade;
      fade = fade * fade_step;
    }
    out = reinterpret_cast<V4>(reinterpret_cast<I4>(out) & alive);
    // 6. Into the mix in pool order
    float sum = mono[j];
    for (std::size_t l = 0; l < filled; ++l) sum += out[l];
    mono[j] = sum;
    // The end of a voice.
    const I4 quiet = (energy < kGuitarSilentOutput) | (fade < 0.001f);
    if (__builtin_expect((quiet[0] | quiet[1] | quiet[2] | quiet[3]) != 0, 0)) {
      for (std::size_t l = 0; l < filled; ++l) {
        if (alive[l] == 0 || quiet[l] == 0) continue;
        const bool done = fade_step[l] != 1.0f ? fade[l] < 0.001f : j >= sounding[l];
        if (!done) continue;
        alive[l] = 0;
        ended[l] = 1;
        --live;
      }
    }
  }

  for (std::size_t l = 0; l < filled; ++l) {
    GuitarVoice& voice = pool_.voice(voices[l]);
    if (ended[l]) {
      voice.end();
      continue;
    }
    for (int n = 0; n < 5; ++n) {
      voice.body_.stage(n).ic1eq = filters[n].ic1eq[l];
      voice.body_.stage(n).ic2eq = filters[n].ic2eq[l];
    }
    voice.output_energy_ = energy[l];
    voice.fade_ = fade[l];
  }
}

void GuitarSynth::reset() noexcept {
  reset_voices(spec_.gain);
  const PanGains pan = pan_gains(spec_.pan);
  pan_left_.jump_to(pan.left);
  pan_right_.jump_to(pan.right);
}

}  // namespace tambrelo
