/*
 * Owns a pool of subtractive voices and renders them in SIMD lanes. The patch is sanitized on
 * construction and on each matching event, then kept in two forms: a copy in every voice and one
 * shared settings record for the lane kernels. Both forms must change together. Rendering loads
 * voices into blocks, parks the lanes left over and hands the blocks to the kernel of the chosen
 * tier.
 */
#include "tambrelo/synth/instruments/subtractive/subtractive_synth.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tambrelo/synth/voice/lane_render.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

// Successive voices' noise seeds step by the golden-ratio constant, lowest bit set.
std::vector<SubtractiveVoice> make_voices(float sample_rate, std::uint64_t voices, const SubtractiveSpec& spec) {
  std::vector<SubtractiveVoice> out;
  const std::size_t count = model_voice_count(voices);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Counting from i + 1 keeps the first product from being zero; the second voice gets
    // 0x3C6EF373. The set bit matters because a zero xorshift state would never leave zero.
    const std::uint32_t seed = (0x9E3779B9u * static_cast<std::uint32_t>(i + 1)) | 1u;
    out.emplace_back(sample_rate, spec, seed);
  }
  return out;
}

// The spec as every voice uses it, for the lane kernels.
SubtractiveLaneSettings lane_settings(const SubtractiveSpec& spec, float sample_rate) noexcept {
  SubtractiveLaneSettings s;
  for (std::size_t n = 0; n < 2; ++n) {
    s.waveform[n] = spec.oscillators[n].waveform;
    s.level[n] = spec.oscillators[n].level;
    s.detune_cents[n] = spec.oscillators[n].detune_cents;
  }
  s.vibrato_cents = spec.vibrato_cents;
  s.noise_level = spec.noise_level;
  s.filter_env_octaves = spec.filter_env_octaves;
  s.cutoff_hz = spec.cutoff_hz;
  // Svf::set_cutoff_resonance's damping.
  const float r = std::isfinite(spec.resonance) ? spec.resonance : 0.0f;
  // Resonance 0 gives 2.0, 0.2 gives 1.62 and 1 gives 0.1.
  s.k = 2.0f - 1.9f * std::clamp(r, 0.0f, 1.0f);
  s.sample_rate = sample_rate;
  return s;
}

}  // namespace

// The lane settings are computed from spec_ and sample_rate_, so those two members must be
// declared before lane_settings_: members are initialized in declaration order, not in the order
// of this list.
SubtractiveSynth::SubtractiveSynth(float sample_rate, std::uint64_t voices, const SubtractiveSpec& spec)
    : LanedModel(make_voices(model_sample_rate(sample_rate), voices,
                             SubtractiveSpec::sanitize(spec, model_sample_rate(sample_rate))),
                 model_sample_rate(sample_rate), SubtractiveSpec::sanitize(spec, model_sample_rate(sample_rate)).gain,
                 &subtractive_lane_tier),
      spec_(SubtractiveSpec::sanitize(spec, model_sample_rate(sample_rate))),
      sample_rate_(model_sample_rate(sample_rate)),
      lane_settings_(lane_settings(spec_, sample_rate_)) {}

void SubtractiveSynth::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::Subtractive)) return;
  // Sanitizing with the synth's own rate gives the cutoff the same ceiling as at construction.
  const SubtractiveSpec s = SubtractiveSpec::sanitize(event.read<SubtractiveSpec>(), sample_rate_);
  output_.gain().set_target(s.gain);
  for (SubtractiveVoice& voice : pool_.voices()) voice.apply_spec(s);
  spec_ = s;
  lane_settings_ = lane_settings(spec_, sample_rate_);
}

void SubtractiveSynth::render_lanes(std::span<float> left, std::span<float> right) noexcept {
  render_voices_in_lanes(
      tier_, pool_.voices(), std::span<SubtractiveLaneBlock>(blocks_), std::span<std::uint8_t>(lane_voices_),
      lanes_->lanes, left, right,
      [](const SubtractiveVoice& voice, SubtractiveLaneBlock& block, std::size_t lane) {
        voice.load_lane(block, lane);
      },
      [](SubtractiveLaneBlock& block, std::size_t filled) {
        block.voices = static_cast<std::uint32_t>(filled);
        // With 5 voices filled, lanes 5 and up are parked, so no lane keeps values from an earlier
        // use of the block.
        for (std::size_t lane = filled; lane < SubtractiveLaneBlock::kLanes; ++lane) block.park(lane);
      },
      [&](SubtractiveLaneBlock* blocks, std::size_t count) {
        lanes_->render(blocks, count, lane_settings_, left.size());
      });
}

// Uses the gain of the last applied patch, not the one given at construction.
void SubtractiveSynth::reset() noexcept { reset_voices(spec_.gain); }

}  // namespace tambrelo
