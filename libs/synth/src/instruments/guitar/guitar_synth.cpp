/*
 * Plays a pool of guitar voices into a stereo pair. Sounding voices are summed into a mono block,
 * one by one or packed into SIMD lanes, and the smoothed gain and pan are applied while that block
 * is added to the caller's buffers. An event replaces the spec for the voices, the smoothers and
 * the settings shared by the lanes; these have to change together, or the two ways of rendering
 * would differ.
 */
#include "tambrelo/synth/instruments/guitar/guitar_synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/voice/lane_render.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

std::vector<GuitarVoice> make_voices(float sample_rate, std::uint64_t voices, const GuitarSpec& spec) {
  std::vector<GuitarVoice> out;
  const std::size_t count = model_voice_count(voices);
  out.reserve(count);
  // The index enters the seed of the voice's string, so the voices do not all start from the same
  // seed.
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(sample_rate, static_cast<std::uint32_t>(i), spec);
  return out;
}

// What the lanes share: the body every voice has (voice 0's stands for all),
// its mix and the followers.
GuitarLaneSettings lane_settings(const GuitarVoice& voice) noexcept {
  GuitarLaneSettings s;
  for (std::size_t n = 0; n < kGuitarBodyFilters; ++n) {
    const Svf& filter = n < 3    ? voice.body().resonance(static_cast<int>(n))
                        : n == 3 ? voice.body().highpass()
                                 : voice.body().lowpass();
    // The order of the filters must match the stage numbers under which load_lane stores s1 and
    // s2, or a filter would run with another one's state.
    s.a1[n] = filter.a1;
    s.a2[n] = filter.a2;
    s.a3[n] = filter.a3;
    s.k[n] = filter.k;
  }
  s.body_mix = voice.spec().body_mix;
  s.string_follower = voice.string().energy_coefficient();
  s.output_follower = output_follower_coefficient(voice.string().sample_rate());
  return s;
}

}  // namespace

float string_model_sample_rate(float sample_rate) noexcept {
  return sanitize(sample_rate, 48000.0f, 8000.0f, 384000.0f);
}

// The squares of both gains add up to 2, so the power stays constant: pan 0 gives 1 and 1, pan 1
// gives 0 and about 1.414. The pan must lie within -1 to 1, or one root is taken of a negative
// number.
PanGains pan_gains(float pan) noexcept { return {std::sqrt(1.0f - pan), std::sqrt(1.0f + pan)}; }

GuitarSynth::GuitarSynth(float sample_rate, std::uint64_t voices, const GuitarSpec& spec)
    : LanedModel(make_voices(string_model_sample_rate(sample_rate), voices, GuitarSpec::sanitize(spec)),
                 string_model_sample_rate(sample_rate), GuitarSpec::sanitize(spec).gain, &guitar_lane_tier),
      scratch_left_(kModelSubBlockFrames, 0.0f),
      scratch_right_(kModelSubBlockFrames, 0.0f),
      sample_rate_(string_model_sample_rate(sample_rate)),
      spec_(GuitarSpec::sanitize(spec)),
      pan_left_(pan_gains(spec_.pan).left, sample_rate_),
      pan_right_(pan_gains(spec_.pan).right, sample_rate_),
      lane_settings_(lane_settings(pool_.voice(0))) {}

void GuitarSynth::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::Guitar)) return;
  spec_ = GuitarSpec::sanitize(event.read<GuitarSpec>());
  output_.gain().set_target(spec_.gain);
  const PanGains pan = pan_gains(spec_.pan);
  pan_left_.set_target(pan.left);
  pan_right_.set_target(pan.right);
  for (GuitarVoice& voice : pool_.voices()) voice.apply_spec(spec_);
  // This has to follow the loop above, because it copies coefficients from voice 0's body after
  // the retune.
  lane_settings_ = lane_settings(pool_.voice(0));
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
    // Each voice adds the same signal to both buffers, so the mix below reads only the first; the
    // stereo image comes from the pan gains alone.
    const std::span<float> copy(scratch_right_.data(), count);
    std::fill(mono.begin(), mono.end(), 0.0f);
    std::fill(copy.begin(), copy.end(), 0.0f);
    if (lanes_) {
      render_lanes(mono, copy);
    } else {
      for (GuitarVoice& voice : pool_.voices()) {
        if (voice.active()) voice.render(mono, copy, count);
      }
    }
    for (std::size_t j = 0; j < count; ++j) {
      // Each smoother advances once per frame, in step with skip(n) on the silent path.
      const float g = gain.next();
      const float pl = pan_left_.next();
      const float pr = pan_right_.next();
      left[offset + j] += mono[j] * g * pl;
      right[offset + j] += mono[j] * g * pr;
    }
  });
}

void GuitarSynth::render_lanes(std::span<float> left, std::span<float> right) noexcept {
  render_voices_in_lanes(
      tier_, pool_.voices(), std::span<GuitarLaneBlock>(blocks_), std::span<std::uint8_t>(lane_voices_), lanes_->lanes,
      left, right, [](GuitarVoice& voice, GuitarLaneBlock& block, std::size_t lane) { voice.load_lane(block, lane); },
      [](GuitarLaneBlock& block, std::size_t filled) {
        block.voices = static_cast<std::uint32_t>(filled);
        // If 5 voices fill a block, the lanes from 5 up are parked, so that they hold no state
        // left over from an earlier render.
        for (std::size_t lane = filled; lane < GuitarLaneBlock::kLanes; ++lane) block.park(lane);
      },
      [&](GuitarLaneBlock* blocks, std::size_t count) { lanes_->render(blocks, count, lane_settings_, left.size()); });
}

void GuitarSynth::reset() noexcept {
  // Gain and pan jump straight to the values of the current spec, so the first note after a reset
  // does not glide in from old ones.
  reset_voices(spec_.gain);
  const PanGains pan = pan_gains(spec_.pan);
  pan_left_.jump_to(pan.left);
  pan_right_.jump_to(pan.right);
}

}  // namespace tambrelo
