#pragma once
// The acoustic-guitar instrument (instrument kind 8): pooled guitar voices,
// mixed in mono and placed in the stereo field by a pan law under a smoothed
// master gain. It has no sustain handling of its own: the note adapter around
// it holds note-offs while the pedal is down. Built on the owner thread; every
// slot then runs on the audio thread without allocating.

#include <cstdint>
#include <vector>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/effects/smoother.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_lanes.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_spec.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_voice.hpp"
#include "tambrelo/synth/voice/laned_model.hpp"

namespace tambrelo {

static_assert(sizeof(GuitarSpec) <= kInstrumentEventPayloadBytes);

// 48000 when not finite, then 8000..384000: the string models' rate.
float string_model_sample_rate(float sample_rate) noexcept;

// The pan law: sqrt(1 - pan) on the left, sqrt(1 + pan) on the right.
struct PanGains {
  float left;
  float right;
};
PanGains pan_gains(float pan) noexcept;

class GuitarSynth final : public LanedModel<GuitarSynth, GuitarVoice, GuitarLaneTier, GuitarLaneBlock> {
 public:
  // Voices: 1 when 0, else at most 64; voice i is seeded from i and the spec's
  // seed. The spec is sanitised.
  GuitarSynth(float sample_rate, std::uint64_t voices, const GuitarSpec& spec);

  // Kind 5 only: the sanitised spec is stored, gain and pan glide to it and
  // every voice applies it.
  void apply_event(const InstrumentEvent& event) noexcept override;
  void render(std::span<float> left, std::span<float> right) noexcept override;
  void reset() noexcept override;

  const GuitarSpec& spec() const noexcept { return spec_; }
  float sample_rate() const noexcept { return sample_rate_; }
  const GainSmoother& pan_left() const noexcept { return pan_left_; }
  const GainSmoother& pan_right() const noexcept { return pan_right_; }

  // Every sounding voice of one sub-block through the tier's lane kernel
  // (4, 8 or 16 voices a block, the same samples as voice by voice) into the
  // cleared scratch spans.
  void render_lanes(std::span<float> left, std::span<float> right) noexcept;

 private:
  std::vector<float> scratch_left_;
  std::vector<float> scratch_right_;
  float sample_rate_;
  GuitarSpec spec_;
  GainSmoother pan_left_;
  GainSmoother pan_right_;
  GuitarLaneSettings lane_settings_;
};

}  // namespace tambrelo
