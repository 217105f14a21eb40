#pragma once
// The additive instrument (instrument kind 5). It has no sustain handling of
// its own: the note adapter around it holds note-offs while the pedal is
// down. Built on the owner thread; every slot then runs on the audio thread
// without allocating.

#include <cstdint>

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/instruments/additive/additive_spec.hpp"
#include "tambrelo/synth/instruments/additive/additive_voice.hpp"
#include "tambrelo/synth/voice/polyphonic_model.hpp"

namespace tambrelo {

static_assert(sizeof(AdditiveSpec) <= kInstrumentEventPayloadBytes);

class AdditiveSynth final : public PolyphonicModel<AdditiveVoice> {
 public:
  // Rate: 48000 when not finite, else at least 8000. Voices: 1 when 0, else
  // at most 64. The spec is sanitised.
  AdditiveSynth(float sample_rate, std::uint64_t voices, const AdditiveSpec& spec);

  // Kind 2 only: every voice takes the sanitised spec at once and its gain
  // becomes the target of the smoothed master gain.
  void apply_event(const InstrumentEvent& event) noexcept override;
  void reset() noexcept override;

  const AdditiveSpec& spec() const noexcept { return spec_; }

 private:
  AdditiveSpec spec_;
};

}  // namespace tambrelo
