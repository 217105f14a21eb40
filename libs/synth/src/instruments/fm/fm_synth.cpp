/*
 * Plays a pool of FM voices through the lane kernels, all with the same patch. A patch event is
 * sanitized once and then handed to the output gain, the voices and patch_. Rendering takes the
 * algorithm from patch_, so it must match the one the voices were given.
 */
#include "tambrelo/synth/instruments/fm/fm_synth.hpp"

#include <vector>

#include "tambrelo/synth/voice/lane_render.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

std::vector<FmVoice> make_voices(float sample_rate, std::uint64_t voices, const FmPatch& patch) {
  return std::vector<FmVoice>(model_voice_count(voices), FmVoice(sample_rate, patch));
}

}  // namespace

// The base class is built before patch_, so its arguments sanitize the parameter again instead of
// reading the member.
FmSynth::FmSynth(float sample_rate, std::uint64_t voices, const FmPatch& patch)
    : LanedModel(make_voices(model_sample_rate(sample_rate), voices, FmPatch::sanitized(patch)),
                 model_sample_rate(sample_rate), FmPatch::sanitized(patch).gain, &fm_lane_tier),
      patch_(FmPatch::sanitized(patch)) {}

void FmSynth::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::Fm)) return;
  const FmPatch p = FmPatch::sanitized(event.read<FmPatch>());
  output_.gain().set_target(p.gain);
  for (FmVoice& voice : pool_.voices()) voice.set_patch(p);
  patch_ = p;
}

void FmSynth::render_lanes(std::span<float> left, std::span<float> right) noexcept {
  render_voices_in_lanes(
      tier_, pool_.voices(), std::span<FmLaneBlock>(blocks_), std::span<std::uint8_t>(lane_voices_), lanes_->lanes,
      left, right, [](const FmVoice& voice, FmLaneBlock& block, std::size_t lane) { voice.load_lane(block, lane); },
      [](FmLaneBlock& block, std::size_t filled) {
        block.voices = static_cast<std::uint32_t>(filled);
        // Filled lanes come first; the remaining ones are parked so that no values from an earlier
        // load stay in the block.
        for (std::size_t lane = filled; lane < FmLaneBlock::kLanes; ++lane) block.park(lane);
      },
      [&](FmLaneBlock* blocks, std::size_t count) { lanes_->render(blocks, count, patch_.algorithm, left.size()); });
}

void FmSynth::reset() noexcept { reset_voices(patch_.gain); }

}  // namespace tambrelo
