/*
 * Plays one shared sample on a pool of voices and renders the sounding ones side by side in SIMD
 * lanes. Voice state is loaded into blocks, the kernel advances it and writes each lane's output,
 * the state goes back to the voices, and the outputs are added to the channels. lane_settings_
 * holds raw pointers into the sample and values from spec_, so it has to be rebuilt whenever spec_
 * changes.
 */
#include "tambrelo/synth/instruments/sampler/sampler_synth.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "tambrelo/synth/voice/lane_mix.hpp"
#include "tambrelo/synth/voice/lane_render.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

// A null sample becomes an empty one, so the constructors and apply_event can dereference it
// without a check.
std::shared_ptr<const SamplerSample> sample_or_empty(std::shared_ptr<const SamplerSample> sample) {
  return sample ? std::move(sample) : std::make_shared<const SamplerSample>();
}

// Every voice holds its own reference to the sample.
std::vector<SamplerVoice> make_voices(float sample_rate, std::uint64_t voices,
                                      const std::shared_ptr<const SamplerSample>& sample, const SamplerSpec& spec) {
  return std::vector<SamplerVoice>(model_voice_count(voices), SamplerVoice(sample_rate, sample, spec));
}

SamplerLaneSettings lane_settings(const SamplerSample& sample, const SamplerSpec& spec) noexcept {
  SamplerLaneSettings s;
  s.left = sample.left.data();
  s.right = sample.right.data();
  s.left_count = sample.left.size();
  s.right_count = sample.right.size();
  // The four-point read takes one frame before the index and two after it. With 100 frames
  // inner_end is 98, so the last inner index is 97 and reads frames 96 to 99. One index serves
  // both channels, hence the shorter one decides.
  const std::size_t shortest = std::min(s.left_count, s.right_count);
  // Lane indices are 32-bit; beyond that the lanes read through the scalar form.
  s.inner_end = std::min(shortest >= 3 ? static_cast<double>(shortest - 2) : 0.0, 2147483647.0);
  s.looping = spec.looping;
  s.loop_start = static_cast<double>(spec.loop_start);
  // A loop wraps at loop_end, while a one-shot ends at the length of the left channel.
  s.end = spec.looping ? static_cast<double>(spec.loop_end) : static_cast<double>(s.left_count);
  return s;
}

}  // namespace

// Settles the rate and the sample first, then delegates; the HeldSample tag selects the
// constructor below, which needs a sample that is not null.
SamplerSynth::SamplerSynth(float sample_rate, std::uint64_t voices, std::shared_ptr<const SamplerSample> sample,
                           const SamplerSpec& spec)
    : SamplerSynth(model_sample_rate(sample_rate), voices, sample_or_empty(std::move(sample)), spec, HeldSample{}) {}

// The base is built first and reads the sample parameter, which is moved into sample_ only
// afterwards. spec_ and lane_settings_ then read sample_, so the members depend on being
// initialized in this order.
SamplerSynth::SamplerSynth(float sample_rate, std::uint64_t voices, std::shared_ptr<const SamplerSample> sample,
                           const SamplerSpec& spec, HeldSample)
    : LanedModel(make_voices(sample_rate, voices, sample, SamplerSpec::sanitize(spec, *sample)), sample_rate,
                 SamplerSpec::sanitize(spec, *sample).gain, &sampler_lane_tier),
      sample_(std::move(sample)),
      spec_(SamplerSpec::sanitize(spec, *sample_)),
      lane_settings_(lane_settings(*sample_, spec_)) {}

void SamplerSynth::note_on(std::uint8_t key, float cents, float velocity) noexcept {
  if (plays_nothing()) return;
  PolyphonicModel::note_on(key, cents, velocity);
}

void SamplerSynth::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::Sampler)) return;
  // Sanitized against the held sample, because whether the loop is valid depends on its length.
  const SamplerSpec s = SamplerSpec::sanitize(event.read<SamplerSpec>(), *sample_);
  output_.gain().set_target(s.gain);
  for (SamplerVoice& voice : pool_.voices()) voice.apply_spec(s);
  spec_ = s;
  lane_settings_ = lane_settings(*sample_, spec_);
}

// The sounding voices into blocks in pool order; after the kernel each
// channel's lane outputs are added in that order, as the voices would have
// added themselves.
void SamplerSynth::render_lanes(std::span<float> left, std::span<float> right) noexcept {
  const std::span<SamplerVoice> voices = pool_.voices();
  const std::span<SamplerLaneBlock> blocks(blocks_);
  const LaneLoad used = load_voices_into_lanes(
      voices, blocks, std::span<std::uint8_t>(lane_voices_), lanes_->lanes,
      [](const SamplerVoice& voice, SamplerLaneBlock& block, std::size_t lane) { voice.load_lane(block, lane); },
      [](SamplerLaneBlock& block, std::size_t filled) {
        // The kernel makes its mask of live lanes from this count, so the filled lanes must come
        // first. The rest are parked up to kLanes, which also covers lanes beyond the width of the
        // current tier.
        block.voices = static_cast<std::uint32_t>(filled);
        for (std::size_t lane = filled; lane < SamplerLaneBlock::kLanes; ++lane) block.park(lane);
      });
  if (used.voices == 0) return;
  lanes_->render(blocks_.data(), used.blocks, lane_settings_, left.size());
  // lane_voices_, filled while loading, leads each lane's state back to the voice it came from.
  store_voices_from_lanes(voices, std::span<const SamplerLaneBlock>(blocks),
                          std::span<const std::uint8_t>(lane_voices_), lanes_->lanes, used);
  std::array<LaneOutput, kMaxPoolVoices> outputs{};
  // A view of outputs, so it shows the right channel's entries once the array has been refilled
  // below.
  const std::span<const LaneOutput> filled(outputs.data(), used.blocks);
  for (std::size_t b = 0; b < used.blocks; ++b) outputs[b] = {blocks_[b].left, blocks_[b].voices};
  add_lanes_in_order(tier_, left, filled);
  for (std::size_t b = 0; b < used.blocks; ++b) outputs[b] = {blocks_[b].right, blocks_[b].voices};
  add_lanes_in_order(tier_, right, filled);
}

void SamplerSynth::reset() noexcept { reset_voices(spec_.gain); }

}  // namespace tambrelo
