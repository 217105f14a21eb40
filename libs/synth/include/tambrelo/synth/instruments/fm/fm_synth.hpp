#pragma once
// The four-operator phase-modulation instrument (instrument kind 6). It has no
// sustain handling of its own: the note adapter around it holds note-offs
// while the pedal is down. Built on the owner thread; every slot then runs on
// the audio thread without allocating.

#include <cstdint>
#include <span>

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/instruments/fm/fm_lanes.hpp"
#include "tambrelo/synth/instruments/fm/fm_patch.hpp"
#include "tambrelo/synth/instruments/fm/fm_voice.hpp"
#include "tambrelo/synth/voice/laned_model.hpp"

namespace tambrelo {

static_assert(sizeof(FmPatch) <= kInstrumentEventPayloadBytes);

class FmSynth final : public LanedModel<FmSynth, FmVoice, FmLaneTier, FmLaneBlock> {
 public:
  // Voices: 1 when 0, else at most 64. Rate: 48000 when not finite, else at
  // least 8000. The patch is sanitised.
  FmSynth(float sample_rate, std::uint64_t voices, const FmPatch& patch);

  // Kind 3 only: the sanitised patch reaches every voice at once and its gain
  // becomes the target of the smoothed master gain.
  void apply_event(const InstrumentEvent& event) noexcept override;
  void reset() noexcept override;

  const FmPatch& patch() const noexcept { return patch_; }

 private:
  friend LanedModel;
  // Every sounding voice through the tier's lane kernel, summed in pool order.
  void render_lanes(std::span<float> left, std::span<float> right) noexcept;

  FmPatch patch_;
};

}  // namespace tambrelo
