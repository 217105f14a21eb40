/*
 * Runs a pool of additive voices, rendered several at a time in the lanes of shared blocks. A
 * settings event is sanitized once, then feeds the gain target, the voices and the stored spec.
 * Rendering first finds the row count, then loads voices into lanes, parks the rest and hands the
 * blocks to the tier's kernel.
 */
#include "tambrelo/synth/instruments/additive/additive_synth.hpp"

#include <algorithm>
#include <vector>

#include "tambrelo/synth/voice/lane_render.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

AdditiveSynth::AdditiveSynth(float sample_rate, std::uint64_t voices, const AdditiveSpec& spec)
    : LanedModel(make_model_voices<AdditiveVoice>(model_sample_rate(sample_rate), voices, AdditiveSpec::sanitize(spec)),
                 model_sample_rate(sample_rate), AdditiveSpec::sanitize(spec).gain, &additive_lane_tier),
      spec_(AdditiveSpec::sanitize(spec)) {}

void AdditiveSynth::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::Additive)) return;
  const AdditiveSpec s = AdditiveSpec::sanitize(event.read<AdditiveSpec>());
  output_.gain().set_target(s.gain);
  pool_.apply_settings(s);
  // reset() takes its gain from here, so it returns to the latest settings, not the constructor's.
  spec_ = s;
}

void AdditiveSynth::render_lanes(std::span<float> left, std::span<float> right) noexcept {
  // Rows cover the largest active voice: with voices of 8 and 20 partials, both lanes get 20 rows,
  // the shorter voice's padded with silence.
  std::size_t rows = 0;
  for (const AdditiveVoice& voice : pool_.voices()) {
    if (voice.active()) rows = std::max(rows, voice.partial_count());
  }
  render_voices_in_lanes(
      tier_, pool_.voices(), std::span<AdditiveLaneBlock>(blocks_), std::span<std::uint8_t>(lane_voices_),
      lanes_->lanes, left, right,
      [rows](const AdditiveVoice& voice, AdditiveLaneBlock& block, std::size_t lane) {
        voice.load_lane(block, lane, rows);
      },
      [rows](AdditiveLaneBlock& block, std::size_t filled) {
        block.voices = static_cast<std::uint32_t>(filled);
        block.partials = static_cast<std::uint32_t>(rows);
        for (std::size_t lane = filled; lane < AdditiveLaneBlock::kLanes; ++lane) block.park(lane, rows);
      },
      [&](AdditiveLaneBlock* blocks, std::size_t count) { lanes_->render(blocks, count, left.size()); });
}

void AdditiveSynth::reset() noexcept { reset_voices(spec_.gain); }

}  // namespace tambrelo
