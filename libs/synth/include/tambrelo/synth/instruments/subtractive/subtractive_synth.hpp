#pragma once
// The subtractive instrument (instrument kind 4). It has no sustain handling
// of its own: the note adapter around it holds note-offs while the pedal is
// down. Built on the owner thread; every slot then runs on the audio thread
// without allocating.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tambrelo/base/cpu_features.hpp"

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_lanes.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_spec.hpp"
#include "tambrelo/synth/instruments/subtractive/subtractive_voice.hpp"
#include "tambrelo/synth/voice/laned_model.hpp"

namespace tambrelo {

static_assert(sizeof(SubtractiveSpec) <= kInstrumentEventPayloadBytes);

class SubtractiveSynth final
    : public LanedModel<SubtractiveSynth, SubtractiveVoice, SubtractiveLaneTier, SubtractiveLaneBlock> {
 public:
  // Rate: 48000 when not finite, else at least 8000. Voices: 1 when 0, else
  // at most 64, voice i seeded (0x9E3779B9 x (i + 1)) | 1. The spec is
  // sanitised at the rate.
  SubtractiveSynth(float sample_rate, std::uint64_t voices, const SubtractiveSpec& spec);

  // Kind 1 only: every voice takes the sanitised spec at once and its gain
  // becomes the target of the smoothed master gain.
  void apply_event(const InstrumentEvent& event) noexcept override;
  void reset() noexcept override;

  const SubtractiveSpec& spec() const noexcept { return spec_; }

 private:
  friend LanedModel;
  // Every sounding voice through the tier's lane kernel, summed in pool order.
  void render_lanes(std::span<float> left, std::span<float> right) noexcept;

  SubtractiveSpec spec_;
  float sample_rate_;
  SubtractiveLaneSettings lane_settings_;
};

}  // namespace tambrelo
